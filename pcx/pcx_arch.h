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

// 64 code bytes, the first of which begins a code, classified for decoding
// by a processor's own codec, and how far their codes have been used.
struct PcxChunk {
  uint64_t nKept;      // bytes that a literal or a count of 1 places
  uint64_t nRunsLeft;  // codes placed as runs (counts other than 1, and one at
                       // the last byte) that are not used yet
  int nEnd;            // code bytes of the whole chunk: 64, or 65 when a count's value lies past it
  int nUsed;           // code bytes used, up to a code's end
  int nStaged;         // kept bytes used
  // What the last decoding left: the copies of runValue the row had no
  // room for.
  int nRunLeft;
  uint8_t runValue;
  alignas(32) uint8_t staged[64 + 64 + 16];  // the kept bytes, in order, and room for wide loads
};

struct PcxArchCodec {
  const char* pszName;
  // Rows shorter than this are coded by the portable core.
  int nMinEncodeRow;
  // As PcxEncodeRow, for rows of nMinEncodeRow bytes or more.
  int (*pEncodeRow)(const uint8_t* pRow, uint8_t* pOut, int nbRow);
  // Classifies the 64 code bytes at pCodes (65 may be read).
  void (*pClassify)(const uint8_t* pCodes, PcxChunk* pChunk);
  // Decodes from the chunk, whose next code is at pNext, into pOut, until
  // nOut > 0 bytes are placed (in a code if need be: its rest in nRunLeft)
  // or the chunk is used up; returns the bytes placed. Writes nothing
  // outside those nOut bytes.
  int (*pDecode)(PcxChunk* pChunk, const uint8_t* pNext, uint8_t* pOut, int nOut);
};

// The codec this processor runs best, or null when the portable core is
// best (or this build has no other). Reads the processor's features once.
const PcxArchCodec* PcxArchCodecChosen();

}  // namespace quire

#endif  // QUIRE_PCX_ARCH_H
