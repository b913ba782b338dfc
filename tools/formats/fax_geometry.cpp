/*
 * Converts between picture pixels, inches and the pixels of a fax line, and between fax modes,
 * their names and their resolutions. A caller gets a picture's size from PictureInches and hands
 * it to PlaceOnFax for its position and scale. Modes are looked up by trying each one against
 * FaxModeName or FaxYDpi, so names and row resolutions are written down just once.
 */
#include "tools/formats/fax_geometry.h"

#include <algorithm>
#include <cmath>

namespace quire_cli {

double FaxYDpi(FaxMode mode) {
  switch (mode) {
    case FaxMode::kStandard:
      return 98;
    case FaxMode::kFine:
      return 196;
    case FaxMode::kSuperfine:
      return 391;
    case FaxMode::kNone:
      break;
  }
  return 0;
}

const char* FaxModeName(FaxMode mode) {
  switch (mode) {
    case FaxMode::kStandard:
      return "standard";
    case FaxMode::kFine:
      return "fine";
    case FaxMode::kSuperfine:
      return "superfine";
    case FaxMode::kNone:
      break;
  }
  return "";
}

bool ParseFaxMode(std::string_view text, FaxMode* pMode) {
  for (FaxMode mode : {FaxMode::kStandard, FaxMode::kFine, FaxMode::kSuperfine}) {
    if (text == FaxModeName(mode)) {
      *pMode = mode;
      return true;
    }
  }
  return false;
}

FaxMode FaxModeOfResolution(double xDpi, double yDpi) {
  for (FaxMode mode : {FaxMode::kStandard, FaxMode::kFine, FaxMode::kSuperfine}) {
    // Rounding lets 203.7 x 195.6 count as fine, while 200 x 200 matches no mode.
    if (std::round(xDpi) == kFaxXDpi && std::round(yDpi) == FaxYDpi(mode)) {
      return mode;
    }
  }
  return FaxMode::kNone;
}

FaxPlacement PlaceOnFax(double widthInches, double heightInches, FaxMode mode) {
  // Ten inches would need 2040 pixels, so the scale is 1728 / 2040, about 0.85, for both axes. The
  // limit of 1 keeps narrower pages from being enlarged.
  double scale = std::min(1.0, kFaxWidth / (widthInches * kFaxXDpi));
  FaxPlacement placement;
  placement.xDpi = kFaxXDpi * scale;
  placement.yDpi = FaxYDpi(mode) * scale;
  double width = std::round(widthInches * placement.xDpi);
  double height = std::round(heightInches * placement.yDpi);
  placement.nWidth = static_cast<int>(std::clamp(width, 1.0, double{kFaxWidth}));
  // Clamped while still a double, so the cast cannot overflow. The limit lies one above
  // kMaxPageSide so that a page too long still shows as such to the caller's check.
  placement.nHeight = static_cast<int>(std::clamp(height, 1.0, double{kMaxPageSide} + 1));
  // Eight inches take 1632 pixels and start at 48; an odd pixel left over goes to the right
  // margin.
  placement.nLeft = (kFaxWidth - placement.nWidth) / 2;
  return placement;
}

void PictureInches(int nWidth, int nHeight, const Resolution& res, double* pWidth,
                   double* pHeight) {
  Resolution known = ResolutionOrDefault(res);
  *pWidth = nWidth / known.xDpi;
  *pHeight = nHeight / known.yDpi;
}

}  // namespace quire_cli
