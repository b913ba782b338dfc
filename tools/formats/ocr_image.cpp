#include "tools/formats/ocr_image.h"

#include <algorithm>
#include <cmath>

namespace quire_cli {
namespace {

// Pages within this share of square are handed over as they are.
constexpr double kSquareEnough = 0.005;

// Adds the grey of one page row, weighted, to an engine row of sums.
void AddRow(const Bitmap& bitmap, int nRow, double weight, std::vector<double>* pSums) {
  const uint8_t* pRow = bitmap.bits.data() + BitmapRowBytes(bitmap.nWidth) * nRow;
  for (int x = 0; x < bitmap.nWidth; ++x) {
    if ((pRow[x / 8] & (0x80 >> (x % 8))) != 0) {
      (*pSums)[static_cast<size_t>(x)] += weight;
    }
  }
}

}  // namespace

EngineImage EngineImageOf(const Picture& picture) {
  const Bitmap& bitmap = picture.bitmap;
  Resolution res = ResolutionOrDefault(picture.resolution);
  EngineImage image;
  image.nWidth = bitmap.nWidth;
  image.nDpi = static_cast<int>(std::lround(res.xDpi));
  double scale = res.xDpi / res.yDpi;
  if (std::fabs(scale - 1) < kSquareEnough) {
    scale = 1;
  }
  image.nHeight = std::max(1, static_cast<int>(std::lround(bitmap.nHeight * scale)));
  image.rowsPerPageRow = static_cast<double>(image.nHeight) / bitmap.nHeight;
  image.grey.resize(static_cast<size_t>(image.nWidth) * image.nHeight);
  std::vector<double> sums(static_cast<size_t>(image.nWidth));
  double pageRowsPerRow = 1 / image.rowsPerPageRow;
  for (int y = 0; y < image.nHeight; ++y) {
    // The page rows this engine row covers, [top, bottom), in page rows.
    double top = y * pageRowsPerRow;
    double bottom = std::min<double>(bitmap.nHeight, top + pageRowsPerRow);
    std::fill(sums.begin(), sums.end(), 0.0);
    for (auto nRow = static_cast<int>(top); nRow < bottom && nRow < bitmap.nHeight; ++nRow) {
      double weight = std::min<double>(nRow + 1, bottom) - std::max<double>(nRow, top);
      AddRow(bitmap, nRow, weight, &sums);
    }
    uint8_t* pOut = image.grey.data() + static_cast<size_t>(image.nWidth) * y;
    for (int x = 0; x < image.nWidth; ++x) {
      double black = sums[static_cast<size_t>(x)] / pageRowsPerRow;
      pOut[x] = static_cast<uint8_t>(std::lround(255 * (1 - std::min(1.0, black))));
    }
  }
  return image;
}

int PageRowOf(const EngineImage& image, int nEngineRow, int nPageHeight, bool bRoundUp) {
  double row = nEngineRow / image.rowsPerPageRow;
  auto nRow = static_cast<int>(bRoundUp ? std::ceil(row - 1e-9) : std::floor(row + 1e-9));
  return std::clamp(nRow, 0, nPageHeight);
}

}  // namespace quire_cli
