// Run-length coding of PCX rows (see pcx.h for the code).
#include <algorithm>
#include <cstring>

#include "../platform/platform.h"
#include "pcx.h"

namespace quire {
namespace {

constexpr int kMaxRun = 63;
constexpr uint8_t kCountFlag = 0xC0;

// The run a row could not finish: it begins the next row of the page. One
// per library, since only one page is decoded at a time.
struct PcxRunState {
  uint8_t nRunLeft;
  uint8_t runValue;
};
PcxRunState runState;

// A read that yields nothing, at the end of the stream or after a failed
// read, counts as 0xFF; past the end every code is thus 63 bytes of 0xFF.
uint8_t ReadCodeByte(FILE* pFile) {
  int c = FileReadByte(pFile);
  return c == EOF ? 0xFF : static_cast<uint8_t>(c);
}

void ReadCode(FILE* pFile) {
  uint8_t c = ReadCodeByte(pFile);
  if ((c & kCountFlag) == kCountFlag) {
    runState.nRunLeft = c & kMaxRun;
    runState.runValue = ReadCodeByte(pFile);
  } else {
    runState.nRunLeft = 1;
    runState.runValue = c;
  }
}

// Places nb decoded bytes at pDst, or drops them when pDst is null.
int DecodeSpan(uint8_t* pDst, int nb, FILE* pFile) {
  int i = 0;
  for (;;) {
    int nTake = std::min<int>(runState.nRunLeft, std::max(nb - i, 0));
    if (nTake > 0) {
      if (pDst != nullptr) {
        std::memset(pDst + i, runState.runValue, nTake);
      }
      i += nTake;
      runState.nRunLeft -= nTake;
    }
    if (runState.nRunLeft > 0) {
      return i;  // the row is full in the middle of a run
    }
    ReadCode(pFile);
    if (i >= nb) {
      return ferror(pFile) ? -1 : i;
    }
  }
}

}  // namespace

int PcxEncodeRow(const uint8_t* pRow, uint8_t* pOut, int nbRow) {
  int o = 0;
  for (int p = 0; p < nbRow;) {
    uint8_t v = pRow[p];
    int n = 1;
    while (p + n < nbRow && n < kMaxRun && pRow[p + n] == v) {
      ++n;
    }
    // Only bytes from 0xC0 need a count; 0x40 and up get one as well, which
    // is how pages have always been written here.
    if (n > 1 || v >= 0x40) {
      pOut[o++] = static_cast<uint8_t>(kCountFlag + n);
    }
    pOut[o++] = v;
    p += n;
  }
  return o;
}

int PcxDecodeRow(uint8_t* pRow, int nbRow, FILE* pFile) {
  return DecodeSpan(pRow, nbRow, pFile);
}

int PcxSkipDecoded(int nbSkip, FILE* pFile) {
  return DecodeSpan(nullptr, nbSkip, pFile);
}

void PcxDecoderReset() {
  runState = PcxRunState{};
}

}  // namespace quire
