// The row codec's processor-specific forms (pcx/x86/), chosen once per
// process by what the processor has; the portable core in pcx_rle.cpp uses
// them where they are given and does everything else itself.
#ifndef QUIRE_PCX_ARCH_H
#define QUIRE_PCX_ARCH_H

#include <cstdint>

namespace quire {

// Of 64 code bytes whose first begins a code, those that are the value of a
// count (given the bytes with both top bits set) rather than codes of their
// own. In a stretch of flagged bytes that follows a byte that is not a
// count, counts and values alternate; so the stretches that begin on an odd
// bit are told from those that begin on an even one by adding, as is done
// for escape characters in text.
inline uint64_t PcxValueBytes(uint64_t nFlags) {
  constexpr uint64_t kEvenBits = 0x5555555555555555ull;
  uint64_t nFollowsFlag = nFlags << 1;
  uint64_t nOddStarts = nFlags & ~kEvenBits & ~nFollowsFlag;
  uint64_t nEvenStretches = nOddStarts + nFlags;
  return (kEvenBits ^ (nEvenStretches << 1)) & nFollowsFlag;
}

// Codes runs of 63 copies of v (0xFF v each) while more than 63 bytes of a
// run of *pnRun are left, taking them off *pnRun; returns pOut past them. The
// vector encoders call it for the rare run longer than 63 that a block's
// first end closes.
inline uint8_t* PcxCodeFullRuns(uint8_t v, int* pnRun, uint8_t* pOut) {
  for (; *pnRun > 63; *pnRun -= 63) {
    pOut[0] = 0xFF;
    pOut[1] = v;
    pOut += 2;
  }
  return pOut;
}

// Code bytes a processor's own decoder classifies ahead in one go: this many
// chunks of 64, the first beginning where a code begins (a count at a chunk's
// last byte has its value in the next chunk, or past the last).
constexpr int PCX_AHEAD_CHUNKS = 32;
// Entries of a decoder that lists runs: 64 code bytes hold 32 runs at most,
// and each chunk has one entry more that ends it.
constexpr int PCX_AHEAD_ENTRIES = PCX_AHEAD_CHUNKS * 33;
// Bytes a processor's own decoder places in one call at most.
constexpr int PCX_AHEAD_PIECE = 2048;

// Codes classified ahead of the decoding, and how far they are used. Offsets
// count from the first classified code byte.
struct PcxAhead {
  int nChunks;
  int nEnd;  // offset just past the codes of the chunks
  // Where decoding stands: the chunk in hand, its runs not used yet, and the
  // index in staged of the next kept byte.
  int nChunk;
  uint64_t nRunsLeft;
  int nStaged;
  int nAt;  // offset just past the last code used
  // The copies of runValue that the last decoding had no room for.
  int nRunLeft;
  uint8_t runValue;
  // Of chunk c (its codes begin at offset 64 c): bit k of kept[c] set where
  // its byte k is kept (a literal, or the value of a count of 1: one byte
  // placed), of runs[c] where it is a run's count (any other count, and a
  // count at the last byte); stagedAt[c], where its first kept byte lies in
  // staged. One chunk more, of no codes, ends them.
  uint64_t kept[PCX_AHEAD_CHUNKS + 1];
  uint64_t runs[PCX_AHEAD_CHUNKS + 1];
  int64_t stagedAt[PCX_AHEAD_CHUNKS + 1];
  // The chunks' code bytes, with the value of a count at the last one, and
  // their kept bytes in order; each with room for wide loads past them.
  alignas(32) uint8_t codes[PCX_AHEAD_CHUNKS * 64 + 64];
  alignas(32) uint8_t staged[PCX_AHEAD_CHUNKS * 64 + 64];
  // Where the AVX2 and AVX-512 decoders place the bytes before they copy
  // them out exactly, with room for the stores past them.
  alignas(32) uint8_t placed[PCX_AHEAD_PIECE + 128];
  // A decoder that lists the runs as it classifies (AVX-512) keeps codes[]
  // unused and has entries instead: each run of the chunks in order, and
  // after each chunk's runs one entry of no bytes that ends it. Entry j has
  // entryStaged[j] kept bytes before it in staged, entryLength[j] and
  // entryValue[j] its run, entryChunk[j] its chunk; firstEntry[c] is chunk
  // c's first entry (firstEntry[nChunks]: nEntries). nEntry is the next one.
  int nEntries;
  int nEntry;
  int firstEntry[PCX_AHEAD_CHUNKS + 1];
  alignas(64) uint16_t entryStaged[PCX_AHEAD_ENTRIES + 64];
  alignas(64) uint8_t entryLength[PCX_AHEAD_ENTRIES + 64];
  alignas(64) uint8_t entryValue[PCX_AHEAD_ENTRIES + 64];
  alignas(64) uint8_t entryChunk[PCX_AHEAD_ENTRIES + 64];
};

// Chunks of 64 code bytes that a decoder of whole batches (AVX2, AVX-512) takes at
// once, and the most bytes one chunk places (32 runs of 63).
constexpr int PCX_BATCH_CHUNKS = 8;
constexpr int PCX_CHUNK_MOST_PLACED = 32 * 63;
// Entries of a batch: its runs, and one entry more that ends each chunk.
constexpr int PCX_BATCH_ENTRIES = PCX_BATCH_CHUNKS * 33;

// What the AVX-512 decoder lists of a batch: its runs as entries, as
// PcxAhead lists them.
struct PcxBatchEntries {
  alignas(64) uint16_t entryStaged[PCX_BATCH_ENTRIES + 64];
  alignas(64) uint8_t entryLength[PCX_BATCH_ENTRIES + 64];
  alignas(64) uint8_t entryValue[PCX_BATCH_ENTRIES + 64];
};

// What the AVX2 decoder keeps of a batch, as PcxAhead keeps it: each chunk's
// masks (runs has one chunk more, of no codes, that ends them) and a copy of
// the codes; and the chunk of each of its steps (one for each run, one that
// ends each chunk).
struct PcxBatchSteps {
  alignas(64) uint8_t stepChunk[PCX_BATCH_ENTRIES + 64];
  uint64_t kept[PCX_BATCH_CHUNKS];
  uint64_t runs[PCX_BATCH_CHUNKS + 1];
  int64_t stagedAt[PCX_BATCH_CHUNKS];
  alignas(64) uint8_t codes[PCX_BATCH_CHUNKS * 64 + 64];
};

// A batch of codes decoded as one stretch of bytes, which the core copies
// out to the rows: what the form's decoder lists of it (a process runs one
// form), its kept bytes, and the bytes placed, each array with room for wide
// stores past its end. Where these arrays lie counts: a load whose address
// matches an unfinished store's in bits 0-11 waits for it, and with the AVX2
// lists just after placed (whose first bytes every batch stores), text pages
// decoded a fifth slower.
struct PcxBatch {
  union {
    PcxBatchEntries entries;
    PcxBatchSteps steps;
  };
  alignas(64) uint8_t staged[PCX_BATCH_CHUNKS * 64 + 128];
  alignas(64) uint8_t placed[PCX_BATCH_CHUNKS * PCX_CHUNK_MOST_PLACED + 128];
};

struct PcxArchCodec {
  const char* pszName;
  // Rows shorter than this are coded by the portable core.
  int nMinEncodeRow;
  // As PcxEncodeRow, for rows of nMinEncodeRow bytes or more.
  int (*pEncodeRow)(const uint8_t* pRow, uint8_t* pOut, int nbRow);
  // Classifies nChunks (1 to PCX_AHEAD_CHUNKS) chunks of the code bytes at
  // pCodes, where a code begins, into pAhead anew; reads 64 * nChunks + 1
  // bytes.
  void (*pClassify)(const uint8_t* pCodes, int nChunks, PcxAhead* pAhead);
  // Decodes the classified codes into pOut, a run that the last call left
  // first, until nOut (1 to PCX_AHEAD_PIECE) bytes are placed (the rest of a
  // run in nRunLeft) or the codes are used up (nAt is then nEnd, and nChunk
  // nChunks); returns the bytes placed and sets nAt when a code ends them.
  // Writes nothing outside those nOut bytes.
  int (*pDecode)(PcxAhead* pAhead, uint8_t* pOut, int nOut);
  // Takes the next classified code as a run (a literal or a count of 1 is a
  // run of 1): its length and value; returns the offset past it, or -1 when
  // the classified codes end before it.
  int (*pReadCode)(PcxAhead* pAhead, int* pnRun, uint8_t* pValue);
  // Decodes PCX_BATCH_CHUNKS chunks of code bytes at pCodes into
  // pBatch->placed and returns the bytes placed (up to 64 bytes of scrap may
  // follow them); reads 64 * PCX_BATCH_CHUNKS + 1 bytes. A code begins at
  // pCodes unless *pnCarry is 1: its first byte is then the value of the
  // count before it, whose run was placed already. *pnCarry is then set so
  // for the codes that follow. Null in a form without one.
  int (*pDecodeBatch)(const uint8_t* pCodes, uint64_t* pnCarry, PcxBatch* pBatch);
};

// Processors whose forms have a selector of their own (pcx/x86/).
#if defined(__x86_64__) || defined(__i386__)
#define QUIRE_PCX_ARCH_X86 1
#endif

// The codec this processor runs best, or null when the portable core is
// best (or this build has no other): the processor's selector, or the core's
// own where there is none. Reads the processor's features.
const PcxArchCodec* PcxArchCodecChosen();

}  // namespace quire

#endif  // QUIRE_PCX_ARCH_H
