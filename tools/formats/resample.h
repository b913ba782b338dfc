// Pages resampled through grey: each pixel of the new grid is the average of
// the part of the old page it covers (area averaging), so that thin lines
// and small type survive a change of resolution as grey, not as pixels
// dropped or doubled.
#ifndef QUIRE_TOOLS_FORMATS_RESAMPLE_H
#define QUIRE_TOOLS_FORMATS_RESAMPLE_H

#include <cstdint>
#include <functional>

#include "tools/formats/image.h"

namespace quire_cli {

// Writes row r (0 to the height less 1) of a page as 8-bit grey, 0 black.
using GreyRowSource = std::function<void(int r, uint8_t* pGrey)>;
// Takes the rows made, top first.
using GreyRowSink = std::function<void(const uint8_t* pGrey)>;

// Resamples a page of nInWidth x nInHeight to nOutWidth x nOutHeight (all 1
// or more). The rows are asked for in order, each about once.
void ResampleGrey(int nInWidth, int nInHeight, const GreyRowSource& source, int nOutWidth,
                  int nOutHeight, const GreyRowSink& sink);

// The rows of a picture, bitmap or raster, as grey. The picture must outlive
// the source.
GreyRowSource GreyRowsOf(const Picture& picture);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_RESAMPLE_H
