// Pages read back from a DCX file as image files, each made safely (see
// safe_output.h) in the format its name asks for.
#ifndef QUIRE_TOOLS_IO_PICTURE_FILE_H
#define QUIRE_TOOLS_IO_PICTURE_FILE_H

#include <functional>
#include <optional>
#include <string>

#include "tools/formats/image.h"

namespace quire_cli {

// The refusal of an output name whose extension names no format quire
// writes (.pbm, .png, .tif, .tiff, .pdf, .pcx, .dcx, any case), or an empty
// string; a name without an extension is PBM.
std::string UnknownOutputType(const std::string& name);

// What refusals call an output of the format: "a PNG image".
const char* OutputKindOf(ImageFormat format);

// True for the formats that hold bilevel pages only: PBM and PDF (whose
// pages are CCITT G4 images).
bool HoldsBilevelOnly(ImageFormat format);

// What an output is made as: a DCX file, or an image of a format.
struct OutputChoice {
  bool bDcx = false;
  ImageFormat format = ImageFormat::kPbm;
};

// The names --format takes, as its help lists them: "pbm, png, tiff, ...".
extern const char kFormatNames[];

// The output --format names (pbm, png, tif or tiff, pdf, pcx, dcx), or none
// for another word.
std::optional<OutputChoice> ChoiceFromFormatName(const std::string& word);

// What name asks for (see FormatFromName and IsDcxName; "-" is PBM), unless
// formatName (--format) names the output's format, whatever its name.
OutputChoice ChooseOutput(const std::string& name, const std::optional<std::string>& formatName);

// The file name extension of a choice, without the dot: "tiff", "dcx".
const char* ExtensionOf(const OutputChoice& choice);

// Writes one picture as the file target ("-": standard output), in format.
// Returns an empty string or the error line.
std::string WritePictureFile(const std::string& target, ImageFormat format, const Picture& picture,
                             bool bPlainPbm);

// True for the formats whose one file can hold many pages: TIFF and PDF.
bool IsMultiPageFormat(ImageFormat format);

// Writes nPages pictures, each got from getPage(i, &picture) (which returns
// an empty string or the error line), as one multi-page file in format, TIFF
// or PDF, at target ("-": standard output, once the file is complete).
std::string WritePagesFile(const std::string& target, ImageFormat format, int nPages,
                           const std::function<std::string(int, Picture*)>& getPage);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_PICTURE_FILE_H
