// Fuzzes the page reader against the plain one of tests/support, which takes
// a byte at a time: for a page of one bit and one plane whose lines are not
// padded, both must give the same rows, the same end of the codes used and
// the same completeness. The input's last byte chooses how the stream ends:
// bit 0 set, in a failed read where the bytes end; else at its end.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dib/dib.h"
#include "pcx/pcx.h"
#include "quire.h"
#include "tests/support/pcx_reference.h"

namespace {

// Pages the plain reader takes in a moment or two.
constexpr int64_t kMostRowBytes = 8 << 20;

// The unpadded row length of a 1-bit, 1-plane page, or -1 for any other.
int64_t UnpaddedRowBytes(const quire::PcxHeader& h, int64_t* pnRows) {
  int nWidth = int{h.Xmax} - int{h.Xmin} + 1;
  *pnRows = std::max(int{h.Ymax} - int{h.Ymin} + 1, 0);
  if (h.BitsPerPixel != 1 || h.NPlanes != 1 || nWidth <= 0 || h.BytesPerLine != (nWidth + 7) / 8) {
    return -1;
  }
  return h.BytesPerLine;
}

void Check(bool bSame) {
  if (!bSame) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  if (nSize < sizeof(quire::PcxHeader) + 1) {
    return 0;
  }
  bool bFailAtEnd = (pData[nSize - 1] & 1) != 0;
  size_t nPage = nSize - 1;
  quire::PcxHeader header;
  std::memcpy(&header, pData, sizeof header);
  int64_t nRows = 0;
  int64_t nbRow = UnpaddedRowBytes(header, &nRows);
  if (nbRow < 0 || nbRow * nRows > kMostRowBytes) {
    return 0;
  }
  const quire_reference::Bytes page(pData, pData + nPage);
  FILE* pTuned = quire_reference::StreamOver(page, bFailAtEnd);
  FILE* pPlain = quire_reference::StreamOver(page, bFailAtEnd);
  if (pTuned == nullptr || pPlain == nullptr) {
    std::abort();
  }
  quire::PcxReadReport report{};
  DibHandle hdib = quire::DibFromPCXReport(pTuned, &report);
  quire_reference::PageRead plain =
      quire_reference::ReadPage(pPlain, quire_reference::Unpadded(nbRow));
  std::fclose(pTuned);
  std::fclose(pPlain);
  Check((hdib != nullptr) == plain.bDib);
  if (hdib == nullptr) {
    return 0;
  }
  auto* pbi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(hdib));
  int64_t nbStride = quire::DibRowBytes(pbi->biBitCount, pbi->biWidth);
  Check(static_cast<size_t>(quire::BmiRowCount(pbi)) == plain.rows.size());
  for (size_t i = 0; i < plain.rows.size(); ++i) {
    const uint8_t* pRow = quire::BmiRowPtr(pbi, static_cast<int>(i));
    Check(plain.rows[i].size() == static_cast<size_t>(nbStride) &&
          std::memcmp(pRow, plain.rows[i].data(), plain.rows[i].size()) == 0);
  }
  GlobalUnlock(hdib);
  GlobalFree(hdib);
  Check(report.nCodesEnd == plain.nCodesEnd && report.bComplete == plain.bComplete);
  return 0;
}
