// The image a bilevel page is recognised from: 8-bit grey (255 white) at the
// same resolution both ways. Fax pages are taller pixels than they are wide
// (204 x 98 dpi, 204 x 196 dpi): their rows are resampled to square pixels,
// each engine row the area average of the page rows it covers, so that a
// standard page's rows are doubled and no thin streak is thickened into a
// solid bar. Pages of fine resolution or more lose the specks that faults
// on the line add first, and get back the pixels of a row lost to white.
#ifndef QUIRE_TOOLS_FORMATS_OCR_IMAGE_H
#define QUIRE_TOOLS_FORMATS_OCR_IMAGE_H

#include <cstdint>
#include <vector>

#include "tools/formats/image.h"

namespace quire_cli {

struct EngineImage {
  int nWidth = 0;
  int nHeight = 0;
  int nDpi = 0;               // both ways
  double rowsPerPageRow = 1;  // nHeight over the page's height
  std::vector<uint8_t> grey;  // nWidth x nHeight, rows top first
};

// How many rows the engine image of the page has.
int EngineHeightOf(const Picture& picture);

// The page's pixels as the engine takes them; a page of unknown resolution
// is taken as the default, square.
EngineImage EngineImageOf(const Picture& picture);

// A row of the engine image as a row of the page, rounded down (bRoundUp
// false) or up, within 0 to the page's height.
int PageRowOf(const EngineImage& image, int nEngineRow, int nPageHeight, bool bRoundUp);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_OCR_IMAGE_H
