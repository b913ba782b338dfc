// New DIBs in movable memory blocks, with default gray tables.
#include <algorithm>
#include <cstring>
#include <limits>

#include "dib/dib.h"
#include "platform/platform.h"

namespace quire {
namespace {

// Builds a DIB block and returns its handle unlocked, or null on failure. DibCreate checks the
// size, settles the bit count, clamps negative dimensions to 0, allocates, then fills in the block
// under one lock. The header must be written before the table, because the table code finds its
// place and length from header fields.
int DerivedPixelType(int nBits) {
  switch (nBits) {
    case 1:
      return PT_BW;
    case 4:
    case 8:
    case 16:
      return PT_GRAY;
    default:
      return PT_RGB;
  }
}

void WriteWord(uint8_t* p, uint32_t nWord) {
  std::memcpy(p, &nWord, sizeof nWord);
}

}  // namespace

// A result settles to itself, so applying this twice is harmless: 3 gives 4, and 4 stays 4.
int DibSettledBitCount(int nBits) {
  switch (nBits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
    case 48:
      return nBits;
    case 15:
      return 16;
    case 2:
    case 3:
      return 4;
    case 5:
    case 6:
    case 7:
      return 8;
    default:
      return 24;  // 0 and below, and every other count above 8
  }
}

DibHandle DibAlloc(int64_t nSize, bool bZeroed) {
  return BlockAlloc(GMEM_MOVEABLE | (bZeroed ? GMEM_ZEROINIT : 0u), static_cast<size_t>(nSize));
}

void BmiInitHeader(BITMAPINFOHEADER* pbi, int nWidth, int nHeight, int nBits) {
  pbi->biSize = DIB_HEADER_BYTES;
  pbi->biWidth = nWidth;
  pbi->biHeight = nHeight;
  pbi->biPlanes = 1;
  pbi->biBitCount = static_cast<uint16_t>(nBits);
  // The 16-bit code makes BmiColorTableBytes count 12 bytes of masks; without it the pixels would
  // be taken to start on top of them.
  pbi->biCompression = nBits == 16 ? BI_BITFIELDS_CODE : BI_RGB_CODE;
  pbi->biSizeImage = static_cast<uint32_t>(DibImageBytes(nBits, nWidth, nHeight));
  pbi->biXPelsPerMeter = 0;
  pbi->biYPelsPerMeter = 0;
  pbi->biClrUsed = 0;
  pbi->biClrImportant = 0;
}

void BmiFillGrayPalette(BITMAPINFOHEADER* pbi) {
  uint8_t* pTable = BmiColorTable(pbi);
  if (pbi->biBitCount == 16) {
    for (int i = 0; i < 3; ++i) {
      // BmiPixelType recognises 16-bit gray by its first two masks being equal.
      WriteWord(pTable + 4 * i, 0xFFFF);
    }
    return;
  }
  // With 16 entries the step is 255 / 15 = 17, so entry 3 is 51.
  int64_t nEntries = BmiColorCount(pbi);
  for (int64_t i = 0; i < nEntries; ++i) {
    // A one-entry table (0 bits) is black; the ramp formula would divide by 0.
    uint8_t nLevel = nEntries > 1 ? static_cast<uint8_t>(i * 255 / (nEntries - 1)) : 0;
    uint8_t* pEntry = pTable + 4 * i;
    pEntry[0] = pEntry[1] = pEntry[2] = nLevel;
    pEntry[3] = 0;
  }
}

void BmiInitPalette(BITMAPINFOHEADER* pbi, int nPixelType) {
  if (nPixelType == PT_BW || nPixelType == PT_GRAY) {
    BmiFillGrayPalette(pbi);
  }
}

// The limit of 2^31 - 1 bytes also lets biSizeImage hold the image size without loss.
bool DibSizeFits(int nBits, int nWidth, int nHeight) {
  return DibTotalBytes(DibSettledBitCount(nBits), std::max(nWidth, 0), std::max(nHeight, 0)) <=
         std::numeric_limits<int32_t>::max();
}

DibHandle DibCreate(int nBits, int nWidth, int nHeight, bool bZeroed) {
  if (!DibSizeFits(nBits, nWidth, nHeight)) {
    return nullptr;
  }
  int nPixelType = DerivedPixelType(nBits);
  nBits = DibSettledBitCount(nBits);
  nWidth = nWidth > 0 ? nWidth : 0;
  nHeight = nHeight > 0 ? nHeight : 0;
  DibHandle hdib = DibAlloc(DibTotalBytes(nBits, nWidth, nHeight), bZeroed);
  if (hdib == nullptr) {
    return nullptr;
  }
  auto* pbi = static_cast<BITMAPINFOHEADER*>(BlockLock(hdib));
  if (pbi == nullptr) {
    // Nobody else holds the handle yet, so a failed lock must free it here.
    BlockFree(hdib);
    return nullptr;
  }
  BmiInitHeader(pbi, nWidth, nHeight, nBits);
  BmiInitPalette(pbi, nPixelType);
  BlockUnlock(hdib);
  return hdib;
}

}  // namespace quire
