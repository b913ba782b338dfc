// Fuzzes the quire program's PNG reader (libpng): bilevel images as they are,
// others thresholded, interlaced ones whole.
#include "fuzz/image_reader.h"

namespace {

std::string ReadPng(FILE* pFile, const quire_cli::ReadSettings& settings,
                    const quire_cli::PictureSink& sink) {
  quire_cli::Picture picture;
  std::string error = quire_cli::ReadPngPicture(pFile, settings, &picture);
  return error.empty() ? sink(picture) : error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  return quire_fuzz::ReadImage(pData, nSize, ReadPng);
}
