// The geometry of fax pages: a line of 1728 pixels at 204 dots per inch
// (some 8.47 inches, the width of a fax machine's scan line), and rows at 98
// (standard), 196 (fine) or 391 (superfine) lines an inch. A page is placed
// on that line at its true size, centred; a page wider than the line is
// scaled down to fit it, keeping its aspect; its length follows the page.
#ifndef QUIRE_TOOLS_FORMATS_FAX_GEOMETRY_H
#define QUIRE_TOOLS_FORMATS_FAX_GEOMETRY_H

#include <string>
#include <string_view>

#include "tools/formats/image.h"

namespace quire_cli {

constexpr int kFaxWidth = 1728;
constexpr double kFaxXDpi = 204;

// The rows an inch of a mode: 98, 196 or 391 (0 for kNone).
double FaxYDpi(FaxMode mode);
// "standard", "fine", "superfine" ("" for kNone).
const char* FaxModeName(FaxMode mode);
// A mode by its name; false for any other text.
bool ParseFaxMode(std::string_view text, FaxMode* pMode);
// The mode whose resolution a page of xDpi x yDpi has, or kNone.
FaxMode FaxModeOfResolution(double xDpi, double yDpi);

// Where a page lands on a fax page: its pixels nLeft to nLeft + nWidth - 1
// of the line, nHeight rows, at xDpi x yDpi (the mode's resolution, or less
// where the page is scaled down to fit).
struct FaxPlacement {
  int nLeft = 0;
  int nWidth = 0;
  int nHeight = 0;
  double xDpi = 0;
  double yDpi = 0;
};

// The placement of a page of widthInches x heightInches (both above 0).
// nHeight may exceed kMaxPageSide for an absurdly long page; callers check
// it with CheckPageSize before they allocate.
FaxPlacement PlaceOnFax(double widthInches, double heightInches, FaxMode mode);

// The size in inches of a picture of nWidth x nHeight pixels at res, taken
// as the program's default resolution where it is unknown.
void PictureInches(int nWidth, int nHeight, const Resolution& res, double* pWidth, double* pHeight);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_FAX_GEOMETRY_H
