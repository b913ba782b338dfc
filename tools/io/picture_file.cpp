/*
 * Writes pictures as image files and decides which format an output gets. The choice comes from a
 * format name looked up in one table, or else from the file's name. Both writing functions follow
 * the same course: begin the output, write through the format's own writer, then commit it, or
 * abandon it at the first error. Single pictures can take any image format, while files of many
 * pages go through a TIFF or PDF writer held in PagesWriter.
 */
#include "tools/io/picture_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "tools/base/library_log.h"
#include "tools/formats/pdf.h"
#include "tools/io/dcx_write.h"
#include "tools/io/pcx_file.h"
#include "tools/io/safe_output.h"

namespace quire_cli {
namespace {

// The error line of a failed output, with the system's reason for a write that
// failed when the format's own words do not give it.
std::string Named(const OutputFile& output, const std::string& error) {
  // The reason is appended straight after the error, so its first two characters act as the
  // separator. The search skips them to find the bare words, and a reason that is not empty must
  // have at least those two.
  std::string reason = WriteFailureText(output);
  if (!reason.empty() && error.find(reason.substr(2)) != std::string::npos) {
    reason.clear();
  }
  return (output.bStdout ? "standard output" : output.target) + ": " + error + reason;
}

// One multi-page writer, TIFF or PDF, behind the same three steps.
struct PagesWriter {
  TiffWriter* pTiff = nullptr;
  PdfWriter* pPdf = nullptr;
};

// Every format but PDF gets the TIFF writer, so callers should pass only formats that
// IsMultiPageFormat accepts.
PagesWriter BeginPages(FILE* pFile, ImageFormat format, int nPages) {
  return format == ImageFormat::kPdf ? PagesWriter{nullptr, BeginPdf(pFile)}
                                     : PagesWriter{BeginTiff(pFile, nPages), nullptr};
}

// Writes one picture as a whole file. Returns an empty string or the reason.
std::string WritePicture(FILE* pFile, ImageFormat format, const Picture& picture, bool bPlainPbm) {
  switch (format) {
    case ImageFormat::kPng:
      return WritePngPicture(pFile, picture);
    case ImageFormat::kTiff: {
      TiffWriter* pWriter = BeginTiff(pFile, 1);
      std::string error = AddTiffPage(pWriter, picture);
      // The writer is ended even when adding the page failed, and the earlier error is the one
      // returned, as it is nearer the cause. The PDF case does the same.
      std::string endError = EndTiff(pWriter);
      return error.empty() ? endError : error;
    }
    case ImageFormat::kPdf: {
      PdfWriter* pWriter = BeginPdf(pFile);
      std::string error = AddPdfPage(pWriter, picture);
      std::string endError = EndPdf(pWriter);
      return error.empty() ? endError : error;
    }
    case ImageFormat::kPcx:
      return WritePcxPicture(pFile, picture);
    case ImageFormat::kPbm:
      break;
  }
  return WritePbmPicture(pFile, picture, bPlainPbm);
}

struct FormatName {
  const char* pszName;
  OutputChoice choice;
};

// The order matters to ExtensionOf, which takes the first match: "tiff" must stay before "tif".
// Names are in lower case because ChoiceFromFormatName compares them exactly.
const FormatName kFormatTable[] = {
    {"pbm", {false, ImageFormat::kPbm}},   {"png", {false, ImageFormat::kPng}},
    {"tiff", {false, ImageFormat::kTiff}}, {"tif", {false, ImageFormat::kTiff}},
    {"pdf", {false, ImageFormat::kPdf}},   {"pcx", {false, ImageFormat::kPcx}},
    {"dcx", {true, ImageFormat::kPbm}},
};

std::string AddPage(const PagesWriter& writer, const Picture& picture) {
  return writer.pPdf != nullptr ? AddPdfPage(writer.pPdf, picture)
                                : AddTiffPage(writer.pTiff, picture);
}

std::string EndPages(const PagesWriter& writer) {
  return writer.pPdf != nullptr ? EndPdf(writer.pPdf) : EndTiff(writer.pTiff);
}

}  // namespace

const char kFormatNames[] = "pbm, png, tiff, pdf, pcx or dcx";

std::optional<OutputChoice> ChoiceFromFormatName(const std::string& word) {
  for (const FormatName& entry : kFormatTable) {
    if (word == entry.pszName) {
      return entry.choice;
    }
  }
  return std::nullopt;
}

OutputChoice ChooseOutput(const std::string& name, const std::optional<std::string>& formatName) {
  if (formatName) {
    return ChoiceFromFormatName(*formatName).value_or(OutputChoice{});  // checked when parsed
  }
  if (name == "-") {
    return OutputChoice{};
  }
  return OutputChoice{IsDcxName(name), FormatFromName(name)};
}

const char* ExtensionOf(const OutputChoice& choice) {
  for (const FormatName& entry : kFormatTable) {  // the first name of each is its extension
    // A DCX choice matches whatever its format field holds, as that field means nothing for it.
    if (entry.choice.bDcx == choice.bDcx && (choice.bDcx || entry.choice.format == choice.format)) {
      return entry.pszName;
    }
  }
  return "pbm";
}

std::string UnknownOutputType(const std::string& name) {
  size_t nBase = name.rfind('/');
  nBase = nBase == std::string::npos ? 0 : nBase + 1;
  size_t nDot = name.rfind('.');
  // A dot counts only after the first character of the base name. In "dir.d/page" the base starts
  // at 6 and the dot is at 3, so there is no extension; ".page" has none either.
  if (nDot == std::string::npos || nDot <= nBase) {
    return {};  // no extension (a leading dot names a hidden file)
  }
  std::string extension = name.substr(nDot + 1);
  std::string lowered = extension;
  for (char& c : lowered) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes beyond ASCII can have as plain char.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (ChoiceFromFormatName(lowered)) {
    return {};
  }
  return name + ": '." + extension +
         "' is not a kind of file quire writes; the outputs are .pbm, .png, .tif, .tiff, .pdf, "
         ".pcx and .dcx (a name without an extension is PBM)";
}

bool IsMultiPageFormat(ImageFormat format) {
  return format == ImageFormat::kTiff || format == ImageFormat::kPdf;
}

// PCX belongs here because WritePcxPicture refuses a picture that has a raster.
bool HoldsBilevelOnly(ImageFormat format) {
  return format == ImageFormat::kPbm || format == ImageFormat::kPdf || format == ImageFormat::kPcx;
}

const char* OutputKindOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng:
      return "a PNG image";
    case ImageFormat::kTiff:
      return "a TIFF image";
    case ImageFormat::kPdf:
      return "a PDF page";
    case ImageFormat::kPcx:
      return "a PCX image";
    case ImageFormat::kPbm:
      break;
  }
  return "a PBM image";
}

std::string WritePictureFile(const std::string& target, ImageFormat format, const Picture& picture,
                             bool bPlainPbm) {
  OutputFile output;
  // An error from BeginOutput is returned as it stands, with no output left to abandon; after this
  // point each path must abandon or commit.
  if (std::string error = BeginOutput(target, true, &output); !error.empty()) {
    return error;
  }
  SetImageFileName(output.bStdout ? "standard output" : target);
  errno = 0;
  if (std::string error = WritePicture(output.pFile, format, picture, bPlainPbm); !error.empty()) {
    AbandonOutput(&output);
    return Named(output, error);
  }
  return CommitOutput(&output);
}

std::string WritePagesFile(const std::string& target, ImageFormat format, int nPages,
                           const std::function<std::string(int, Picture*)>& getPage) {
  OutputFile output;
  if (std::string error = BeginOutput(target, true, &output); !error.empty()) {
    return error;
  }
  SetImageFileName(output.bStdout ? "standard output" : target);
  PagesWriter writer = BeginPages(output.pFile, format, nPages);
  std::string error;
  // Each picture lives for one turn of the loop, so the pages are not all held at once. An error
  // from getPage is already a full line and is kept as it is, while the writer's own reason gets
  // the output's name from Named.
  for (int i = 0; i < nPages && error.empty(); ++i) {
    Picture picture;
    error = getPage(i, &picture);
    if (error.empty()) {
      if (std::string pageError = AddPage(writer, picture); !pageError.empty()) {
        error = Named(output, pageError);
      }
    }
  }
  // Ending comes before the decision to commit, because finishing the file can itself fail. It
  // also runs after an error, but its own error then does not replace the first.
  std::string endError = EndPages(writer);
  if (error.empty() && !endError.empty()) {
    error = Named(output, endError);
  }
  if (!error.empty()) {
    AbandonOutput(&output);
    return error;
  }
  return CommitOutput(&output);
}

}  // namespace quire_cli
