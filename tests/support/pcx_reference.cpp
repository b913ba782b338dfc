// The reference coder: one byte per step, one getc per code byte.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // fopencookie
#endif
#include "tests/support/pcx_reference.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dib/dib.h"
#include "pcx/pcx.h"

namespace quire_reference {

Bytes EncodeRow(const uint8_t* pRow, int nbRow) {
  Bytes out;
  for (int p = 0; p < nbRow;) {
    uint8_t v = pRow[p];
    int n = 1;
    while (p + n < nbRow && n < 63 && pRow[p + n] == v) {
      ++n;
    }
    // A lone byte from 0x40 up gets a count byte too, although ReadCode would take 0x40 to 0xBF
    // without one. Thus 05 05 05 41 07 becomes C3 05 C1 41 07.
    if (n > 1 || v >= 0x40) {
      out.push_back(static_cast<uint8_t>(0xC0 + n));
    }
    out.push_back(v);
    p += n;
  }
  return out;
}

namespace {

// nRead goes on counting past the end, while nStreamEnd keeps the offset of the first missing
// byte: with 10 bytes there, the eleventh read sets it to 10. Missing bytes read as 0xFF, which
// ReadCode makes a run of 63 bytes of 0xFF.
uint8_t ReadByte(Decoder& d) {
  int c = std::fgetc(d.pFile);
  ++d.nRead;
  if (c == EOF) {
    if (d.nStreamEnd < 0) {
      d.nStreamEnd = d.nRead - 1;
    }
    return 0xFF;
  }
  return static_cast<uint8_t>(c);
}

void ReadCode(Decoder& d) {
  uint8_t c = ReadByte(d);
  if ((c & 0xC0) == 0xC0) {
    d.nRunLeft = c & 0x3F;
    d.runValue = ReadByte(d);
  } else {
    d.nRunLeft = 1;
    d.runValue = c;
  }
  d.nCodeEnd = d.nRead;
}

}  // namespace

// Once nb bytes are placed and the run is used up, the next code is loaded before returning. With
// nb 4, the codes C3 05 07 C2 09 leave two bytes of 09 waiting, nCodeEnd at 5 and nUsedEnd at 3. A
// run that outlasts nb is kept for the next call, and nothing more is read.
int DecodeSpan(Decoder& d, uint8_t* pDst, int nb) {
  int i = 0;
  for (;;) {
    int nTake = std::min<int>(d.nRunLeft, std::max(nb - i, 0));
    if (nTake > 0) {
      if (pDst != nullptr) {
        std::memset(pDst + i, d.runValue, static_cast<size_t>(nTake));
      }
      i += nTake;
      d.nRunLeft = static_cast<uint8_t>(d.nRunLeft - nTake);
      d.nUsedEnd = d.nCodeEnd;
    }
    if (d.nRunLeft > 0) {
      return i;
    }
    ReadCode(d);
    if (i >= nb) {
      return std::ferror(d.pFile) ? -1 : i;
    }
  }
}

Layout Unpadded(int64_t nbRow) {
  Layout l;
  l.nbLine = nbRow;
  l.nbDibRow = nbRow;
  return l;
}

namespace {

// The padded case returns nbLine, not the bytes kept, so that ReadPage can check both cases alike.
// With two planes, nbPlane 3 and nbPad 1, row bytes 0 to 2 and 3 to 5 are filled from 8 coded
// bytes.
int DecodeLine(Decoder& d, const Layout& l, int nPlanes, uint8_t* pRow) {
  if (!l.bPadded) {
    return DecodeSpan(d, pRow, static_cast<int>(l.nbLine));
  }
  for (int p = 0; p < nPlanes; ++p) {
    if (l.nbPlane > 0 && DecodeSpan(d, pRow + int64_t{p} * l.nbPlane, l.nbPlane) < 0) {
      return -1;
    }
    if (l.nbPad > 0 && DecodeSpan(d, nullptr, l.nbPad) < 0) {
      return -1;
    }
  }
  return static_cast<int>(l.nbLine);
}

std::string DecodeErrorLine(int nResult, int64_t nbLine) {
  return "DibFromPCX: decode err (ret=" + std::to_string(nResult) +
         " nbRow=" + std::to_string(static_cast<int>(nbLine)) + ")";
}

}  // namespace

PageRead ReadPage(FILE* pFile, const Layout& l) {
  PageRead page;
  quire::PcxHeader h;
  std::memset(&h, 0, sizeof h);
  if (std::fread(&h, sizeof h, 1, pFile) != 1) {
    page.lines = {"PCX hdr read"};
    return page;
  }
  if (h.Manufacturer != 10) {
    page.lines = {"PCX Id wrong"};
    return page;
  }
  if (h.Encoding != 1) {
    page.lines = {"*PCX format != 1"};
    return page;
  }
  int nBits = int{h.BitsPerPixel} * h.NPlanes;
  int nRows = int{h.Ymax} - int{h.Ymin} + 1;
  int nSettled = quire::DibSettledBitCount(nBits);
  int nWidth = std::max(int{h.Xmax} - int{h.Xmin} + 1, 0);
  int nHeight = std::max(nRows, 0);
  int64_t nbStride = quire::DibRowBytes(nSettled, nWidth);
  bool bDepthKept = nBits <= 24 || nBits == 32 || nBits == 48;
  // Rows are nbStride bytes long and the fill below writes nbDibRow of them, while DecodeSpan
  // counts in int, so both limits must hold before decoding.
  if (!bDepthKept || l.nbDibRow > nbStride || l.nbLine > std::numeric_limits<int>::max()) {
    page.lines = {"PCX layout not supported (bits=" + std::to_string(h.BitsPerPixel) +
                  " planes=" + std::to_string(h.NPlanes) + ")"};
    return page;
  }
  if (quire::DibTotalBytes(nSettled, nWidth, nHeight) > std::numeric_limits<int32_t>::max()) {
    page.lines = {"PCX create dib failed"};
    return page;
  }
  page.bDib = true;
  page.nBitCount = nSettled;
  page.nWidth = nWidth;
  page.nHeight = nHeight;
  page.rows.assign(static_cast<size_t>(nHeight), Bytes(static_cast<size_t>(nbStride), 0));
  Decoder d{pFile};
  bool bError = false;
  bool bFilled = false;
  for (int i = 0; i < nRows; ++i) {
    int nResult = DecodeLine(d, l, h.NPlanes, page.rows[static_cast<size_t>(i)].data());
    if (nResult != l.nbLine) {
      page.lines.push_back(DecodeErrorLine(nResult, l.nbLine));
      bError = true;
      break;
    }
    // The look-ahead after the last stored row already sets the end-of-file flag, so the rows
    // below it are filled with 0xFF. At the page's final row nothing is left to fill and bFilled
    // stays false.
    if (std::feof(pFile) && !std::ferror(pFile)) {
      for (int k = i + 1; k < nRows; ++k) {
        std::fill_n(page.rows[static_cast<size_t>(k)].begin(), l.nbDibRow, 0xFF);
      }
      bFilled = i + 1 < nRows;
      break;
    }
  }
  page.nXPelsPerMeter = quire::PelsPerMeterFromDpi(h.HDpi);
  page.nYPelsPerMeter = quire::PelsPerMeterFromDpi(h.VDpi);
  // Looking ahead past the end does not count, but placing bytes from a cut-off code does. If a
  // count byte is the tenth and last byte, nUsedEnd becomes 11 against nStreamEnd 10, and the
  // codes end at 128 + 10.
  bool bPastEnd = d.nStreamEnd >= 0 && d.nUsedEnd > d.nStreamEnd;
  page.nCodesEnd = 128 + (bPastEnd ? d.nStreamEnd : d.nUsedEnd);
  page.bComplete = !bError && !bFilled && !bPastEnd;
  return page;
}

namespace {

struct StreamState {
  Bytes bytes;
  size_t nNext;
  bool bFailAtEnd;
};

}  // namespace

FILE* StreamOver(const Bytes& bytes, bool bFailAtEnd) {
  cookie_io_functions_t functions{};
  functions.read = [](void* pCookie, char* pData, size_t nSize) -> ssize_t {
    auto* pState = static_cast<StreamState*>(pCookie);
    // A seek may go past the end, so the inner min keeps the unsigned subtraction from wrapping.
    size_t nTake =
        std::min(nSize, pState->bytes.size() - std::min(pState->nNext, pState->bytes.size()));
    if (nTake == 0) {
      return pState->bFailAtEnd ? -1 : 0;
    }
    std::memcpy(pData, pState->bytes.data() + pState->nNext, nTake);
    pState->nNext += nTake;
    return static_cast<ssize_t>(nTake);
  };
  functions.seek = [](void* pCookie, off64_t* pOffset, int nWhence) -> int {
    auto* pState = static_cast<StreamState*>(pCookie);
    off64_t nTo = *pOffset + (nWhence == SEEK_CUR ? static_cast<off64_t>(pState->nNext) : 0);
    if ((nWhence != SEEK_SET && nWhence != SEEK_CUR) || nTo < 0) {
      return -1;
    }
    pState->nNext = static_cast<size_t>(nTo);
    *pOffset = nTo;
    return 0;
  };
  functions.close = [](void* pCookie) -> int {
    delete static_cast<StreamState*>(pCookie);
    return 0;
  };
  // The state holds its own copy of the bytes and belongs to the stream; fclose frees it through
  // the close function.
  return fopencookie(new StreamState{bytes, 0, bFailAtEnd}, "rb", functions);
}

}  // namespace quire_reference
