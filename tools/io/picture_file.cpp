#include "tools/io/picture_file.h"

#include <cerrno>
#include <cstring>

#include "tools/base/library_log.h"
#include "tools/formats/pdf.h"
#include "tools/io/safe_output.h"

namespace quire_cli {
namespace {

std::string Named(const OutputFile& output, const std::string& error) {
  return (output.bStdout ? "standard output" : output.target) + ": " + error;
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

}  // namespace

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
