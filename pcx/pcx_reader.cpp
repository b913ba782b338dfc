// Reads one PCX page into a new DIB.
#include <cstring>
#include <limits>

#include "../dib/dib.h"
#include "../log/log.h"
#include "pcx.h"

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

int DecodeLine(const PageLayout& layout, uint8_t* pRow, FILE* pFile) {
  if (!layout.bPadded) {
    return PcxDecodeRow(pRow, static_cast<int>(layout.nbRow), pFile);
  }
  for (int nPlane = 0; nPlane < layout.nPlanes; ++nPlane) {
    if (layout.nbPlane > 0 &&
        PcxDecodeRow(pRow + int64_t{nPlane} * layout.nbPlane, layout.nbPlane, pFile) < 0) {
      return -1;
    }
    if (layout.nbPad > 0 && PcxSkipDecoded(layout.nbPad, pFile) < 0) {
      return -1;
    }
  }
  return static_cast<int>(layout.nbLine);
}

// Past the end of the stream every byte decodes as 0xFF, so once it is
// reached the remaining rows are known without decoding them code by code.
void FillRowsWhite(const BITMAPINFOHEADER* pbi, const PageLayout& layout, int nFirstRow) {
  for (int i = nFirstRow; i < layout.nHeight; ++i) {
    std::memset(BmiRowPtr(pbi, i), 0xFF, static_cast<size_t>(layout.nbDibRow));
  }
}

void DecodeRows(BITMAPINFOHEADER* pbi, const PageLayout& layout, FILE* pFile) {
  for (int i = 0; i < layout.nHeight; ++i) {
    int nResult = DecodeLine(layout, BmiRowPtr(pbi, i), pFile);
    if (nResult != layout.nbLine) {
      LogPrintf("DibFromPCX: decode err (ret=%d nbRow=%d)\n", nResult,
                static_cast<int>(layout.nbLine));
      return;
    }
    if (std::feof(pFile) && !std::ferror(pFile)) {
      FillRowsWhite(pbi, layout, i + 1);
      return;
    }
  }
}

}  // namespace

DibHandle DibFromPCX(FILE* pFile) {
  PcxHeader header;
  std::memset(&header, 0, sizeof header);
  if (std::fread(&header, sizeof header, 1, pFile) != 1) {
    LogPrintf("PCX hdr read");
    return nullptr;
  }
  if (header.Manufacturer != PCX_MANUFACTURER) {
    LogPrintf("PCX Id wrong");
    return nullptr;
  }
  if (header.Encoding != PCX_ENCODING_RLE) {
    LogPrintf("*PCX format != 1");
    return nullptr;
  }
  PageLayout layout = LayoutOf(header);
  PcxDecoderReset();
  if (!FitsDib(layout)) {
    LogPrintf("PCX layout not supported (bits=%d planes=%d)", header.BitsPerPixel, header.NPlanes);
    return nullptr;
  }
  DibHandle hdib = DibCreate(layout.nBits, layout.nWidth, layout.nHeight);
  if (hdib == nullptr) {
    LogPrintf("PCX create dib failed");
    return nullptr;
  }
  auto* pbi = static_cast<BITMAPINFOHEADER*>(GlobalLock(hdib));
  if (pbi == nullptr) {
    GlobalFree(hdib);
    LogPrintf("PCX create dib failed");
    return nullptr;
  }
  DecodeRows(pbi, layout, pFile);
  pbi->biXPelsPerMeter = PelsPerMeterFromDpi(header.HDpi);
  pbi->biYPelsPerMeter = PelsPerMeterFromDpi(header.VDpi);
  GlobalUnlock(hdib);
  return hdib;
}

}  // namespace quire
