// A straightforward PCX row coder and page reader, a byte at a time through
// the stream, kept as the measure of the tuned ones: both must give exactly
// the same codes, rows, statuses, log lines and code ends.
#ifndef QUIRE_PCX_REFERENCE_H
#define QUIRE_PCX_REFERENCE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quire_reference {

using Bytes = std::vector<uint8_t>;

Bytes EncodeRow(const uint8_t* pRow, int nbRow);

// The run carried between rows, and where the stream stands.
struct Decoder {
  FILE* pFile;
  uint8_t nRunLeft = 0;
  uint8_t runValue = 0;
  int64_t nRead = 0;        // code bytes taken, those past the end included
  int64_t nStreamEnd = -1;  // where the first byte was missing; -1 until then
  int64_t nCodeEnd = 0;     // just past the code in the run state
  int64_t nUsedEnd = 0;     // just past the last code that placed a byte
};
// Places nb decoded bytes at pDst, or drops them when pDst is null.
int DecodeSpan(Decoder& decoder, uint8_t* pDst, int nb);

// How the coded lines of a page map onto its DIB's rows. Tests give it as
// literal numbers for the header they wrote, so that the reader's rule for
// padded lines is checked against them rather than against a copy of itself.
struct Layout {
  bool bPadded = false;  // plane lines padded to BytesPerLine
  int nbPlane = 0;       // padded lines: pixel bytes of one plane line
  int nbPad = 0;         // padded lines: bytes dropped after each plane line
  int64_t nbLine = 0;    // coded bytes of one row, padding included
  int64_t nbDibRow = 0;  // bytes placed at the start of each DIB row
};
// Lines of nbRow bytes, unpadded: what a page of one plane whose
// BytesPerLine is its row's length has.
Layout Unpadded(int64_t nbRow);

// What reading a page gives: null or a DIB's header fields and rows (each
// of the DIB's full row length), the log lines and where the codes ended.
struct PageRead {
  bool bDib = false;
  int nBitCount = 0, nWidth = 0, nHeight = 0, nXPelsPerMeter = 0, nYPelsPerMeter = 0;
  std::vector<Bytes> rows;  // top row first
  std::vector<std::string> lines;
  int64_t nCodesEnd = 0;  // counted from the page's start
  bool bComplete = false;
};
// Reads the page at pFile's position, whose lines are laid out as layout says.
PageRead ReadPage(FILE* pFile, const Layout& layout);

// A stream over a copy of bytes that can seek within them (the page reader
// tells its position) and, once they are used, ends, or fails every read when
// bFailAtEnd (the stream's error indicator set, not its end-of-file one).
FILE* StreamOver(const Bytes& bytes, bool bFailAtEnd);

}  // namespace quire_reference

#endif  // QUIRE_PCX_REFERENCE_H
