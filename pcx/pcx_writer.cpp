// Writes a bilevel DIB as one PCX page.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dib/dib.h"
#include "log/log.h"
#include "pcx/pcx.h"
#include "platform/platform.h"
#include "platform/status.h"

namespace quire {
namespace {

uint16_t DpiField(int nPelsPerMeter) {
  return static_cast<uint16_t>(DpiFromPelsPerMeter(nPelsPerMeter));
}

constexpr char DIB_BEYOND_BLOCK[] = "DCX image larger than its memory block";

// Rows of plain bits: BI_RGB, or BI_BITFIELDS, whose masks a 1-bit DIB does
// not use. Run-length (RLE8, RLE4), JPEG and PNG DIBs hold codes instead.
bool RowsArePlain(const BITMAPINFOHEADER* pbi) {
  uint32_t nCode = pbi->biCompression & 0xFF;
  return nCode == BI_RGB_CODE || nCode == BI_BITFIELDS_CODE;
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
// a kWriteBlock at a time: a few large writes a page instead of one a row,
// and no more memory than the page's worst case. A stream without a buffer
// of its own (the multipage file's) hands them to the system straight from
// the block, with no copy on the way. Each write ends where the file
// offset is a multiple of kWriteBlock, where a file system's cache takes it
// in whole large pages of memory (on ext4 about an eighth less time in the
// system's write); the few bytes past that point move to the block's start
// and go with the next write.
constexpr size_t kWriteBlock = 256 * 1024;

struct RowBlock {
  uint8_t* pBytes;
  size_t nbFilled;
  size_t nbToBoundary;  // the bytes to write next: up to a multiple of kWriteBlock in the file
};

bool WriteBytes(const uint8_t* pBytes, size_t nb, FILE* pFile) {
  if (std::fwrite(pBytes, 1, nb, pFile) != nb) {
    LogPrintf("DCX write err");
    return false;
  }
  return true;
}

// Once the block reaches the boundary: the bytes up to it are written, the
// rest (less than the header or the row last added) moves to the block's
// start.
bool WriteFullBlock(RowBlock* pBlock, FILE* pFile) {
  if (pBlock->nbFilled < pBlock->nbToBoundary) {
    return true;
  }
  if (!WriteBytes(pBlock->pBytes, pBlock->nbToBoundary, pFile)) {
    return false;
  }
  pBlock->nbFilled -= pBlock->nbToBoundary;
  std::memmove(pBlock->pBytes, pBlock->pBytes + pBlock->nbToBoundary, pBlock->nbFilled);
  pBlock->nbToBoundary = kWriteBlock;
  return true;
}

// The block's size: the whole page where that is smaller, else a kWriteBlock
// and a row at its worst beyond it. At most 128 + 2 * 8192 * 65536 bytes,
// which a 32-bit size holds.
size_t BlockBytesFor(int nbRow, int nRows) {
  size_t nbWorstRow = 2 * static_cast<size_t>(nbRow);
  size_t nbWorstPage = sizeof(PcxHeader) + nbWorstRow * static_cast<size_t>(nRows);
  return std::min(nbWorstPage, kWriteBlock + nbWorstRow);
}

// Where the stream stands, as far as it can tell (a pipe cannot): the
// boundaries are a matter of speed alone.
size_t BytesToBoundary(FILE* pFile) {
  int64_t nAt = FileTell(pFile);
  return kWriteBlock - static_cast<size_t>(nAt > 0 ? nAt % kWriteBlock : 0);
}

int WriteHeaderAndRows(const BITMAPINFOHEADER* pbi, int nbRow, FILE* pFile) {
  int nRows = static_cast<int>(BmiRowCount(pbi));
  RowBlock block{static_cast<uint8_t*>(std::malloc(BlockBytesFor(nbRow, nRows))), 0,
                 BytesToBoundary(pFile)};
  if (block.pBytes == nullptr) {
    return STATUS_NO_FILE_OR_MEMORY;
  }
  PcxHeader header = PageHeaderFor(pbi, nbRow);
  std::memcpy(block.pBytes, &header, sizeof header);
  block.nbFilled = sizeof header;
  bool bWritten = WriteFullBlock(&block, pFile);
  for (int i = 0; i < nRows && bWritten; ++i) {
    block.nbFilled +=
        static_cast<size_t>(PcxEncodeRow(BmiRowPtr(pbi, i), block.pBytes + block.nbFilled, nbRow));
    bWritten = WriteFullBlock(&block, pFile);
  }
  bWritten = bWritten && WriteBytes(block.pBytes, block.nbFilled, pFile);
  std::free(block.pBytes);
  return bWritten ? STATUS_OK : STATUS_WRITE_FAILED;
}

int WritePage(const BITMAPINFOHEADER* pbi, int64_t nbAvailable, FILE* pFile) {
  if (int nRefused = BmiCheckForPCX(pbi, nbAvailable); nRefused != STATUS_OK) {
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

int BmiCheckForPCX(const BITMAPINFOHEADER* pbi, int64_t nbAvailable) {
  // Each field is read only once the tests before it allow: a block shorter
  // than a header has no fields, a short header no bit count, and the table
  // and rows lie where biSize and biClrUsed put them.
  if (nbAvailable < DIB_HEADER_BYTES) {
    LogPrintf(DIB_BEYOND_BLOCK);
    return STATUS_BAD_IMAGE;
  }
  if (pbi->biSize < DIB_HEADER_BYTES) {
    LogPrintf("DCX image header too short (biSize below 40)");
    return STATUS_BAD_IMAGE;
  }
  if (pbi->biBitCount != 1) {
    LogPrintf("DCX image not binary");
    return STATUS_BAD_IMAGE;
  }
  if (!RowsArePlain(pbi)) {
    LogPrintf("DCX image compressed (biCompression=%d)",
              static_cast<int>(pbi->biCompression & 0xFF));
    return STATUS_BAD_IMAGE;
  }
  if (pbi->biClrUsed > DIB_MAX_COLORS) {
    LogPrintf("DCX image colour table too large (biClrUsed above 256)");
    return STATUS_BAD_IMAGE;
  }
  if (!FitsPcxHeader(pbi)) {
    LogPrintf("DCX image size not in 1..65536");
    return STATUS_BAD_IMAGE;
  }
  if (BmiTotalBytes(pbi) > nbAvailable) {
    LogPrintf(DIB_BEYOND_BLOCK);
    return STATUS_BAD_IMAGE;
  }
  return STATUS_OK;
}

int BmiWritePCX(const BITMAPINFOHEADER* pbi, FILE* pFile, int64_t nbAvailable) {
  LogPrintf("  BmiWritePCX...");
  int nResult = WritePage(pbi, nbAvailable, pFile);
  LogPrintf("  BmiWritePCX => %d", nResult);
  return nResult;
}

}  // namespace quire
