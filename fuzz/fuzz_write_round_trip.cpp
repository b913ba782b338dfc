// Fuzzes the page writer against the page reader: the input chooses the
// width, height, row order, resolution and pixels of one to four bilevel
// DIBs, which are written as the pages of a new DCX file and read back. Every
// page must be written and come back with the same size, resolution and
// pixel bytes of every row.
//
//   bytes 0-1  width - 1      2-3  height - 1 (cut to keep a page <= 16 KiB)
//   byte  4    bits 0-1: pages - 1; bits 2-5: page k stored top-down
//   bytes 5-8  pels per metre, both directions (any int32)
//   the rest   the pixel bytes, taken in turn and repeated as needed
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dib/dib.h"
#include "quire.h"

namespace {

constexpr size_t kSettings = 9;
constexpr int64_t kMaxPageBytes = 16 << 10;

struct Page {
  int nWidth;
  int nHeight;
  bool bTopDown;
  int nPelsPerMeter;
  std::vector<std::vector<uint8_t>> rows;  // top row first, (width + 7) / 8 bytes
};

uint32_t Le(const uint8_t* p, int nBytes) {
  uint32_t n = 0;
  for (int i = nBytes - 1; i >= 0; --i) {
    n = n << 8 | p[i];
  }
  return n;
}

std::vector<Page> PagesOf(const uint8_t* pData, size_t nSize) {
  int nWidth = static_cast<int>(Le(pData, 2)) + 1;
  int nHeight = static_cast<int>(Le(pData + 2, 2)) + 1;
  int64_t nbRow = (nWidth + 7) / 8;
  nHeight = static_cast<int>(std::min<int64_t>(nHeight, kMaxPageBytes / nbRow));
  int nPages = (pData[4] & 3) + 1;
  int nPelsPerMeter = static_cast<int>(Le(pData + 5, 4));
  const uint8_t* pPixels = pData + kSettings;
  size_t nPixels = nSize - kSettings;
  size_t nNext = 0;
  std::vector<Page> pages;
  for (int k = 0; k < nPages; ++k) {
    Page page{nWidth, nHeight, (pData[4] >> (2 + k) & 1) != 0, nPelsPerMeter, {}};
    for (int r = 0; r < nHeight; ++r) {
      std::vector<uint8_t> row(static_cast<size_t>(nbRow), 0);
      for (uint8_t& b : row) {
        b = nPixels != 0 ? pPixels[nNext++ % nPixels] : 0;
      }
      page.rows.push_back(std::move(row));
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

// A packed DIB of the page; the padding of every row is 0xA5, which must
// never reach the file.
std::vector<uint8_t> DibOf(const Page& page) {
  size_t nStride = static_cast<size_t>((page.nWidth + 31) / 32 * 4);
  std::vector<uint8_t> dib(40 + 8 + nStride * page.nHeight, 0xA5);
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = page.nWidth;
  header.biHeight = page.bTopDown ? -page.nHeight : page.nHeight;
  header.biPlanes = 1;
  header.biBitCount = 1;
  header.biXPelsPerMeter = page.nPelsPerMeter;
  header.biYPelsPerMeter = page.nPelsPerMeter;
  std::memcpy(dib.data(), &header, sizeof header);
  const uint8_t table[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(dib.data() + 40, table, sizeof table);
  for (int r = 0; r < page.nHeight; ++r) {
    size_t nPlace = static_cast<size_t>(page.bTopDown ? r : page.nHeight - 1 - r);
    std::memcpy(dib.data() + 48 + nPlace * nStride, page.rows[r].data(), page.rows[r].size());
  }
  return dib;
}

// The file keeps the resolution in whole dots per inch, rounded half up.
// Values a 16-bit field cannot hold have no promised result.
bool ResolutionKept(int nRead, int nWritten) {
  if (nWritten < 0 || nWritten > 2580000) {
    return true;
  }
  double dpi = std::floor(nWritten * 0.0254 + 0.5);
  return nRead == static_cast<int>(dpi * 39.37007874015748 + 0.5);
}

bool ReadsBack(const char* pszPath, int nPage, const Page& page) {
  QUIRE_SelectPageToRead(nPage);
  DibHandle hdib = QUIRE_DibFromFile(pszPath);
  if (hdib == nullptr) {
    return false;
  }
  const auto* pbi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(hdib));
  bool bSame = pbi->biWidth == page.nWidth && pbi->biHeight == page.nHeight &&
               pbi->biBitCount == 1 && ResolutionKept(pbi->biXPelsPerMeter, page.nPelsPerMeter) &&
               ResolutionKept(pbi->biYPelsPerMeter, page.nPelsPerMeter);
  for (int r = 0; bSame && r < page.nHeight; ++r) {
    bSame = std::memcmp(quire::BmiRowPtr(pbi, r), page.rows[r].data(), page.rows[r].size()) == 0;
  }
  GlobalUnlock(hdib);
  GlobalFree(hdib);
  return bSame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < kSettings) {
    return 0;
  }
  std::vector<Page> pages = PagesOf(pData, nSize);
  int fd = memfd_create("dcx", 0);
  if (fd < 0) {
    std::abort();
  }
  char szPath[64];
  std::snprintf(szPath, sizeof szPath, "/proc/self/fd/%d", fd);
  QUIRE_SetAppendFlag(0);
  if (QUIRE_BeginMultipageFile(szPath) != 0) {
    std::abort();
  }
  for (const Page& page : pages) {
    std::vector<uint8_t> dib = DibOf(page);
    if (QUIRE_BmiWritePage(reinterpret_cast<const BITMAPINFOHEADER*>(dib.data())) != 0) {
      std::abort();
    }
  }
  if (QUIRE_EndMultipageFile() != 0 ||
      QUIRE_CountPagesInFile(szPath) != static_cast<int>(pages.size())) {
    std::abort();
  }
  for (size_t k = 0; k < pages.size(); ++k) {
    if (!ReadsBack(szPath, static_cast<int>(k), pages[k])) {
      std::abort();
    }
  }
  close(fd);
  return 0;
}
