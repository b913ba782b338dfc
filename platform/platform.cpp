#include "platform/platform.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace quire {

#ifndef _WIN32
void DebugOutput(const char* pszText) {
  (void)std::fputs(pszText, stderr);  // debugger output has no result to report
}
#endif

void CloseDiscarding(FILE* pFile) {
  (void)std::fclose(pFile);
}

#ifdef _WIN32
namespace {

// The writer's lock covers one byte at 2^62, far beyond any page: Windows
// locks are mandatory, and readers must still reach every byte of the file.
constexpr DWORD kLockOffsetHigh = 0x40000000;

// 0 locked (or no locks on this file system), 1 held by another writer.
int LockForWriter(int fd) {
  OVERLAPPED where{};
  where.OffsetHigh = kLockOffsetHigh;
  auto hFile = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    return 0;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? 1 : 0;
}

// A rename over an open file fails on Windows: the path names the file still.
bool PathStillNames(const char*, int) {
  return true;
}

int OpenFlags(WriterOpen how) {
  int nFlags = _O_RDWR | _O_BINARY;
  if (how == WriterOpen::kNewOnly) {
    nFlags |= _O_CREAT | _O_EXCL;
  } else if (how == WriterOpen::kEmptied) {
    nFlags |= _O_CREAT;
  }
  return nFlags;
}

int OpenFile(const char* pszFile, int nFlags) {
  return _open(pszFile, nFlags, _S_IREAD | _S_IWRITE);
}

bool Truncate(int fd, int64_t nSize) {
  return _chsize_s(fd, nSize) == 0;
}

// The size of the regular file on fd, or -1: not a regular file, or unknown.
int64_t RegularSize(int fd) {
  struct _stat64 st;
  return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG ? st.st_size : -1;
}

void CloseFd(int fd) {
  (void)_close(fd);  // nothing was written through it
}

FILE* StreamOn(int fd) {
  return _fdopen(fd, "r+b");
}

int FdOf(FILE* pFile) {
  return _fileno(pFile);
}

}  // namespace

int64_t FileTell(FILE* pFile) {
  return _ftelli64(pFile);
}
bool FileSeekTo(FILE* pFile, int64_t nOffset) {
  return _fseeki64(pFile, nOffset, SEEK_SET) == 0;
}
bool FileSeekToEnd(FILE* pFile) {
  return _fseeki64(pFile, 0, SEEK_END) == 0;
}
bool FileIsRegular(FILE* pFile) {
  struct _stat64 st;
  return _fstat64(_fileno(pFile), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}
#else
static_assert(sizeof(off_t) == 8, "the library is built with 64-bit file offsets");
namespace {

// flock, not fcntl: an fcntl lock would end when the process closed any
// stream on the file, such as a page read or a count.
int LockForWriter(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return 0;
  }
  return errno == EWOULDBLOCK ? 1 : 0;
}

bool PathStillNames(const char* pszFile, int fd) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && stat(pszFile, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

int OpenFlags(WriterOpen how) {
  int nFlags = O_RDWR | O_CLOEXEC;
  if (how == WriterOpen::kNewOnly) {
    nFlags |= O_CREAT | O_EXCL;
  } else if (how == WriterOpen::kEmptied) {
    nFlags |= O_CREAT;
  }
  return nFlags;
}

int OpenFile(const char* pszFile, int nFlags) {
  return open(pszFile, nFlags, 0666);
}

bool Truncate(int fd, int64_t nSize) {
  return ftruncate(fd, nSize) == 0;
}

// The size of the regular file on fd, or -1: not a regular file, or unknown.
int64_t RegularSize(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

void CloseFd(int fd) {
  (void)close(fd);  // nothing was written through it
}

FILE* StreamOn(int fd) {
  return fdopen(fd, "r+b");
}

int FdOf(FILE* pFile) {
  return fileno(pFile);
}

#ifdef O_TMPFILE
constexpr int kNotMadeUnnamed = -1;
constexpr int kNameExists = -2;

// The folder of pszFile into szFolder; false when it does not fit.
bool FolderOf(const char* pszFile, char* szFolder, size_t nSize) {
  const char* pSlash = std::strrchr(pszFile, '/');
  size_t nLength = pSlash == nullptr ? 0 : pSlash == pszFile ? 1 : size_t(pSlash - pszFile);
  if (nLength >= nSize || nSize < 2) {
    return false;
  }
  if (nLength == 0) {
    std::memcpy(szFolder, ".", 2);
    return true;
  }
  std::memcpy(szFolder, pszFile, nLength);
  szFolder[nLength] = '\0';
  return true;
}

bool WriteAll(int fd, const void* pBytes, size_t nBytes) {
  const char* pNext = static_cast<const char*>(pBytes);
  while (nBytes > 0) {
    ssize_t nWritten = write(fd, pNext, nBytes);
    if (nWritten < 0 && errno == EINTR) {
      continue;
    }
    if (nWritten <= 0) {
      return false;
    }
    pNext += nWritten;
    nBytes -= size_t(nWritten);
  }
  return true;
}

// Gives the unnamed file on fd the name pszFile: straight from the
// descriptor where the process may, else through its name in /proc.
bool LinkIn(int fd, const char* pszFile) {
  if (linkat(fd, "", AT_FDCWD, pszFile, AT_EMPTY_PATH) == 0) {
    return true;
  }
  if (errno == EEXIST) {
    return false;
  }
  char szName[32];
  std::snprintf(szName, sizeof szName, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, szName, AT_FDCWD, pszFile, AT_SYMLINK_FOLLOW) == 0;
}

// The descriptor of pszFile made whole before it has its name, or
// kNameExists (errno EEXIST), or kNotMadeUnnamed when it cannot be made so;
// a failure on the way leaves nothing behind.
int CreateUnnamedThenLink(const char* pszFile, const void* pFirst, size_t nFirst) {
  char szFolder[PATH_MAX];
  if (!FolderOf(pszFile, szFolder, sizeof szFolder)) {
    return kNotMadeUnnamed;
  }
  int fd = open(szFolder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    return kNotMadeUnnamed;
  }
  // No other process can reach the file yet, so the lock is free (or the
  // file system has none).
  (void)LockForWriter(fd);
  if (!WriteAll(fd, pFirst, nFirst) || !LinkIn(fd, pszFile)) {
    bool bExists = errno == EEXIST;
    CloseFd(fd);
    errno = bExists ? EEXIST : 0;
    return bExists ? kNameExists : kNotMadeUnnamed;
  }
  return fd;
}
#endif

}  // namespace

int64_t FileTell(FILE* pFile) {
  return ftello(pFile);
}
bool FileSeekTo(FILE* pFile, int64_t nOffset) {
  return fseeko(pFile, nOffset, SEEK_SET) == 0;
}
bool FileSeekToEnd(FILE* pFile) {
  return fseeko(pFile, 0, SEEK_END) == 0;
}
bool FileIsRegular(FILE* pFile) {
  struct stat st;
  return fstat(fileno(pFile), &st) == 0 && S_ISREG(st.st_mode);
}
#endif

namespace {

// After a failure on fd: the caller sees that failure's errno, not the close's.
void CloseKeepingErrno(int fd) {
  int nError = errno;
  CloseFd(fd);
  errno = nError;
}

// Cuts the regular file on fd to nSize bytes when it is longer. A file no
// longer is not cut at all: on ext4 even emptying an empty file makes its
// close start writing back everything written to it meanwhile (the guard for
// files rewritten in place), which a new file has no need of.
bool CutRegularTo(int fd, int64_t nSize) {
  int64_t nNow = RegularSize(fd);
  return nNow < 0 || nNow <= nSize || Truncate(fd, nSize);
}

}  // namespace

WriterFile FileOpenForWriter(const char* pszFile, WriterOpen how) {
  int fd = OpenFile(pszFile, OpenFlags(how));
  if (fd < 0) {
    return {nullptr, false};
  }
  if (LockForWriter(fd) != 0 || !PathStillNames(pszFile, fd)) {
    CloseFd(fd);
    return {nullptr, true};
  }
  if (how == WriterOpen::kEmptied && !CutRegularTo(fd, 0)) {
    CloseKeepingErrno(fd);
    return {nullptr, false};
  }
  FILE* pFile = StreamOn(fd);
  if (pFile == nullptr) {
    CloseKeepingErrno(fd);
  }
  return {pFile, false};
}

WriterFile FileCreateForWriter(const char* pszFile, const void* pFirst, size_t nFirst,
                               bool* pbFirstWritten) {
  *pbFirstWritten = false;
#if !defined(_WIN32) && defined(O_TMPFILE)
  int fd = CreateUnnamedThenLink(pszFile, pFirst, nFirst);
  if (fd == kNameExists) {
    return {nullptr, false};
  }
  if (fd >= 0) {
    FILE* pFile = StreamOn(fd);
    if (pFile == nullptr) {
      CloseKeepingErrno(fd);
      return {nullptr, false};
    }
    *pbFirstWritten = true;
    return {pFile, false};
  }
#else
  (void)pFirst;
  (void)nFirst;
#endif
  return FileOpenForWriter(pszFile, WriterOpen::kNewOnly);
}

bool FileCutTo(FILE* pFile, int64_t nSize) {
  return CutRegularTo(FdOf(pFile), nSize);
}

int64_t FileSize(FILE* pFile) {
  return RegularSize(FdOf(pFile));
}

}  // namespace quire
