#include "tools/safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "tools/errno_text.h"

namespace quire_cli {
namespace {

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

std::string TemporaryFolder() {
  const char* pszFolder = std::getenv("TMPDIR");
  return pszFolder != nullptr && pszFolder[0] != '\0' ? pszFolder : "/tmp";
}

// Copies the complete file to the target that cannot seek.
bool CopyOut(const OutputFile& output) {
  FILE* pFrom = std::fopen(output.writePath.c_str(), "rb");
  FILE* pTo = output.bStdout ? stdout : std::fopen(output.target.c_str(), "wb");
  bool bOk = pFrom != nullptr && pTo != nullptr;
  std::vector<char> buffer(1 << 16);
  size_t nRead = 0;
  while (bOk && (nRead = std::fread(buffer.data(), 1, buffer.size(), pFrom)) > 0) {
    bOk = std::fwrite(buffer.data(), 1, nRead, pTo) == nRead;
  }
  bOk = bOk && std::ferror(pFrom) == 0 && std::fflush(pTo) == 0 && std::ferror(pTo) == 0;
  if (pFrom != nullptr) {
    std::fclose(pFrom);  // opened for reading only: its close loses nothing
  }
  if (pTo != nullptr && !output.bStdout) {
    bOk = std::fclose(pTo) == 0 && bOk;
  }
  return bOk;
}

}  // namespace

std::string BeginOutput(const std::string& target, bool bOpenStream, OutputFile* pOut) {
  *pOut = OutputFile{};
  pOut->target = target;
  pOut->finalPath = FollowLinks(target);
  pOut->writePath = target;
  pOut->bStdout = target == "-";
  struct stat st;
  bool bExists = !pOut->bStdout && stat(pOut->finalPath.c_str(), &st) == 0;
  if (bExists && S_ISDIR(st.st_mode)) {
    return "cannot create " + target + ": it is a folder";
  }
  pOut->bCopyOut = pOut->bStdout || (bExists && !S_ISREG(st.st_mode));
  // A file copied out is read back by this process only, whatever the
  // device's mode.
  mode_t nMode = pOut->bCopyOut ? 0600 : bExists ? st.st_mode & 07777 : NewFileMode();
  std::string temp =
      pOut->bCopyOut ? TemporaryFolder() + "/quire-XXXXXX"
                     : FolderOf(pOut->finalPath) + "/." + NameOf(pOut->finalPath) + ".quire-XXXXXX";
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
    if (bOk && pOut->bTemporary && !pOut->bCopyOut) {
      bOk = fsync(fileno(pOut->pFile)) == 0;
    }
    bOk = std::fclose(pOut->pFile) == 0 && bOk;
    pOut->pFile = nullptr;
  } else if (pOut->bTemporary && !pOut->bCopyOut) {  // written by name: to the disk first
    int fd = open(pOut->writePath.c_str(), O_RDONLY);
    bOk = fd >= 0 && fsync(fd) == 0;
    bOk = (fd < 0 || close(fd) == 0) && bOk;
  }
  std::string name = pOut->bStdout ? "standard output" : pOut->target;
  if (!bOk) {
    std::string reason = ErrnoText();
    AbandonOutput(pOut);
    return name + ": write error" + reason;
  }
  if (pOut->bCopyOut) {
    errno = 0;
    bOk = CopyOut(*pOut);
    std::string reason = ErrnoText();
    AbandonOutput(pOut);  // the copy is what counts
    return bOk ? std::string() : name + ": write error" + reason;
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
  if (pOut->pFile != nullptr) {
    std::fclose(pOut->pFile);  // what it held is dropped
  }
  pOut->pFile = nullptr;
  if (pOut->bTemporary) {
    unlink(pOut->writePath.c_str());
    pOut->bTemporary = false;
  }
}

}  // namespace quire_cli
