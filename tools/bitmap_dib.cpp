#include "tools/bitmap_dib.h"

#include <cstdlib>
#include <cstring>

namespace quire_cli {
namespace {

constexpr size_t kHeaderBytes = sizeof(BITMAPINFOHEADER);
constexpr size_t kTwoColourTableBytes = 8;

size_t DibRowBytes(int nWidth) {
  return (static_cast<size_t>(nWidth) + 31) / 32 * 4;
}

// Rows are counted from the top of the picture, whichever way they are stored.
size_t DibRowIndex(int nRow, int nHeight, bool bTopDown) {
  return static_cast<size_t>(bTopDown ? nRow : nHeight - 1 - nRow);
}

int EntryLuminance(const uint8_t* pRgbQuad) {  // blue, green, red, reserved
  return Luminance(pRgbQuad[2], pRgbQuad[1], pRgbQuad[0]);
}

}  // namespace

void PackedDibFromBitmap(const Bitmap& bitmap, int nXPelsPerMeter, int nYPelsPerMeter,
                         bool bTopDown, std::vector<uint8_t>* pDib) {
  size_t nbDibRow = DibRowBytes(bitmap.nWidth);
  size_t nbRow = BitmapRowBytes(bitmap.nWidth);
  std::vector<uint8_t>& dib = *pDib;
  dib.resize(kHeaderBytes + kTwoColourTableBytes + nbDibRow * static_cast<size_t>(bitmap.nHeight));
  BITMAPINFOHEADER header{};
  header.biSize = kHeaderBytes;
  header.biWidth = bitmap.nWidth;
  header.biHeight = bTopDown ? -bitmap.nHeight : bitmap.nHeight;
  header.biPlanes = 1;
  header.biBitCount = 1;
  header.biSizeImage = static_cast<uint32_t>(nbDibRow * static_cast<size_t>(bitmap.nHeight));
  header.biXPelsPerMeter = nXPelsPerMeter;
  header.biYPelsPerMeter = nYPelsPerMeter;
  header.biClrUsed = 2;
  std::memcpy(dib.data(), &header, kHeaderBytes);
  const uint8_t blackThenWhite[kTwoColourTableBytes] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(dib.data() + kHeaderBytes, blackThenWhite, sizeof blackThenWhite);
  uint8_t* pPixels = dib.data() + kHeaderBytes + kTwoColourTableBytes;
  for (int r = 0; r < bitmap.nHeight; ++r) {
    const uint8_t* pSource = bitmap.bits.data() + static_cast<size_t>(r) * nbRow;
    uint8_t* pTarget = pPixels + DibRowIndex(r, bitmap.nHeight, bTopDown) * nbDibRow;
    // The bits after the last pixel come out set: white, like the picture's
    // margin. A word at a time: a page is megabytes.
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= nbRow; i += sizeof(uint64_t)) {
      uint64_t nWord;
      std::memcpy(&nWord, pSource + i, sizeof nWord);
      nWord = ~nWord;
      std::memcpy(pTarget + i, &nWord, sizeof nWord);
    }
    for (; i < nbRow; ++i) {
      pTarget[i] = static_cast<uint8_t>(~pSource[i]);
    }
    std::memset(pTarget + nbRow, 0, nbDibRow - nbRow);  // the buffer may hold an earlier page
  }
}

std::string BitmapFromDib(const BITMAPINFOHEADER* pbi, size_t nBlockBytes, Bitmap* pBitmap) {
  *pBitmap = Bitmap{};
  if (nBlockBytes < kHeaderBytes || pbi->biSize < kHeaderBytes || pbi->biSize > nBlockBytes) {
    return "the library returned a malformed DIB";
  }
  if (pbi->biBitCount != 1) {
    return "the page has " + std::to_string(pbi->biBitCount) +
           " bits per pixel; only bilevel pages can be PBM images";
  }
  int64_t nHeight = std::abs(int64_t{pbi->biHeight});
  if (pbi->biWidth < 1 || pbi->biWidth > kMaxPageSide || nHeight < 1 || nHeight > kMaxPageSide) {
    return "the page has no pixels, or more than a PBM page can hold";
  }
  uint32_t nColours = pbi->biClrUsed != 0 ? pbi->biClrUsed : 2;
  size_t nbDibRow = DibRowBytes(pbi->biWidth);
  const auto* pBlock = reinterpret_cast<const uint8_t*>(pbi);
  const uint8_t* pTable = pBlock + pbi->biSize;
  // 64-bit sums: every term is bounded far below 2^63.
  uint64_t nNeeded = uint64_t{pbi->biSize} + 4 * uint64_t{nColours} +
                     uint64_t{nbDibRow} * static_cast<uint64_t>(nHeight);
  if (nColours != 2 || pbi->biCompression != 0 || nNeeded > nBlockBytes) {
    return "the library returned a malformed DIB";
  }
  // Entry 0 the darker of the two: a 0 bit is black, a 1 bit in PBM terms.
  bool bInvert = EntryLuminance(pTable) <= EntryLuminance(pTable + 4);
  const uint8_t* pPixels = pTable + 4 * size_t{nColours};
  bool bTopDown = pbi->biHeight < 0;

  pBitmap->nWidth = pbi->biWidth;
  pBitmap->nHeight = static_cast<int>(nHeight);
  size_t nbRow = BitmapRowBytes(pBitmap->nWidth);
  pBitmap->bits.resize(nbRow * static_cast<size_t>(nHeight));
  uint8_t nLastByteMask = BitmapLastByteMask(pBitmap->nWidth);
  for (int r = 0; r < pBitmap->nHeight; ++r) {
    const uint8_t* pSource = pPixels + DibRowIndex(r, pBitmap->nHeight, bTopDown) * nbDibRow;
    uint8_t* pTarget = pBitmap->bits.data() + static_cast<size_t>(r) * nbRow;
    for (size_t i = 0; i < nbRow; ++i) {
      pTarget[i] = bInvert ? static_cast<uint8_t>(~pSource[i]) : pSource[i];
    }
    pTarget[nbRow - 1] &= nLastByteMask;
  }
  return {};
}

}  // namespace quire_cli
