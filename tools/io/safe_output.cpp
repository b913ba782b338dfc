#include "tools/io/safe_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "quire.h"
#include "tools/base/errno_text.h"
#include "tools/io/input_file.h"
#include "tools/io/temporary_file.h"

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

// As many links in a row as the system itself follows before ELOOP.
constexpr int kMaxLinks = 40;

// The file a dangling link names, each link's text read relative to its own
// folder; empty (errno ELOOP) for links that never end.
std::string EndOfLinks(const std::string& path) {
  std::string now = path;
  for (int i = 0; i <= kMaxLinks; ++i) {
    struct stat st;
    if (lstat(now.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return now;
    }
    std::string text(PATH_MAX, '\0');
    ssize_t nLength = readlink(now.c_str(), text.data(), text.size());
    if (nLength <= 0 || static_cast<size_t>(nLength) >= text.size()) {
      return now;  // unreadable: the link itself is then what is replaced
    }
    text.resize(static_cast<size_t>(nLength));
    now = text[0] == '/' ? text : FolderOf(now) + "/" + text;
  }
  errno = ELOOP;
  return {};
}

// A link is kept: the file it names, which need not exist yet (a dangling
// link), is the one made or replaced. A link the system follows to what has
// no path (/dev/stdout on a pipe) is left as it is, for the open to follow.
std::string FollowLinks(const std::string& path) {
  char szResolved[PATH_MAX];
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    return path;
  }
  if (stat(path.c_str(), &st) != 0) {
    return EndOfLinks(path);
  }
  // A path that names what the link leads to, or none (some realpath()s then
  // return a path to nothing).
  return realpath(path.c_str(), szResolved) != nullptr && stat(szResolved, &st) == 0 ? szResolved
                                                                                     : path;
}

// The temporary files that exist now, for a signal handler to remove: plain
// storage that the handler may read at any moment.
constexpr int kMaxTemporaries = 4;
// Every signal whose default action ends the process and that a process can
// catch. SIGPIPE too: a reader that goes away (quire -v ... 2>&1 | head, or
// quire write - ... | head) ends quire as it would without the handler; and
// SIGXFSZ, which a write beyond the limit of ulimit -f sends.
constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGQUIT, SIGUSR1,
                            SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGXFSZ};

struct Temporaries {
  char szPath[kMaxTemporaries][PATH_MAX];
  volatile sig_atomic_t bUsed[kMaxTemporaries];
  bool bHandlersInstalled;
  // An append in place that has not ended: its file, open for the cut, and
  // the size it had when the append began. Set and cleared with the signals
  // held.
  int fdAppend;
  off_t nAppendStart;
};
Temporaries temporaries{{}, {}, false, -1, 0};

// Removes every temporary file and cuts an unfinished append back; only calls
// that are safe in a signal handler.
void DropUnfinished() {
  if (temporaries.fdAppend >= 0) {
    (void)ftruncate(temporaries.fdAppend, temporaries.nAppendStart);  // nothing to report to
  }
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (temporaries.bUsed[i] != 0) {
      (void)unlink(temporaries.szPath[i]);  // nothing is left to report to
      temporaries.bUsed[i] = 0;
    }
  }
}

// Drops what is unfinished, then lets the signal end the process as it would
// have without the handler: the same signal, the default action.
extern "C" void RemoveTemporariesAndStop(int nSignal) {
  int nError = errno;
  DropUnfinished();
  (void)signal(nSignal, SIG_DFL);
  (void)raise(nSignal);  // delivered once the handler returns
  errno = nError;
}

// A signal the process was started to ignore (nohup) stays ignored, and one
// that already has a handler (a profiler's SIGPROF) keeps it: only a signal
// that would end the process gets the handler.
void InstallHandlers() {
  if (temporaries.bHandlersInstalled) {
    return;
  }
  temporaries.bHandlersInstalled = true;
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndStop;
  sigemptyset(&action.sa_mask);
  for (int nSignal : kSignals) {
    sigaddset(&action.sa_mask, nSignal);
  }
  for (int nSignal : kSignals) {
    struct sigaction old {};
    if (sigaction(nSignal, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 &&
        old.sa_handler == SIG_DFL) {
      (void)sigaction(nSignal, &action, nullptr);
    }
  }
}

// The signals that remove temporaries, held back while the table and the
// files it names change together.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int nSignal : kSignals) {
      sigaddset(&held, nSignal);
    }
    (void)sigprocmask(SIG_BLOCK, &held, &old_);
  }
  ~SignalsHeld() { (void)sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Signals must be held. Returns the slot, or -1 when the path is too long or
// the table is full (the file is then made but not removed by a signal).
int RememberTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) {
    return -1;
  }
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (temporaries.bUsed[i] == 0) {
      std::memcpy(temporaries.szPath[i], path.c_str(), path.size() + 1);
      temporaries.bUsed[i] = 1;
      return i;
    }
  }
  return -1;
}

void ForgetTemporary(int nSlot) {
  if (nSlot >= 0) {
    temporaries.bUsed[nSlot] = 0;
  }
}

// The new file takes the owner, group and mode of the one it replaces, as
// far as this process may give them (a user who owns the file but not its
// group keeps at least the group where that user belongs to it).
bool TakeOwnerAndMode(int fd, bool bExists, const struct stat& st, mode_t nMode) {
  if (bExists && fchown(fd, st.st_uid, st.st_gid) != 0) {
    (void)fchown(fd, static_cast<uid_t>(-1), st.st_gid);  // kept where permitted, no more
  }
  return fchmod(fd, nMode) == 0;
}

// The stream of an output, on its descriptor: what stdio does, with the
// system's reason for the first write that failed kept for the error line
// (the format libraries report a failed write in words of their own, if at
// all, and errno is long changed by then).
struct StreamSink {
  int fd;
  std::shared_ptr<int> pnWriteError;
};

ssize_t ReadSink(void* pCookie, char* pBuffer, size_t nBytes) {
  ssize_t nRead = read(static_cast<StreamSink*>(pCookie)->fd, pBuffer, nBytes);
  return nRead < 0 ? -1 : nRead;
}

// Returns what was written; 0 on a failure, whose errno is kept.
ssize_t WriteSink(void* pCookie, const char* pBuffer, size_t nBytes) {
  auto* pSink = static_cast<StreamSink*>(pCookie);
  size_t nDone = 0;
  while (nDone < nBytes) {
    ssize_t nWritten = write(pSink->fd, pBuffer + nDone, nBytes - nDone);
    if (nWritten < 0 && errno == EINTR) {
      continue;
    }
    if (nWritten <= 0) {
      if (*pSink->pnWriteError == 0) {
        *pSink->pnWriteError = nWritten < 0 ? errno : EIO;
      }
      return static_cast<ssize_t>(nDone);
    }
    nDone += static_cast<size_t>(nWritten);
  }
  return static_cast<ssize_t>(nDone);
}

int SeekSink(void* pCookie, off64_t* pnOffset, int nWhence) {
  off_t nAt = lseek(static_cast<StreamSink*>(pCookie)->fd, *pnOffset, nWhence);
  if (nAt < 0) {
    return -1;
  }
  *pnOffset = nAt;
  return 0;
}

int CloseSink(void* pCookie) {
  auto* pSink = static_cast<StreamSink*>(pCookie);
  int nResult = close(pSink->fd);
  delete pSink;
  return nResult;
}

// A stream on fd that keeps the reason of a failed write in *pnWriteError;
// null when it cannot be made (fd is then still open).
FILE* OpenSink(int fd, const std::shared_ptr<int>& pnWriteError) {
  auto* pSink = new StreamSink{fd, pnWriteError};
  FILE* pFile = fopencookie(pSink, "w+b", {ReadSink, WriteSink, SeekSink, CloseSink});
  if (pFile == nullptr) {
    delete pSink;
  }
  return pFile;
}

// Copies the complete file to the target that cannot seek.
bool CopyOut(const OutputFile& output) {
  FILE* pFrom = std::fopen(output.writePath.c_str(), "rb");
  FILE* pTo = output.bStdout ? stdout : std::fopen(output.target.c_str(), "wb");
  bool bOk = pFrom != nullptr && pTo != nullptr && CopyStream(pFrom, pTo);
  if (pFrom != nullptr) {
    std::fclose(pFrom);  // opened for reading only: its close loses nothing
  }
  if (pTo != nullptr && !output.bStdout) {
    bOk = std::fclose(pTo) == 0 && bOk;
  }
  return bOk;
}

}  // namespace

bool NamesSameFile(const std::string& out, const std::string& in) {
  struct stat stOut;
  struct stat stIn;
  bool bIn = in == "-" ? fstat(STDIN_FILENO, &stIn) == 0 : stat(in.c_str(), &stIn) == 0;
  return out != "-" && bIn && stat(out.c_str(), &stOut) == 0 && stOut.st_dev == stIn.st_dev &&
         stOut.st_ino == stIn.st_ino;
}

std::string HoldAgainstWriters(const std::string& target, int nWaitSeconds, int* pfdHeld) {
  *pfdHeld = -1;
  int fd = open(FollowLinks(target).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) {
      close(fd);
    }
    return {};  // nothing there that a writer could hold
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nWaitSeconds);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      break;  // a file system without locks: no writer can hold it either
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      return target + ": in use by another writer (waited " + std::to_string(nWaitSeconds) +
             " s); it was left as it was";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *pfdHeld = fd;
  return {};
}

std::string BeginOutput(const std::string& target, bool bOpenStream, OutputFile* pOut) {
  *pOut = OutputFile{};
  pOut->target = target;
  errno = 0;
  pOut->finalPath = FollowLinks(target);
  if (pOut->finalPath.empty()) {
    return "cannot create " + target + ErrnoText();
  }
  pOut->writePath = target;
  pOut->bStdout = target == "-";
  struct stat st;
  bool bExists = !pOut->bStdout && stat(pOut->finalPath.c_str(), &st) == 0;
  if (bExists && S_ISDIR(st.st_mode)) {
    return "cannot create " + target + ": it is a folder";
  }
  pOut->bCopyOut = pOut->bStdout || (bExists && !S_ISREG(st.st_mode));
  // A file copied out is read back by this process only, and has no owner
  // to take from the device.
  mode_t nMode = pOut->bCopyOut ? 0600 : bExists ? st.st_mode & 07777 : NewFileMode();
  bExists = bExists && !pOut->bCopyOut;
  std::string temp =
      pOut->bCopyOut ? TemporaryFolder() + "/quire-XXXXXX"
                     : FolderOf(pOut->finalPath) + "/." + NameOf(pOut->finalPath) + ".quire-XXXXXX";
  InstallHandlers();
  errno = 0;
  int fd = -1;
  {
    SignalsHeld held;
    fd = mkstemp(temp.data());
    pOut->nTemporarySlot = fd >= 0 ? RememberTemporary(temp) : -1;
  }
  if (fd < 0) {
    return "cannot create " + target + ErrnoText();
  }
  pOut->bTemporary = true;
  pOut->writePath = temp;
  pOut->pnWriteError = std::make_shared<int>(0);
  if (!TakeOwnerAndMode(fd, bExists, st, nMode) ||
      (bOpenStream && (pOut->pFile = OpenSink(fd, pOut->pnWriteError)) == nullptr)) {
    std::string reason = ErrnoText();
    close(fd);
    AbandonOutput(pOut);
    *pOut = OutputFile{};
    return "cannot create " + target + reason;
  }
  if (!bOpenStream) {
    close(fd);  // the library opens it by name
  }
  pOut->fd = bOpenStream ? fd : -1;
  return {};
}

std::string WriteFailureText(const OutputFile& output) {
  int nError = output.pnWriteError ? *output.pnWriteError : 0;
  return nError != 0 ? std::string(": ") + std::strerror(nError) : std::string();
}

std::string CommitOutput(OutputFile* pOut) {
  errno = 0;
  bool bOk = true;
  if (pOut->pFile != nullptr) {
    bOk = std::fflush(pOut->pFile) == 0 && std::ferror(pOut->pFile) == 0;
    if (bOk && pOut->bTemporary && !pOut->bCopyOut) {
      bOk = fsync(pOut->fd) == 0;
    }
    bOk = std::fclose(pOut->pFile) == 0 && bOk;
    pOut->pFile = nullptr;
    pOut->fd = -1;
  } else if (pOut->bTemporary && !pOut->bCopyOut) {  // written by name: to the disk first
    int fd = open(pOut->writePath.c_str(), O_RDONLY);
    bOk = fd >= 0 && fsync(fd) == 0;
    bOk = (fd < 0 || close(fd) == 0) && bOk;
  }
  std::string name = pOut->bStdout ? "standard output" : pOut->target;
  if (!bOk) {
    std::string reason = WriteFailureText(*pOut);
    reason = reason.empty() ? ErrnoText() : reason;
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
  if (pOut->bTemporary) {
    SignalsHeld held;
    if (std::rename(pOut->writePath.c_str(), pOut->finalPath.c_str()) != 0) {
      std::string reason = ErrnoText();
      AbandonOutput(pOut);
      return "cannot put " + name + " in place" + reason;
    }
    ForgetTemporary(pOut->nTemporarySlot);
    pOut->nTemporarySlot = -1;
  }
  pOut->bTemporary = false;
  return {};
}

std::string CommitNewOutput(OutputFile* pOut, bool* pbPlaced) {
  *pbPlaced = false;
  std::string name = pOut->target;
  errno = 0;
  int fd = open(pOut->writePath.c_str(), O_RDONLY | O_CLOEXEC);
  bool bOk = fd >= 0 && fsync(fd) == 0;
  bOk = (fd < 0 || close(fd) == 0) && bOk;
  if (!bOk) {
    std::string reason = ErrnoText();
    AbandonOutput(pOut);
    return name + ": write error" + reason;
  }
  errno = 0;
  if (link(pOut->writePath.c_str(), pOut->finalPath.c_str()) == 0) {
    *pbPlaced = true;
  } else if (errno != EEXIST) {
    std::string reason = ErrnoText();
    AbandonOutput(pOut);
    return "cannot put " + name + " in place" + reason;
  }
  AbandonOutput(pOut);  // the name it was made under
  return {};
}

void DropUnfinishedOutputs() {
  SignalsHeld held;
  DropUnfinished();
}

void AbandonOutput(OutputFile* pOut) {
  if (pOut->pFile != nullptr) {
    std::fclose(pOut->pFile);  // what it held is dropped
  }
  pOut->pFile = nullptr;
  pOut->fd = -1;
  if (pOut->bTemporary) {
    SignalsHeld held;
    unlink(pOut->writePath.c_str());
    ForgetTemporary(pOut->nTemporarySlot);
    pOut->nTemporarySlot = -1;
    pOut->bTemporary = false;
  }
}

std::string GuardAppend(const std::string& path) {
  InstallHandlers();
  errno = 0;
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::string reason = ErrnoText();
    if (fd >= 0) {
      close(fd);
    }
    return "cannot append to " + path + reason;
  }
  SignalsHeld held;
  temporaries.nAppendStart = st.st_size;
  temporaries.fdAppend = fd;
  return {};
}

int EndGuardedAppend() {
  SignalsHeld held;  // the table and the pages it lists stay together
  int nStatus = QUIRE_EndMultipageFile();
  if (temporaries.fdAppend >= 0) {
    close(temporaries.fdAppend);  // nothing was written through it
    temporaries.fdAppend = -1;
  }
  return nStatus;
}

}  // namespace quire_cli
