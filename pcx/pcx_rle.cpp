// Run-length coding of PCX rows (see pcx.h for the code).
//
// A text page codes to about one code per 5 bytes, a halftone page to nearly
// one code per byte, so what counts is the cost of a code: both directions
// work on 64 bytes or a vector at a time (pcx_vector.h: SSE2, or a machine
// word where SSE2 is missing) and keep branches that depend on the data few.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "pcx/pcx.h"
#include "pcx/pcx_arch.h"
#include "pcx/pcx_vector.h"

namespace quire {
namespace {

using pcx_vector::kVectorBytes;
using pcx_vector::Splat;
using pcx_vector::StoreVector;
using pcx_vector::Vector;

constexpr int kMaxRun = 63;
constexpr uint8_t kCountFlag = 0xC0;
constexpr uint64_t kEveryByte = 0x0101010101010101ull;

uint64_t Load64(const uint8_t* p) {
  uint64_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}

void Store64(uint8_t* p, uint64_t n) {
  std::memcpy(p, &n, sizeof n);
}

void Store32(uint8_t* p, uint32_t n) {
  std::memcpy(p, &n, sizeof n);
}

// The processor's own codec (pcx_arch.h), or null: chosen on first use, for
// the whole process. A function's static is initialised once, also when
// several threads come to it at once.
const PcxArchCodec* ArchCodec() {
  static const PcxArchCodec* const pArch = PcxArchCodecChosen();
  return pArch;
}

// A page is a bottom-up DIB whose rows are coded and decoded top row first,
// so each next row lies below the last one in memory, where the processor's
// own prefetching does not look ahead. Hints to fetch the cache lines of the
// row kRowsAhead below the one in hand let those loads and stores wait for
// memory together, not one after another; the row in hand had its hints
// rows before, and hinting it again costs more than the first rows of a page
// gain. A hint reads nothing and cannot fault, wherever it points.
constexpr int kRowsAhead = 4;

void PrefetchRows(const uint8_t* pRow, int nbRow, bool bForWrite) {
#if defined(__GNUC__)
  // Addresses outside the row are made as integers: a pointer may not be.
  uintptr_t nAhead =
      reinterpret_cast<uintptr_t>(pRow) - uintptr_t{kRowsAhead} * static_cast<uintptr_t>(nbRow);
  for (int64_t k = 0; k < int64_t{nbRow} + 64; k += 64) {
    const auto* pThere = reinterpret_cast<const void*>(nAhead + static_cast<uintptr_t>(k));
    if (bForWrite) {
      __builtin_prefetch(pThere, 1);
    } else {
      __builtin_prefetch(pThere, 0);
    }
  }
#else
  static_cast<void>(pRow);
  static_cast<void>(nbRow);
  static_cast<void>(bForWrite);
#endif
}

// ---- Encoder ---------------------------------------------------------------

// Bit k set where pBytes[k] differs from pBytes[k + 1], k from 0 to 63: the
// ends of runs. Reads 65 bytes.
uint64_t RunEnds64(const uint8_t* pBytes) {
  uint64_t nEqual = 0;
  for (int k = 0; k < 64; k += kVectorBytes) {
    nEqual |= uint64_t{pcx_vector::EqualBytes(pBytes + k, pBytes + k + 1)} << k;
  }
  return ~nEqual;
}

// A run of n (1 to 63) bytes v: the count, unless n is 1 and v below 0x40,
// then v. Both bytes are stored whatever the run, so that no branch depends
// on it; the second store of a lone byte is overwritten by the next code,
// and stays within 2 * nbRow since no more than twice the bytes coded so far
// are ever put out.
uint8_t* EmitRun(uint8_t v, int n, uint8_t* pOut) {
  // Bit operations rather than || and ?:, which the compiler turns into
  // branches that literals, escapes and runs mixed at random defeat.
  unsigned bCount = unsigned{n > 1} | unsigned{v >= 0x40};
  unsigned nFirst = v ^ ((v ^ (kCountFlag + static_cast<unsigned>(n))) & (0u - bCount));
  pOut[0] = static_cast<uint8_t>(nFirst);
  pOut[1] = v;
  return pOut + 1 + bCount;
}

// Codes every run that ends at a bit of nEnds (bit k: the run ends at
// pRow[nBase + k]); *pnRunStart is where the first of them begins. Of each
// run only its last byte is read.
uint8_t* EmitRunsEnding(const uint8_t* pRow, int nBase, uint64_t nEnds, int* pnRunStart,
                        uint8_t* pOut) {
  int nRunStart = *pnRunStart;
  while (nEnds != 0) {
    int nRunEnd = nBase + std::countr_zero(nEnds) + 1;
    nEnds &= nEnds - 1;
    // The run's last byte, found without waiting for where it began.
    uint8_t v = pRow[nRunEnd - 1];
    int n = nRunEnd - nRunStart;
    nRunStart = nRunEnd;
    if (n > kMaxRun) [[unlikely]] {
      for (; n > kMaxRun; n -= kMaxRun) {
        pOut = EmitRun(v, kMaxRun, pOut);
      }
    }
    pOut = EmitRun(v, n, pOut);
  }
  *pnRunStart = nRunStart;
  return pOut;
}

// ---- Decoder ---------------------------------------------------------------

// Code bytes taken at once by the fast loop.
constexpr int kChunk = 64;
// Code bytes either loop may look at without checking the block's end: a
// chunk and the value of a count at its last byte, or a vector.
constexpr int kLookahead = kChunk + 16;
// Room the widest run store needs.
constexpr int kRunStore = 64;
// The bytes each code byte stands for when it begins a code: its count, or 1.
constexpr std::array<uint8_t, 256> kCodeLengths = [] {
  std::array<uint8_t, 256> lengths{};
  for (int c = 0; c < 256; ++c) {
    lengths[c] = static_cast<uint8_t>(c >= kCountFlag ? c & kMaxRun : 1);
  }
  return lengths;
}();

// Exactly n (0 to 63) copies of v at pDst, in a few overlapping stores.
void FillExact(uint8_t* pDst, uint8_t v, int n) {
  if (n >= kVectorBytes) {
    Vector value = Splat(v);
    for (int k = 0; k + kVectorBytes < n; k += kVectorBytes) {
      StoreVector(pDst + k, value);
    }
    StoreVector(pDst + n - kVectorBytes, value);
    return;
  }
  uint64_t value = v * kEveryByte;
  if (n >= 8) {
    Store64(pDst, value);
    Store64(pDst + n - 8, value);
  } else if (n >= 4) {
    Store32(pDst, static_cast<uint32_t>(value));
    Store32(pDst + n - 4, static_cast<uint32_t>(value));
  } else {
    for (int k = 0; k < n; ++k) {
      pDst[k] = v;
    }
  }
}

// Exactly n (0 to 16) bytes from pSrc to pDst.
void CopyExact(uint8_t* pDst, const uint8_t* pSrc, int n) {
  if (n >= 8) {
    Store64(pDst, Load64(pSrc));
    Store64(pDst + n - 8, Load64(pSrc + n - 8));
  } else if (n >= 4) {
    uint32_t nHead;
    uint32_t nTail;
    std::memcpy(&nHead, pSrc, 4);
    std::memcpy(&nTail, pSrc + n - 4, 4);
    Store32(pDst, nHead);
    Store32(pDst + n - 4, nTail);
  } else {
    for (int k = 0; k < n; ++k) {
      pDst[k] = pSrc[k];
    }
  }
}

// n (0 to 63) copies of v at pDst, where nRoom >= n bytes may be written: a
// whole 64 bytes when there is room, so that no branch depends on n.
void FillRun(uint8_t* pDst, uint8_t v, int n, int64_t nRoom) {
  if (nRoom >= kRunStore) {
    Vector value = Splat(v);
    for (int k = 0; k < kRunStore; k += kVectorBytes) {
      StoreVector(pDst + k, value);
    }
    return;
  }
  FillExact(pDst, v, n);
}

// Bit k set where byte k of the 64 at pCodes has both top bits set.
uint64_t CountFlags64(const uint8_t* pCodes) {
  uint64_t nFlags = 0;
  for (int k = 0; k < 64; k += kVectorBytes) {
    nFlags |= uint64_t{pcx_vector::CountFlagBytes(pCodes + k)} << k;
  }
  return nFlags;
}

// How many of the 16 code bytes at pCodes stand for themselves (are no
// counts) before the first count; 16 when none is.
int LeadingLiterals(const uint8_t* pCodes) {
  uint64_t nFlags = CountFlags64(pCodes) & 0xFFFF;
  return std::countr_zero(nFlags | 0x10000u);
}

// nLiterals (<= 16) literal codes from pCodes to pDst, where nRoom >=
// nLiterals bytes may be written: all 16 bytes when there is room.
void CopyLiterals(uint8_t* pDst, const uint8_t* pCodes, int nLiterals, int64_t nRoom) {
  if (nRoom >= 16) {
    std::memcpy(pDst, pCodes, 16);
  } else {
    CopyExact(pDst, pCodes, nLiterals);
  }
}

// Decodes the codes of 64 code bytes at pCodes into pDst while a vector's
// worth of the row is left and the code ends within the row (*pnPlaced of nb
// placed so far); returns the code bytes taken. Every code stores a vector
// of its value and advances by its length, so that neither literals nor
// short runs branch.
int DecodeChunk(const uint8_t* pCodes, uint8_t* pDst, int nb, int* pnPlaced) {
  uint64_t nFlags = CountFlags64(pCodes);
  uint64_t nStarts = ~PcxValueBytes(nFlags);
  int i = *pnPlaced;
  int nTaken = kChunk + static_cast<int>((nFlags & nStarts) >> 63);
  while (nStarts != 0) {
    int k = std::countr_zero(nStarts);
    uint8_t c = pCodes[k];
    // A literal is its own value; a count's value follows it.
    uint8_t v = pCodes[k + int{c >= kCountFlag}];
    int n = kCodeLengths[c];
    int nLeft = nb - i;
    if (nLeft < kVectorBytes || n > nLeft) {
      nTaken = k;
      break;
    }
    nStarts &= nStarts - 1;
    Vector value = Splat(v);
    StoreVector(pDst + i, value);
    if (n > kVectorBytes) {
      // Fixed stores where the row has room, so that the run's length does
      // not steer a branch; else overlapping ones, the last ending with it.
      if (nLeft >= kRunStore) {
        for (int s = kVectorBytes; s < kRunStore; s += kVectorBytes) {
          StoreVector(pDst + i + s, value);
        }
      } else {
        for (int s = kVectorBytes; s + kVectorBytes < n; s += kVectorBytes) {
          StoreVector(pDst + i + s, value);
        }
        StoreVector(pDst + i + n - kVectorBytes, value);
      }
    }
    i += n;
  }
  *pnPlaced = i;
  return nTaken;
}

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

// Reads the code that begins the next row into the run state.
void ReadCodeAhead(PcxDecoder& d) {
  if (d.nFilled - d.nNext < kLookahead) {
    Refill(d);
  }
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

// The row is complete where a code ends at nNext: the next code is read
// ahead, and a failed read before it shows.
int EndRowAtCodeEnd(PcxDecoder& d, int nNext, int nPlaced) {
  d.nNext = nNext;
  if (nPlaced > 0) {
    d.nUsedEnd = Consumed(d);
  }
  ReadCodeAhead(d);
  return ReadFailureSeen(d) ? -1 : nPlaced;
}

// Rows of fewer bytes than this are decoded by the portable core alone.
constexpr int kArchMinDecodeRow = 32;
// After a row that took fewer code bytes than one for this many of its
// bytes, the next goes to the portable core.
constexpr int kSparseCodes = 16;
// The block bytes that the processor's decoder may read when it classifies
// codes ahead.
constexpr int kAheadReads = PCX_AHEAD_CHUNKS * 64 + 1;
static_assert(kAheadReads <= PCX_READ_BLOCK);

// Classifies the codes from nNext on anew: 8 code bytes for each byte of a
// row of nb, up to 2 KiB, so that narrow rows that the core decodes in part
// (padded lines) do not have far more classified than they use; returns where
// nNext stands in the block afterwards.
int ClassifyAhead(PcxDecoder& d, const PcxArchCodec& arch, int nNext, int nb) {
  if (nNext > d.nFilled - kAheadReads) {
    d.nNext = nNext;
    Refill(d);
    nNext = d.nNext;
  }
  int nChunks = std::clamp(nb / 8, 1, PCX_AHEAD_CHUNKS);
  arch.pClassify(d.block + nNext, nChunks, &d.ahead);
  d.nAheadBase = d.nBlockStart + nNext;
  return nNext;
}

// Bytes nFirst to nb of the row at pDst by the processor's decoder, from
// codes it classifies ahead; they stay classified from row to row.
int DecodeRestAhead(PcxDecoder& d, const PcxArchCodec& arch, uint8_t* pDst, int nFirst, int nb) {
  PcxAhead& a = d.ahead;
  if (d.nAheadNext != d.nBlockStart + d.nNext) {
    ClassifyAhead(d, arch, d.nNext, nb);
  }
  for (int i = nFirst; i < nb;) {
    if (a.nChunk == a.nChunks && a.nRunLeft == 0) {
      ClassifyAhead(d, arch, static_cast<int>(d.nAheadBase + a.nEnd - d.nBlockStart), nb);
    }
    i += arch.pDecode(&a, pDst + i, std::min(nb - i, PCX_AHEAD_PIECE));
  }
  d.nNext = static_cast<int>(d.nAheadBase + a.nAt - d.nBlockStart);
  d.nUsedEnd = Consumed(d);
  if (a.nRunLeft > 0) {
    d.nRunLeft = static_cast<uint8_t>(a.nRunLeft);
    d.runValue = a.runValue;
    a.nRunLeft = 0;  // the core places it
    d.nAheadNext = Consumed(d);
    return nb;  // the rest of the run begins the next row
  }
  // The row ends where a code ends: the next one is read ahead, from the
  // classified codes where they have it.
  int nRun = 0;
  int nPast = arch.pReadCode(&a, &nRun, &d.runValue);
  if (nPast >= 0) {
    d.nRunLeft = static_cast<uint8_t>(nRun);
    d.nNext = static_cast<int>(d.nAheadBase + nPast - d.nBlockStart);
    d.nAheadNext = Consumed(d);
  } else {
    ReadCodeAhead(d);
    d.nAheadNext = -1;
  }
  return ReadFailureSeen(d) ? -1 : nb;
}

// Places nb decoded bytes at pDst (nRoom >= nb of them writable), or drops
// them when bStore is false. The position in the block is kept in a local:
// the bytes stored at pDst might otherwise be taken to change the decoder.
template <bool bStore>
int DecodeSpan(PcxDecoder& d, uint8_t* pDst, int nb, int64_t nRoom) {
  int i = 0;
  if (d.nRunLeft > 0) {
    int nTake = std::min<int>(d.nRunLeft, std::max(nb, 0));
    if (nTake > 0) {
      if (bStore) {
        FillExact(pDst, d.runValue, nTake);
      }
      i = nTake;
      d.nRunLeft = static_cast<uint8_t>(d.nRunLeft - nTake);
      d.nUsedEnd = Consumed(d);
    }
    if (d.nRunLeft > 0) {
      return i;  // the row is full in the middle of a run
    }
  }
  if (bStore && nb >= kArchMinDecodeRow && i < nb && d.bDenseCodes) {
    const PcxArchCodec* pArch = ArchCodec();
    if (pArch != nullptr) {
      return DecodeRestAhead(d, *pArch, pDst, i, nb);
    }
  }
  const uint8_t* const pBlock = d.block;
  int nNext = d.nNext;
  int nSafe = d.nFilled - kLookahead;
  if (bStore) {
    // Chunks until a code would reach too near the row's end or past it.
    for (int nTaken = kChunk; nTaken >= kChunk && nb - i >= kVectorBytes;) {
      if (nNext > nSafe) {
        d.nNext = nNext;
        Refill(d);
        nNext = d.nNext;
        nSafe = d.nFilled - kLookahead;
      }
      nTaken = DecodeChunk(pBlock + nNext, pDst, nb, &i);
      nNext += nTaken;
    }
  }
  while (i < nb) {
    if (nNext > nSafe) {
      d.nNext = nNext;
      Refill(d);
      nNext = d.nNext;
      nSafe = d.nFilled - kLookahead;
    }
    const uint8_t* pCode = pBlock + nNext;
    uint8_t c = pCode[0];
    if ((c & kCountFlag) != kCountFlag) {
      int nLiterals = std::min(LeadingLiterals(pCode), nb - i);
      if (bStore) {
        CopyLiterals(pDst + i, pCode, nLiterals, nRoom - i);
      }
      i += nLiterals;
      nNext += nLiterals;
      continue;
    }
    int n = c & kMaxRun;
    uint8_t v = pCode[1];
    nNext += 2;
    int nLeft = nb - i;
    if (n > nLeft) {
      if (bStore) {
        FillExact(pDst + i, v, nLeft);
      }
      d.nNext = nNext;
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
  return EndRowAtCodeEnd(d, nNext, i);
}

// ---- Rows of a page by batches --------------------------------------------

// Rows narrower than this are left to the row decoder: a run that the last
// row left then always ends inside the first row.
constexpr int kMinBatchRow = 64;
// The block bytes a batch reads.
constexpr int kBatchReads = PCX_BATCH_CHUNKS * 64 + 1;
static_assert(kBatchReads <= PCX_READ_BLOCK);

// The end of the block's bytes that came from the stream (the rest stands in
// for what is missing).
int RealEnd(const PcxDecoder& d) {
  if (d.nStreamEnd == std::numeric_limits<int64_t>::max()) {
    return d.nFilled;
  }
  return static_cast<int>(std::clamp<int64_t>(d.nStreamEnd - d.nBlockStart, 0, d.nFilled));
}

// Code bytes to have in the block before batches start on rows of nbRow: a
// row coded as no encoder would code it worse (twice its bytes), and two
// batches, so that a row ends inside a batch of them.
int WantedAhead(int nbRow) {
  return static_cast<int>(
      std::min<int64_t>(PCX_READ_BLOCK / 2, 4 * int64_t{nbRow} + 2 * kBatchReads));
}

// Hints for the cache lines of the row kRowsAhead rows on from pRow.
void PrefetchRowAhead(uint8_t* pRow, ptrdiff_t nRowStep, int nbRow) {
#if defined(__GNUC__)
  uintptr_t nAhead = reinterpret_cast<uintptr_t>(pRow) +
                     static_cast<uintptr_t>(kRowsAhead) * static_cast<uintptr_t>(nRowStep);
  for (int k = 0; k < nbRow + 64; k += 64) {
    __builtin_prefetch(reinterpret_cast<const void*>(nAhead + static_cast<uintptr_t>(k)), 1);
  }
#else
  static_cast<void>(pRow);
  static_cast<void>(nRowStep);
  static_cast<void>(nbRow);
#endif
}

// Where a batch's codes begin (a code's start in the block) and the bytes
// placed before it.
struct BatchStart {
  int nCode;
  int64_t nPlaced;
};

// Where the rows stand as batches' bytes are copied out to them, and the
// rows counted: a row counts once the byte after it is placed by the batch
// that placed its last byte or by the next. That code was in the stream, so
// the row decoder would have ended the row as well (nothing past the end, no
// failed read seen).
struct RowsFill {
  uint8_t* pRow;  // the row being filled
  ptrdiff_t nRowStep;
  int nbRow;
  int nInRow;   // its bytes placed
  bool bEnded;  // the last batch's bytes ended the row before it
  int nWanted;
  int nCounted;
  BatchStart countedIn;  // the batch in which the last counted row ended
};

// Copies a batch's nPlaced bytes out to the rows; false once nWanted rows
// are counted (the rest of the bytes are left).
bool CopyOut(RowsFill& fill, const BatchStart& start, const uint8_t* pFrom, int nPlaced) {
  if (fill.bEnded && nPlaced > 0) {
    fill.bEnded = false;
    fill.countedIn = start;
    if (++fill.nCounted == fill.nWanted) {
      return false;
    }
  }
  for (int nLeft = nPlaced; nLeft > 0;) {
    int n = std::min(fill.nbRow - fill.nInRow, nLeft);
    std::memcpy(fill.pRow + fill.nInRow, pFrom, static_cast<size_t>(n));
    pFrom += n;
    nLeft -= n;
    fill.nInRow += n;
    if (fill.nInRow < fill.nbRow) {
      break;
    }
    fill.nInRow = 0;
    fill.pRow += fill.nRowStep;
    PrefetchRowAhead(fill.pRow, fill.nRowStep, fill.nbRow);
    if (nLeft == 0) {
      fill.bEnded = true;
      break;
    }
    fill.countedIn = start;
    if (++fill.nCounted == fill.nWanted) {
      return false;
    }
  }
  return true;
}

// Rows that the batches of the block's codes fill, as in PcxDecodeRows, up
// to nWanted. The decoder is then set where the last counted row ends, by
// walking the codes of its batch up to there with the core; nothing of the
// decoder changes when no row counts.
int RowsOfBlock(PcxDecoder& d, const PcxArchCodec& arch, uint8_t* pFirstRow, ptrdiff_t nRowStep,
                int nbRow, int nWanted) {
  const int nReal = RealEnd(d);
  RowsFill fill{pFirstRow, nRowStep, nbRow, 0, false, nWanted, 0, {0, 0}};
  int64_t nPlaced = 0;
  if (d.nRunLeft > 0) {  // shorter than a row
    FillExact(pFirstRow, d.runValue, d.nRunLeft);
    fill.nInRow = d.nRunLeft;
    nPlaced = d.nRunLeft;
  }
  int nCode = d.nNext;
  uint64_t nCarry = 0;
  bool bMore = true;
  while (bMore && nCode + kBatchReads <= nReal) {
    const BatchStart start{nCode + static_cast<int>(nCarry), nPlaced};
    int nBatch = arch.pDecodeBatch(d.block + nCode, &nCarry, &d.batch);
    nCode += PCX_BATCH_CHUNKS * 64;
    nPlaced += nBatch;
    bMore = CopyOut(fill, start, d.batch.placed, nBatch);
  }
  if (fill.nCounted == 0) {
    return 0;
  }
  d.nNext = fill.countedIn.nCode;
  d.nRunLeft = 0;
  d.nUsedEnd = Consumed(d);
  int nWalk = static_cast<int>(int64_t{fill.nCounted} * nbRow - fill.countedIn.nPlaced);
  return DecodeSpan<false>(d, nullptr, nWalk, 0) == nWalk ? fill.nCounted : 0;
}

}  // namespace

int PcxDecodeRows(PcxDecoder* pDecoder, uint8_t* pFirstRow, ptrdiff_t nRowStep, int nbRow,
                  int nRows) {
  const PcxArchCodec* pArch = ArchCodec();
  if (pArch == nullptr || pArch->pDecodeBatch == nullptr || nbRow < kMinBatchRow || nRows < 2) {
    return 0;
  }
  PcxDecoder& d = *pDecoder;
  const int nAhead = WantedAhead(nbRow);
  int nDone = 0;
  while (nRows - nDone > 1) {
    if (RealEnd(d) - d.nNext < nAhead && d.nStreamEnd == std::numeric_limits<int64_t>::max()) {
      Refill(d);
    }
    int nRowsNow =
        RowsOfBlock(d, *pArch, pFirstRow + nDone * nRowStep, nRowStep, nbRow, nRows - 1 - nDone);
    if (nRowsNow == 0) {
      break;
    }
    nDone += nRowsNow;
  }
  d.nAheadNext = -1;
  return nDone;
}

#ifndef QUIRE_PCX_ARCH_X86
// A processor without a selector of its own runs the portable core.
const PcxArchCodec* PcxArchCodecChosen() {
  return nullptr;
}
#endif

int PcxEncodeRow(const uint8_t* pRow, uint8_t* pOut, int nbRow) {
  if (nbRow <= 0) {
    return 0;
  }
  PrefetchRows(pRow, nbRow, false);
  const PcxArchCodec* pArch = ArchCodec();
  if (pArch != nullptr && nbRow >= pArch->nMinEncodeRow) {
    return pArch->pEncodeRow(pRow, pOut, nbRow);
  }
  uint8_t* pNext = pOut;
  int nRunStart = 0;
  int nBase = 0;
  for (; nBase + 64 < nbRow; nBase += 64) {
    pNext = EmitRunsEnding(pRow, nBase, RunEnds64(pRow + nBase), &nRunStart, pNext);
  }
  // The last 1 to 64 bytes, from a copy that can be read 65 bytes at a time;
  // a run ends at the row's last byte whatever follows.
  uint8_t tail[80] = {};
  int nTail = nbRow - nBase;
  std::memcpy(tail, pRow + nBase, static_cast<size_t>(nTail));
  uint64_t nLast = uint64_t{1} << (nTail - 1);
  uint64_t nEnds = (RunEnds64(tail) & (nLast - 1)) | nLast;
  pNext = EmitRunsEnding(pRow, nBase, nEnds, &nRunStart, pNext);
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
  pDecoder->nAheadBase = 0;
  pDecoder->nAheadNext = -1;
  pDecoder->bDenseCodes = true;
}

int PcxDecodeRow(PcxDecoder* pDecoder, uint8_t* pRow, int nbRow, int64_t nbRoom) {
  if (nbRoom < nbRow) {
    return -1;  // a caller's fault: the row cannot be placed where it may write
  }
  PcxDecoder& d = *pDecoder;
  PrefetchRows(pRow, nbRow, true);
  int64_t nCodesBefore = Consumed(d);
  int nResult = DecodeSpan<true>(d, pRow, nbRow, nbRoom);
  // Over long runs (as on blank paper) a code at a time is faster than the
  // processor's decoder, whose cost is then mostly its own for each row; the
  // next row goes by how dense this one was.
  d.bDenseCodes = kSparseCodes * (Consumed(d) - nCodesBefore) >= nbRow;
  return nResult;
}

int PcxSkipDecoded(PcxDecoder* pDecoder, int nbSkip) {
  return DecodeSpan<false>(*pDecoder, nullptr, nbSkip, 0);
}

const char* PcxCodecName() {
  const PcxArchCodec* pArch = ArchCodec();
  return pArch != nullptr ? pArch->pszName : pcx_vector::kName;
}

bool PcxDecoderPastEnd(const PcxDecoder& decoder) {
  return !decoder.bReadFailed && Consumed(decoder) > decoder.nStreamEnd;
}

}  // namespace quire
