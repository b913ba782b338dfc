#include "platform/platform.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/types.h>

void OutputDebugStringA(const char* pszText) {
  (void)std::fputs(pszText, stderr);  // debugger output has no result to report
}
#endif

namespace quire {

void CloseDiscarding(FILE* pFile) {
  (void)std::fclose(pFile);
}

#ifdef _WIN32
// msvcrt knows no "x" in fopen's mode: "wbx" would truncate an existing file.
FILE* FileCreateExclusive(const char* pszFile) {
  int fd = _open(pszFile, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    return nullptr;
  }
  FILE* pFile = _fdopen(fd, "wb");
  if (pFile == nullptr) {
    (void)_close(fd);
    (void)std::remove(pszFile);  // the empty file made just now
  }
  return pFile;
}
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
FILE* FileCreateExclusive(const char* pszFile) {
  return std::fopen(pszFile, "wbx");
}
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

}  // namespace quire
