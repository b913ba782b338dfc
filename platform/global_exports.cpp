// The movable-memory functions of quire_memory.h, for hosts. They only wrap
// the library's own functions, which the library calls directly: a host that
// defines these names itself keeps its own and the library keeps its blocks.
// In a file of their own, so that a static link pulls them in only for a
// host that calls them.
#include "platform/platform.h"

extern "C" void* GlobalAlloc(unsigned int uFlags, size_t dwBytes) {
  return quire::BlockAlloc(uFlags, dwBytes);
}

extern "C" void* GlobalLock(void* hMem) {
  return quire::BlockLock(hMem);
}

extern "C" int GlobalUnlock(void* hMem) {
  return quire::BlockUnlock(hMem);
}

extern "C" void* GlobalFree(void* hMem) {
  return quire::BlockFree(hMem);
}

extern "C" size_t GlobalSize(void* hMem) {
  return quire::BlockSize(hMem);
}
