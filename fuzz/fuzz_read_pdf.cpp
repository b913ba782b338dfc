// Fuzzes the quire program's PDF reader: the input is the PDF. Every picture
// it hands over must be a bitmap the rest of the program can take (its size
// within the limits, its rows complete, the bits after each row's last pixel
// clear, a resolution that is a number); a refusal is a clean error.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/formats/pdf.h"

namespace {

void CheckPicture(const quire_cli::Picture& picture) {
  const quire_cli::Bitmap& bitmap = picture.bitmap;
  if (!quire_cli::CheckPageSize(bitmap.nWidth, bitmap.nHeight).empty()) {
    std::abort();
  }
  size_t nbRow = quire_cli::BitmapRowBytes(bitmap.nWidth);
  if (bitmap.bits.size() != nbRow * static_cast<size_t>(bitmap.nHeight)) {
    std::abort();
  }
  uint8_t nMask = quire_cli::BitmapLastByteMask(bitmap.nWidth);
  for (size_t i = nbRow - 1; i < bitmap.bits.size(); i += nbRow) {
    if ((bitmap.bits[i] & ~nMask) != 0) {
      std::abort();
    }
  }
  if (!std::isfinite(picture.resolution.xDpi) || !std::isfinite(picture.resolution.yDpi) ||
      picture.resolution.xDpi < 0 || picture.resolution.yDpi < 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < 2) {
    return 0;
  }
  std::vector<uint8_t> bytes(pData, pData + nSize);
  // The first byte picks --threshold (0: none), so both kinds of page are reached.
  quire_cli::ReadSettings settings;
  settings.nThreshold = bytes[0] == 0 ? -1 : bytes[0];
  FILE* pFile = fmemopen(bytes.data() + 1, nSize - 1, "rb");
  if (pFile == nullptr) {
    std::abort();
  }
  quire_cli::CountPdfPages(pFile);
  std::rewind(pFile);
  quire_cli::ReadPdfPictures(pFile, settings, [](quire_cli::Picture& picture) {
    CheckPicture(picture);
    return std::string();
  });
  std::fclose(pFile);
  return 0;
}
