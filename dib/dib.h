// The packed device-independent bitmap (DIB): a BITMAPINFOHEADER, its colour
// table or three colour masks, then rows of pixels padded to 4 bytes, bottom
// row first when biHeight > 0, top row first when it is < 0.
//
//   +--------------------+-------------------------+------------------------+
//   | BITMAPINFOHEADER   | colour table            | rows, each             |
//   | biSize bytes (40)  | RGBQUAD x BmiColorCount | DibRowBytes(bits, w)   |
//   |                    | or 3 masks (12 bytes)   | |biHeight| of them     |
//   +--------------------+-------------------------+------------------------+
//
// Sizes are computed in 64 bits so that no header, however large its fields,
// can wrap them; the callers decide what fits. None of these functions logs,
// allocates (but DibCreate/DibAlloc) or keeps state.
#ifndef QUIRE_DIB_H
#define QUIRE_DIB_H

#include <cstdint>

#include "quire.h"

namespace quire {

enum PixelType : int {
  PT_BW = 0,       // bilevel, 1 bit per pixel
  PT_GRAY = 1,     // 4 or 8 bits with a gray table; 15 or 16 bits, equal masks
  PT_RGB = 2,      // 15, 16, 24, 32 or 48 bits
  PT_PALETTE = 3,  // 4 or 8 bits with a colour table that is not gray
  PT_CMY = 4,      // 24 or 48 bits tagged CMY_TAG
  PT_CMYK = 5,     // 32 bits tagged CMY_TAG
};

constexpr uint32_t BI_RGB_CODE = 0;
constexpr uint32_t BI_BITFIELDS_CODE = 3;
constexpr uint32_t CMY_TAG = 5;
constexpr int DIB_HEADER_BYTES = 40;
// The most entries a colour table holds: 2 to the power of 8 bits.
constexpr uint32_t DIB_MAX_COLORS = 256;

// Geometry of a new DIB, from plain numbers.
int64_t DibRowBytes(int nBits, int nWidth);
int64_t DibColorTableBytesFor(int nBits);
int64_t DibImageBytes(int nBits, int nWidth, int nHeight);
int64_t DibTotalBytes(int nBits, int nWidth, int nHeight);

// Reading an existing header.
uint8_t* BmiColorTable(const BITMAPINFOHEADER* pbi);
int64_t BmiColorCount(const BITMAPINFOHEADER* pbi);
int64_t BmiColorTableBytes(const BITMAPINFOHEADER* pbi);
int64_t BmiRowCount(const BITMAPINFOHEADER* pbi);
// The bytes of the whole packed DIB its header describes: biSize, the colour
// table and every row padded to 4 bytes; INT64_MAX when that does not fit.
int64_t BmiTotalBytes(const BITMAPINFOHEADER* pbi);
// Row nRow counted from the top of the picture, whichever way rows are stored.
uint8_t* BmiRowPtr(const BITMAPINFOHEADER* pbi, int nRow);
int BmiPixelType(const BITMAPINFOHEADER* pbi);  // a PixelType, or -1
int BmiHasGrayPalette(const BITMAPINFOHEADER* pbi);

int DpiFromPelsPerMeter(int nPelsPerMeter);  // rounded half up
int PelsPerMeterFromDpi(double dpi);         // rounded half up

// Creation. DibCreate settles the bit count and size, allocates, writes the
// header and the default table; it returns the unlocked handle, or null when
// the block cannot be had or its size does not fit in a signed 32-bit value.
int DibSettledBitCount(int nBits);
// Whether DibCreate takes these numbers: the DIB it would make, settled as it
// settles them, fits in a signed 32-bit size.
bool DibSizeFits(int nBits, int nWidth, int nHeight);
// bZeroed: every byte of the rows starts as zero.
DibHandle DibCreate(int nBits, int nWidth, int nHeight, bool bZeroed = false);
DibHandle DibAlloc(int64_t nSize, bool bZeroed = false);
void BmiInitHeader(BITMAPINFOHEADER* pbi, int nWidth, int nHeight, int nBits);
void BmiInitPalette(BITMAPINFOHEADER* pbi, int nPixelType);
void BmiFillGrayPalette(BITMAPINFOHEADER* pbi);

}  // namespace quire

#endif  // QUIRE_DIB_H
