// Grey rows made bilevel: by a threshold, or by Floyd-Steinberg error
// diffusion, which keeps a photo's tones as the density of its black dots
// (a mid-grey area comes out about half black).
#ifndef QUIRE_TOOLS_FORMATS_BILEVEL_H
#define QUIRE_TOOLS_FORMATS_BILEVEL_H

#include <cstdint>
#include <vector>

namespace quire_cli {

// The threshold rendered pages and resampled bilevel pages are cut at when
// none is given: the middle of the grey scale.
constexpr int kMiddleGrey = 128;

// How grey becomes black and white: pixels darker than nThreshold turn
// black, or, with bDither, the error of each pixel is spread to the pixels
// right of and below it.
struct BilevelMethod {
  int nThreshold = kMiddleGrey;
  bool bDither = false;
};

// Makes the rows of one page bilevel, top row first: the diffusion carries
// each row's error into the next.
class RowBileveller {
 public:
  RowBileveller(int nWidth, const BilevelMethod& method);
  // Sets the bit of each black pixel of pGrey (8-bit grey, 0 black) in the
  // bitmap row pRow (a 1 bit black, the first pixel the top bit), which
  // starts cleared.
  void Row(const uint8_t* pGrey, uint8_t* pRow);

 private:
  void DitherRow(const uint8_t* pGrey, uint8_t* pRow);

  int nWidth_;
  BilevelMethod method_;
  bool bLeftToRight_ = true;  // the diffusion runs both ways in turn
  // Error carried to this row and the next, in 16ths of a grey level, with
  // a pixel of room at either end.
  std::vector<int32_t> thisRow_;
  std::vector<int32_t> nextRow_;
};

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_BILEVEL_H
