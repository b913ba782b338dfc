// The row codec with AVX-512 (F, BW, VL, VBMI, VBMI2) and BMI2, for x86-64
// processors that have them (and a fast pdep and pext). As in
// pcx_rle_avx2.cpp, every function carries the target attribute itself.
//
// Encoder: 64 bytes at a time. Comparing them with themselves moved by one
// byte marks where runs end; a block that only continues the run is passed
// over with one branch. vpcompressb lists the ends' places and values; each
// run's length is the distance from the end before it; vpermt2b interleaves
// counts and values as pairs, and one more vpcompressb keeps of them all
// but the counts of lone bytes below 0x40. Stores are masked to the codes'
// exact length. Rows of 33 to 64 bytes go to the AVX2 encoder.
//
// Decoder, in two passes over up to 2 KiB of codes, as the AVX2 decoder's, with the work
// moved into the first. It classifies chunks of 64 code bytes (count flags,
// the parity of their stretches) with both possible links to the chunk
// before it worked out and one picked without a branch, so that only a few
// operations pass from chunk to chunk. vpcompressb then lists, of each
// chunk, its kept bytes (literals, the values of counts of 1) in one staging
// buffer, and its runs as entries: each run's length, its value, and how
// many kept bytes come before it (pext of the runs among kept bytes and
// runs, then vpcompressb of 0..63); an entry of no bytes ends each chunk.
// The second places rows: each entry is a 64-byte copy of the kept bytes
// before it and a 64-byte store of its value, the output moving only by the
// run's length; no branch but the loop's. As in the AVX2 decoder, the
// stores go to a buffer of the decoder's own, which the row is copied out
// of exactly; where a row ends, the last entry is taken apart. Runs that cross a row's end, and
// what the reader's core needs to know (where the last code used ends), are worked out from the
// masks where they are asked for, once a row.
#include "pcx/x86/codec_select.h"

#ifdef QUIRE_PCX_AVX512_FORMS
#include <immintrin.h>

#include <algorithm>
#include <cstring>

// GCC 12's AVX-512 intrinsics (casts, vpermb) start from "undefined"
// registers, which its -Wmaybe-uninitialized (or -Wuninitialized) then
// reports where they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define QUIRE_AVX512                                                           \
  __attribute__((                                                              \
      target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2," \
             "popcnt,lzcnt")))

namespace quire {
namespace {

alignas(64) constexpr uint8_t kIota[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

QUIRE_AVX512 inline __m512i Load512(const void* p) {
  return _mm512_loadu_si512(p);
}

QUIRE_AVX512 inline void Store512(void* p, __m512i v) {
  _mm512_storeu_si512(p, v);
}

// ---- Encoder ---------------------------------------------------------------

// Byte tables for vpermb and vpermt2b: element k from element k - 1 (the
// first's own, replaced); and counts and values interleaved as pairs, those
// of runs 0-31, then those of runs 32-63.
struct EncodeTables {
  alignas(64) uint8_t up1[64];
  alignas(64) uint8_t pairsLow[64];
  alignas(64) uint8_t pairsHigh[64];
};
constexpr EncodeTables kEncode = [] {
  EncodeTables tables{};
  for (int k = 0; k < 64; ++k) {
    tables.up1[k] = static_cast<uint8_t>(k > 0 ? k - 1 : 0);
    int nFromValues = (k & 1) != 0 ? 64 : 0;
    tables.pairsLow[k] = static_cast<uint8_t>(nFromValues + k / 2);
    tables.pairsHigh[k] = static_cast<uint8_t>(nFromValues + 32 + k / 2);
  }
  return tables;
}();

// The codes of runs' pairs (count, value) whose bits are set in nKeep, stored
// exactly at pOut; returns pOut moved past them.
QUIRE_AVX512 inline uint8_t* StorePairs(__m512i pairs, uint64_t nKeep, uint8_t* pOut) {
  auto nKept = static_cast<unsigned>(_mm_popcnt_u64(nKeep));
  _mm512_mask_storeu_epi8(pOut, _bzhi_u64(~uint64_t{0}, nKept),
                          _mm512_maskz_compress_epi8(nKeep, pairs));
  return pOut + nKept;
}

// Codes the runs that end in the 64 bytes at pRow + nBase, of which the
// first nDone are coded already (the last block overlaps the one before it,
// so that nothing outside the row is read); *pnRunStart is where the run
// that goes on into them began. Each run's end is listed with vpcompressb
// (its place, its value), its length is the distance from the end before it,
// and the pairs of count and value, less the counts of lone bytes below
// 0x40, are compacted once more.
template <bool bLast>
QUIRE_AVX512 uint8_t* EncodeBlock(const uint8_t* pRow, int nBase, int nDone, int* pnRunStart,
                                  uint8_t* pOut) {
  constexpr uint64_t kAll = ~uint64_t{0};
  const uint8_t* q = pRow + nBase;
  __m512i x = Load512(q);
  // The byte after each; the last block's last has none, and a run ends there.
  __m512i next = bLast ? _mm512_maskz_loadu_epi8(kAll >> 1, q + 1) : Load512(q + 1);
  uint64_t nEnds = ~_mm512_cmpeq_epi8_mask(x, next);
  if (bLast) {
    nEnds = (nEnds | (uint64_t{1} << 63)) & (kAll << nDone);
  } else if (nEnds == 0) {
    return pOut;  // the run goes on
  }
  int nFirstEnd = static_cast<int>(_tzcnt_u64(nEnds));
  int nFirstRun = nBase + nFirstEnd + 1 - *pnRunStart;
  if (nFirstRun > 63) [[unlikely]] {
    pOut = PcxCodeFullRuns(q[nFirstEnd], &nFirstRun, pOut);
  }
  __m512i ends = _mm512_maskz_compress_epi8(nEnds, Load512(kIota));
  __m512i values = _mm512_maskz_compress_epi8(nEnds, x);
  __m512i endsBefore = _mm512_mask_set1_epi8(_mm512_permutexvar_epi8(Load512(kEncode.up1), ends), 1,
                                             static_cast<char>(nFirstEnd - nFirstRun));
  __m512i lengths = _mm512_sub_epi8(ends, endsBefore);
  __m512i counts = _mm512_add_epi8(lengths, _mm512_set1_epi8(static_cast<char>(0xC0)));
  uint64_t nLiterals = _mm512_cmpeq_epi8_mask(lengths, _mm512_set1_epi8(1)) &
                       _mm512_cmplt_epu8_mask(values, _mm512_set1_epi8(0x40));
  // Two keep bits a run: its count's (unless a literal), its value's.
  constexpr uint64_t kCountBits = 0x5555555555555555ull;
  int nRuns = static_cast<int>(_mm_popcnt_u64(nEnds));
  uint64_t nKeepLow = _pdep_u64(~nLiterals, kCountBits) | ~kCountBits;
  uint64_t nKeepHigh = _pdep_u64(~nLiterals >> 32, kCountBits) | ~kCountBits;
  nKeepLow = _bzhi_u64(nKeepLow, static_cast<unsigned>(2 * nRuns));
  nKeepHigh = _bzhi_u64(nKeepHigh, static_cast<unsigned>(std::max(2 * nRuns - 64, 0)));
  pOut = StorePairs(_mm512_permutex2var_epi8(counts, Load512(kEncode.pairsLow), values), nKeepLow,
                    pOut);
  pOut = StorePairs(_mm512_permutex2var_epi8(counts, Load512(kEncode.pairsHigh), values), nKeepHigh,
                    pOut);
  *pnRunStart = nBase + 64 - static_cast<int>(_lzcnt_u64(nEnds));
  return pOut;
}

// Rows shorter than this are coded by the AVX2 encoder (or the core).
constexpr int kMinBlocksRow = 65;

QUIRE_AVX512 int EncodeRow(const uint8_t* pRow, uint8_t* pOut, int nbRow) {
  if (nbRow < kMinBlocksRow) {
    return PcxAvx2Codec(true).pEncodeRow(pRow, pOut, nbRow);
  }
  int nRunStart = 0;
  uint8_t* pNext = pOut;
  int nBase = 0;
  for (; nBase + kMinBlocksRow <= nbRow; nBase += 64) {
    pNext = EncodeBlock<false>(pRow, nBase, 0, &nRunStart, pNext);
  }
  int nLast = nbRow - 64;
  pNext = EncodeBlock<true>(pRow, nLast, nBase - nLast, &nRunStart, pNext);
  return static_cast<int>(pNext - pOut);
}

// ---- Decoder ---------------------------------------------------------------

// The codes of a chunk of 64 code bytes x, given whether its first byte is
// the value of a count before it (nCarry, 0 or 1): its kept bytes (literals,
// the values of counts of 1: one byte placed each), its runs' counts, and the
// carry for the chunk after it.
struct ChunkCodes {
  uint64_t nKept;
  uint64_t nRuns;
  uint64_t nCarry;
};

QUIRE_AVX512 inline ChunkCodes ClassifyChunk(__m512i x, uint64_t nCarry) {
  uint64_t nFlags = _mm512_cmpge_epu8_mask(x, _mm512_set1_epi8(static_cast<char>(0xC0)));
  uint64_t nCountsOf1 = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(0xC1)));
  // The values without a carry and with one, picked by arithmetic: a branch
  // or a conditional move here is as good as random on halftone codes.
  uint64_t nValues0 = PcxValueBytes(nFlags);
  uint64_t nValues1 = PcxValueBytes(nFlags & ~uint64_t{1}) | 1;
  uint64_t nValues = nValues0 ^ ((nValues0 ^ nValues1) & (0 - nCarry));
  uint64_t nCounts = nFlags & ~nValues;
  // A count at the last byte is a run whatever its length: its value is
  // not among the 64 bytes compacted.
  uint64_t nRuns = (nCounts & ~nCountsOf1) | (nCounts & (uint64_t{1} << 63));
  uint64_t nKept = ~nCounts & ~(nRuns << 1) & ~nCarry;
  return {nKept, nRuns, nCounts >> 63};
}

// Where chunks are listed: their kept bytes in order, and their runs as
// entries, each with the kept bytes before it, its length and its value.
struct EntryLists {
  uint8_t* pStaged;
  uint16_t* pStagedAt;
  uint8_t* pLength;
  uint8_t* pValue;
};

// Lists the chunk x (next: the byte after each of its bytes) from kept byte
// *pnStaged and entry *pnEntries on, and after its runs the entry of no bytes
// that ends it; moves both on past them.
QUIRE_AVX512 inline void ListChunkKeeping(const EntryLists& lists, __m512i keptFrom, __m512i x,
                                          __m512i next, const ChunkCodes& codes, int* pnStaged,
                                          int* pnEntries) {
  int nStaged = *pnStaged;
  int nEntries = *pnEntries;
  Store512(lists.pStaged + nStaged, _mm512_maskz_compress_epi8(codes.nKept, keptFrom));
  // Each run's place among kept bytes and runs, less the runs before it.
  const __m512i iota = Load512(kIota);
  uint64_t nRunPlaces = _pext_u64(codes.nRuns, codes.nKept | codes.nRuns);
  __m512i keptBefore = _mm512_sub_epi8(_mm512_maskz_compress_epi8(nRunPlaces, iota), iota);
  Store512(lists.pStagedAt + nEntries,
           _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(keptBefore)),
                            _mm512_set1_epi16(static_cast<short>(nStaged))));
  Store512(lists.pLength + nEntries,
           _mm512_maskz_compress_epi8(codes.nRuns, _mm512_and_si512(x, _mm512_set1_epi8(63))));
  Store512(lists.pValue + nEntries, _mm512_maskz_compress_epi8(codes.nRuns, next));
  nStaged += static_cast<int>(_mm_popcnt_u64(codes.nKept));
  nEntries += static_cast<int>(_mm_popcnt_u64(codes.nRuns));
  lists.pStagedAt[nEntries] = static_cast<uint16_t>(nStaged);  // the chunk's end
  lists.pLength[nEntries] = 0;
  lists.pValue[nEntries] = 0;
  *pnStaged = nStaged;
  *pnEntries = nEntries + 1;
}

QUIRE_AVX512 inline void ListChunk(const EntryLists& lists, __m512i x, __m512i next,
                                   const ChunkCodes& codes, int* pnStaged, int* pnEntries) {
  ListChunkKeeping(lists, x, x, next, codes, pnStaged, pnEntries);
}

QUIRE_AVX512 void Classify(const uint8_t* pCodes, int nChunks, PcxAhead* pAhead) {
  const EntryLists lists{pAhead->staged, pAhead->entryStaged, pAhead->entryLength,
                         pAhead->entryValue};
  uint64_t nCarry = 0;  // bit 0: the chunk's first byte is the value of a count
  int nStaged = 0;
  int nEntries = 0;
  for (int c = 0; c < nChunks; ++c) {
    __m512i x = Load512(pCodes + 64 * c);
    __m512i next = Load512(pCodes + 64 * c + 1);  // the byte after each
    ChunkCodes codes = ClassifyChunk(x, nCarry);
    pAhead->kept[c] = codes.nKept;
    pAhead->runs[c] = codes.nRuns;
    pAhead->stagedAt[c] = nStaged;
    pAhead->firstEntry[c] = nEntries;
    Store512(pAhead->entryChunk + nEntries, _mm512_set1_epi8(static_cast<char>(c)));
    ListChunk(lists, x, next, codes, &nStaged, &nEntries);
    nCarry = codes.nCarry;
  }
  pAhead->kept[nChunks] = 0;
  pAhead->runs[nChunks] = 0;
  pAhead->stagedAt[nChunks] = nStaged;
  pAhead->firstEntry[nChunks] = nEntries;
  pAhead->nChunks = nChunks;
  pAhead->nEnd = 64 * nChunks + static_cast<int>(nCarry);
  pAhead->nChunk = 0;
  pAhead->nEntries = nEntries;
  pAhead->nEntry = 0;
  pAhead->nStaged = 0;
  pAhead->nAt = 0;
  pAhead->nRunLeft = 0;
}

// The place of the j-th (from 0) set bit of m, which has more than j.
QUIRE_AVX512 inline int NthBit(uint64_t m, int64_t j) {
  return static_cast<int>(_tzcnt_u64(_pdep_u64(uint64_t{1} << j, m)));
}

// The offset just past the code of the kept byte staged at nStaged, in
// chunk c: a literal's, or a count of 1's, whose value is that byte.
QUIRE_AVX512 inline int KeptCodeEnd(const PcxAhead* pAhead, int c, int64_t nStaged) {
  return 64 * c + NthBit(pAhead->kept[c], nStaged - pAhead->stagedAt[c]) + 1;
}

// The offset just past the code of entry j, a run.
QUIRE_AVX512 inline int RunCodeEnd(const PcxAhead* pAhead, int j) {
  int c = pAhead->entryChunk[j];
  return 64 * c + NthBit(pAhead->runs[c], j - pAhead->firstEntry[c]) + 2;
}

// Sets where the entries stand: at entry j, the next kept byte at nStaged.
QUIRE_AVX512 inline void StandAt(PcxAhead* pAhead, int j, int64_t nStaged) {
  pAhead->nEntry = j;
  pAhead->nStaged = static_cast<int>(nStaged);
  pAhead->nChunk = j < pAhead->nEntries ? pAhead->entryChunk[j] : pAhead->nChunks;
}

QUIRE_AVX512 int ReadCode(PcxAhead* pAhead, int* pnRun, uint8_t* pValue) {
  int64_t nStaged = pAhead->nStaged;
  for (int j = pAhead->nEntry; j < pAhead->nEntries; ++j) {
    int c = pAhead->entryChunk[j];
    if (nStaged < pAhead->entryStaged[j]) {
      *pnRun = 1;
      *pValue = pAhead->staged[nStaged];
      pAhead->nAt = KeptCodeEnd(pAhead, c, nStaged);
      StandAt(pAhead, j, nStaged + 1);
      return pAhead->nAt;
    }
    if (j + 1 < pAhead->firstEntry[c + 1]) {  // a run, not the chunk's end
      *pnRun = pAhead->entryLength[j];
      *pValue = pAhead->entryValue[j];
      pAhead->nAt = RunCodeEnd(pAhead, j);
      StandAt(pAhead, j + 1, nStaged);
      return pAhead->nAt;
    }
  }
  StandAt(pAhead, pAhead->nEntries, nStaged);
  return -1;
}

QUIRE_AVX512 inline uint8_t* At(uintptr_t nAddress) {
  return reinterpret_cast<uint8_t*>(nAddress);
}

// Places the bytes into the decoder's own room (placed), where stores may
// reach 128 bytes past them. Each step places the kept bytes up to the next
// entry, then its run, as 64 bytes each, and each store's bytes past what it
// places are overwritten by the next. The step in which the bytes end is
// then taken apart: they end in its kept bytes, or in its run, whose rest is
// left.
QUIRE_AVX512 int Place(PcxAhead* pAhead, int nOut) {
  uint8_t* const pOut = pAhead->placed;
  const auto nEndAddress = reinterpret_cast<uintptr_t>(pOut + nOut);
  uintptr_t nAddress = reinterpret_cast<uintptr_t>(pOut);
  if (pAhead->nRunLeft > 0) {
    int n = std::min(pAhead->nRunLeft, nOut);
    Store512(pOut, _mm512_set1_epi8(static_cast<char>(pAhead->runValue)));
    nAddress += static_cast<uintptr_t>(n);
    pAhead->nRunLeft -= n;
    if (nAddress == nEndAddress) {
      return nOut;  // nAt stays past the run's code
    }
  }
  const uint16_t* const pStagedAt = pAhead->entryStaged;
  const uint8_t* const pLength = pAhead->entryLength;
  const uint8_t* const pValue = pAhead->entryValue;
  const uint8_t* const pStaged = pAhead->staged;
  const int nEntries = pAhead->nEntries;
  int j = pAhead->nEntry;
  int64_t s = pAhead->nStaged;  // the next kept byte
  // Kept byte s goes to the address nBase + s (an integer: it lies outside
  // the arrays), nBase moving by the runs' lengths alone. A step begins
  // before the end and places at most 63 kept bytes and a run of 63.
  uintptr_t nBase = nAddress - static_cast<uintptr_t>(s);
  uintptr_t n = 0;  // the last step's run length
  for (; j < nEntries && nBase + static_cast<uintptr_t>(s) < nEndAddress; ++j) {
    int64_t sRun = pStagedAt[j];
    n = pLength[j];
    Store512(At(nBase + static_cast<uintptr_t>(s)), Load512(pStaged + s));
    Store512(At(nBase + static_cast<uintptr_t>(sRun)),
             _mm512_set1_epi8(static_cast<char>(pValue[j])));
    nBase += n;
    s = sRun;
  }
  nAddress = nBase + static_cast<uintptr_t>(s);
  int nAt = pAhead->nEnd;  // where the codes stand when they are used up
  if (nAddress >= nEndAddress) {
    uintptr_t nRunAddress = nAddress - n;
    if (nRunAddress >= nEndAddress) {
      // In the kept bytes: the entry is still to come.
      --j;
      s -= static_cast<int64_t>(nRunAddress - nEndAddress);
      nAt = KeptCodeEnd(pAhead, pAhead->entryChunk[j], s - 1);
    } else {
      pAhead->nRunLeft = static_cast<int>(nAddress - nEndAddress);
      pAhead->runValue = pValue[j - 1];
      nAt = RunCodeEnd(pAhead, j - 1);
    }
    nAddress = nEndAddress;
  }
  StandAt(pAhead, j, s);
  pAhead->nAt = nAt;
  return static_cast<int>(nAddress - reinterpret_cast<uintptr_t>(pOut));
}

// n bytes from pFrom to pTo, 64 at a time, the last store masked to end with them.
QUIRE_AVX512 inline void CopyOut(uint8_t* pTo, const uint8_t* pFrom, int n) {
  int k = 0;
  for (; k + 64 <= n; k += 64) {
    Store512(pTo + k, Load512(pFrom + k));
  }
  __mmask64 nTail = _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n - k));
  _mm512_mask_storeu_epi8(pTo + k, nTail, _mm512_maskz_loadu_epi8(nTail, pFrom + k));
}

// The bytes are placed in the decoder's own room, which stays in the first
// level of cache, and copied out to the row a line at a time: the runs'
// overlapping stores straight into the row, which is further away, cost
// more than the copy.
QUIRE_AVX512 int Decode(PcxAhead* pAhead, uint8_t* pOut, int nOut) {
  int nPlaced = Place(pAhead, nOut);
  CopyOut(pOut, pAhead->placed, nPlaced);
  return nPlaced;
}

// A batch of chunks classified as Classify does, each chunk's kept bytes and
// runs listed at once, then placed as Place places them, into the batch's
// own room and with no row's end to look for: the core copies the stretch
// out to the rows and works out where a row ends itself, once a page.
QUIRE_AVX512 int DecodeBatch(const uint8_t* pCodes, uint64_t* pnCarry, PcxBatch* pBatch) {
  PcxBatchEntries& entries = pBatch->entries;
  const EntryLists lists{pBatch->staged, entries.entryStaged, entries.entryLength,
                         entries.entryValue};
  uint64_t nCarry = *pnCarry;
  int nStaged = 0;
  int nEntries = 0;
  for (int c = 0; c < PCX_BATCH_CHUNKS; ++c) {
    __m512i x = Load512(pCodes + 64 * c);
    __m512i next = Load512(pCodes + 64 * c + 1);
    ChunkCodes codes = ClassifyChunk(x, nCarry);
    // A count of 2 (but at the last byte) is kept as two bytes, its count
    // standing in for its value: a third of the runs of text are such, and
    // the kept bytes cost no step of their own.
    uint64_t nPairs = _mm512_mask_cmpeq_epi8_mask(codes.nRuns & ~(uint64_t{1} << 63), x,
                                                  _mm512_set1_epi8(static_cast<char>(0xC2)));
    codes.nRuns &= ~nPairs;
    codes.nKept |= nPairs | (nPairs << 1);
    ListChunkKeeping(lists, _mm512_mask_blend_epi8(nPairs, x, next), x, next, codes, &nStaged,
                     &nEntries);
    nCarry = codes.nCarry;
  }
  *pnCarry = nCarry;
  // Entries of no bytes up to a multiple of 8: the steps take the entries 8
  // at a time from three loads, so that fewer loads stand after the stores
  // of the steps before them (and wait when the processor cannot tell them
  // apart).
  for (int k = 0; k < 8; ++k) {
    lists.pStagedAt[nEntries + k] = static_cast<uint16_t>(nStaged);
    lists.pLength[nEntries + k] = 0;
    lists.pValue[nEntries + k] = 0;
  }
  uint8_t* const pOut = pBatch->placed;
  uintptr_t nBase = reinterpret_cast<uintptr_t>(pOut);
  int64_t s = 0;
  for (int j = 0; j < nEntries; j += 8) {
    uint64_t nLengths;
    uint64_t nValues;
    uint64_t nStagedAt[2];
    std::memcpy(&nLengths, lists.pLength + j, 8);
    std::memcpy(&nValues, lists.pValue + j, 8);
    std::memcpy(nStagedAt, lists.pStagedAt + j, 16);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      auto sRun = static_cast<int64_t>((nStagedAt[k / 4] >> (16 * (k % 4))) & 0xFFFF);
      Store512(At(nBase + static_cast<uintptr_t>(s)), Load512(lists.pStaged + s));
      Store512(At(nBase + static_cast<uintptr_t>(sRun)),
               _mm512_set1_epi8(static_cast<char>(nValues >> (8 * k))));
      nBase += (nLengths >> (8 * k)) & 0xFF;
      s = sRun;
    }
  }
  return static_cast<int>(nBase + static_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(pOut));
}

}  // namespace

const PcxArchCodec& PcxAvx512Codec() {
  static const PcxArchCodec codec = [] {
    const PcxArchCodec& avx2 = PcxAvx2Codec(true);
    return PcxArchCodec{"avx512", avx2.nMinEncodeRow, EncodeRow,  Classify,
                        Decode,   ReadCode,           DecodeBatch};
  }();
  return codec;
}

}  // namespace quire

#endif
