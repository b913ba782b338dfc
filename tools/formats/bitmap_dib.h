// PBM bitmaps as the packed 1-bit DIBs that the library takes.
//
// The two disagree about what a bit means: in PBM a 1 bit is black, while the
// library passes a DIB's bits into a PCX page unchanged, and in a 1-bit PCX
// page a set bit is white. The DIBs made here therefore hold the inverted PBM
// bits with colour entry 0 black and entry 1 white, the table the library
// gives the DIBs it reads back.
#ifndef QUIRE_TOOLS_FORMATS_BITMAP_DIB_H
#define QUIRE_TOOLS_FORMATS_BITMAP_DIB_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quire.h"
#include "tools/formats/pbm.h"

namespace quire_cli {

// The bytes of the packed DIB of a page of nWidth x nHeight pixels.
size_t PackedDibBytes(int nWidth, int nHeight);

// A packed DIB (header, colour table, rows padded to 4 bytes) of the bitmap,
// bottom row first, or top row first when bTopDown is set. It is made in the
// bitmap's own memory, which it takes: a bitmap from AllocatePageBits has the
// room, so no second copy of the page is made.
std::vector<uint8_t> PackedDibFromBitmap(Bitmap&& bitmap, int nXPelsPerMeter, int nYPelsPerMeter,
                                         bool bTopDown);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_BITMAP_DIB_H
