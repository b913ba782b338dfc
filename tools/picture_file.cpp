/*
 * Turns pictures into image files through OutputFile: both writers begin the output, encode into
 * its stream, then commit it, or abandon it on the first error. They return an empty string on
 * success, else one error line.
 */
#include "tools/picture_file.h"

#include <cerrno>
#include <cstring>

#include "tools/library_log.h"
#include "tools/safe_output.h"

namespace quire_cli {
namespace {

// Still usable after AbandonOutput, which leaves bStdout and target as they were.
std::string Named(const OutputFile& output, const std::string& error) {
  return (output.bStdout ? "standard output" : output.target) + ": " + error;
}

}  // namespace

const char* OutputKindOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng:
      return "a PNG image";
    case ImageFormat::kTiff:
      return "a TIFF image";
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
  // Standard output has no name to take a format from, so it gets PBM.
  ImageFormat format = output.bStdout ? ImageFormat::kPbm : FormatFromName(target);
  SetImageFileName(output.bStdout ? "standard output" : target);
  errno = 0;
  if (std::string error = WritePicture(output.pFile, format, picture, bPlainPbm); !error.empty()) {
    AbandonOutput(&output);
    return Named(output, error);
  }
  return CommitOutput(&output);
}

std::string WriteTiffFile(const std::string& target, int nPages,
                          const std::function<std::string(int, Picture*)>& getPage) {
  OutputFile output;
  if (std::string error = BeginOutput(target, true, &output); !error.empty()) {
    return error;
  }
  SetImageFileName(target);
  TiffWriter* pWriter = BeginTiff(output.pFile, nPages);
  std::string error;
  // The first error ends the loop; one from getPage is passed on as it stands, one from
  // AddTiffPage gets the output's name.
  for (int i = 0; i < nPages && error.empty(); ++i) {
    Picture picture;
    error = getPage(i, &picture);
    if (error.empty()) {
      if (std::string tiffError = AddTiffPage(pWriter, picture); !tiffError.empty()) {
        error = Named(output, tiffError);
      }
    }
  }
  // Runs after a failed page too, but its own error is reported only when there is no earlier one.
  std::string endError = EndTiff(pWriter);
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
