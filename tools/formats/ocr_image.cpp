#include "tools/formats/ocr_image.h"

#include <algorithm>
#include <cmath>

namespace quire_cli {
namespace {

// Pages within this share of square are handed over as they are.
constexpr double kSquareEnough = 0.005;
// Pages of at least this resolution both ways have their specks removed:
// their strokes are two pixels thick or more. A standard fax page's are one
// row, which the same filter would take for noise.
constexpr double kSpecklessDpi = 150;
// A black pixel with fewer black neighbours (of eight) is a speck.
constexpr int kLeastNeighboursOfBlack = 2;
// A white pixel with this many black neighbours is a hole in a stroke.
constexpr int kNeighboursOfHole = 6;

void UnpackRow(const Bitmap& bitmap, int nRow, std::vector<uint8_t>* pPixels) {
  std::fill(pPixels->begin(), pPixels->end(), 0);
  if (nRow < 0 || nRow >= bitmap.nHeight) {
    return;  // beyond the page: white
  }
  const uint8_t* pRow = bitmap.bits.data() + BitmapRowBytes(bitmap.nWidth) * nRow;
  for (int x = 0; x < bitmap.nWidth; ++x) {
    (*pPixels)[static_cast<size_t>(x) + 1] = (pRow[x / 8] >> (7 - x % 8)) & 1;
  }
}

// The page without the specks a poor fax line sprays (black pixels with at
// most one black neighbour), which join the engine's letters to each other,
// and with the holes filled that a row lost to white cuts through strokes
// (white pixels with six or more black neighbours); nothing else changes.
Bitmap WithoutSpecks(const Bitmap& bitmap) {
  Bitmap out{bitmap.nWidth, bitmap.nHeight, std::vector<uint8_t>(bitmap.bits.size())};
  auto nPadded = static_cast<size_t>(bitmap.nWidth) + 2;  // a white pixel each side
  std::vector<uint8_t> above(nPadded);
  std::vector<uint8_t> row(nPadded);
  std::vector<uint8_t> below(nPadded);
  UnpackRow(bitmap, 0, &row);
  for (int y = 0; y < bitmap.nHeight; ++y) {
    UnpackRow(bitmap, y + 1, &below);
    uint8_t* pOut = out.bits.data() + BitmapRowBytes(bitmap.nWidth) * y;
    for (size_t x = 1; x + 1 < nPadded; ++x) {
      int nNeighbours = -row[x];
      for (size_t dx = x - 1; dx <= x + 1; ++dx) {
        nNeighbours += above[dx] + row[dx] + below[dx];
      }
      bool bBlack =
          row[x] != 0 ? nNeighbours >= kLeastNeighboursOfBlack : nNeighbours >= kNeighboursOfHole;
      if (bBlack) {
        pOut[(x - 1) / 8] |= static_cast<uint8_t>(0x80 >> ((x - 1) % 8));
      }
    }
    std::swap(above, row);
    std::swap(row, below);
  }
  return out;
}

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

int EngineHeightOf(const Picture& picture) {
  Resolution res = ResolutionOrDefault(picture.resolution);
  double scale = res.xDpi / res.yDpi;
  if (std::fabs(scale - 1) < kSquareEnough) {
    return picture.bitmap.nHeight;
  }
  return std::max(1, static_cast<int>(std::lround(picture.bitmap.nHeight * scale)));
}

EngineImage EngineImageOf(const Picture& picture) {
  Resolution res = ResolutionOrDefault(picture.resolution);
  bool bSpeckless = res.xDpi >= kSpecklessDpi && res.yDpi >= kSpecklessDpi;
  Bitmap cleaned = bSpeckless ? WithoutSpecks(picture.bitmap) : Bitmap{};
  const Bitmap& bitmap = bSpeckless ? cleaned : picture.bitmap;
  EngineImage image;
  image.nWidth = bitmap.nWidth;
  image.nDpi = static_cast<int>(std::lround(res.xDpi));
  image.nHeight = EngineHeightOf(picture);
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
