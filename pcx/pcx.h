// The PCX page: a 128-byte header followed by the image's rows, top row
// first, each run-length coded. Nothing follows the last row.
//
//   offset  size  field          written           read
//        0     1  Manufacturer   10                must be 10
//        1     1  Version        2                 ignored
//        2     1  Encoding       1 (RLE)           must be 1
//        3     1  BitsPerPixel   1                 bits per pixel per plane
//        4     8  Xmin Ymin      0 0               image window, inclusive:
//                 Xmax Ymax      width-1 height-1  width = Xmax - Xmin + 1
//       12     4  HDpi VDpi      dots per inch     resolution
//       16    48  Colormap       zero              ignored
//       64     1  Reserved       0                 ignored
//       65     1  NPlanes        1                 planes per line
//       66     2  BytesPerLine   nbRow             bytes of one plane line
//       68    60  PaletteInfo, screen size, filler: zero, ignored
//
// All 16-bit fields are little-endian. One uncoded row holds
// nbRow = (BitsPerPixel * NPlanes * width + 7) / 8 bytes; other writers may
// pad each plane line to BytesPerLine bytes (commonly an even number), which
// the reader decodes and drops.
//
// Run-length code: a byte 0xC0..0xFF is a count (its low 6 bits, 0 to 63)
// and the next byte the value repeated; any other byte stands for itself.
//
//   C5 11    -> 11 11 11 11 11        3F       -> 3F
//   C1 C0    -> C0                    C0 55    -> (nothing)
//
// The writer never lets a run cross the end of a row and puts a count before
// every single byte of 0x40 or more; the reader accepts runs that cross rows.
#ifndef QUIRE_PCX_H
#define QUIRE_PCX_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pcx/pcx_arch.h"
#include "quire.h"

namespace quire {

struct PcxHeader {
  uint8_t Manufacturer;
  uint8_t Version;
  uint8_t Encoding;
  uint8_t BitsPerPixel;
  uint16_t Xmin;
  uint16_t Ymin;
  uint16_t Xmax;
  uint16_t Ymax;
  uint16_t HDpi;
  uint16_t VDpi;
  uint8_t Colormap[48];
  uint8_t Reserved;
  uint8_t NPlanes;
  uint16_t BytesPerLine;
  uint16_t PaletteInfo;
  uint16_t HscreenSize;
  uint16_t VscreenSize;
  uint8_t Filler[54];
};

static_assert(sizeof(PcxHeader) == 128);
static_assert(offsetof(PcxHeader, BitsPerPixel) == 3);
static_assert(offsetof(PcxHeader, Xmin) == 4);
static_assert(offsetof(PcxHeader, Ymax) == 10);
static_assert(offsetof(PcxHeader, HDpi) == 12);
static_assert(offsetof(PcxHeader, VDpi) == 14);
static_assert(offsetof(PcxHeader, Colormap) == 16);
static_assert(offsetof(PcxHeader, Reserved) == 64);
static_assert(offsetof(PcxHeader, NPlanes) == 65);
static_assert(offsetof(PcxHeader, BytesPerLine) == 66);
static_assert(offsetof(PcxHeader, PaletteInfo) == 68);
static_assert(offsetof(PcxHeader, Filler) == 74);

constexpr uint8_t PCX_MANUFACTURER = 10;
constexpr uint8_t PCX_VERSION = 2;
constexpr uint8_t PCX_ENCODING_RLE = 1;
// Widths and heights a PCX header can describe (16-bit inclusive bounds).
constexpr int PCX_MAX_EXTENT = 65536;

// Codes the nbRow bytes at pRow into pOut, which must hold 2 * nbRow bytes,
// the worst case; returns the bytes put there (0 when nbRow <= 0). Reads
// nothing outside the row.
int PcxEncodeRow(const uint8_t* pRow, uint8_t* pOut, int nbRow);

// Bytes of a page's codes read from its stream at a time.
constexpr int PCX_READ_BLOCK = 64 * 1024;

// The decoder of one page's codes: the run carried from one row to the next,
// and the codes read ahead from the stream a block at a time. Offsets count
// from the page's first code byte. Past the end of the stream, or after a
// failed read, every code byte stands in as 0xFF, so every further code is
// 63 bytes of 0xFF; the error shows only once a row ends where a code ends
// after a byte that was not there was taken (a row that ends in the middle of
// a run does not look).
struct PcxDecoder {
  FILE* pFile;
  int64_t nBlockStart;  // offset of block[0]
  int nNext;            // next code byte in block
  int nFilled;          // bytes of block that hold codes (or the 0xFF past the end)
  int64_t nStreamEnd;   // offset where the stream's bytes ended; INT64_MAX until then
  bool bReadFailed;     // the stream ended in a failed read, not at its end
  uint8_t nRunLeft;     // copies of runValue still to be placed
  uint8_t runValue;
  int64_t nUsedEnd;  // offset just past the last code that placed (or dropped) a byte
  // The processor's own decoder (pcx_arch.h): the codes it has classified
  // ahead, from offset nAheadBase on, and the offset of the next code they
  // stand at (-1: none).
  int64_t nAheadBase;
  int64_t nAheadNext;
  PcxAhead ahead;
  bool bDenseCodes;  // the last row took enough code bytes for that decoder to gain
  uint8_t block[PCX_READ_BLOCK];
  // The decoder of whole batches (pcx_arch.h), where there is one. Its lists
  // lie 1 KiB off the block's start modulo 4 KiB: at the same place, the
  // batches' first loads of codes in each 4 KiB of the block look to the
  // processor like its stores of the lists just before (the checks compare
  // the low 12 bits of addresses) and wait for them, which cost a fifth of
  // the decoding of text.
  uint8_t gap[1024];
  PcxBatch batch;
};

// Starts decoding a page whose codes begin at pFile's position: no run is
// carried and nothing has been read.
void PcxDecoderBegin(PcxDecoder* pDecoder, FILE* pFile);

// Decodes codes until nbRow bytes have been placed at pRow, carrying an
// unfinished run over to the next row; when the row ends where a code ends,
// the next code is read already and begins the next row. nbRoom >= nbRow
// bytes at pRow may be written (bytes beyond nbRow hold scrap afterwards),
// which lets runs be stored a vector at a time. Returns nbRow (0 when
// nbRow <= 0), or -1 when the row ends where a code ends and the stream had
// failed before that code. A room below nbRow is refused: -1, with nothing
// read or placed.
int PcxDecodeRow(PcxDecoder* pDecoder, uint8_t* pRow, int nbRow, int64_t nbRoom);

// Decodes rows as PcxDecodeRow does, as many of the first nRows - 1 as the
// processor's own decoder of whole batches can take (none where it has none,
// for rows under 64 bytes, or near the stream's end): row k of nbRow bytes at
// pFirstRow + k * nRowStep, writing no byte outside them. Returns how many.
// Each of them would have given nbRow, and none leaves the decoder past the
// stream's end; the decoder then stands where PcxDecodeRow would leave it
// for the rows that follow (at least one is left to it). Stores of the rows
// after those returned may have been made; decoding them writes them anew.
int PcxDecodeRows(PcxDecoder* pDecoder, uint8_t* pFirstRow, ptrdiff_t nRowStep, int nbRow,
                  int nRows);

// As PcxDecodeRow, dropping the nbSkip decoded bytes (a line's padding).
int PcxSkipDecoded(PcxDecoder* pDecoder, int nbSkip);

// The form of the row codec this process runs: "avx512", "avx2",
// "avx2-shifts", "sse2" or "portable" (pcx_vector.h, pcx_arch.h).
const char* PcxCodecName();

// True once the decoder has taken a byte beyond the end of the stream (not a
// failed read): every byte it decodes from then on is 0xFF.
bool PcxDecoderPastEnd(const PcxDecoder& decoder);

// The size of a DIB's memory when only its address is known: its header
// is taken at its word.
constexpr int64_t DIB_BYTES_UNKNOWN = INT64_MAX;

// Whether BmiWritePCX takes the DIB at pbi, of which nbAvailable bytes are
// readable (a block's size): 0, or -3 after logging why, testing in this
// order: fewer than 40 bytes, biSize below 40, not bilevel, compressed
// (biCompression's low byte neither BI_RGB nor BI_BITFIELDS), biClrUsed above
// 256, a size a PCX header cannot describe, more bytes described than are
// available. Reads the header alone.
int BmiCheckForPCX(const BITMAPINFOHEADER* pbi, int64_t nbAvailable = DIB_BYTES_UNKNOWN);

// Writes the 1-bit DIB at pbi as one PCX page at pFile's position and hands
// its bytes to the system (flushes the stream) before it logs its result. Returns
// 0, -3 (refused by BmiCheckForPCX), -4 (a write failed) or -5 (no memory for
// the row buffer); logs its entry and result.
int BmiWritePCX(const BITMAPINFOHEADER* pbi, FILE* pFile, int64_t nbAvailable = DIB_BYTES_UNKNOWN);

// Reads the PCX page at pFile's position into a new bottom-up DIB and returns
// its unlocked handle, or null after logging why.
DibHandle DibFromPCX(FILE* pFile);

// What reading a page found out about where its codes lie.
struct PcxReadReport {
  int64_t nCodesEnd;  // file offset just past the last code byte the page's rows used
  bool bComplete;     // every row was decoded from codes inside the file (no end-of-stream
                      // fill, no decode error)
  // Where the stream's bytes ended while the decoder read ahead (-1: it did
  // not reach their end), and whether they ended in a failed read. A file
  // that ends before the size it had when it was opened was cut short
  // meanwhile.
  int64_t nStreamEnd = -1;
  bool bReadFailed = false;
};

// As DibFromPCX; when pReport is not null, fills it in (also when the result
// is a DIB cut short). A run that crosses past the last row still uses its
// whole code. When the page is refused (null result) bComplete is false and
// nCodesEnd the page's start; when the stream cannot tell its position,
// nCodesEnd is -1.
DibHandle DibFromPCXReport(FILE* pFile, PcxReadReport* pReport);

// What the header of a page the reader accepts declares: the DIB the reader
// would make (width and height below 1 taken as 0; nDibBits the DIB's bit
// count, nBits the page's) and the resolution it would give it.
struct PcxPageFacts {
  int nWidth = 0;
  int nHeight = 0;
  int nBits = 0;  // BitsPerPixel * NPlanes
  int nDibBits = 0;
  int nBitsPerPlane = 0;
  int nPlanes = 0;
  int nXPelsPerMeter = 0;
  int nYPelsPerMeter = 0;
};

// Reads the header at pFile's position and applies every test of the reader
// (logging a refusal as it does) without making a DIB or reading a code.
// False when the reader would refuse the page.
bool PcxReadPageHeader(FILE* pFile, PcxPageFacts* pFacts);

// As DibFromPCXReport, without a DIB: the page's codes are decoded row by row
// and dropped, and the walk stops where they end, so the cost follows the
// bytes in the file, not the pixels the header declares. Fills *pReport as
// DibFromPCXReport would; false when the reader would refuse the page.
bool PcxScanPage(FILE* pFile, PcxPageFacts* pFacts, PcxReadReport* pReport);

}  // namespace quire

#endif  // QUIRE_PCX_H
