// Pages into the open multipage file, and the one-call writers.
#include <cstdint>
#include <cstdio>

#include "dcx/dcx.h"
#include "log/log.h"
#include "pcx/pcx.h"
#include "platform/platform.h"
#include "platform/status.h"
#include "quire.h"

using namespace quire;

namespace {

unsigned HandleValue(DibHandle hdib) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(hdib));
}

// A page can start only after the table, and only where a signed 32-bit
// offset reaches it.
bool PageStartUsable(int64_t nStart) {
  if (nStart < DCX_HEADER_SIZE) {
    LogPrintf("*dcx page position unknown");
    return false;
  }
  if (nStart > DCX_MAX_PAGE_OFFSET) {
    LogPrintf("DCX file too large (page would start beyond 2 GiB)");
    return false;
  }
  return true;
}

int WritePageAt(const BITMAPINFOHEADER* pbi, int64_t nStart) {
  uint32_t& slot = dcx.dcxHeader.pageOffset[dcx.nPagesWritten];
  slot = static_cast<uint32_t>(nStart);
  int nResult = BmiWritePCX(pbi, dcx.pmpFile);
  int64_t nEnd = nResult == STATUS_OK ? FileTell(dcx.pmpFile) : -1;
  if (nEnd > nStart) {
    ++dcx.nPagesWritten;
    dcx.nKeepEnd = nEnd;
    return STATUS_OK;
  }
  if (nResult == STATUS_OK) {
    LogPrintf("*dcx page end unknown");
    nResult = STATUS_WRITE_FAILED;
  }
  slot = 0;
  // The next page starts wherever the stream then stands, and records that
  // position itself, so a failed seek costs only unused bytes in the file.
  if (!FileSeekTo(dcx.pmpFile, nStart)) {
    LogPrintf("*dcx seek back failed");
  }
  return nResult;
}

bool ImageGiven(const BITMAPINFOHEADER* pbi) {
  if (pbi == nullptr) {
    LogPrintf("pbi==NULL");
    return false;
  }
  return true;
}

// The one-call writers ask this before they begin the file: an image the
// page writer would refuse must not cost the file its pages, nor create or
// truncate it, nor end a multipage file the host left open.
int CheckImage(const BITMAPINFOHEADER* pbi) {
  return ImageGiven(pbi) ? BmiCheckForPCX(pbi) : STATUS_BAD_IMAGE;
}

}  // namespace

extern "C" int QUIRE_BmiWritePage(const BITMAPINFOHEADER* pbi) {
  LogPrintf("BmiWritePage...");
  if (dcx.pmpFile == nullptr) {
    LogPrintf("**pmpFile==NULL");
    return STATUS_NO_FILE_OR_MEMORY;
  }
  if (!ImageGiven(pbi)) {
    return STATUS_BAD_IMAGE;
  }
  if (dcx.nPagesWritten >= DCX_MAX_PAGES) {
    LogPrintf("DCX file full (1023 pages)");
    return STATUS_WRITE_FAILED;
  }
  int64_t nStart = FileTell(dcx.pmpFile);
  if (!PageStartUsable(nStart)) {
    return STATUS_WRITE_FAILED;
  }
  return WritePageAt(pbi, nStart);
}

extern "C" int QUIRE_DibWritePage(DibHandle hdib) {
  auto* pbi = static_cast<const BITMAPINFOHEADER*>(BlockLock(hdib));
  if (pbi == nullptr) {
    LogPrintf("** GlobalLock(0x%08x) failed", HandleValue(hdib));
    return STATUS_BAD_IMAGE;
  }
  int nResult = QUIRE_BmiWritePage(pbi);
  BlockUnlock(hdib);
  return nResult;
}

extern "C" int QUIRE_BmiWriteToFile(const BITMAPINFOHEADER* pbi, const char* pszFile) {
  if (int nRefused = CheckImage(pbi); nRefused != STATUS_OK) {
    return nRefused;
  }
  int nBegin = QUIRE_BeginMultipageFile(pszFile);
  if (nBegin != STATUS_OK) {
    return nBegin;
  }
  int nPage = QUIRE_BmiWritePage(pbi);
  int nEnd = QUIRE_EndMultipageFile();
  return nPage != STATUS_OK ? nPage : nEnd;
}

extern "C" int QUIRE_DibWriteToFile(DibHandle hdib, const char* pszFile) {
  auto* pbi = static_cast<const BITMAPINFOHEADER*>(BlockLock(hdib));
  if (pbi == nullptr) {
    LogPrintf("** GlobalLock(0x%08x) failed", HandleValue(hdib));
    return STATUS_BAD_IMAGE;
  }
  int nResult = QUIRE_BmiWriteToFile(pbi, pszFile);
  BlockUnlock(hdib);
  return nResult;
}
