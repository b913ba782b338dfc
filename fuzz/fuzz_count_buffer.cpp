// Fuzzes the count of a DCX table in memory: the input is the buffer, handed
// over with its exact length, so that any read beyond it is caught. The count
// must be the listed pages of a table with the DCX id, or -1.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "quire.h"

namespace {

// Nonzero slots before the first zero one, of the table's 1024.
int ListedPages(const uint8_t* pData) {
  int nPages = 0;
  uint32_t nSlot = 0;
  while (nPages < 1024 && (std::memcpy(&nSlot, pData + 4 + 4 * nPages, 4), nSlot != 0)) {
    ++nPages;
  }
  return nPages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  const uint8_t kId[4] = {0xB1, 0x68, 0xDE, 0x3A};
  unsigned nBytes = nSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(nSize);
  int nExpected = nSize < 4100 || std::memcmp(pData, kId, 4) != 0 ? -1 : ListedPages(pData);
  if (QUIRE_CountPagesInBuffer(pData, nBytes) != nExpected ||
      (nSize >= 4100 && QUIRE_CountPagesInBuffer(pData, 4099) != -1) ||
      QUIRE_CountPagesInBuffer(nullptr, nBytes) != -1) {
    std::abort();
  }
  return 0;
}
