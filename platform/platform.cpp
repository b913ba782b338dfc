#include "platform.h"

#ifndef _WIN32
#include <sys/types.h>

void OutputDebugStringA(const char* pszText) {
  std::fputs(pszText, stderr);
}
#endif

namespace quire {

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
#endif

}  // namespace quire
