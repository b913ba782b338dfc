// Reads one PCX page into a new DIB.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "dib/dib.h"
#include "log/log.h"
#include "pcx/pcx.h"
#include "platform/platform.h"

namespace quire {
namespace {

// How the coded bytes of a page map onto the rows of its DIB.
struct PageLayout {
  int nWidth;
  int nHeight;
  int nBits;      // BitsPerPixel * NPlanes
  int64_t nbRow;  // bytes the pixels of one row take
  bool bPadded;   // plane lines padded to BytesPerLine
  int nPlanes;
  int nbPlane;       // padded lines: pixel bytes of one plane line
  int nbPad;         // padded lines: bytes dropped after each plane line
  int64_t nbLine;    // coded bytes of one row, padding included
  int64_t nbDibRow;  // bytes placed at the start of each DIB row
};

PageLayout LayoutOf(const PcxHeader& header) {
  PageLayout layout{};
  layout.nWidth = int{header.Xmax} - int{header.Xmin} + 1;
  layout.nHeight = int{header.Ymax} - int{header.Ymin} + 1;
  layout.nPlanes = header.NPlanes;
  layout.nBits = int{header.BitsPerPixel} * layout.nPlanes;
  layout.nbRow = (int64_t{layout.nBits} * layout.nWidth + 7) / 8;
  int64_t nbPlane = (int64_t{header.BitsPerPixel} * layout.nWidth + 7) / 8;
  int64_t nbPaddedLine = int64_t{header.BytesPerLine} * layout.nPlanes;
  layout.bPadded =
      layout.nWidth > 0 && header.BytesPerLine >= nbPlane && nbPaddedLine != layout.nbRow;
  if (layout.bPadded) {
    layout.nbPlane = static_cast<int>(nbPlane);
    layout.nbPad = header.BytesPerLine - layout.nbPlane;
    layout.nbLine = nbPaddedLine;
    layout.nbDibRow = nbPlane * layout.nPlanes;
  } else {
    layout.nbLine = layout.nbRow;
    layout.nbDibRow = layout.nbRow;
  }
  return layout;
}

// A DIB of the depth DibCreate settles on must hold every decoded byte.
// Depths between 24 and 48 other than 32 would be settled to 24 bits and are
// refused whatever their width.
bool FitsDib(const PageLayout& layout) {
  int nBits = layout.nBits;
  bool bDepthKept = nBits <= 24 || nBits == 32 || nBits == 48;
  int nSettledBits = DibSettledBitCount(nBits);
  int64_t nbDibRowCapacity = DibRowBytes(nSettledBits, layout.nWidth > 0 ? layout.nWidth : 0);
  return bDepthKept && layout.nbDibRow <= nbDibRowCapacity &&
         layout.nbLine <= std::numeric_limits<int>::max();
}

// The one decoder: only one page is read at a time, and its block of codes
// is the only memory reading takes besides the DIB.
PcxDecoder pageDecoder;

// What decoding the rows came to.
struct RowsOutcome {
  bool bDecodeError;
  bool bFilledPastEnd;  // rows were filled with 0xFF once the stream had ended
};

// Decodes one row into pRow, of which nbRoom bytes may be written; *pnbPlaced
// tells how many bytes at its start were decoded, also when it fails.
int DecodeLine(const PageLayout& layout, uint8_t* pRow, int64_t nbRoom, int64_t* pnbPlaced) {
  if (!layout.bPadded) {
    int nResult = PcxDecodeRow(&pageDecoder, pRow, static_cast<int>(layout.nbRow), nbRoom);
    *pnbPlaced = std::max<int64_t>(layout.nbRow, 0);
    return nResult;
  }
  *pnbPlaced = 0;
  for (int nPlane = 0; nPlane < layout.nPlanes; ++nPlane) {
    int64_t nOffset = int64_t{nPlane} * layout.nbPlane;
    if (layout.nbPlane > 0) {
      int nResult = PcxDecodeRow(&pageDecoder, pRow + nOffset, layout.nbPlane, nbRoom - nOffset);
      *pnbPlaced = nOffset + layout.nbPlane;
      if (nResult < 0) {
        return -1;
      }
    }
    if (layout.nbPad > 0 && PcxSkipDecoded(&pageDecoder, layout.nbPad) < 0) {
      return -1;
    }
  }
  return static_cast<int>(layout.nbLine);
}

// A DIB's rows are not cleared when it is made: every byte is written once,
// with the decoded bytes, 0xFF or zero.
void ZeroFrom(uint8_t* pRow, int64_t nFirst, int64_t nbStride) {
  if (nbStride - nFirst > 8) {  // a depth the DIB widened; else the few bytes of padding
    std::memset(pRow + nFirst, 0, static_cast<size_t>(nbStride - nFirst));
    return;
  }
  // Stores of their own: a loop here becomes a call of memset for every row.
  uint8_t* pPad = pRow + nFirst;
  int64_t nPad = nbStride - nFirst;
  constexpr uint32_t kZero = 0;
  if (nPad >= 4) {
    std::memcpy(pPad, &kZero, 4);
    std::memcpy(pPad + nPad - 4, &kZero, 4);
  } else if (nPad > 0) {
    pPad[0] = 0;
    pPad[nPad / 2] = 0;
    pPad[nPad - 1] = 0;
  }
}

// Past the end of the stream every byte decodes as 0xFF, so once it is
// reached the remaining rows are known without decoding them code by code.
// Of each row nbWritten bytes are written: the decoded ones, then zeros.
void FillRowsWhite(const BITMAPINFOHEADER* pbi, const PageLayout& layout, int64_t nbWritten,
                   int nFirstRow) {
  for (int i = nFirstRow; i < layout.nHeight; ++i) {
    uint8_t* pRow = BmiRowPtr(pbi, i);
    std::memset(pRow, 0xFF, static_cast<size_t>(layout.nbDibRow));
    ZeroFrom(pRow, layout.nbDibRow, nbWritten);
  }
}

// Rows that a decode error leaves undecoded are zero, as a fresh block of
// the system's gives them.
void ZeroRowsFrom(const BITMAPINFOHEADER* pbi, const PageLayout& layout, int64_t nbStride,
                  int nFirstRow) {
  for (int i = nFirstRow; i < layout.nHeight; ++i) {
    std::memset(BmiRowPtr(pbi, i), 0, static_cast<size_t>(nbStride));
  }
}

// Rows whose decoded bytes fill little of them (rows of no bytes, or a depth
// the DIB widens) come from a block that starts zeroed: clearing the rest of
// every row would cost far more than the page's data. Other rows are not
// cleared before they are filled.
bool WantsZeroedDib(const PageLayout& layout) {
  int64_t nbStride = DibRowBytes(DibSettledBitCount(layout.nBits), std::max(layout.nWidth, 0));
  return layout.nbLine <= 0 || 2 * layout.nbDibRow < nbStride;
}

RowsOutcome DecodeRows(BITMAPINFOHEADER* pbi, const PageLayout& layout, bool bZeroed) {
  int64_t nbStride = DibRowBytes(pbi->biBitCount, pbi->biWidth);
  // In a zeroed block the stores stay within the decoded bytes, and the rest
  // of each row is left as it is.
  int64_t nbWritten = bZeroed ? layout.nbDibRow : nbStride;
  // Rows lie a fixed step apart: found once, not for every row.
  uint8_t* const pFirstRow = BmiRowPtr(pbi, 0);
  ptrdiff_t nRowStep = layout.nHeight > 1 ? BmiRowPtr(pbi, 1) - pFirstRow : 0;
  // All but the last rows by whole batches of codes where the processor's
  // decoder has them; the rest one by one.
  int nFirst = layout.bPadded ? 0
                              : PcxDecodeRows(&pageDecoder, pFirstRow, nRowStep,
                                              static_cast<int>(layout.nbRow), layout.nHeight);
  for (int i = 0; i < nFirst; ++i) {
    ZeroFrom(pFirstRow + i * nRowStep, layout.nbDibRow, nbWritten);
  }
  for (int i = nFirst; i < layout.nHeight; ++i) {
    uint8_t* pRow = pFirstRow + i * nRowStep;
    int64_t nbPlaced = 0;
    int nResult = DecodeLine(layout, pRow, nbWritten, &nbPlaced);
    if (nResult != layout.nbLine) {
      LogPrintf("DibFromPCX: decode err (ret=%d nbRow=%d)\n", nResult,
                static_cast<int>(layout.nbLine));
      // Past nbPlaced only scrap of the vector stores can stand.
      ZeroFrom(pRow, std::min(nbPlaced, nbStride), nbStride);
      if (!bZeroed) {
        ZeroRowsFrom(pbi, layout, nbStride, i + 1);
      }
      return {true, false};
    }
    ZeroFrom(pRow, layout.nbDibRow, nbWritten);
    if (PcxDecoderPastEnd(pageDecoder)) {
      FillRowsWhite(pbi, layout, nbWritten, i + 1);
      return {false, i + 1 < layout.nHeight};
    }
  }
  return {false, false};
}

void ReportRefused(int64_t nStart, PcxReadReport* pReport) {
  if (pReport != nullptr) {
    *pReport = {nStart, false, -1, false};
  }
}

void ReportDecoded(int64_t nStart, const RowsOutcome& outcome, PcxReadReport* pReport) {
  if (pReport == nullptr) {
    return;
  }
  const PcxDecoder& d = pageDecoder;
  int64_t nUsed = std::min(d.nUsedEnd, d.nStreamEnd);
  pReport->nCodesEnd = nStart < 0 ? -1 : nStart + int64_t{sizeof(PcxHeader)} + nUsed;
  pReport->bComplete =
      !outcome.bDecodeError && !outcome.bFilledPastEnd && d.nUsedEnd <= d.nStreamEnd;
  bool bEnded = d.nStreamEnd != std::numeric_limits<int64_t>::max();
  pReport->nStreamEnd =
      nStart >= 0 && bEnded ? nStart + int64_t{sizeof(PcxHeader)} + d.nStreamEnd : -1;
  pReport->bReadFailed = d.bReadFailed;
}

// Reads the header at pFile's position and applies the reader's tests, logging
// a refusal; on acceptance the decoder is ready for the page's codes.
bool AcceptHeader(FILE* pFile, PcxHeader* pHeader, PageLayout* pLayout) {
  std::memset(pHeader, 0, sizeof *pHeader);
  if (std::fread(pHeader, sizeof *pHeader, 1, pFile) != 1) {
    LogPrintf("PCX hdr read");
    return false;
  }
  if (pHeader->Manufacturer != PCX_MANUFACTURER) {
    LogPrintf("PCX Id wrong");
    return false;
  }
  if (pHeader->Encoding != PCX_ENCODING_RLE) {
    LogPrintf("*PCX format != 1");
    return false;
  }
  *pLayout = LayoutOf(*pHeader);
  PcxDecoderBegin(&pageDecoder, pFile);
  if (!FitsDib(*pLayout)) {
    LogPrintf("PCX layout not supported (bits=%d planes=%d)", pHeader->BitsPerPixel,
              pHeader->NPlanes);
    return false;
  }
  // The DIB that the page declares: told before any memory is asked for it.
  if (!DibSizeFits(pLayout->nBits, pLayout->nWidth, pLayout->nHeight)) {
    LogPrintf("PCX create dib failed");
    return false;
  }
  return true;
}

PcxPageFacts FactsOf(const PcxHeader& header, const PageLayout& layout) {
  PcxPageFacts facts;
  facts.nWidth = std::max(layout.nWidth, 0);
  facts.nHeight = std::max(layout.nHeight, 0);
  facts.nBits = layout.nBits;
  facts.nDibBits = DibSettledBitCount(layout.nBits);
  facts.nBitsPerPlane = header.BitsPerPixel;
  facts.nPlanes = header.NPlanes;
  facts.nXPelsPerMeter = PelsPerMeterFromDpi(header.HDpi);
  facts.nYPelsPerMeter = PelsPerMeterFromDpi(header.VDpi);
  return facts;
}

// Decodes one row as DecodeLine does, dropping the bytes.
int SkipLine(const PageLayout& layout) {
  if (!layout.bPadded) {
    return PcxSkipDecoded(&pageDecoder, static_cast<int>(layout.nbRow));
  }
  for (int nPlane = 0; nPlane < layout.nPlanes; ++nPlane) {
    if ((layout.nbPlane > 0 && PcxSkipDecoded(&pageDecoder, layout.nbPlane) < 0) ||
        (layout.nbPad > 0 && PcxSkipDecoded(&pageDecoder, layout.nbPad) < 0)) {
      return -1;
    }
  }
  return static_cast<int>(layout.nbLine);
}

// Decodes every row as DecodeRows does, dropping the bytes.
RowsOutcome SkipRows(const PageLayout& layout) {
  for (int i = 0; i < layout.nHeight; ++i) {
    if (SkipLine(layout) != layout.nbLine) {
      return {true, false};
    }
    if (PcxDecoderPastEnd(pageDecoder)) {
      return {false, i + 1 < layout.nHeight};
    }
  }
  return {false, false};
}

}  // namespace

DibHandle DibFromPCX(FILE* pFile) {
  return DibFromPCXReport(pFile, nullptr);
}

DibHandle DibFromPCXReport(FILE* pFile, PcxReadReport* pReport) {
  int64_t nStart = pReport != nullptr ? FileTell(pFile) : -1;
  PcxHeader header;
  PageLayout layout{};
  if (!AcceptHeader(pFile, &header, &layout)) {
    ReportRefused(nStart, pReport);
    return nullptr;
  }
  bool bZeroed = WantsZeroedDib(layout);
  DibHandle hdib = DibCreate(layout.nBits, layout.nWidth, layout.nHeight, bZeroed);
  if (hdib == nullptr) {
    LogPrintf("PCX create dib failed");
    ReportRefused(nStart, pReport);
    return nullptr;
  }
  auto* pbi = static_cast<BITMAPINFOHEADER*>(BlockLock(hdib));
  if (pbi == nullptr) {
    BlockFree(hdib);
    LogPrintf("PCX create dib failed");
    ReportRefused(nStart, pReport);
    return nullptr;
  }
  RowsOutcome outcome = DecodeRows(pbi, layout, bZeroed);
  pbi->biXPelsPerMeter = PelsPerMeterFromDpi(header.HDpi);
  pbi->biYPelsPerMeter = PelsPerMeterFromDpi(header.VDpi);
  BlockUnlock(hdib);
  ReportDecoded(nStart, outcome, pReport);
  return hdib;
}

bool PcxReadPageHeader(FILE* pFile, PcxPageFacts* pFacts) {
  PcxHeader header;
  PageLayout layout{};
  if (!AcceptHeader(pFile, &header, &layout)) {
    return false;
  }
  *pFacts = FactsOf(header, layout);
  return true;
}

bool PcxScanPage(FILE* pFile, PcxPageFacts* pFacts, PcxReadReport* pReport) {
  int64_t nStart = FileTell(pFile);
  PcxHeader header;
  PageLayout layout{};
  if (!AcceptHeader(pFile, &header, &layout)) {
    ReportRefused(nStart, pReport);
    return false;
  }
  *pFacts = FactsOf(header, layout);
  ReportDecoded(nStart, SkipRows(layout), pReport);
  return true;
}

}  // namespace quire
