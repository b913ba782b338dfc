// Fuzzes the quire program's TIFF reader (libtiff): every page, bilevel ones
// by scanline or tile, others thresholded through libtiff's RGBA interface.
#include "fuzz/image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  return quire_fuzz::ReadImage(pData, nSize, quire_cli::ReadTiffPictures);
}
