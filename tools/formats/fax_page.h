// Pictures made into fax pages: 1728 pixels across at 204 dpi and the
// mode's rows an inch, the page at its true size and centred (see
// fax_geometry.h), bilevel.
#ifndef QUIRE_TOOLS_FORMATS_FAX_PAGE_H
#define QUIRE_TOOLS_FORMATS_FAX_PAGE_H

#include <optional>
#include <string>

#include "tools/formats/bilevel.h"
#include "tools/formats/fax_geometry.h"
#include "tools/formats/image.h"

namespace quire_cli {

// How a page becomes bilevel on a fax page when the command line chose no
// way (no --threshold, no --dither): a bilevel page, resampled through grey,
// is cut at the middle grey; a grey, palette or colour page (a photo, as a
// rule) is dithered, so that its tones survive.
BilevelMethod FaxBilevelMethod(const Picture& picture, const std::optional<BilevelMethod>& chosen);

// Replaces pPicture with its fax page. A picture already of the placement's
// size (within a pixel, as a page rendered for it is) is only placed;
// another is resampled through grey. An unknown resolution is taken as the
// program's default, 200 dpi. Returns an empty string, or why the page
// cannot be one (too long, more pixels than nMaxPixels).
std::string FitToFax(FaxMode mode, const std::optional<BilevelMethod>& chosen, uint64_t nMaxPixels,
                     Picture* pPicture);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_FAX_PAGE_H
