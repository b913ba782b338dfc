// Fuzzes everything that opens a DCX file by path: counting, reading the
// page that the input's last byte selects, and appending a page to it. The
// rest of the input is the file. Appending must never shrink the file or
// change bytes that were already there.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quire.h"

namespace {

std::vector<uint8_t> ReadAll(int fd) {
  std::vector<uint8_t> bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
  if (!bytes.empty() && pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) {
    std::abort();
  }
  return bytes;
}

void AppendOnePage(const char* pszPath) {
  struct {
    BITMAPINFOHEADER header;
    uint8_t table[8];
    uint8_t rows[2][4];
  } dib = {};
  dib.header.biSize = sizeof dib.header;
  dib.header.biWidth = 9;
  dib.header.biHeight = 2;
  dib.header.biPlanes = 1;
  dib.header.biBitCount = 1;
  std::memset(dib.rows, 0xA5, sizeof dib.rows);
  QUIRE_SetAppendFlag(1);
  if (QUIRE_BeginMultipageFile(pszPath) == 0) {
    QUIRE_BmiWritePage(&dib.header);
    QUIRE_EndMultipageFile();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize == 0) {
    return 0;
  }
  int fd = memfd_create("dcx", 0);
  if (fd < 0 || write(fd, pData, nSize - 1) != ssize_t(nSize - 1)) {
    std::abort();
  }
  char szPath[64];
  std::snprintf(szPath, sizeof szPath, "/proc/self/fd/%d", fd);

  uint8_t nSelector = pData[nSize - 1];
  uint8_t countBuffer[4100] = {};
  std::memcpy(countBuffer, pData, nSize - 1 < sizeof countBuffer ? nSize - 1 : sizeof countBuffer);
  int nInFile = QUIRE_CountPagesInFile(szPath);
  int nInBuffer = QUIRE_CountPagesInBuffer(countBuffer, sizeof countBuffer);
  if (nSize - 1 >= sizeof countBuffer && nInFile != nInBuffer) {
    std::abort();
  }

  QUIRE_SelectPageToRead((nSelector & 0x7F) - 1);
  DibHandle hdib = QUIRE_DibFromFile(szPath);
  if (hdib != nullptr) {
    GlobalFree(hdib);
  }

  if (nSelector & 0x80) {
    std::vector<uint8_t> before = ReadAll(fd);
    AppendOnePage(szPath);
    std::vector<uint8_t> after = ReadAll(fd);
    // The table is rewritten; every byte after it must survive.
    if (after.size() < before.size() ||
        (before.size() > 4100 &&
         std::memcmp(before.data() + 4100, after.data() + 4100, before.size() - 4100) != 0)) {
      std::abort();
    }
  }
  close(fd);
  return 0;
}
