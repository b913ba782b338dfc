// Pages read back from a DCX file as image files, each made safely (see
// safe_output.h) in the format its name asks for.
#ifndef QUIRE_TOOLS_IO_PICTURE_FILE_H
#define QUIRE_TOOLS_IO_PICTURE_FILE_H

#include <functional>
#include <string>

#include "tools/formats/image.h"

namespace quire_cli {

// The refusal of an output name whose extension names no format quire
// writes (.pbm, .png, .tif, .tiff, .pdf, .dcx, any case), or an empty
// string; a name without an extension is PBM.
std::string UnknownOutputType(const std::string& name);

// What refusals call an output of the format: "a PNG image".
const char* OutputKindOf(ImageFormat format);

// True for the formats that hold bilevel pages only: PBM and PDF (whose
// pages are CCITT G4 images).
bool HoldsBilevelOnly(ImageFormat format);

// Writes one picture as the file target ("-": PBM on standard output).
// Returns an empty string or the error line.
std::string WritePictureFile(const std::string& target, const Picture& picture, bool bPlainPbm);

// True for the formats whose one file can hold many pages: TIFF and PDF.
bool IsMultiPageFormat(ImageFormat format);

// Writes nPages pictures, each got from getPage(i, &picture) (which returns
// an empty string or the error line), as one multi-page file in the format
// the target's name asks for, TIFF or PDF.
std::string WritePagesFile(const std::string& target, int nPages,
                           const std::function<std::string(int, Picture*)>& getPage);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_PICTURE_FILE_H
