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
PageRead ReadPage(FILE* pFile);

}  // namespace quire_reference

#endif  // QUIRE_PCX_REFERENCE_H
