// Netpbm bitmaps (PBM), the bilevel interchange format of the quire program:
// raw (P4) and plain (P1) images in, either kind out. The bitmap of one image
// is also the form every other format's pages take inside the program.
#ifndef QUIRE_TOOLS_FORMATS_PBM_H
#define QUIRE_TOOLS_FORMATS_PBM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quire_cli {

// A bilevel picture in PBM terms: rows top first, each (nWidth + 7) / 8 bytes,
// most significant bit leftmost, a 1 bit black. The bits after the last pixel
// of a row are 0.
struct Bitmap {
  int nWidth = 0;
  int nHeight = 0;
  std::vector<uint8_t> bits;
};

inline size_t BitmapRowBytes(int nWidth) {
  return (static_cast<size_t>(nWidth) + 7) / 8;
}

// The bits of a row's last byte that hold pixels.
inline uint8_t BitmapLastByteMask(int nWidth) {
  return static_cast<uint8_t>(0xFF00 >> ((nWidth - 1) % 8 + 1));
}

// Writes the bitmap as a raw (P4) or plain (P1) image, with an optional
// comment line after the magic number. Returns false when a write fails.
bool WritePbm(FILE* pFile, const Bitmap& bitmap, bool bPlain, const std::string& comment);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_PBM_H
