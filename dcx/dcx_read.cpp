// Reading one page of a DCX file.
#include <cstring>

#include "dcx/dcx.h"
#include "log/log.h"
#include "pcx/pcx.h"
#include "platform/platform.h"
#include "quire.h"

namespace quire {

// The bytes a page is decoded from come from the file as it is while it is
// read. A file cut short meanwhile (by a writer that rewrites it in place)
// ends before the size it had: the page would be filled with bytes it never
// held, and is refused, as is a page whose read failed.
DibHandle DcxReadPageAt(FILE* pFile, int64_t nOffset, int64_t nFileBytes, PcxReadReport* pReport) {
  if (!FileSeekTo(pFile, nOffset)) {
    LogPrintf("DCX page seek failed");
    return nullptr;
  }
  PcxReadReport report{};
  DibHandle hdib = DibFromPCXReport(pFile, &report);
  if (pReport != nullptr) {
    *pReport = report;
  }
  bool bEndedEarly = nFileBytes >= 0 && report.nStreamEnd >= 0 && report.nStreamEnd < nFileBytes;
  int64_t nNow = nFileBytes >= 0 ? FileSize(pFile) : -1;
  bool bShrunk = nFileBytes >= 0 && (nNow < 0 || nNow < nFileBytes);
  const char* pszFailure = bEndedEarly || bShrunk ? DCX_CUT_OFF
                           : report.bReadFailed   ? DCX_READ_FAILED
                                                  : nullptr;
  if (pszFailure != nullptr) {
    LogPrintf("%s", pszFailure);
    if (hdib != nullptr) {
      BlockFree(hdib);
    }
    return nullptr;
  }
  return hdib;
}

}  // namespace quire

using namespace quire;

namespace {

DibHandle ReadSelectedPage(FILE* pFile) {
  int64_t nFileBytes = FileSize(pFile);
  DcxHeader header;
  if (!DcxReadTable(pFile, &header)) {
    LogPrintf("DCX read error");
    return nullptr;
  }
  if (header.id != DCX_ID) {
    LogPrintf("DCX Id bad");
    return nullptr;
  }
  int nPage = dcx.nPageToRead;
  if (nPage < 0 || nPage >= DcxCountPages(header, DCX_SLOTS)) {
    LogPrintf("DCX page not fnd");
    return nullptr;
  }
  return DcxReadPageAt(pFile, header.pageOffset[nPage], nFileBytes, nullptr);
}

}  // namespace

extern "C" int QUIRE_SelectPageToRead(int nPage) {
  if (CalledFromLogHandler()) {
    return dcx.nPageToRead;
  }
  dcx.nPageToRead = nPage;
  return nPage;
}

extern "C" DibHandle QUIRE_DibFromFile(const char* pszFile) {
  if (CalledFromLogHandler()) {
    return nullptr;
  }
  FILE* pFile = pszFile != nullptr ? std::fopen(pszFile, "rb") : nullptr;
  if (pFile == nullptr) {
    LogPrintf("DCX open failed");
    return nullptr;
  }
  DibHandle hdib = ReadSelectedPage(pFile);
  CloseDiscarding(pFile);
  dcx.nPageToRead = 0;
  return hdib;
}
