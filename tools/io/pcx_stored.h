// PCX pages as the program meets them in DCX files: the header's layout, and
// a reader of its own for the pages the library does not read, those stored
// uncompressed (encoding 0, as GraphicsMagick writes them): each row's plane
// lines as they are, BytesPerLine bytes each. Every size comes from a hostile
// file: nothing is allocated beyond the bytes the page actually holds.
#ifndef QUIRE_TOOLS_IO_PCX_STORED_H
#define QUIRE_TOOLS_IO_PCX_STORED_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quire_cli {

constexpr size_t kPcxHeaderBytes = 128;
constexpr int kPcxStored = 0;  // encoding: rows stored as they are
constexpr int kPcxRunLength = 1;
// A 256-colour palette after a page's rows: this byte, then 256 RGB triples.
constexpr uint8_t kPcxPaletteMark = 0x0C;
constexpr size_t kPcxPaletteBytes = 1 + 768;

struct PcxLayout {
  int nEncoding = 0;
  int nWidth = 0;  // from the window; 0 or less for a window that runs backwards
  int nHeight = 0;
  int nPlaneBits = 0;  // bits per pixel of one plane
  int nPlanes = 0;
  int nBytesPerLine = 0;  // of one plane line, as stored
  int nXDpi = 0;
  int nYDpi = 0;
};

// A page decoded: rows top first, each its plane lines one after another,
// PcxPlaneBytes each (padding dropped); and the 256-colour palette that
// followed its rows, when one did.
struct PcxPage {
  PcxLayout layout;
  std::vector<uint8_t> rows;
  std::vector<uint8_t> palette;  // empty, or 768 bytes
};

// False when fewer than 128 bytes are given or they do not start a PCX page.
bool ParsePcxHeader(const uint8_t* pData, size_t nBytes, PcxLayout* pLayout);

// Bytes of one plane line's pixels.
int64_t PcxPlaneBytes(const PcxLayout& layout);

// Bytes an uncompressed page takes: its header and every stored line.
int64_t StoredPageBytes(const PcxLayout& layout);

// True for the layouts that make a picture: 1 bit (bilevel), 4 or 8 bits in
// one plane (grey or palette), 8 bits in three planes (colour) or four
// (colour and alpha).
bool PcxLayoutHasPicture(int nPlaneBits, int nPlanes);

// Why the uncompressed page of this header cannot be read when nBytes are
// all the bytes from its start to the file's end, or an empty string: the
// tests of ReadStoredPcxPage, without reading a row.
std::string StoredPageProblem(const PcxLayout& layout, size_t nBytes);

// Why the header in the nBytes at pData is not one of a page the program
// reads (run-length coded or uncompressed), in plain words, or an empty
// string when it is; pLayout gets what it declares.
std::string PcxHeaderProblem(const uint8_t* pData, size_t nBytes, PcxLayout* pLayout);

// Reads the uncompressed page that starts at pData, nBytes being all the
// bytes from there to the file's end: its header, its rows, and the palette
// that may follow them. Returns an empty string, or why the page cannot be
// read, in plain words.
std::string ReadStoredPcxPage(const uint8_t* pData, size_t nBytes, PcxPage* pPage);

// Keeps the 256-colour palette at pData (the bytes after a page's rows), when
// nBytes hold one.
void TakePcxPalette(const uint8_t* pData, size_t nBytes, PcxPage* pPage);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_PCX_STORED_H
