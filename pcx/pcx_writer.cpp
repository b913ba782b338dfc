// Writes a bilevel DIB as one PCX page.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dib/dib.h"
#include "log/log.h"
#include "pcx/pcx.h"
#include "status/status.h"

namespace quire {
namespace {

uint16_t DpiField(int nPelsPerMeter) {
  return static_cast<uint16_t>(DpiFromPelsPerMeter(nPelsPerMeter));
}

bool FitsPcxHeader(const BITMAPINFOHEADER* pbi) {
  int64_t nRows = BmiRowCount(pbi);
  return pbi->biWidth > 0 && pbi->biWidth <= PCX_MAX_EXTENT && nRows > 0 && nRows <= PCX_MAX_EXTENT;
}

PcxHeader PageHeaderFor(const BITMAPINFOHEADER* pbi, int nbRow) {
  PcxHeader header;
  std::memset(&header, 0, sizeof header);
  header.Manufacturer = PCX_MANUFACTURER;
  header.Version = PCX_VERSION;
  header.Encoding = PCX_ENCODING_RLE;
  header.BitsPerPixel = static_cast<uint8_t>(pbi->biBitCount);
  header.Xmax = static_cast<uint16_t>(pbi->biWidth - 1);
  header.Ymax = static_cast<uint16_t>(BmiRowCount(pbi) - 1);
  header.HDpi = DpiField(pbi->biXPelsPerMeter);
  header.VDpi = DpiField(pbi->biYPelsPerMeter);
  header.NPlanes = 1;
  header.BytesPerLine = static_cast<uint16_t>(nbRow);
  return header;
}

// Coded rows are gathered in one block and written when the next row might
// not fit: a few large writes a page instead of one a row, and no more memory
// than the page's worst case.
constexpr size_t kWriteBlock = 256 * 1024;

bool WriteBlock(const uint8_t* pBlock, size_t nb, FILE* pFile) {
  if (std::fwrite(pBlock, 1, nb, pFile) != nb) {
    LogPrintf("DCX write err");
    return false;
  }
  return true;
}

int WriteRows(const BITMAPINFOHEADER* pbi, int nbRow, FILE* pFile) {
  int nRows = static_cast<int>(BmiRowCount(pbi));
  size_t nbWorstRow = 2 * static_cast<size_t>(nbRow);
  size_t nbBlock =
      std::min(nbWorstRow * static_cast<size_t>(nRows), std::max(kWriteBlock, nbWorstRow));
  auto* pBlock = static_cast<uint8_t*>(std::malloc(nbBlock));
  if (pBlock == nullptr) {
    return STATUS_NO_FILE_OR_MEMORY;
  }
  int nResult = STATUS_OK;
  size_t nbFilled = 0;
  for (int i = 0; i < nRows && nResult == STATUS_OK; ++i) {
    if (nbBlock - nbFilled < nbWorstRow) {
      nResult = WriteBlock(pBlock, nbFilled, pFile) ? STATUS_OK : STATUS_WRITE_FAILED;
      nbFilled = 0;
    }
    nbFilled += static_cast<size_t>(PcxEncodeRow(BmiRowPtr(pbi, i), pBlock + nbFilled, nbRow));
  }
  if (nResult == STATUS_OK && !WriteBlock(pBlock, nbFilled, pFile)) {
    nResult = STATUS_WRITE_FAILED;
  }
  std::free(pBlock);
  return nResult;
}

int WritePage(const BITMAPINFOHEADER* pbi, FILE* pFile) {
  if (int nRefused = BmiCheckForPCX(pbi); nRefused != STATUS_OK) {
    return nRefused;
  }
  int nbRow = (pbi->biWidth + 7) / 8;
  PcxHeader header = PageHeaderFor(pbi, nbRow);
  if (std::fwrite(&header, sizeof header, 1, pFile) != 1) {
    LogPrintf("DCX write err");
    return STATUS_WRITE_FAILED;
  }
  int nResult = WriteRows(pbi, nbRow, pFile);
  // A page reported written must be in the file, not in the stream's buffer,
  // so that a host that dies right after keeps it (the table lags behind
  // until the end; a recovery walk finds such pages).
  if (nResult == STATUS_OK && std::fflush(pFile) != 0) {
    LogPrintf("DCX write err");
    nResult = STATUS_WRITE_FAILED;
  }
  return nResult;
}

}  // namespace

int BmiCheckForPCX(const BITMAPINFOHEADER* pbi) {
  if (BmiPixelType(pbi) != PT_BW || pbi->biBitCount != 1) {
    LogPrintf("DCX image not binary");
    return STATUS_BAD_IMAGE;
  }
  if (!FitsPcxHeader(pbi)) {
    LogPrintf("DCX image size not in 1..65536");
    return STATUS_BAD_IMAGE;
  }
  return STATUS_OK;
}

int BmiWritePCX(const BITMAPINFOHEADER* pbi, FILE* pFile) {
  LogPrintf("  BmiWritePCX...");
  int nResult = WritePage(pbi, pFile);
  LogPrintf("  BmiWritePCX => %d", nResult);
  return nResult;
}

}  // namespace quire
