// Fuzzes the page reader: the input is one PCX page as it would stand at a
// page offset of a DCX file. Every input must give a DIB or a clean null.
#include <cstdint>
#include <cstdio>

#include "pcx/pcx.h"
#include "quire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  FILE* pFile = fmemopen(const_cast<uint8_t*>(pData), nSize, "rb");
  if (pFile == nullptr) {
    return 0;  // fmemopen refuses empty buffers
  }
  DibHandle hdib = quire::DibFromPCX(pFile);
  std::fclose(pFile);
  if (hdib != nullptr) {
    GlobalFree(hdib);
  }
  return 0;
}
