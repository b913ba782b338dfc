/*
 * Decodes the page at a file offset only to learn where its codes end: the DIB is freed at once
 * and the report's figures are kept.
 */
#include "tools/page_codes.h"

#include <cstdio>

#include "pcx/pcx.h"

namespace quire_cli {

PageCodes ReadPageCodes(const std::string& path, uint32_t nOffset) {
  PageCodes codes;
  FILE* pFile = std::fopen(path.c_str(), "rb");
  if (pFile == nullptr) {
    return codes;
  }
  quire::PcxReadReport report{};
  DibHandle hdib = nullptr;
  if (fseeko(pFile, off_t{nOffset}, SEEK_SET) == 0) {
    hdib = quire::DibFromPCXReport(pFile, &report);
  }
  std::fclose(pFile);  // opened for reading only: its close loses nothing
  // A DIB without a known end of codes counts as unread too, so bRead is not set for it.
  if (hdib == nullptr || report.nCodesEnd < 0) {
    if (hdib != nullptr) {
      GlobalFree(hdib);
    }
    return codes;
  }
  GlobalFree(hdib);
  codes.bRead = true;
  codes.nCodesEnd = report.nCodesEnd;
  codes.bComplete = report.bComplete;
  return codes;
}

}  // namespace quire_cli
