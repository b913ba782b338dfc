#include "platform/platform.h"

#include <sys/stat.h>

#include <cerrno>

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

bool IsRegular(int fd) {
  struct _stat64 st;
  return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

int64_t SizeOf(int fd) {
  struct _stat64 st;
  return _fstat64(fd, &st) == 0 ? st.st_size : -1;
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

bool IsRegular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t SizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : -1;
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
  if (!IsRegular(fd)) {
    return true;
  }
  int64_t nNow = SizeOf(fd);
  return nNow >= 0 && (nNow <= nSize || Truncate(fd, nSize));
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

bool FileCutTo(FILE* pFile, int64_t nSize) {
  return CutRegularTo(FdOf(pFile), nSize);
}

int64_t FileSize(FILE* pFile) {
  int fd = FdOf(pFile);
  return IsRegular(fd) ? SizeOf(fd) : -1;
}

}  // namespace quire
