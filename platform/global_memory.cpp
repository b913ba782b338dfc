// Movable memory blocks with the Windows memory manager's interface, under
// the library's own names (platform/global_exports.cpp exports them).
//
// Handles are serial numbers, not addresses, and are never reused, so a stale
// or forged handle finds no block instead of someone else's memory. The table
// is created on first use and deliberately never destroyed: nothing of the
// library runs at load or unload, and a host may release blocks from its own
// exit code.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/platform.h"

namespace quire {
namespace {

struct Block {
  void* pBytes;
  size_t nBytes;
  unsigned nLocks;
};

struct BlockTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, Block> blocks;
  uintptr_t nLastSerial = 0;
};

// Handle values stay clear of small integers and of plausible addresses'
// low bits, so a handle mistaken for a pointer faults instead of reading.
constexpr uintptr_t kHandleBase = 0x10000;
constexpr uintptr_t kHandleStep = 0x10;

BlockTable& Table() {
  static BlockTable* pTable = new BlockTable;
  return *pTable;
}

uintptr_t KeyOf(void* hMem) {
  return reinterpret_cast<uintptr_t>(hMem);
}

}  // namespace

void* BlockAlloc(unsigned int uFlags, size_t dwBytes) {
#ifdef QUIRE_FUZZ_BLOCK_CAP
  // Fuzz builds only: an input asking for a huge page fails at once, as it
  // would on a machine without the memory, instead of filling gigabytes.
  if (dwBytes > QUIRE_FUZZ_BLOCK_CAP) {
    return nullptr;
  }
#endif
  // malloc(0) may return null; one byte keeps every live block addressable.
  // calloc, so that a large zeroed block costs no pass over its memory: the
  // system hands it out zeroed, a page at a time as it is touched.
  size_t nBytes = dwBytes ? dwBytes : 1;
  void* pBytes = (uFlags & GMEM_ZEROINIT) ? std::calloc(nBytes, 1) : std::malloc(nBytes);
  if (pBytes == nullptr) {
    return nullptr;
  }
  BlockTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  uintptr_t key = kHandleBase + ++table.nLastSerial * kHandleStep;
  try {
    table.blocks.emplace(key, Block{pBytes, dwBytes, 0});
  } catch (const std::bad_alloc&) {
    std::free(pBytes);
    return nullptr;
  }
  return reinterpret_cast<void*>(key);
}

void* BlockLock(void* hMem) {
  BlockTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  auto it = table.blocks.find(KeyOf(hMem));
  if (it == table.blocks.end()) {
    return nullptr;
  }
  ++it->second.nLocks;
  return it->second.pBytes;
}

int BlockUnlock(void* hMem) {
  BlockTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  auto it = table.blocks.find(KeyOf(hMem));
  if (it == table.blocks.end() || it->second.nLocks == 0) {
    return 0;
  }
  return --it->second.nLocks != 0;
}

void* BlockFree(void* hMem) {
  void* pBytes = nullptr;
  {
    BlockTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.blocks.find(KeyOf(hMem));
    if (it == table.blocks.end()) {
      return hMem;
    }
    pBytes = it->second.pBytes;
    table.blocks.erase(it);
  }
  std::free(pBytes);
  return nullptr;
}

size_t BlockSize(void* hMem) {
  BlockTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  auto it = table.blocks.find(KeyOf(hMem));
  return it == table.blocks.end() ? 0 : it->second.nBytes;
}

}  // namespace quire
