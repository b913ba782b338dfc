/*
 * Parses PCX headers and decodes pages whose rows are stored uncompressed, working on bytes
 * already in memory. ReadStoredPcxPage runs the checks in a fixed order, header first, then layout
 * and size, and allocates and copies only once they have passed. The checks return their reason as
 * text, empty when there is none, and can also be called without decoding a page.
 */
#include "tools/io/pcx_stored.h"

#include <cstring>

namespace quire_cli {
namespace {

constexpr uint8_t kPcxManufacturer = 10;
constexpr int kMaxSide = 65536;  // what a 16-bit window describes

// Reads a 16-bit value, low byte first: the bytes 0x80 0x02 give 128 + 512 = 640.
int Word(const uint8_t* p) {
  return p[0] | p[1] << 8;
}

// Wider than PcxLayoutHasPicture: 4 planes of 1 bit pass here and can be read, but make no picture
// there.
bool KnownLayout(const PcxLayout& layout) {
  bool bBits = layout.nPlaneBits == 1 || layout.nPlaneBits == 2 || layout.nPlaneBits == 4 ||
               layout.nPlaneBits == 8;
  return bBits && layout.nPlanes >= 1 && layout.nPlanes <= 4;
}

}  // namespace

bool ParsePcxHeader(const uint8_t* pData, size_t nBytes, PcxLayout* pLayout) {
  if (nBytes < kPcxHeaderBytes || pData[0] != kPcxManufacturer) {
    return false;
  }
  pLayout->nEncoding = pData[2];
  pLayout->nPlaneBits = pData[3];
  // The window's corners are both inside it, hence the 1: columns 0 to 639 are 640 pixels. A
  // backwards window gives 0 or less, which is left for StoredPageProblem to refuse.
  pLayout->nWidth = Word(pData + 8) - Word(pData + 4) + 1;
  pLayout->nHeight = Word(pData + 10) - Word(pData + 6) + 1;
  pLayout->nXDpi = Word(pData + 12);
  pLayout->nYDpi = Word(pData + 14);
  pLayout->nPlanes = pData[65];
  pLayout->nBytesPerLine = Word(pData + 66);
  return true;
}

// Rounds up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2.
int64_t PcxPlaneBytes(const PcxLayout& layout) {
  return (int64_t{layout.nPlaneBits} * layout.nWidth + 7) / 8;
}

// Worked out in 64 bits, since the largest header values multiply to far more than an int holds.
int64_t StoredPageBytes(const PcxLayout& layout) {
  return int64_t{kPcxHeaderBytes} + int64_t{layout.nBytesPerLine} * layout.nPlanes * layout.nHeight;
}

void TakePcxPalette(const uint8_t* pData, size_t nBytes, PcxPage* pPage) {
  if (nBytes >= kPcxPaletteBytes && pData[0] == kPcxPaletteMark) {
    pPage->palette.assign(pData + 1, pData + kPcxPaletteBytes);
  }
}

bool PcxLayoutHasPicture(int nPlaneBits, int nPlanes) {
  return (nPlanes == 1 && (nPlaneBits == 1 || nPlaneBits == 4 || nPlaneBits == 8)) ||
         ((nPlanes == 3 || nPlanes == 4) && nPlaneBits == 8);
}

std::string PcxHeaderProblem(const uint8_t* pData, size_t nBytes, PcxLayout* pLayout) {
  *pLayout = PcxLayout{};
  if (nBytes < kPcxHeaderBytes) {
    return "cut off: the file ends within the page's 128-byte header";
  }
  // The length was tested above, so a failure here can only mean a wrong first byte.
  if (!ParsePcxHeader(pData, nBytes, pLayout)) {
    return "not a PCX page: its first byte is " + std::to_string(pData[0]) + ", not 10";
  }
  if (pLayout->nEncoding != kPcxStored && pLayout->nEncoding != kPcxRunLength) {
    return "an unknown PCX encoding (" + std::to_string(pLayout->nEncoding) + ")";
  }
  return {};
}

// nBytes must be at least the header's 128, or the unsigned subtraction in the last message would
// wrap; ReadStoredPcxPage makes sure of it by calling PcxHeaderProblem first.
std::string StoredPageProblem(const PcxLayout& layout, size_t nBytes) {
  if (layout.nWidth < 1 || layout.nWidth > kMaxSide || layout.nHeight < 1 ||
      layout.nHeight > kMaxSide) {
    return "its window holds no pixels";
  }
  if (!KnownLayout(layout)) {
    return "its layout of " + std::to_string(layout.nPlaneBits) + " bits x " +
           std::to_string(layout.nPlanes) + " planes is not one PCX pages have";
  }
  int64_t nbPlane = PcxPlaneBytes(layout);
  if (layout.nBytesPerLine < nbPlane) {
    return "its lines of " + std::to_string(layout.nBytesPerLine) + " bytes are too short for " +
           std::to_string(layout.nWidth) + " pixels";
  }
  int64_t nbPage = StoredPageBytes(layout);
  if (nbPage > static_cast<int64_t>(nBytes)) {
    return "cut off: its rows need " + std::to_string(nbPage - int64_t{kPcxHeaderBytes}) +
           " bytes, the file holds " + std::to_string(nBytes - kPcxHeaderBytes);
  }
  return {};
}

std::string ReadStoredPcxPage(const uint8_t* pData, size_t nBytes, PcxPage* pPage) {
  *pPage = PcxPage{};
  PcxLayout& layout = pPage->layout;
  if (std::string problem = PcxHeaderProblem(pData, nBytes, &layout); !problem.empty()) {
    return problem;
  }
  if (layout.nEncoding != kPcxStored) {
    return "not an uncompressed page (encoding " + std::to_string(layout.nEncoding) + ")";
  }
  if (std::string problem = StoredPageProblem(layout, nBytes); !problem.empty()) {
    return problem;
  }
  int64_t nbPlane = PcxPlaneBytes(layout);
  int64_t nbPage = StoredPageBytes(layout);
  // Every byte copied below lies in the page's stored rows, checked above.
  size_t nbRow = static_cast<size_t>(nbPlane) * static_cast<size_t>(layout.nPlanes);
  // The rows kept are never larger than the stored ones, because a plane's pixels fit in
  // nBytesPerLine; the size is thus bounded by nBytes.
  pPage->rows.resize(nbRow * static_cast<size_t>(layout.nHeight));
  const uint8_t* pLine = pData + kPcxHeaderBytes;
  uint8_t* pOut = pPage->rows.data();
  // The two pointers advance by different steps, which drops the padding: with 10 pixels of 1 bit
  // in lines of 4 bytes, 2 bytes are copied and 2 skipped.
  for (int r = 0; r < layout.nHeight; ++r) {
    for (int nPlane = 0; nPlane < layout.nPlanes; ++nPlane) {
      std::memcpy(pOut, pLine, static_cast<size_t>(nbPlane));
      pOut += nbPlane;
      pLine += layout.nBytesPerLine;
    }
  }
  TakePcxPalette(pData + nbPage, nBytes - static_cast<size_t>(nbPage), pPage);
  return {};
}

}  // namespace quire_cli
