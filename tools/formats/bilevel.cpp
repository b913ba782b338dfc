#include "tools/formats/bilevel.h"

#include <algorithm>
#include <cstddef>

namespace quire_cli {
namespace {

void SetBlack(uint8_t* pRow, int x) {
  pRow[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

}  // namespace

RowBileveller::RowBileveller(int nWidth, const BilevelMethod& method)
    : nWidth_(nWidth), method_(method) {
  if (method_.bDither) {
    thisRow_.assign(static_cast<size_t>(nWidth) + 2, 0);
    nextRow_.assign(static_cast<size_t>(nWidth) + 2, 0);
  }
}

void RowBileveller::Row(const uint8_t* pGrey, uint8_t* pRow) {
  if (method_.bDither) {
    DitherRow(pGrey, pRow);
    return;
  }
  // Eight pixels a byte, without branches, so that the loop is a wide one.
  int nThreshold = method_.nThreshold;
  int nWhole = nWidth_ / 8;
  for (int i = 0; i < nWhole; ++i) {
    const uint8_t* p = pGrey + 8 * i;
    unsigned nByte = 0;
    for (int b = 0; b < 8; ++b) {
      nByte |= unsigned{p[b] < nThreshold} << (7 - b);
    }
    pRow[i] = static_cast<uint8_t>(nByte);
  }
  for (int x = nWhole * 8; x < nWidth_; ++x) {
    if (pGrey[x] < nThreshold) {
      SetBlack(pRow, x);
    }
  }
}

// Floyd and Steinberg's weights: 7/16 ahead, 3/16 behind below, 5/16 below,
// 1/16 ahead below. The rows run left to right and right to left in turn,
// so that the error does not pile up in diagonal worms.
void RowBileveller::DitherRow(const uint8_t* pGrey, uint8_t* pRow) {
  std::fill(nextRow_.begin(), nextRow_.end(), 0);
  int nStep = bLeftToRight_ ? 1 : -1;
  int x = bLeftToRight_ ? 0 : nWidth_ - 1;
  int32_t nThreshold = method_.nThreshold * 16;
  for (int i = 0; i < nWidth_; ++i, x += nStep) {
    size_t n = static_cast<size_t>(x) + 1;  // the error rows' index of x
    int32_t nWanted = int32_t{pGrey[x]} * 16 + thisRow_[n];
    int32_t nGot = nWanted < nThreshold ? 0 : 255 * 16;
    if (nGot == 0) {
      SetBlack(pRow, x);
    }
    int32_t nError = nWanted - nGot;
    thisRow_[n + nStep] += nError * 7 / 16;
    nextRow_[n - nStep] += nError * 3 / 16;
    nextRow_[n] += nError * 5 / 16;
    nextRow_[n + nStep] += nError / 16;
  }
  std::swap(thisRow_, nextRow_);
  bLeftToRight_ = !bLeftToRight_;
}

}  // namespace quire_cli
