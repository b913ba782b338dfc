// Sizes, addresses and pixel types of packed DIBs.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "dib/dib.h"

namespace quire {
namespace {

// Works out where the parts of a packed DIB lie: header, then color table or masks, then rows
// padded to 4 bytes. The Dib functions compute sizes from plain numbers, before a block exists;
// the Bmi functions read an existing header and its table. Row addresses build on the table's
// address and length, so the header must be filled in first.
uint32_t CompressionCode(const BITMAPINFOHEADER* pbi) {
  return pbi->biCompression & 0xFF;
}

uint32_t ReadWord(const uint8_t* p) {
  uint32_t nWord;
  std::memcpy(&nWord, p, sizeof nWord);
  return nWord;
}

// Rounds a row up to whole 32-bit words: at 1 bit, 9 pixels give 40 / 32 = 1 word, and 33 give 64
// / 32 = 2 words, or 8 bytes.
int64_t StrideFor(int64_t nBits, int64_t nWidth) {
  return (nBits * nWidth + 31) / 32 * 4;
}

bool IsIdentityGrayTable(const uint8_t* pTable) {
  for (uint32_t i = 0; i < 256; ++i) {
    if (ReadWord(pTable + 4 * i) != i * 0x10101u) {
      return false;
    }
  }
  return true;
}

bool EntriesAreGray(const uint8_t* pTable, int64_t nEntries) {
  for (int64_t i = 0; i < nEntries; ++i) {
    const uint8_t* pEntry = pTable + 4 * i;
    if (pEntry[0] != pEntry[1] || pEntry[1] != pEntry[2]) {
      return false;
    }
  }
  return true;
}

}  // namespace

int64_t DibRowBytes(int nBits, int nWidth) {
  return StrideFor(nBits, nWidth);
}

int64_t DibColorTableBytesFor(int nBits) {
  if (nBits == 15 || nBits == 16) {
    return 12;
  }
  if (nBits > 8) {
    return 0;
  }
  // Four bytes for each of 2^nBits entries: 4 bits give 64 bytes.
  return int64_t{4} << nBits;
}

int64_t DibImageBytes(int nBits, int nWidth, int nHeight) {
  return DibRowBytes(nBits, nWidth) * std::llabs(nHeight);
}

int64_t DibTotalBytes(int nBits, int nWidth, int nHeight) {
  return DIB_HEADER_BYTES + DibColorTableBytesFor(nBits) + DibImageBytes(nBits, nWidth, nHeight);
}

uint8_t* BmiColorTable(const BITMAPINFOHEADER* pbi) {
  return const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(pbi)) + pbi->biSize;
}

int64_t BmiColorCount(const BITMAPINFOHEADER* pbi) {
  // A nonzero biClrUsed wins at every depth; 0 means the full table up to 8 bits.
  if (pbi->biClrUsed != 0) {
    return pbi->biClrUsed;
  }
  if (pbi->biBitCount <= 8) {
    return int64_t{1} << pbi->biBitCount;
  }
  return 0;
}

int64_t BmiColorTableBytes(const BITMAPINFOHEADER* pbi) {
  if (CompressionCode(pbi) == BI_BITFIELDS_CODE) {
    return 12;
  }
  return 4 * BmiColorCount(pbi);
}

int64_t BmiRowCount(const BITMAPINFOHEADER* pbi) {
  return std::llabs(int64_t{pbi->biHeight});
}

int64_t BmiTotalBytes(const BITMAPINFOHEADER* pbi) {
  // The header and the table take at most 4 + 16 GiB; a stride (65535 bits
  // of 2^31 pixels) stays below 2^45, so only the rows' product can overflow.
  int64_t nFront = int64_t{pbi->biSize} + BmiColorTableBytes(pbi);
  int64_t nStride = StrideFor(pbi->biBitCount, std::max<int64_t>(pbi->biWidth, 0));
  int64_t nRows = BmiRowCount(pbi);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Dividing tests the product without overflowing, once a zero divisor is ruled out. A size too
  // large to represent is reported as the int64_t maximum.
  if (nStride != 0 && nRows > (kMax - nFront) / nStride) {
    return kMax;
  }
  return nFront + nStride * nRows;
}

uint8_t* BmiRowPtr(const BITMAPINFOHEADER* pbi, int nRow) {
  uint8_t* pPixels = BmiColorTable(pbi) + BmiColorTableBytes(pbi);
  int64_t nStride = StrideFor(pbi->biBitCount, pbi->biWidth);
  // A positive height stores the bottom row first, so of 5 rows, row 0 at the top is at place 4.
  int64_t nPlace = pbi->biHeight > 0 ? int64_t{pbi->biHeight} - 1 - nRow : nRow;
  return pPixels + nPlace * nStride;
}

int BmiPixelType(const BITMAPINFOHEADER* pbi) {
  switch (pbi->biBitCount) {
    case 1:
      return PT_BW;
    case 4:
    case 8:
      return BmiHasGrayPalette(pbi) ? PT_GRAY : PT_PALETTE;
    case 15:
    case 16: {
      const uint8_t* pMasks = BmiColorTable(pbi);
      return ReadWord(pMasks) == ReadWord(pMasks + 4) ? PT_GRAY : PT_RGB;
    }
    case 24:
    case 48:
      return CompressionCode(pbi) == CMY_TAG ? PT_CMY : PT_RGB;
    case 32:
      return CompressionCode(pbi) == CMY_TAG ? PT_CMYK : PT_RGB;
    default:
      return -1;
  }
}

int BmiHasGrayPalette(const BITMAPINFOHEADER* pbi) {
  int64_t nEntries = BmiColorCount(pbi);
  if (nEntries == 0) {
    return 0;
  }
  const uint8_t* pTable = BmiColorTable(pbi);
  // Only a shortcut: a table that fails it, perhaps for a nonzero fourth byte, still gets the
  // entry-by-entry test.
  if (nEntries == 256 && IsIdentityGrayTable(pTable)) {
    return 1;
  }
  return EntriesAreGray(pTable, nEntries) ? 1 : 0;
}

int DpiFromPelsPerMeter(int nPelsPerMeter) {
  // Adding 0.5 before truncation rounds nonnegative values to the nearest: 11811 gives 299.9994,
  // hence 300.
  return static_cast<int>(nPelsPerMeter * 0.0254 + 0.5);
}

int PelsPerMeterFromDpi(double dpi) {
  return static_cast<int>(dpi * 39.37007874015748 + 0.5);
}

}  // namespace quire
