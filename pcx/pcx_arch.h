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

// What a chunk decoder did with the 64 code bytes it was given.
struct PcxChunkOutcome {
  int nTaken;        // code bytes used, up to a code's end
  int nPlaced;       // bytes placed at pOut
  int nRunLeft;      // exact decoding: copies of runValue the row had no room for
  uint8_t runValue;  // the value of that run
  bool bStopped;     // wide decoding: a code did not fit; the rest of the chunk is left
};

struct PcxArchCodec {
  const char* pszName;
  // Rows shorter than this are coded by the portable core.
  int nMinEncodeRow;
  // As PcxEncodeRow, for rows of nMinEncodeRow bytes or more.
  int (*pEncodeRow)(const uint8_t* pRow, uint8_t* pOut, int nbRow);
  // Decodes the codes of the 64 bytes at pCodes (the first begins a code;
  // 65 bytes may be read) into pOut, placing nOut > 0 bytes at most, of
  // which pOut has room for nOut + 64. Exact: stops once nOut are placed,
  // in a code if need be (its rest in nRunLeft). Wide: places only whole
  // codes and stops before the first that would go past nOut.
  PcxChunkOutcome (*pDecodeChunk)(const uint8_t* pCodes, uint8_t* pOut, int nOut, bool bExact);
};

// The codec this processor runs best, or null when the portable core is
// best (or this build has no other). Reads the processor's features once.
const PcxArchCodec* PcxArchCodecChosen();

}  // namespace quire

#endif  // QUIRE_PCX_ARCH_H
