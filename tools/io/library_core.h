// What the program takes from the library's core beyond the exports of
// quire.h, all of it here. The program links quire_core, the static library
// that the shared library is made of, so these are the very functions behind
// the exports:
// - the statuses by name (platform/status.h), to say what a status means;
// - the resolution conversions (dib/dib.h), so that a page's dpi reads back
//   as the writer rounded it into the page, and the DIB geometry (row sizes,
//   the bit count a page's layout settles on), to take a page's rows out of
//   the DIB the reader returns and to say what info shows;
// - the DCX table's layout and its reader (dcx/dcx.h), the line the library
//   logs for a file another writer holds, and the 64-bit seeks
//   (platform/platform.h), for recover, which rebuilds a table, and append,
//   which waits for a held file;
// - the page reader on an open stream (dcx/dcx.h), so that every page a
//   command reads comes from the one open of the file whose table it read:
//   a file replaced meanwhile is read whole in the version opened, and one
//   cut short meanwhile is told from a page stored short;
// - what a page's header declares and where its codes end (the page reader's
//   header tests and its walk without a DIB, below): the exports tell only
//   whether a page can be read, and read it whole, while info must describe
//   a page, check must know whether its codes reach its last row and recover
//   where the next page may start, all without paying for the pixels a page
//   declares.
// - the page writer itself, for PCX files of one page (which are read as a
//   DCX file's one page is).
#ifndef QUIRE_TOOLS_IO_LIBRARY_CORE_H
#define QUIRE_TOOLS_IO_LIBRARY_CORE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "dcx/dcx.h"
#include "dib/dib.h"
#include "platform/platform.h"
#include "platform/status.h"

namespace quire_cli {

// What a page's header declares, as the reader takes it.
struct PageFacts {
  int nWidth = 0;  // of the DIB the reader would make; 0 for none
  int nHeight = 0;
  int nBits = 0;     // bits per pixel of the page: bits per plane times planes
  int nDibBits = 0;  // bits per pixel of that DIB
  int nBitsPerPlane = 0;
  int nPlanes = 0;
  int nXPelsPerMeter = 0;
  int nYPelsPerMeter = 0;
};

struct PageScan {
  bool bAccepted = false;  // the reader takes the page (else refusal holds its log line)
  std::string refusal;
  PageFacts facts;
  int64_t nCodesEnd = 0;    // file offset just past the last code the reader uses
  bool bComplete = false;   // every row comes from codes within the file
  int64_t nStreamEnd = -1;  // where the walk met the file's end (-1: it did not)
};

// The header of the page at nOffset of the open file pFile: no code is read.
PageScan ReadPageHeader(FILE* pFile, int64_t nOffset);

// The page at nOffset walked code by code without a DIB: the cost follows the
// page's bytes, not the pixels it declares.
PageScan ScanPage(FILE* pFile, int64_t nOffset);

// The page at nOffset of the open file pFile, read by the library's page
// reader into a new DIB (the caller frees it), or null with the reader's
// line in LibraryReason (quire::DCX_CUT_OFF when the file is shorter now than
// the nFileBytes it held when its table was read). *pbComplete tells whether
// every row came from codes within the file.
DibHandle ReadPageDib(FILE* pFile, int64_t nOffset, int64_t nFileBytes, bool* pbComplete);

// Writes the packed 1-bit DIB at pbi as one PCX page at pFile's position:
// the library's status (0 or a negative one, logged).
int WritePcxPage(const BITMAPINFOHEADER* pbi, FILE* pFile);

// Why read and extract cannot make an image of a page the reader accepts, or
// an empty string: they take pages with pixels, of the layouts that have a
// picture (see PcxLayoutHasPicture).
std::string PictureRefusal(const PageFacts& facts);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_LIBRARY_CORE_H
