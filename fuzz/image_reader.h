// What the fuzz targets of the quire program's image readers share: the
// input is an image file followed by two bytes of settings, libspng's way.
// The last byte's bit 0 asks for --threshold (its value the byte before),
// bits 1 to 3 choose a pixel limit from 2^10 to 2^24 (small, so that every
// run stays quick while the limit is met on every path), and bits 4 to 7 a
// page after which the program stops taking pages (0: none), as a full DCX
// file stops it. Every page a reader hands over must be a well-formed bitmap
// within the limit with a resolution that is a number, and must survive the
// DIB made from it in place.
#ifndef QUIRE_FUZZ_IMAGE_READER_H
#define QUIRE_FUZZ_IMAGE_READER_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/formats/bitmap_dib.h"
#include "tools/formats/image.h"

namespace quire_fuzz {

using Reader = std::string (*)(FILE* pFile, const quire_cli::ReadSettings& settings,
                               const quire_cli::PictureSink& sink);

inline void Check(bool bHolds) {
  if (!bHolds) {
    std::abort();
  }
}

inline void CheckPicture(quire_cli::Picture& picture, const quire_cli::ReadSettings& settings) {
  using namespace quire_cli;
  Bitmap& bitmap = picture.bitmap;
  Check(bitmap.nWidth >= 1 && bitmap.nWidth <= kMaxPageSide && bitmap.nHeight >= 1 &&
        bitmap.nHeight <= kMaxPageSide);
  Check(uint64_t(bitmap.nWidth) * uint64_t(bitmap.nHeight) <= settings.nMaxPixels);
  const Resolution& res = picture.resolution;
  Check(std::isfinite(res.xDpi) && std::isfinite(res.yDpi) && res.xDpi >= 0 && res.yDpi >= 0);
  size_t nbRow = BitmapRowBytes(bitmap.nWidth);
  Check(bitmap.bits.size() == nbRow * size_t(bitmap.nHeight));
  uint8_t nPadding = static_cast<uint8_t>(~BitmapLastByteMask(bitmap.nWidth));
  for (size_t i = nbRow - 1; i < bitmap.bits.size(); i += nbRow) {
    Check((bitmap.bits[i] & nPadding) == 0);
  }
  // The DIB the page becomes holds the same picture, whichever way up: each
  // row inverted (a set bit is white), padded to 4 bytes.
  bool bTopDown = (bitmap.bits[0] & 1) != 0;
  Bitmap copy = bitmap;
  std::vector<uint8_t> dib = PackedDibFromBitmap(std::move(bitmap), 3780, 3780, bTopDown);
  Check(dib.size() == PackedDibBytes(copy.nWidth, copy.nHeight));
  size_t nbDibRow = (dib.size() - PackedDibBytes(copy.nWidth, 0)) / size_t(copy.nHeight);
  const uint8_t* pPixels = dib.data() + PackedDibBytes(copy.nWidth, 0);
  for (int y = 0; y < copy.nHeight; ++y) {
    const uint8_t* pRow = pPixels + size_t(bTopDown ? y : copy.nHeight - 1 - y) * nbDibRow;
    const uint8_t* pSource = copy.bits.data() + size_t(y) * nbRow;
    for (size_t i = 0; i < nbRow; ++i) {
      Check(pRow[i] == static_cast<uint8_t>(~pSource[i]));
    }
  }
}

inline int ReadImage(const uint8_t* pData, size_t nSize, Reader read) {
  using namespace quire_cli;
  if (nSize < 3) {
    return 0;
  }
  uint8_t nFlags = pData[nSize - 1];
  ReadSettings settings;
  settings.nThreshold = (nFlags & 1) != 0 ? pData[nSize - 2] : -1;
  settings.nMaxPixels = uint64_t{1} << (10 + 2 * ((nFlags >> 1) & 7));
  int nStopAfter = nFlags >> 4;
  // A read-only stream over the image, seekable as the program's files are.
  FILE* pFile = fmemopen(const_cast<uint8_t*>(pData), nSize - 2, "rb");
  Check(pFile != nullptr);
  int nEstimate = EstimatePictures(pFile);
  Check(nEstimate >= 1 && nEstimate <= kMaxPages + 1 && std::ftell(pFile) == 0);
  int nPages = 0;
  std::string error = read(pFile, settings, [&](Picture& picture) {
    CheckPicture(picture, settings);
    ++nPages;
    return nPages == nStopAfter ? std::string("stop") : std::string();
  });
  Check(nPages <= kMaxPages);
  const std::string kStop = "stop";
  bool bStopped = error.size() >= kStop.size() &&
                  error.compare(error.size() - kStop.size(), kStop.size(), kStop) == 0;
  Check(nStopAfter == 0 || nPages != nStopAfter || bStopped);
  std::fclose(pFile);
  return 0;
}

}  // namespace quire_fuzz

#endif  // QUIRE_FUZZ_IMAGE_READER_H
