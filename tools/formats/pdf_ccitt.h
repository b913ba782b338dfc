// CCITT fax data for PDF images, coded and decoded by libtiff's own fax
// coder: the data lives in a TIFF file in memory, one strip per image.
#ifndef QUIRE_TOOLS_FORMATS_PDF_CCITT_H
#define QUIRE_TOOLS_FORMATS_PDF_CCITT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/formats/pbm.h"

namespace quire_cli {

// The bitmap as CCITT G4 data, in which white runs are the bitmap's 0 bits:
// the stream a PDF image with /K -1 and /BlackIs1 false shows as the bitmap.
// Returns an empty string or the reason.
std::string EncodeG4(const Bitmap& bitmap, std::string* pData);

// How a PDF image's CCITT data is coded, from its /DecodeParms.
struct CcittParameters {
  int nK = 0;  // < 0: G4; 0: G3 one-dimensional; > 0: G3 two-dimensional
  bool bByteAligned = false;
};

// Decodes CCITT data of a bitmap's size into it: 1 bits where the data has
// black runs. Damaged data (short, wrong row lengths) is an error, never
// rows made up.
std::string DecodeCcitt(const std::string& data, const CcittParameters& parameters,
                        Bitmap* pBitmap);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_PDF_CCITT_H
