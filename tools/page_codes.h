// A page's header and codes as the library's page reader takes them. The
// exports tell only whether a page can be read, and read it whole; check,
// info and recover need to know what a page declares and where its codes
// end without paying for the pixels it declares, so these questions go to
// the library's page reader directly.
#ifndef QUIRE_TOOLS_PAGE_CODES_H
#define QUIRE_TOOLS_PAGE_CODES_H

#include <cstdint>
#include <cstdio>
#include <string>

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
  int64_t nCodesEnd = 0;   // file offset just past the last code the reader uses
  bool bComplete = false;  // every row comes from codes within the file
};

// The header of the page at nOffset of the open file pFile: no code is read.
PageScan ReadPageHeader(FILE* pFile, int64_t nOffset);

// The page at nOffset walked code by code without a DIB: the cost follows the
// page's bytes, not the pixels it declares.
PageScan ScanPage(FILE* pFile, int64_t nOffset);

// Why read and extract cannot make an image of a page the reader accepts, or
// an empty string: they take bilevel pages with pixels only.
std::string PictureRefusal(const PageFacts& facts);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_PAGE_CODES_H
