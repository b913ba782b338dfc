// Run-length coding of PCX rows (see pcx.h for the code).
//
// Both directions work a vector (SSE2) or a machine word at a time: a text
// page codes to about one code per 5 bytes, a halftone page to nearly one
// code per byte, so the cost per code is what counts.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "pcx.h"

#if defined(__SSE2__) && !defined(QUIRE_PORTABLE_CODEC)
#include <emmintrin.h>
#define QUIRE_CODEC_SSE2 1
#endif

namespace quire {
namespace {

constexpr int kMaxRun = 63;
constexpr uint8_t kCountFlag = 0xC0;
#ifndef QUIRE_CODEC_SSE2
constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
#endif

#ifndef QUIRE_CODEC_SSE2
uint64_t Load64(const uint8_t* p) {
  uint64_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}

void Store64(uint8_t* p, uint64_t n) {
  std::memcpy(p, &n, sizeof n);
}

// The high bit of every zero byte of n (and possibly of bytes above the
// lowest zero one, which callers never look at).
uint64_t ZeroBytes(uint64_t n) {
  return (n - kEveryByte) & ~n & kHighBits;
}
#endif

// ---- Encoder ---------------------------------------------------------------

// Single bytes: 0x40 and up get the count 0xC1 ahead of them. Both bytes are
// stored whatever the byte, so that no branch depends on it; the second
// store of a lone byte is overwritten by the next code, and stays within
// 2 * nbRow since no more than twice the bytes coded so far are ever put out.
uint8_t* EmitSingles(const uint8_t* pBytes, int nb, uint8_t* pOut) {
  for (int k = 0; k < nb; ++k) {
    uint8_t v = pBytes[k];
    bool bCount = v >= 0x40;
    pOut[0] = bCount ? static_cast<uint8_t>(kCountFlag + 1) : v;
    pOut[1] = v;
    pOut += 1 + int{bCount};
  }
  return pOut;
}

uint8_t* EmitRun(uint8_t v, int n, uint8_t* pOut) {
  bool bCount = n > 1 || v >= 0x40;
  pOut[0] = bCount ? static_cast<uint8_t>(kCountFlag + n) : v;
  pOut[1] = v;
  return pOut + 1 + int{bCount};
}

// Bytes from pRow[p] on that equal it, at most nMax (>= 1).
int RunLength(const uint8_t* pRow, int p, int nMax) {
  const uint8_t v = pRow[p];
  int n = 1;
#ifdef QUIRE_CODEC_SSE2
  const __m128i value = _mm_set1_epi8(static_cast<char>(v));
  for (; n + 16 <= nMax; n += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pRow + p + n));
    unsigned nDiffer =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, value))) & 0xFFFFu;
    if (nDiffer != 0) {
      return n + std::countr_zero(nDiffer);
    }
  }
#else
  const uint64_t value = v * kEveryByte;
  for (; n + 8 <= nMax; n += 8) {
    uint64_t nDiffer = Load64(pRow + p + n) ^ value;
    if (nDiffer != 0) {
      return n + std::countr_zero(nDiffer) / 8;
    }
  }
#endif
  while (n < nMax && pRow[p + n] == v) {
    ++n;
  }
  return n;
}

// Of the next positions from pRow[p] (16, or 8 without SSE2), how many start
// with a byte unlike the byte after it; all of them when none does. The
// caller makes sure that the bytes compared lie in the row.
#ifdef QUIRE_CODEC_SSE2
constexpr int kScanBytes = 16;
int LeadingSingles(const uint8_t* pBytes) {
  __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pBytes));
  __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pBytes + 1));
  unsigned nEqual = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)));
  return std::countr_zero(nEqual | 0x10000u);
}
#else
constexpr int kScanBytes = 8;
int LeadingSingles(const uint8_t* pBytes) {
  uint64_t nEqual = ZeroBytes(Load64(pBytes) ^ Load64(pBytes + 1));
  return nEqual == 0 ? 8 : std::countr_zero(nEqual) / 8;
}
#endif

// ---- Decoder ---------------------------------------------------------------

// Code bytes the fast loop may look at without checking the block's end.
constexpr int kLookahead = 16;
// Room the widest run store needs.
constexpr int kRunStore = 64;

int64_t Consumed(const PcxDecoder& d) {
  return d.nBlockStart + d.nNext;
}

bool ReadFailureSeen(const PcxDecoder& d) {
  return d.bReadFailed && Consumed(d) > d.nStreamEnd;
}

// Keeps at least kLookahead code bytes ahead of nNext: moves the few left to
// the front and reads the rest of the block. Once the stream has ended, the
// block is filled with the 0xFF that stand in for every missing byte.
void Refill(PcxDecoder& d) {
  int nLeft = d.nFilled - d.nNext;
  std::memmove(d.block, d.block + d.nNext, static_cast<size_t>(nLeft));
  d.nBlockStart += d.nNext;
  d.nNext = 0;
  int nRead = 0;
  if (d.nStreamEnd == std::numeric_limits<int64_t>::max()) {
    size_t nWanted = static_cast<size_t>(PCX_READ_BLOCK - nLeft);
    nRead = static_cast<int>(std::fread(d.block + nLeft, 1, nWanted, d.pFile));
    if (static_cast<size_t>(nRead) < nWanted) {
      d.nStreamEnd = d.nBlockStart + nLeft + nRead;
      d.bReadFailed = std::ferror(d.pFile) != 0;
    }
  }
  int nReal = nLeft + nRead;
  std::memset(d.block + nReal, 0xFF, static_cast<size_t>(PCX_READ_BLOCK - nReal));
  d.nFilled = PCX_READ_BLOCK;
}

void EnsureLookahead(PcxDecoder& d) {
  if (d.nFilled - d.nNext < kLookahead) {
    Refill(d);
  }
}

// Reads the code that begins the next row into the run state.
void ReadCodeAhead(PcxDecoder& d) {
  EnsureLookahead(d);
  uint8_t c = d.block[d.nNext];
  if ((c & kCountFlag) == kCountFlag) {
    d.nRunLeft = c & kMaxRun;
    d.runValue = d.block[d.nNext + 1];
    d.nNext += 2;
  } else {
    d.nRunLeft = 1;
    d.runValue = c;
    d.nNext += 1;
  }
}

// Stores n (<= 63) copies of v at pDst, where nRoom bytes may be written:
// a whole 64 bytes when there is room, so that no branch depends on n.
void FillRun(uint8_t* pDst, uint8_t v, int n, int64_t nRoom) {
#ifdef QUIRE_CODEC_SSE2
  __m128i value = _mm_set1_epi8(static_cast<char>(v));
  if (nRoom >= kRunStore) {
    for (int k = 0; k < kRunStore; k += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + k), value);
    }
    return;
  }
  if (n <= 16 && nRoom >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst), value);
    return;
  }
#else
  uint64_t value = v * kEveryByte;
  if (nRoom >= kRunStore) {
    for (int k = 0; k < kRunStore; k += 8) {
      Store64(pDst + k, value);
    }
    return;
  }
  if (n <= 8 && nRoom >= 8) {
    Store64(pDst, value);
    return;
  }
#endif
  std::memset(pDst, v, static_cast<size_t>(n));
}

// How many of the code bytes at pCodes, up to kLookahead, stand for
// themselves (are not counts); at pDst the same number of bytes are stored
// from them, and a whole vector or word of them where nRoom allows.
template <bool bStore>
int CopyLiterals(const uint8_t* pCodes, uint8_t* pDst, int64_t nRoom) {
#ifdef QUIRE_CODEC_SSE2
  __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pCodes));
  __m128i flag = _mm_set1_epi8(static_cast<char>(kCountFlag));
  unsigned nCounts =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(codes, flag), flag)));
  int nLiterals = std::countr_zero(nCounts | 0x10000u);
  if (bStore) {
    if (nRoom >= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst), codes);
    } else {
      std::memcpy(pDst, pCodes, static_cast<size_t>(std::min<int64_t>(nLiterals, nRoom)));
    }
  }
  return nLiterals;
#else
  uint64_t codes = Load64(pCodes);
  // Bit 7 of each byte of codes << 1 is that byte's bit 6.
  uint64_t nCounts = codes & (codes << 1) & kHighBits;
  int nLiterals = nCounts == 0 ? 8 : std::countr_zero(nCounts) / 8;
  if (bStore) {
    if (nRoom >= 8) {
      Store64(pDst, codes);
    } else {
      std::memcpy(pDst, pCodes, static_cast<size_t>(std::min<int64_t>(nLiterals, nRoom)));
    }
  }
  return nLiterals;
#endif
}

// Places nb decoded bytes at pDst (nRoom >= nb of them writable), or drops
// them when bStore is false.
template <bool bStore>
int DecodeSpan(PcxDecoder& d, uint8_t* pDst, int nb, int64_t nRoom) {
  int i = 0;
  if (d.nRunLeft > 0) {
    int nTake = std::min<int>(d.nRunLeft, std::max(nb, 0));
    if (nTake > 0) {
      if (bStore) {
        std::memset(pDst, d.runValue, static_cast<size_t>(nTake));
      }
      i = nTake;
      d.nRunLeft = static_cast<uint8_t>(d.nRunLeft - nTake);
      d.nUsedEnd = Consumed(d);
    }
    if (d.nRunLeft > 0) {
      return i;  // the row is full in the middle of a run
    }
  }
  while (i < nb) {
    EnsureLookahead(d);
    const uint8_t* pCode = d.block + d.nNext;
    uint8_t c = pCode[0];
    if ((c & kCountFlag) != kCountFlag) {
      int nLiterals = CopyLiterals<bStore>(pCode, bStore ? pDst + i : nullptr, nRoom - i);
      nLiterals = std::min(nLiterals, nb - i);
      i += nLiterals;
      d.nNext += nLiterals;
      continue;
    }
    int n = c & kMaxRun;
    uint8_t v = pCode[1];
    d.nNext += 2;
    int nLeft = nb - i;
    if (n > nLeft) {
      if (bStore) {
        std::memset(pDst + i, v, static_cast<size_t>(nLeft));
      }
      d.nRunLeft = static_cast<uint8_t>(n - nLeft);
      d.runValue = v;
      d.nUsedEnd = Consumed(d);
      return nb;  // the rest of the run begins the next row
    }
    if (bStore) {
      FillRun(pDst + i, v, n, nRoom - i);
    }
    i += n;
  }
  if (i > 0) {
    d.nUsedEnd = Consumed(d);
  }
  ReadCodeAhead(d);
  return ReadFailureSeen(d) ? -1 : i;
}

}  // namespace

int PcxEncodeRow(const uint8_t* pRow, uint8_t* pOut, int nbRow) {
  uint8_t* pNext = pOut;
  int p = 0;
  while (p < nbRow) {
    // Where no byte equals the next, the bytes go out as singles in a batch.
    if (p + kScanBytes < nbRow) {
      int nSingles = LeadingSingles(pRow + p);
      pNext = EmitSingles(pRow + p, nSingles, pNext);
      p += nSingles;
      if (nSingles == kScanBytes) {
        continue;
      }
    }
    int n = RunLength(pRow, p, std::min(kMaxRun, nbRow - p));
    pNext = EmitRun(pRow[p], n, pNext);
    p += n;
  }
  return static_cast<int>(pNext - pOut);
}

void PcxDecoderBegin(PcxDecoder* pDecoder, FILE* pFile) {
  pDecoder->pFile = pFile;
  pDecoder->nBlockStart = 0;
  pDecoder->nNext = 0;
  pDecoder->nFilled = 0;
  pDecoder->nStreamEnd = std::numeric_limits<int64_t>::max();
  pDecoder->bReadFailed = false;
  pDecoder->nRunLeft = 0;
  pDecoder->runValue = 0;
  pDecoder->nUsedEnd = 0;
}

int PcxDecodeRow(PcxDecoder* pDecoder, uint8_t* pRow, int nbRow, int64_t nbRoom) {
  return DecodeSpan<true>(*pDecoder, pRow, nbRow, std::max<int64_t>(nbRoom, nbRow));
}

int PcxSkipDecoded(PcxDecoder* pDecoder, int nbSkip) {
  return DecodeSpan<false>(*pDecoder, nullptr, nbSkip, 0);
}

bool PcxDecoderPastEnd(const PcxDecoder& decoder) {
  return !decoder.bReadFailed && Consumed(decoder) > decoder.nStreamEnd;
}

}  // namespace quire
