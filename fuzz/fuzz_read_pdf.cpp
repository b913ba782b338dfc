// Fuzzes the quire program's PDF reader (qpdf): pages of one image each, G4,
// Flate and raw, image masks, palettes, grey with --threshold.
#include "fuzz/image_reader.h"
#include "tools/formats/pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  return quire_fuzz::ReadImage(pData, nSize, quire_cli::ReadPdfPictures);
}
