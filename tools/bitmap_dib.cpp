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

}  // namespace quire_cli
