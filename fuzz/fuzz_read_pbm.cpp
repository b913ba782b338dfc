// Fuzzes the quire program's PBM reader (P1 and P4, several images in a file).
#include "fuzz/image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  return quire_fuzz::ReadImage(pData, nSize, quire_cli::ReadPbmPictures);
}
