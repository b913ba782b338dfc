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

// The page header and the coded rows are gathered in one block and written
// when the next row might not fit: a few large writes a page instead of one a
// row, and no more memory than the page's worst case. Large writes are what a
// stream without a buffer of its own (the multipage file's) hands to the
// system straight from the block, with no copy on the way.
constexpr size_t kWriteBlock = 256 * 1024;

bool WriteBlock(const uint8_t* pBlock, size_t nb, FILE* pFile) {
  if (std::fwrite(pBlock, 1, nb, pFile) != nb) {
    LogPrintf("DCX write err");
    return false;
  }
  return true;
}

// The block's size: the whole page where it is smaller than kWriteBlock,
// never less than the header and one row at their worst. At most
// 128 + 2 * 8192 * 65536 bytes, which a 32-bit size holds.
size_t BlockBytesFor(int nbRow, int nRows) {
  size_t nbWorstRow = 2 * static_cast<size_t>(nbRow);
  size_t nbWorstPage = sizeof(PcxHeader) + nbWorstRow * static_cast<size_t>(nRows);
  return std::min(nbWorstPage, std::max(kWriteBlock, sizeof(PcxHeader) + nbWorstRow));
}

int WriteHeaderAndRows(const BITMAPINFOHEADER* pbi, int nbRow, FILE* pFile) {
  int nRows = static_cast<int>(BmiRowCount(pbi));
  size_t nbWorstRow = 2 * static_cast<size_t>(nbRow);
  size_t nbBlock = BlockBytesFor(nbRow, nRows);
  auto* pBlock = static_cast<uint8_t*>(std::malloc(nbBlock));
  if (pBlock == nullptr) {
    return STATUS_NO_FILE_OR_MEMORY;
  }
  PcxHeader header = PageHeaderFor(pbi, nbRow);
  std::memcpy(pBlock, &header, sizeof header);
  int nResult = STATUS_OK;
  size_t nbFilled = sizeof header;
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
  int nResult = WriteHeaderAndRows(pbi, (pbi->biWidth + 7) / 8, pFile);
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
