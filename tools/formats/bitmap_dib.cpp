#include "tools/formats/bitmap_dib.h"

#include <algorithm>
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

size_t PackedDibBytes(int nWidth, int nHeight) {
  return kHeaderBytes + kTwoColourTableBytes + DibRowBytes(nWidth) * static_cast<size_t>(nHeight);
}

std::vector<uint8_t> PackedDibFromBitmap(Bitmap&& bitmap, int nXPelsPerMeter, int nYPelsPerMeter,
                                         bool bTopDown) {
  int nWidth = bitmap.nWidth;
  int nHeight = bitmap.nHeight;
  size_t nbDibRow = DibRowBytes(nWidth);
  size_t nbRow = BitmapRowBytes(nWidth);
  std::vector<uint8_t> dib = std::move(bitmap.bits);
  bitmap = Bitmap{};
  dib.resize(PackedDibBytes(nWidth, nHeight));
  // Each row moves to its padded place after the header, the last row first:
  // a row's place never lies before its old one, nor over a row not yet moved.
  uint8_t* pPixels = dib.data() + kHeaderBytes + kTwoColourTableBytes;
  for (size_t r = static_cast<size_t>(nHeight); r-- > 0;) {
    uint8_t* pTarget = pPixels + r * nbDibRow;
    std::memmove(pTarget, dib.data() + r * nbRow, nbRow);
    // The bits after the last pixel come out set: white, like the picture's
    // margin. A word at a time: a page is megabytes.
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= nbRow; i += sizeof(uint64_t)) {
      uint64_t nWord;
      std::memcpy(&nWord, pTarget + i, sizeof nWord);
      nWord = ~nWord;
      std::memcpy(pTarget + i, &nWord, sizeof nWord);
    }
    for (; i < nbRow; ++i) {
      pTarget[i] = static_cast<uint8_t>(~pTarget[i]);
    }
    std::memset(pTarget + nbRow, 0, nbDibRow - nbRow);
  }
  if (!bTopDown) {
    for (size_t r = 0; r < static_cast<size_t>(nHeight / 2); ++r) {
      std::swap_ranges(pPixels + r * nbDibRow, pPixels + (r + 1) * nbDibRow,
                       pPixels + DibRowIndex(static_cast<int>(r), nHeight, false) * nbDibRow);
    }
  }
  BITMAPINFOHEADER header{};
  header.biSize = kHeaderBytes;
  header.biWidth = nWidth;
  header.biHeight = bTopDown ? -nHeight : nHeight;
  header.biPlanes = 1;
  header.biBitCount = 1;
  header.biSizeImage = static_cast<uint32_t>(nbDibRow * static_cast<size_t>(nHeight));
  header.biXPelsPerMeter = nXPelsPerMeter;
  header.biYPelsPerMeter = nYPelsPerMeter;
  header.biClrUsed = 2;
  std::memcpy(dib.data(), &header, kHeaderBytes);
  const uint8_t blackThenWhite[kTwoColourTableBytes] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(dib.data() + kHeaderBytes, blackThenWhite, sizeof blackThenWhite);
  return dib;
}

}  // namespace quire_cli
