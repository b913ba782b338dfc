#include "platform.h"

#include <sys/stat.h>

#ifndef _WIN32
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
