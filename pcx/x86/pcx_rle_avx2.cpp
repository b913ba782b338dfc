// The row codec with AVX2, BMI1, BMI2, POPCNT and LZCNT (and SSSE3's pshufb),
// for x86-64 processors that have them. Every function carries the target
// attribute itself, and nothing here is shared with other files, so that
// the rest of the library stays runnable on any x86-64 processor.
//
// Encoder: 32 bytes at a time. Comparing a block with itself moved by one
// byte marks where runs end and begin; a block that only continues the run
// is passed over with one branch. A prefix maximum over run starts gives
// every byte the count 0xC0 + n its run would have if it ended there; counts
// and bytes are interleaved as pairs, and a keep mask (the value at each run
// end, its count unless it is a lone byte below 0x40) selects what pshufb
// compacts into the output. The interleaved mask is built with pdep where
// it is fast, and with shifts on AMD processors before Zen 3, which
// microcode pdep.
//
// Decoder, in two passes over up to 2 KiB of codes. The first classifies
// chunks of 64 code bytes: count flags and the parity of stretches of them
// tell codes from values, a chunk's only link to the one before it being
// whether that one ended in a count. It marks the runs (counts other than 1)
// and compacts the one-byte results (literals, the values of counts of 1)
// with pshufb, all chunks' in one buffer. The second places rows: each step
// copies 64 compacted bytes and advances by those before the next run (or
// the chunk's end), then stores the run as 64 bytes of its value, with no
// branch but the loop's; where a row ends, that step is taken apart. Its
// cost is a step for each run and each chunk, and one for each row: rows of
// long runs and few codes (blank paper) go to the portable core instead.
// All but a page's last row go by batches of chunks (DecodeBatch), classified
// the same way and placed with no row's end to look for, which the reader's
// core copies out to the rows: no cost for each row, and no need to hand
// sparse rows to the core. Where a batch has few runs to a chunk (halftone),
// whether a step ends a chunk is as good as random: each step takes its
// chunk from a list made while classifying, not by a branch.
//
//   code bytes  |C3 41|07|C1 C5|FF 00|12|  ->  kept: 07 C5 12
//   runs        |  x  |  |     |  x  |  |      steps: 41x3, then 07 C5, 00x63,
//                                              then (at the chunk's end) 12
#include "pcx/x86/codec_select.h"

#ifdef QUIRE_PCX_AVX2_FORMS
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#define QUIRE_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt")))

namespace quire {
namespace {

// The indices of the set bits of m, in order, padded with 0x80 (pshufb's
// zero): lo for bytes 0-7 of a vector, hi (the same plus 8) for bytes 8-15.
struct ShuffleTables {
  alignas(64) uint64_t lo[256];
  alignas(64) uint64_t hi[256];
};
constexpr ShuffleTables kShuffles = [] {
  ShuffleTables tables{};
  for (int m = 0; m < 256; ++m) {
    uint64_t lo = 0;
    uint64_t hi = 0;
    int j = 0;
    for (int b = 0; b < 8; ++b) {
      if ((m & (1 << b)) != 0) {
        lo |= uint64_t(b) << (8 * j);
        hi |= uint64_t(b + 8) << (8 * j);
        ++j;
      }
    }
    for (; j < 8; ++j) {
      lo |= uint64_t{0x80} << (8 * j);
      hi |= uint64_t{0x80} << (8 * j);
    }
    tables.lo[m] = lo;
    tables.hi[m] = hi;
  }
  return tables;
}();

// Byte k is k + 64, and k + 1: loaded, never built at load time.
alignas(32) constexpr uint8_t kIota64[32] = {64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74,
                                             75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85,
                                             86, 87, 88, 89, 90, 91, 92, 93, 94, 95};
alignas(32) constexpr uint8_t kIota1[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                            12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                            23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

QUIRE_AVX2 inline __m256i Load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

QUIRE_AVX2 inline void Store256(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// Stores the bytes of q whose bit is set in m (16 bits), in order, at pOut;
// writes 16 bytes at most; returns pOut moved past those kept.
QUIRE_AVX2 inline uint8_t* Compact16(__m128i q, unsigned m, uint8_t* pOut) {
  unsigned nLow = m & 0xFF;
  unsigned nHigh = (m >> 8) & 0xFF;
  __m128i index = _mm_set_epi64x(static_cast<long long>(kShuffles.hi[nHigh]),
                                 static_cast<long long>(kShuffles.lo[nLow]));
  __m128i kept = _mm_shuffle_epi8(q, index);
  int nKeptLow = _mm_popcnt_u32(nLow);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(pOut), kept);
  // The high half stored through memcpy (one movhps), as pOut has no alignment.
  auto nHighHalf = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(kept, kept)));
  std::memcpy(pOut + nKeptLow, &nHighHalf, sizeof nHighHalf);
  return pOut + nKeptLow + _mm_popcnt_u32(nHigh);
}

// ---- Encoder ---------------------------------------------------------------

// Byte k of the result is x[k - 1]; byte 0 is 0.
QUIRE_AVX2 inline __m256i ShiftUp1(__m256i x) {
  __m256i t = _mm256_permute2x128_si256(x, x, 0x08);  // [0, x.lo]
  return _mm256_alignr_epi8(x, t, 15);
}

// Byte k of the result is x[k + 1]; byte 31 is 0.
QUIRE_AVX2 inline __m256i ShiftDown1(__m256i x) {
  __m256i t = _mm256_permute2x128_si256(x, x, 0x81);  // [x.hi, 0]
  return _mm256_alignr_epi8(t, x, 1);
}

QUIRE_AVX2 inline __m256i PrefixMaxU8(__m256i v) {
  v = _mm256_max_epu8(v, _mm256_slli_si256(v, 1));
  v = _mm256_max_epu8(v, _mm256_slli_si256(v, 2));
  v = _mm256_max_epu8(v, _mm256_slli_si256(v, 4));
  v = _mm256_max_epu8(v, _mm256_slli_si256(v, 8));
  __m256i t = _mm256_permute2x128_si256(v, v, 0x08);  // [0, v.lo]
  t = _mm256_shuffle_epi8(t, _mm256_set1_epi8(15));
  return _mm256_max_epu8(v, t);
}

// Bit k of n moved to bit 2k.
template <bool bPdep>
QUIRE_AVX2 inline uint64_t SpreadBits(uint32_t n) {
  if constexpr (bPdep) {
    return _pdep_u64(n, 0x5555555555555555ull);
  }
  uint64_t x = n;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | (x << 2)) & 0x3333333333333333ull;
  x = (x | (x << 1)) & 0x5555555555555555ull;
  return x;
}

struct EncodeState {
  int nRunStart;       // where the run that the next byte may continue began
  uint32_t bNewFirst;  // 1 when the block's first new byte begins a run
};

// Codes the block of 32 bytes at pRow + nBase, of which the first nDone are
// coded already (the last block overlaps the one before it, so that nothing
// outside the row is read).
template <bool bPdep, bool bFirst, bool bLast>
QUIRE_AVX2 uint8_t* EncodeBlock(const uint8_t* pRow, int nBase, int nDone, EncodeState& s,
                                uint8_t* pOut) {
  const uint8_t* q = pRow + nBase;
  __m256i x = Load256(q);
  __m256i next = bLast ? ShiftDown1(x) : Load256(q + 1);
  auto nEnds = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, next)));
  uint32_t nNew = ~0u;
  if (bLast) {
    nEnds |= 0x80000000u;  // a run ends with the row
    nNew = ~0u << nDone;
  }
  uint32_t nNewEnds = nEnds & nNew;
  if (!bLast && nNewEnds == 0) {
    s.nRunStart = s.bNewFirst != 0 ? nBase : s.nRunStart;
    s.bNewFirst = 0;
    return pOut;
  }
  if (s.bNewFirst != 0) {
    s.nRunStart = nBase + nDone;
  }
  int nFirstEnd = std::countr_zero(nNewEnds);
  int nFirstRun = nBase + nFirstEnd - s.nRunStart + 1;
  if (nFirstRun > 63) [[unlikely]] {
    int nLong = nFirstRun;
    pOut = PcxCodeFullRuns(q[nFirstEnd], &nFirstRun, pOut);
    s.nRunStart += nLong - nFirstRun;
  }
  uint32_t nStarts = ((nEnds << 1) & (nNew << 1)) | (s.bNewFirst << nDone);
  auto nLow = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
      _mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(0xC0))), _mm256_setzero_si256())));
  // A lone byte is a run that begins where it ends; the first end's run may
  // be what a run longer than 63 leaves, which begins nowhere in the block.
  uint32_t nFirstEndBit = nNewEnds & (0u - nNewEnds);
  uint32_t nLone = (nStarts & nNewEnds & ~nFirstEndBit) | (nFirstRun == 1 ? nFirstEndBit : 0u);
  uint32_t nLiterals = nLone & nLow;
  uint32_t nCounts = nNewEnds & ~nLiterals;
  __m256i before = bFirst ? ShiftUp1(x) : Load256(q - 1);
  __m256i starts = _mm256_andnot_si256(_mm256_cmpeq_epi8(x, before), Load256(kIota64));
  __m256i runStart = _mm256_max_epu8(PrefixMaxU8(starts),
                                     _mm256_set1_epi8(static_cast<char>(s.nRunStart - nBase + 64)));
  __m256i counts = _mm256_sub_epi8(Load256(kIota1), runStart);  // 0xC0 + n at a run's end
  __m256i lo = _mm256_unpacklo_epi8(counts, x);                 // pairs 0-7 | 16-23
  __m256i hi = _mm256_unpackhi_epi8(counts, x);                 // pairs 8-15 | 24-31
  uint64_t nKeep = SpreadBits<bPdep>(nCounts) | (SpreadBits<bPdep>(nNewEnds) << 1);
  // Each compaction stores 16 bytes, which stay within twice the bytes coded
  // so far only where all 8 bytes it covers are new: the last block's codes
  // go through scratch.
  alignas(16) uint8_t scratch[64 + 16];
  uint8_t* pPairs = bLast ? scratch : pOut;
  pPairs = Compact16(_mm256_castsi256_si128(lo), static_cast<unsigned>(nKeep), pPairs);
  pPairs = Compact16(_mm256_castsi256_si128(hi), static_cast<unsigned>(nKeep >> 16), pPairs);
  pPairs = Compact16(_mm256_extracti128_si256(lo, 1), static_cast<unsigned>(nKeep >> 32), pPairs);
  pPairs = Compact16(_mm256_extracti128_si256(hi, 1), static_cast<unsigned>(nKeep >> 48), pPairs);
  if (bLast) {
    auto nCoded = static_cast<size_t>(pPairs - scratch);
    std::memcpy(pOut, scratch, nCoded);
    pOut += nCoded;
  } else {
    pOut = pPairs;
  }
  if (nStarts != 0) {
    s.nRunStart = nBase + 31 - std::countl_zero(nStarts);
  }
  s.bNewFirst = nEnds >> 31;
  return pOut;
}

constexpr int kMinEncodeRow = 33;

template <bool bPdep>
QUIRE_AVX2 int EncodeRow(const uint8_t* pRow, uint8_t* pOut, int nbRow) {
  EncodeState s{0, 1};
  uint8_t* pNext = EncodeBlock<bPdep, true, false>(pRow, 0, 0, s, pOut);
  int nBase = 32;
  for (; nBase + 33 <= nbRow; nBase += 32) {
    pNext = EncodeBlock<bPdep, false, false>(pRow, nBase, 0, s, pNext);
  }
  int nLast = nbRow - 32;
  pNext = EncodeBlock<bPdep, false, true>(pRow, nLast, nBase - nLast, s, pNext);
  return static_cast<int>(pNext - pOut);
}

// ---- Decoder ---------------------------------------------------------------

QUIRE_AVX2 inline uint64_t Mask64(__m256i a, __m256i b) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(a)) |
         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(b))} << 32;
}

QUIRE_AVX2 inline void Copy64(uint8_t* pDst, const uint8_t* pSrc) {
  __m256i a = Load256(pSrc);
  __m256i b = Load256(pSrc + 32);
  Store256(pDst, a);
  Store256(pDst + 32, b);
}

QUIRE_AVX2 inline void Fill64(uint8_t* pDst, uint8_t v) {
  __m256i value = _mm256_set1_epi8(static_cast<char>(v));
  Store256(pDst, value);
  Store256(pDst + 32, value);
}

// The bit of each byte value that is its j-th set bit (from 0), j from 0 to 7.
struct SelectTable {
  uint8_t bit[8][256];
};
constexpr SelectTable kSelect = [] {
  SelectTable table{};
  for (int m = 0; m < 256; ++m) {
    int j = 0;
    for (int b = 0; b < 8; ++b) {
      if ((m & (1 << b)) != 0) {
        table.bit[j++][m] = static_cast<uint8_t>(b);
      }
    }
  }
  return table;
}();

// The place of the j-th (from 0) set bit of m, which has more than j: the
// byte that holds it found from the bytes' running counts, with no branch.
QUIRE_AVX2 int SelectBit(uint64_t m, int j) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  uint64_t s = m - ((m >> 1) & 0x5555555555555555ull);
  s = (s & 0x3333333333333333ull) + ((s >> 2) & 0x3333333333333333ull);
  s = (s + (s >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  uint64_t nRunning = s * kOnes;  // byte k: the set bits of bytes 0 to k
  uint64_t nPast =
      ((nRunning | (kOnes << 7)) - kOnes * static_cast<uint64_t>(j + 1)) & (kOnes << 7);
  auto nByte = static_cast<unsigned>(_tzcnt_u64(nPast)) & ~7u;
  auto nBefore = static_cast<int>(((nRunning << 8) >> nByte) & 0xFF);
  return static_cast<int>(nByte) + kSelect.bit[j - nBefore][(m >> nByte) & 0xFF];
}

// Of a chunk of 64 code bytes (x0, x1), whose first byte is the value of a
// count before it where nCarry is 1: its kept bytes (a literal, or the
// value of a count of 1: one byte placed) and its runs' counts (any other
// count, and a count at the last byte, whose value is not among the 64
// bytes compacted).
struct ChunkCodes {
  uint64_t nKept;
  uint64_t nRuns;
  uint64_t nCarry;  // 1 where the next chunk's first byte is a count's value
};

QUIRE_AVX2 inline ChunkCodes ClassifyChunk(__m256i x0, __m256i x1, uint64_t nCarry) {
  const __m256i flag = _mm256_set1_epi8(static_cast<char>(0xC0));
  const __m256i countOf1 = _mm256_set1_epi8(static_cast<char>(0xC1));
  uint64_t nFlags = Mask64(_mm256_cmpeq_epi8(_mm256_and_si256(x0, flag), flag),
                           _mm256_cmpeq_epi8(_mm256_and_si256(x1, flag), flag));
  uint64_t nCountsOf1 = Mask64(_mm256_cmpeq_epi8(x0, countOf1), _mm256_cmpeq_epi8(x1, countOf1));
  uint64_t nValues = PcxValueBytes(nFlags & ~nCarry) | nCarry;
  uint64_t nCounts = nFlags & ~nValues;
  uint64_t nRuns = (nCounts & ~nCountsOf1) | (nCounts & (uint64_t{1} << 63));
  uint64_t nKept = ~nCounts & ~(nRuns << 1) & ~nCarry;
  return {nKept, nRuns, nCounts >> 63};
}

// The kept bytes of a chunk, in order, at pStage; writes 16 bytes past them
// at most; returns pStage moved past them.
QUIRE_AVX2 inline uint8_t* StageKept(__m256i x0, __m256i x1, uint64_t nKept, uint8_t* pStage) {
  pStage = Compact16(_mm256_castsi256_si128(x0), static_cast<unsigned>(nKept), pStage);
  pStage = Compact16(_mm256_extracti128_si256(x0, 1), static_cast<unsigned>(nKept >> 16), pStage);
  pStage = Compact16(_mm256_castsi256_si128(x1), static_cast<unsigned>(nKept >> 32), pStage);
  return Compact16(_mm256_extracti128_si256(x1, 1), static_cast<unsigned>(nKept >> 48), pStage);
}

// The chunks lie at fixed offsets; what one passes to the next is only
// whether its last byte is a count, whose value then begins the next. The
// codes are copied as they are classified, so that the block they came from
// may move.
QUIRE_AVX2 void Classify(const uint8_t* pCodes, int nChunks, PcxAhead* pAhead) {
  pAhead->codes[64 * nChunks] = pCodes[64 * nChunks];
  uint64_t nCarry = 0;  // bit 0: the chunk's first byte is the value of a count
  uint8_t* pStage = pAhead->staged;
  for (int c = 0; c < nChunks; ++c) {
    __m256i x0 = Load256(pCodes + 64 * c);
    __m256i x1 = Load256(pCodes + 64 * c + 32);
    Store256(pAhead->codes + 64 * c, x0);
    Store256(pAhead->codes + 64 * c + 32, x1);
    ChunkCodes chunk = ClassifyChunk(x0, x1, nCarry);
    pAhead->kept[c] = chunk.nKept;
    pAhead->runs[c] = chunk.nRuns;
    pAhead->stagedAt[c] = pStage - pAhead->staged;
    pStage = StageKept(x0, x1, chunk.nKept, pStage);
    nCarry = chunk.nCarry;
  }
  pAhead->kept[nChunks] = 0;
  pAhead->runs[nChunks] = 0;
  pAhead->stagedAt[nChunks] = pStage - pAhead->staged;
  pAhead->nChunks = nChunks;
  pAhead->nEnd = 64 * nChunks + static_cast<int>(nCarry);
  pAhead->nChunk = 0;
  pAhead->nRunsLeft = pAhead->runs[0];
  pAhead->nStaged = 0;
  pAhead->nAt = 0;
  pAhead->nRunLeft = 0;
}

// The offset just past the code of the kept byte staged at nStaged, in
// chunk c: a literal's, or a count of 1's, whose value is that byte.
QUIRE_AVX2 inline int KeptCodeEnd(const PcxAhead* pAhead, int64_t c, int64_t nStaged) {
  int nInChunk = static_cast<int>(nStaged - pAhead->stagedAt[c]);
  return static_cast<int>(64 * c) + SelectBit(pAhead->kept[c], nInChunk) + 1;
}

// The staged index just past the kept bytes of chunk c before its next run
// (or before its end, when no run is left).
QUIRE_AVX2 inline int64_t KeptUpTo(const PcxAhead* pAhead, int64_t c, uint64_t nRunsLeft) {
  auto nRun = static_cast<unsigned>(_tzcnt_u64(nRunsLeft));
  return pAhead->stagedAt[c] +
         static_cast<int64_t>(_mm_popcnt_u64(_bzhi_u64(pAhead->kept[c], nRun)));
}

QUIRE_AVX2 int ReadCode(PcxAhead* pAhead, int* pnRun, uint8_t* pValue) {
  for (; pAhead->nChunk < pAhead->nChunks; ++pAhead->nChunk) {
    int64_t c = pAhead->nChunk;
    uint64_t nRunsLeft = pAhead->nRunsLeft;
    if (pAhead->nStaged < KeptUpTo(pAhead, c, nRunsLeft)) {
      *pnRun = 1;
      *pValue = pAhead->staged[pAhead->nStaged];
      pAhead->nAt = KeptCodeEnd(pAhead, c, pAhead->nStaged++);
      return pAhead->nAt;
    }
    if (nRunsLeft != 0) {
      int64_t nRun = 64 * c + static_cast<int64_t>(_tzcnt_u64(nRunsLeft));
      pAhead->nRunsLeft = _blsr_u64(nRunsLeft);
      *pnRun = pAhead->codes[nRun] & 63;
      *pValue = pAhead->codes[nRun + 1];
      pAhead->nAt = static_cast<int>(nRun) + 2;
      return pAhead->nAt;
    }
    pAhead->nRunsLeft = pAhead->runs[c + 1];
  }
  return -1;
}

// Exactly n (1 to PCX_AHEAD_PIECE) bytes from pSrc, which may be read 32
// bytes at a time, at pDst.
QUIRE_AVX2 void CopyOut(uint8_t* pDst, const uint8_t* pSrc, int n) {
  if (n >= 32) {
    for (int k = 0; k + 32 < n; k += 32) {
      Store256(pDst + k, Load256(pSrc + k));
    }
    Store256(pDst + n - 32, Load256(pSrc + n - 32));
  } else if (n >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + n - 16)));
  } else if (n >= 8) {
    uint64_t nHead;
    uint64_t nTail;
    std::memcpy(&nHead, pSrc, 8);
    std::memcpy(&nTail, pSrc + n - 8, 8);
    std::memcpy(pDst, &nHead, 8);
    std::memcpy(pDst + n - 8, &nTail, 8);
  } else {
    for (int k = 0; k < n; ++k) {
      pDst[k] = pSrc[k];
    }
  }
}

QUIRE_AVX2 inline uint8_t* OutAt(const uint8_t* pStaged, uintptr_t nToOut) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(pStaged) + nToOut);
}

// Each step places the kept bytes up to the next run (or the chunk's end),
// then the run, as 64 bytes each, with no branch but the loop's while the
// bytes go on; the step in which they end is then taken apart: they end in
// its kept bytes, or in its run, whose rest is left. The stores past the end
// are scrap within the room.
QUIRE_AVX2 int Place(PcxAhead* pAhead, uint8_t* pOut, int nOut) {
  uint8_t* p = pOut;
  uint8_t* const pEnd = pOut + nOut;
  if (pAhead->nRunLeft > 0) {
    int n = std::min(pAhead->nRunLeft, nOut);
    Fill64(p, pAhead->runValue);
    p += n;
    pAhead->nRunLeft -= n;
    if (p == pEnd) {
      return nOut;  // nAt stays past the run's code
    }
  }
  const int64_t nChunks = pAhead->nChunks;
  int64_t c = pAhead->nChunk;
  uint64_t nRunsLeft = pAhead->nRunsLeft;
  const uint8_t* pStaged = pAhead->staged + pAhead->nStaged;
  // The bytes of a step go to the address of pStaged + nToOut (an integer, as
  // the two lie in different arrays): its kept bytes from pStaged, then its
  // run.
  uintptr_t nToOut = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(pStaged);
  // Of the last step, for taking it apart: its kept bytes, its run's length
  // and place, whether it has a run.
  int64_t nKept = 0;
  uint64_t n = 0;
  int64_t nRun = 0;
  uint64_t bRun = 0;
  while (OutAt(pStaged, nToOut) < pEnd && c != nChunks) {
    uint64_t nRunBit = _tzcnt_u64(nRunsLeft);  // 64 at the chunk's end
    bRun = nRunsLeft != 0 ? 1 : 0;
    const uint8_t* pUpTo = pAhead->staged + KeptUpTo(pAhead, c, nRunsLeft);
    Copy64(OutAt(pStaged, nToOut), pStaged);
    nKept = pUpTo - pStaged;
    pStaged = pUpTo;
    // At a chunk's end no run: the bytes stored are scrap that later steps
    // overwrite.
    nRun = 64 * c + static_cast<int64_t>(nRunBit);
    n = pAhead->codes[nRun] & 63 & (0 - bRun);
    Fill64(OutAt(pStaged, nToOut), pAhead->codes[nRun + 1]);
    nToOut += n;
    // Without a branch (a conditional move): whether a step ends a chunk is
    // as good as random.
    uint64_t nNextRuns = pAhead->runs[c + 1];
    nRunsLeft =
        __builtin_expect_with_probability(bRun, 1, 0.5) != 0 ? _blsr_u64(nRunsLeft) : nNextRuns;
    c += static_cast<int64_t>(1 - bRun);
  }
  p = OutAt(pStaged, nToOut);
  int64_t nStaged = pStaged - pAhead->staged;
  int nAt = pAhead->nEnd;  // where the codes stand when they are used up
  if (p >= pEnd) {
    uint8_t* pStep = p - n - nKept;
    if (pStep + nKept >= pEnd) {
      // In the kept bytes: the run (or the chunk's end) is still to come.
      c -= static_cast<int64_t>(1 - bRun);
      nRunsLeft = bRun != 0 ? nRunsLeft | (uint64_t{1} << (nRun & 63)) : 0;
      nStaged -= pStep + nKept - pEnd;
      nAt = KeptCodeEnd(pAhead, c, nStaged - 1);
    } else {
      pAhead->nRunLeft = static_cast<int>(p - pEnd);
      pAhead->runValue = pAhead->codes[nRun + 1];
      nAt = static_cast<int>(nRun) + 2;
    }
    p = pEnd;
  }
  pAhead->nChunk = static_cast<int>(c);
  pAhead->nRunsLeft = nRunsLeft;
  pAhead->nStaged = static_cast<int>(nStaged);
  pAhead->nAt = nAt;
  return static_cast<int>(p - pOut);
}

// The stores past the row's end land in the decoder's own room; the bytes
// placed are then copied out exactly.
QUIRE_AVX2 int Decode(PcxAhead* pAhead, uint8_t* pOut, int nOut) {
  int nPlaced = Place(pAhead, pAhead->placed, nOut);
  if (nPlaced > 0) {
    CopyOut(pOut, pAhead->placed, nPlaced);
  }
  return nPlaced;
}

// Runs of a batch above which its steps go from run to run by a branch on
// whether a step ends a chunk: with many runs to a chunk (text, blank
// paper) the branch is well predicted and no step waits for the one before
// it; with few (halftone) it is as good as random, and each step takes its
// chunk from a list instead (a step for each run and one that ends each
// chunk, made as the chunks are classified) and waits for the one before it
// only for the runs left of that chunk.
constexpr int kBranchingRuns = 6 * PCX_BATCH_CHUNKS;

// Places a classified batch of nSteps steps as Place places bytes, into
// pBatch->placed, with no end to look for but the chunks'; returns the
// bytes placed.
template <bool bBranch>
QUIRE_AVX2 int PlaceBatch(const PcxBatch* pBatch, int nSteps) {
  const uint8_t* const pCodes = pBatch->steps.codes;
  const uint8_t* pStaged = pBatch->staged;
  uintptr_t nToOut =
      reinterpret_cast<uintptr_t>(pBatch->placed) - reinterpret_cast<uintptr_t>(pStaged);
  uint64_t nRunsLeft = pBatch->steps.runs[0];
  int64_t c = 0;
  for (int k = 0; bBranch ? c != PCX_BATCH_CHUNKS : k < nSteps; ++k) {
    if constexpr (!bBranch) {
      int64_t cBefore = c;
      c = pBatch->steps.stepChunk[k];
      uint64_t nFirstMask = 0 - static_cast<uint64_t>(c != cBefore);
      nRunsLeft = (pBatch->steps.runs[c] & nFirstMask) | (nRunsLeft & ~nFirstMask);
    }
    uint64_t nRunBit = _tzcnt_u64(nRunsLeft);  // 64 at the chunk's end
    uint64_t bRun = nRunsLeft != 0 ? 1 : 0;
    auto nUpTo = static_cast<int64_t>(_mm_popcnt_u64(_bzhi_u64(pBatch->steps.kept[c], nRunBit)));
    const uint8_t* pUpTo = pBatch->staged + pBatch->steps.stagedAt[c] + nUpTo;
    Copy64(OutAt(pStaged, nToOut), pStaged);
    pStaged = pUpTo;
    int64_t nRun = 64 * c + static_cast<int64_t>(nRunBit);
    Fill64(OutAt(pStaged, nToOut), pCodes[nRun + 1]);
    nToOut += pCodes[nRun] & 63 & (0 - bRun);
    if constexpr (bBranch) {
      uint64_t nNextRuns = pBatch->steps.runs[c + 1];
      nRunsLeft = bRun != 0 ? _blsr_u64(nRunsLeft) : nNextRuns;
      c += static_cast<int64_t>(1 - bRun);
    } else {
      nRunsLeft = _blsr_u64(nRunsLeft);
    }
  }
  return static_cast<int>(OutAt(pStaged, nToOut) - pBatch->placed);
}

// A batch of chunks classified as Classify does, then placed by PlaceBatch
// into the batch's own room, with no row's end to look for: the core copies
// the stretch out to the rows and works out where a row ends itself. The
// codes are copied, so that the step that ends the last chunk reads its
// (unused) value from within the batch.
QUIRE_AVX2 int DecodeBatch(const uint8_t* pCodes, uint64_t* pnCarry, PcxBatch* pBatch) {
  uint64_t nCarry = *pnCarry;
  uint8_t* pStage = pBatch->staged;
  int nSteps = 0;
  for (int c = 0; c < PCX_BATCH_CHUNKS; ++c) {
    __m256i x0 = Load256(pCodes + 64 * c);
    __m256i x1 = Load256(pCodes + 64 * c + 32);
    Store256(pBatch->steps.codes + 64 * c, x0);
    Store256(pBatch->steps.codes + 64 * c + 32, x1);
    ChunkCodes chunk = ClassifyChunk(x0, x1, nCarry);
    pBatch->steps.kept[c] = chunk.nKept;
    pBatch->steps.runs[c] = chunk.nRuns;
    pBatch->steps.stagedAt[c] = pStage - pBatch->staged;
    pStage = StageKept(x0, x1, chunk.nKept, pStage);
    Store256(pBatch->steps.stepChunk + nSteps, _mm256_set1_epi8(static_cast<char>(c)));
    pBatch->steps.stepChunk[nSteps + 32] = static_cast<uint8_t>(c);  // 32 runs and the end
    nSteps += static_cast<int>(_mm_popcnt_u64(chunk.nRuns)) + 1;
    nCarry = chunk.nCarry;
  }
  pBatch->steps.codes[64 * PCX_BATCH_CHUNKS] = pCodes[64 * PCX_BATCH_CHUNKS];
  pBatch->steps.runs[PCX_BATCH_CHUNKS] = 0;
  *pnCarry = nCarry;
  if (nSteps > kBranchingRuns + PCX_BATCH_CHUNKS) {
    return PlaceBatch<true>(pBatch, nSteps);
  }
  return PlaceBatch<false>(pBatch, nSteps);
}

constexpr PcxArchCodec kAvx2{"avx2", kMinEncodeRow, EncodeRow<true>, Classify,
                             Decode, ReadCode,      DecodeBatch};
constexpr PcxArchCodec kAvx2Shifts{"avx2-shifts", kMinEncodeRow, EncodeRow<false>, Classify,
                                   Decode,        ReadCode,      DecodeBatch};

}  // namespace

const PcxArchCodec& PcxAvx2Codec(bool bFastPdep) {
  return bFastPdep ? kAvx2 : kAvx2Shifts;
}

}  // namespace quire

#endif
