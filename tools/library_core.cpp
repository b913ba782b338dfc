/*
 * Decodes a page only to learn where its codes end and whether they are complete; a failed open,
 * seek or decode gives the default PageCodes.
 */
#include "tools/library_core.h"

#include "pcx/pcx.h"

namespace quire_cli {

PageCodes ReadPageCodesAt(FILE* pFile, int64_t nOffset) {
  PageCodes codes;
  if (!quire::FileSeekTo(pFile, nOffset)) {
    return codes;
  }
  quire::PcxReadReport report{};
  DibHandle hdib = quire::DibFromPCXReport(pFile, &report);
  if (hdib == nullptr) {
    return codes;
  }
  GlobalFree(hdib);
  // A decoded picture is not enough: a negative end in the report leaves bRead and bComplete
  // false.
  codes.bRead = report.nCodesEnd >= 0;
  codes.nCodesEnd = codes.bRead ? report.nCodesEnd : 0;
  codes.bComplete = codes.bRead && report.bComplete;
  return codes;
}

PageCodes ReadPageCodes(const std::string& path, uint32_t nOffset) {
  FILE* pFile = std::fopen(path.c_str(), "rb");
  if (pFile == nullptr) {
    return PageCodes{};
  }
  PageCodes codes = ReadPageCodesAt(pFile, nOffset);
  std::fclose(pFile);  // opened for reading only: its close loses nothing
  return codes;
}

}  // namespace quire_cli
