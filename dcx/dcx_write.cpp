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

int WritePageAt(const BITMAPINFOHEADER* pbi, int64_t nbAvailable, int64_t nStart) {
  uint32_t& slot = dcx.dcxHeader.pageOffset[dcx.nPagesWritten];
  slot = static_cast<uint32_t>(nStart);
  int nResult = BmiWritePCX(pbi, dcx.pmpFile, nbAvailable);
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

// nbAvailable: the bytes readable at pbi (a block's size), or
// DIB_BYTES_UNKNOWN.
int WritePage(const BITMAPINFOHEADER* pbi, int64_t nbAvailable) {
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
  return WritePageAt(pbi, nbAvailable, nStart);
}

// The one-call writers test the image before they begin the file: an image
// the page writer would refuse must not cost the file its pages, nor create
// or truncate it, nor end a multipage file the host left open.
int WriteToFile(const BITMAPINFOHEADER* pbi, int64_t nbAvailable, const char* pszFile) {
  if (!ImageGiven(pbi)) {
    return STATUS_BAD_IMAGE;
  }
  if (int nRefused = BmiCheckForPCX(pbi, nbAvailable); nRefused != STATUS_OK) {
    return nRefused;
  }
  int nBegin = QUIRE_BeginMultipageFile(pszFile);
  if (nBegin != STATUS_OK) {
    return nBegin;
  }
  int nPage = WritePage(pbi, nbAvailable);
  int nEnd = QUIRE_EndMultipageFile();
  return nPage != STATUS_OK ? nPage : nEnd;
}

// The DIB in the block hdib, locked: its address and the block's size, or a
// null address after logging the failed lock.
struct LockedDib {
  const BITMAPINFOHEADER* pbi;
  int64_t nbBlock;
};

LockedDib LockDib(DibHandle hdib) {
  auto* pbi = static_cast<const BITMAPINFOHEADER*>(BlockLock(hdib));
  if (pbi == nullptr) {
    LogPrintf("** GlobalLock(0x%08x) failed", HandleValue(hdib));
    return {nullptr, 0};
  }
  return {pbi, static_cast<int64_t>(BlockSize(hdib))};
}

}  // namespace

extern "C" int QUIRE_BmiWritePage(const BITMAPINFOHEADER* pbi) {
  if (CalledFromLogHandler()) {
    return STATUS_NO_FILE_OR_MEMORY;
  }
  return WritePage(pbi, DIB_BYTES_UNKNOWN);
}

extern "C" int QUIRE_DibWritePage(DibHandle hdib) {
  if (CalledFromLogHandler()) {
    return STATUS_NO_FILE_OR_MEMORY;
  }
  LockedDib dib = LockDib(hdib);
  if (dib.pbi == nullptr) {
    return STATUS_BAD_IMAGE;
  }
  int nResult = WritePage(dib.pbi, dib.nbBlock);
  BlockUnlock(hdib);
  return nResult;
}

extern "C" int QUIRE_BmiWriteToFile(const BITMAPINFOHEADER* pbi, const char* pszFile) {
  if (CalledFromLogHandler()) {
    return STATUS_NOT_BEGUN;
  }
  return WriteToFile(pbi, DIB_BYTES_UNKNOWN, pszFile);
}

extern "C" int QUIRE_DibWriteToFile(DibHandle hdib, const char* pszFile) {
  if (CalledFromLogHandler()) {
    return STATUS_NOT_BEGUN;
  }
  LockedDib dib = LockDib(hdib);
  if (dib.pbi == nullptr) {
    return STATUS_BAD_IMAGE;
  }
  int nResult = WriteToFile(dib.pbi, dib.nbBlock, pszFile);
  BlockUnlock(hdib);
  return nResult;
}
