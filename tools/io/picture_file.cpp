#include "tools/io/picture_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "tools/base/library_log.h"
#include "tools/formats/pdf.h"
#include "tools/io/safe_output.h"

namespace quire_cli {
namespace {

// The error line of a failed output, with the system's reason for a write that
// failed when the format's own words do not give it.
std::string Named(const OutputFile& output, const std::string& error) {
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

PagesWriter BeginPages(FILE* pFile, ImageFormat format, int nPages) {
  return format == ImageFormat::kPdf ? PagesWriter{nullptr, BeginPdf(pFile)}
                                     : PagesWriter{BeginTiff(pFile, nPages), nullptr};
}

std::string AddPage(const PagesWriter& writer, const Picture& picture) {
  return writer.pPdf != nullptr ? AddPdfPage(writer.pPdf, picture)
                                : AddTiffPage(writer.pTiff, picture);
}

std::string EndPages(const PagesWriter& writer) {
  return writer.pPdf != nullptr ? EndPdf(writer.pPdf) : EndTiff(writer.pTiff);
}

// The extensions an output may have, lower case; a name without one is PBM.
constexpr const char* kOutputExtensions[] = {"pbm", "png", "tif", "tiff", "pdf", "dcx"};

}  // namespace

std::string UnknownOutputType(const std::string& name) {
  size_t nBase = name.rfind('/');
  nBase = nBase == std::string::npos ? 0 : nBase + 1;
  size_t nDot = name.rfind('.');
  if (nDot == std::string::npos || nDot <= nBase) {
    return {};  // no extension (a leading dot names a hidden file)
  }
  std::string extension = name.substr(nDot + 1);
  std::string lowered = extension;
  for (char& c : lowered) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const char* pszKnown : kOutputExtensions) {
    if (lowered == pszKnown) {
      return {};
    }
  }
  return name + ": '." + extension +
         "' is not a kind of file quire writes; the outputs are .pbm, .png, .tif, .tiff, .pdf "
         "and .dcx (a name without an extension is PBM)";
}

bool IsMultiPageFormat(ImageFormat format) {
  return format == ImageFormat::kTiff || format == ImageFormat::kPdf;
}

bool HoldsBilevelOnly(ImageFormat format) {
  return format == ImageFormat::kPbm || format == ImageFormat::kPdf;
}

const char* OutputKindOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng:
      return "a PNG image";
    case ImageFormat::kTiff:
      return "a TIFF image";
    case ImageFormat::kPdf:
      return "a PDF page";
    case ImageFormat::kPbm:
      break;
  }
  return "a PBM image";
}

std::string WritePictureFile(const std::string& target, const Picture& picture, bool bPlainPbm) {
  OutputFile output;
  if (std::string error = BeginOutput(target, true, &output); !error.empty()) {
    return error;
  }
  ImageFormat format = output.bStdout ? ImageFormat::kPbm : FormatFromName(target);
  SetImageFileName(output.bStdout ? "standard output" : target);
  errno = 0;
  if (std::string error = WritePicture(output.pFile, format, picture, bPlainPbm); !error.empty()) {
    AbandonOutput(&output);
    return Named(output, error);
  }
  return CommitOutput(&output);
}

std::string WritePagesFile(const std::string& target, int nPages,
                           const std::function<std::string(int, Picture*)>& getPage) {
  OutputFile output;
  if (std::string error = BeginOutput(target, true, &output); !error.empty()) {
    return error;
  }
  SetImageFileName(target);
  PagesWriter writer = BeginPages(output.pFile, FormatFromName(target), nPages);
  std::string error;
  for (int i = 0; i < nPages && error.empty(); ++i) {
    Picture picture;
    error = getPage(i, &picture);
    if (error.empty()) {
      if (std::string pageError = AddPage(writer, picture); !pageError.empty()) {
        error = Named(output, pageError);
      }
    }
  }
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
