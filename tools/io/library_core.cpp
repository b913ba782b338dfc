/*
 * Reads PCX pages from an open stream at three depths: the header alone, a walk over the codes,
 * and a full decode into a DIB. The first two share one helper that seeks, runs the given reader
 * and gathers the outcome. Each read clears the library's logged reason first, so a reason found
 * afterwards belongs to that page, and it must be fetched before the next read.
 */
#include "tools/io/library_core.h"

#include "pcx/pcx.h"
#include "tools/base/library_log.h"
#include "tools/formats/image.h"
#include "tools/io/pcx_stored.h"

namespace quire_cli {
namespace {

PageFacts FactsFrom(const quire::PcxPageFacts& facts) {
  // The values are matched by position to PageFacts, whose fields are all int: a changed order
  // there would still compile and silently swap them.
  return {facts.nWidth,        facts.nHeight, facts.nBits,          facts.nDibBits,
          facts.nBitsPerPlane, facts.nPlanes, facts.nXPelsPerMeter, facts.nYPelsPerMeter};
}

// Reads the page at nOffset with read; the refusal is the reader's log line.
template <typename Read>
PageScan Examine(FILE* pFile, int64_t nOffset, Read read) {
  PageScan scan;
  ClearLibraryReason();
  if (!quire::FileSeekTo(pFile, nOffset)) {
    scan.refusal = "the page cannot be reached";
    return scan;
  }
  quire::PcxPageFacts facts;
  scan.bAccepted = read(&facts, &scan);
  if (!scan.bAccepted) {
    // The facts of a refused page are not copied and stay zero, but whatever read stored in scan
    // itself is kept.
    scan.refusal = LibraryReason();
    return scan;
  }
  scan.facts = FactsFrom(facts);
  return scan;
}

}  // namespace

PageScan ReadPageHeader(FILE* pFile, int64_t nOffset) {
  return Examine(pFile, nOffset, [&](quire::PcxPageFacts* pFacts, PageScan*) {
    return quire::PcxReadPageHeader(pFile, pFacts);
  });
}

PageScan ScanPage(FILE* pFile, int64_t nOffset) {
  return Examine(pFile, nOffset, [&](quire::PcxPageFacts* pFacts, PageScan* pScan) {
    quire::PcxReadReport report{};
    bool bAccepted = quire::PcxScanPage(pFile, pFacts, &report);
    // Copied whether or not the page is accepted, so a caller can see how far the walk got in a
    // refused page too.
    pScan->nCodesEnd = report.nCodesEnd;
    // A negative nCodesEnd is no usable offset, so such a page is not reported as complete.
    pScan->bComplete = report.bComplete && report.nCodesEnd >= 0;
    pScan->nStreamEnd = report.nStreamEnd;
    return bAccepted;
  });
}

DibHandle ReadPageDib(FILE* pFile, int64_t nOffset, int64_t nFileBytes, bool* pbComplete) {
  ClearLibraryReason();
  quire::PcxReadReport report{};
  DibHandle hdib = quire::DcxReadPageAt(pFile, nOffset, nFileBytes, &report);
  *pbComplete = hdib != nullptr && report.bComplete;
  return hdib;
}

int WritePcxPage(const BITMAPINFOHEADER* pbi, FILE* pFile) {
  return quire::BmiWritePCX(pbi, pFile);
}

std::string PictureRefusal(const PageFacts& facts) {
  // nBits is bits per plane times planes, so either factor may be the 0; the message gives both.
  if (facts.nBits == 0) {
    return "it declares 0 bits per pixel (" + std::to_string(facts.nBitsPerPlane) +
           " bits per plane, " + std::to_string(facts.nPlanes) + " planes)";
  }
  if (facts.nWidth < 1 || facts.nHeight < 1 || facts.nWidth > kMaxPageSide ||
      facts.nHeight > kMaxPageSide) {
    return "it declares no pixels (" + std::to_string(facts.nWidth) + " x " +
           std::to_string(facts.nHeight) + ")";
  }
  if (!PcxLayoutHasPicture(facts.nBitsPerPlane, facts.nPlanes)) {
    return "it has " + std::to_string(facts.nBits) + " bits per pixel in " +
           std::to_string(facts.nPlanes) + (facts.nPlanes == 1 ? " plane" : " planes") +
           "; read and extract take bilevel, grey, palette and colour pages";
  }
  return {};
}

}  // namespace quire_cli
