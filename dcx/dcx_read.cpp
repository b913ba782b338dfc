// Reading one page of a DCX file.
#include <cstring>

#include "dcx/dcx.h"
#include "log/log.h"
#include "pcx/pcx.h"
#include "platform/platform.h"
#include "quire.h"

using namespace quire;

namespace {

DibHandle ReadSelectedPage(FILE* pFile) {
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
  if (!FileSeekTo(pFile, header.pageOffset[nPage])) {
    LogPrintf("DCX page seek failed");
    return nullptr;
  }
  return DibFromPCX(pFile);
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
