/*
 * Replaces a file only once its new content is complete: BeginOutput makes a temporary file beside
 * the target, the caller fills it through pFile or by writePath, and CommitOutput syncs it and
 * renames it over finalPath. AbandonOutput removes it instead. Standard output and existing
 * targets that are not regular files are written directly, with bTemporary false, so nothing is
 * renamed or unlinked for them.
 */
#include "tools/safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "tools/errno_text.h"

namespace quire_cli {
namespace {

// For "a.png" the folder is ".", for "/a.png" it is "/", and for "out/a.png" it is "out".
std::string FolderOf(const std::string& path) {
  size_t nSlash = path.rfind('/');
  if (nSlash == std::string::npos) {
    return ".";
  }
  return nSlash == 0 ? "/" : path.substr(0, nSlash);
}

std::string NameOf(const std::string& path) {
  size_t nSlash = path.rfind('/');
  return nSlash == std::string::npos ? path : path.substr(nSlash + 1);
}

// The mode a new file gets from open(2): 0666 less the umask.
mode_t NewFileMode() {
  // umask can be read only by setting it, so the second call puts it back; a mask of 022 gives
  // 0644.
  mode_t nMask = umask(0);
  umask(nMask);
  return 0666 & ~nMask;
}

// A link to a file is kept: the file it names is the one replaced.
std::string FollowLinks(const std::string& path) {
  char szResolved[PATH_MAX];
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      realpath(path.c_str(), szResolved) != nullptr) {
    return szResolved;
  }
  return path;
}

}  // namespace

std::string BeginOutput(const std::string& target, bool bOpenStream, OutputFile* pOut) {
  *pOut = OutputFile{};
  pOut->target = target;
  pOut->finalPath = FollowLinks(target);
  pOut->writePath = target;
  if (target == "-") {
    pOut->bStdout = true;
    pOut->pFile = stdout;
    return {};
  }
  struct stat st;
  bool bExists = stat(pOut->finalPath.c_str(), &st) == 0;
  if (bExists && S_ISDIR(st.st_mode)) {
    return "cannot create " + target + ": it is a folder";
  }
  // mkstemp makes its file with mode 0600, so the old file's mode, or that of a new file, is put
  // on it below.
  mode_t nMode = bExists ? st.st_mode & 07777 : NewFileMode();
  if (bExists && !S_ISREG(st.st_mode)) {
    errno = 0;
    if (bOpenStream && (pOut->pFile = std::fopen(target.c_str(), "wb")) == nullptr) {
      return "cannot create " + target + ErrnoText();
    }
    return {};
  }
  // Built in the folder of the final path because rename cannot cross file systems: out/a.png
  // starts as out/.a.png.quire- and six characters that mkstemp picks.
  std::string temp = FolderOf(pOut->finalPath) + "/." + NameOf(pOut->finalPath) + ".quire-XXXXXX";
  errno = 0;
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    return "cannot create " + target + ErrnoText();
  }
  pOut->bTemporary = true;
  pOut->writePath = temp;
  if (fchmod(fd, nMode) != 0 || (bOpenStream && (pOut->pFile = fdopen(fd, "w+b")) == nullptr)) {
    std::string reason = ErrnoText();
    close(fd);
    unlink(temp.c_str());
    *pOut = OutputFile{};
    return "cannot create " + target + reason;
  }
  if (!bOpenStream) {
    close(fd);  // the library opens it by name
  }
  return {};
}

std::string CommitOutput(OutputFile* pOut) {
  errno = 0;
  bool bOk = true;
  if (pOut->pFile != nullptr) {
    bOk = std::fflush(pOut->pFile) == 0 && std::ferror(pOut->pFile) == 0;
    if (bOk && pOut->bTemporary) {
      // Only temporary files are synced, since fsync fails on a pipe.
      bOk = fsync(fileno(pOut->pFile)) == 0;
    }
    if (!pOut->bStdout) {
      bOk = std::fclose(pOut->pFile) == 0 && bOk;
    }
    // Cleared so that AbandonOutput does not close the stream a second time.
    pOut->pFile = nullptr;
  } else if (pOut->bTemporary) {  // written by name: its bytes still go to the disk first
    int fd = open(pOut->writePath.c_str(), O_RDONLY);
    bOk = fd >= 0 && fsync(fd) == 0;
    bOk = (fd < 0 || close(fd) == 0) && bOk;
  }
  std::string name = pOut->bStdout ? "standard output" : pOut->target;
  if (!bOk) {
    // Taken before AbandonOutput, whose own calls may change errno.
    std::string reason = ErrnoText();
    AbandonOutput(pOut);
    return name + ": write error" + reason;
  }
  if (pOut->bTemporary && std::rename(pOut->writePath.c_str(), pOut->finalPath.c_str()) != 0) {
    std::string reason = ErrnoText();
    AbandonOutput(pOut);
    return "cannot put " + name + " in place" + reason;
  }
  pOut->bTemporary = false;
  return {};
}

void AbandonOutput(OutputFile* pOut) {
  if (pOut->pFile != nullptr && !pOut->bStdout) {
    std::fclose(pOut->pFile);  // what it held is dropped
  }
  pOut->pFile = nullptr;
  if (pOut->bTemporary) {
    unlink(pOut->writePath.c_str());
    pOut->bTemporary = false;
  }
}

}  // namespace quire_cli
