// The size of a rendered page, computed before poppler draws anything.
#include <algorithm>
#include <cmath>

#include "tools/formats/fax_geometry.h"
#include "tools/formats/pdf_render.h"

namespace quire_cli {

// Returns an empty string on success, otherwise the reason for refusal. The caller draws at the
// resolution left in pRes and cuts or pads the result to this width and height, so the three must
// come from the same calculation.
std::string RenderedSize(double widthPoints, double heightPoints, const RenderJob& job,
                         int* pnWidth, int* pnHeight, Resolution* pRes) {
  constexpr double kPointsPerInch = 72;
  // Boxes beyond this (some 10 km) are not pages; the bound keeps the
  // arithmetic below far from overflow.
  constexpr double kMaxPoints = 1e7;
  // Written as a negated conjunction so that a NaN side, which fails every comparison, is refused
  // too.
  if (!(widthPoints >= 1 && heightPoints >= 1 && widthPoints <= kMaxPoints &&
        heightPoints <= kMaxPoints)) {
    return "the page's box (" + std::to_string(widthPoints) + " x " + std::to_string(heightPoints) +
           " points) is not a page's size";
  }
  double widthInches = widthPoints / kPointsPerInch;
  double heightInches = heightPoints / kPointsPerInch;
  double width = 0;
  double height = 0;
  if (job.fax != FaxMode::kNone) {
    FaxPlacement placement = PlaceOnFax(widthInches, heightInches, job.fax);
    width = placement.nWidth;
    height = placement.nHeight;
    *pRes = Resolution{placement.xDpi, placement.yDpi};
  } else {
    *pRes = ResolutionOrDefault(job.resolution);
    // A 612-point width is 8.5 inches, so 1700 pixels at 200 dpi; a 1-point side at 30 dpi rounds
    // to 0 and is raised to 1.
    width = std::max(1.0, std::round(widthInches * pRes->xDpi));
    height = std::max(1.0, std::round(heightInches * pRes->yDpi));
  }
  // Compared while still double, because converting a value beyond int's range is undefined.
  if (width > kMaxPageSide || height > kMaxPageSide) {
    return "the page at " + std::to_string(std::lround(pRes->xDpi)) + " x " +
           std::to_string(std::lround(pRes->yDpi)) + " dpi is " +
           std::to_string(std::lround(width)) + " x " + std::to_string(std::lround(height)) +
           " pixels; a page has at most " + std::to_string(kMaxPageSide) + " a side";
  }
  *pnWidth = static_cast<int>(width);
  *pnHeight = static_cast<int>(height);
  return CheckPageSize(*pnWidth, *pnHeight, job.nMaxPixels);
}

}  // namespace quire_cli
