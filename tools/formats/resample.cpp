/*
 * Shrinks or enlarges a grey page by working out area shares for columns and rows separately, then
 * applying them one after the other. ResampleGrey pulls old rows from its source, narrows or
 * widens each one with ResampleRow, and keeps the results in a sliding window until no later
 * output row needs them. The weighted sum of the window goes to the sink. GreyRowsOf supplies such
 * a source for bitmaps and rasters alike.
 */
#include "tools/formats/resample.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace quire_cli {
namespace {

// For each new pixel along one side, the old pixels it covers and how much
// of it each covers (the shares add up to 1).
struct AreaShares {
  std::vector<int> first;     // the first old pixel of new pixel j
  // Shares of j run from start[j] up to, not including, start[j + 1]; the extra entry lets the
  // last pixel use the same rule.
  std::vector<size_t> start;  // where j's shares begin in shares; one more entry at the end
  std::vector<float> shares;
};

// From 5 to 2, each new pixel spans 2.5 old ones: the first gets shares 0.4, 0.4, 0.2 from old
// pixel 0, the second 0.2, 0.4, 0.4 from old pixel 2, so start is 0, 3, 6.
AreaShares SharesFor(int nOld, int nNew) {
  AreaShares table;
  double oldPerNew = static_cast<double>(nOld) / nNew;
  for (int j = 0; j < nNew; ++j) {
    double lo = j * oldPerNew;
    // Both clamps keep floating-point rounding from reaching past the last old pixel.
    double hi = std::min(double(nOld), (j + 1) * oldPerNew);
    int nFirst = std::min(nOld - 1, static_cast<int>(lo));
    table.first.push_back(nFirst);
    table.start.push_back(table.shares.size());
    double total = hi - lo;
    for (int i = nFirst; i < nOld && i < hi; ++i) {
      double covered = std::min(hi, i + 1.0) - std::max(lo, double(i));
      table.shares.push_back(static_cast<float>(covered / total));
    }
  }
  table.start.push_back(table.shares.size());
  return table;
}

// One old row resampled along its length.
void ResampleRow(const uint8_t* pOld, const AreaShares& table, float* pNew) {
  size_t nNew = table.first.size();
  for (size_t j = 0; j < nNew; ++j) {
    const uint8_t* pFrom = pOld + table.first[j];
    float sum = 0;
    for (size_t k = table.start[j]; k < table.start[j + 1]; ++k) {
      sum += table.shares[k] * float(*pFrom++);
    }
    pNew[j] = sum;
  }
}

}  // namespace

void ResampleGrey(int nInWidth, int nInHeight, const GreyRowSource& source, int nOutWidth,
                  int nOutHeight, const GreyRowSink& sink) {
  AreaShares across = SharesFor(nInWidth, nOutWidth);
  AreaShares down = SharesFor(nInHeight, nOutHeight);
  std::vector<uint8_t> oldRow(static_cast<size_t>(nInWidth));
  std::vector<float> sum(static_cast<size_t>(nOutWidth));
  std::vector<uint8_t> newRow(static_cast<size_t>(nOutWidth));
  // The old rows resampled across and still needed, from row nBase on.
  std::deque<std::vector<float>> rows;
  int nBase = 0;
  for (int j = 0; j < nOutHeight; ++j) {
    int nFirst = down.first[static_cast<size_t>(j)];
    size_t nShares = down.start[static_cast<size_t>(j) + 1] - down.start[static_cast<size_t>(j)];
    // An old row shared by two new ones stays: going from 5 rows to 2, rows 0 and 1 go and row 2
    // is used again.
    while (!rows.empty() && nBase < nFirst) {
      rows.pop_front();
      ++nBase;
    }
    if (rows.empty()) {
      nBase = nFirst;
    }
    while (rows.size() < nShares) {
      source(nBase + static_cast<int>(rows.size()), oldRow.data());
      rows.emplace_back(static_cast<size_t>(nOutWidth));
      ResampleRow(oldRow.data(), across, rows.back().data());
    }
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (size_t k = 0; k < nShares; ++k) {
      float share = down.shares[down.start[static_cast<size_t>(j)] + k];
      const std::vector<float>& row = rows[static_cast<size_t>(nFirst - nBase) + k];
      for (size_t x = 0; x < sum.size(); ++x) {
        sum[x] += share * row[x];
      }
    }
    for (size_t x = 0; x < sum.size(); ++x) {
      // Rounded to nearest, and clamped before narrowing so that float error cannot wrap a value
      // around.
      newRow[x] = static_cast<uint8_t>(std::clamp(std::lround(sum[x]), 0L, 255L));
    }
    // The sink sees a buffer that the next row overwrites.
    sink(newRow.data());
  }
}

GreyRowSource GreyRowsOf(const Picture& picture) {
  if (!picture.raster) {
    const Bitmap& bitmap = picture.bitmap;
    return [&bitmap](int r, uint8_t* pGrey) {
      const uint8_t* pBits = bitmap.bits.data() + BitmapRowBytes(bitmap.nWidth) * size_t(r);
      for (int x = 0; x < bitmap.nWidth; ++x) {
        // A set bit is black and the leftmost pixel is the high bit: x = 10 tests 0x20 in byte 1.
        pGrey[x] = (pBits[x / 8] & (0x80 >> (x % 8))) != 0 ? 0 : 255;
      }
    };
  }
  const Raster& raster = *picture.raster;
  return [&raster](int r, uint8_t* pGrey) {
    size_t nWidth = static_cast<size_t>(raster.nWidth);
    size_t nChannels = static_cast<size_t>(RasterChannels(raster.kind));
    const uint8_t* p = raster.samples.data() + size_t(r) * nWidth * nChannels;
    for (size_t x = 0; x < nWidth; ++x, p += nChannels) {
      switch (raster.kind) {
        case RasterKind::kGrey:
          pGrey[x] = p[0];
          break;
        case RasterKind::kColour:
          pGrey[x] = static_cast<uint8_t>(Luminance(p[0], p[1], p[2]));
          break;
        case RasterKind::kPalette: {
          // Palette entries are three bytes each, so index 5 starts at byte 15.
          const uint8_t* pEntry = raster.palette.data() + size_t{p[0]} * 3;
          pGrey[x] = static_cast<uint8_t>(Luminance(pEntry[0], pEntry[1], pEntry[2]));
          break;
        }
      }
    }
  };
}

}  // namespace quire_cli
