/*
 * quire_memory.h - movable memory blocks for hosts of libquire on systems
 * without the Windows kernel.
 *
 * Images cross the Quire interface as DibHandles: handles of movable memory
 * blocks, with the names and meanings of the Windows memory manager. On
 * Windows these come from <windows.h>; elsewhere libquire exports the
 * functions below so that a host can make, lock, unlock and release the
 * blocks it hands in and the ones it receives.
 *
 * A handle is an opaque value, never an address: lock it to reach the bytes.
 * Every function validates its handle; a null, unknown or already freed
 * handle is never dereferenced. All functions are safe to call from several
 * threads at once, though the bytes of one block are not guarded.
 *
 * A host may define functions of these names itself (a Windows portability
 * layer, say; see QUIRE_HOST_WINDOWS_TYPES in quire.h). Its definitions then
 * win for its own calls, and Quire's calls still reach Quire's blocks: the
 * library never calls these exports, only the functions behind them. Such a
 * host hands Quire no handles of its own layer (only the Bmi functions take
 * its images, by address), and locks and frees the blocks that
 * QUIRE_DibFromFile returns through libquire's exports, found with
 * dlsym(dlopen("libquire.so.1", RTLD_NOW | RTLD_NOLOAD), "GlobalLock") and
 * the like.
 */
#ifndef QUIRE_MEMORY_H
#define QUIRE_MEMORY_H

#include <stddef.h>

#ifndef QUIRE_API
#define QUIRE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of GlobalAlloc. Every block is movable (reached through its handle);
 * GMEM_ZEROINIT clears the new block; other flags are accepted and ignored. */
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u

/* Allocates a block of at least dwBytes bytes (a block of 0 bytes is valid and
 * locks to a unique address). Returns its handle, unlocked, or null when
 * memory is short. The caller owns the block and releases it with GlobalFree. */
QUIRE_API void* GlobalAlloc(unsigned int uFlags, size_t dwBytes);

/* Returns the address of the block's first byte, stable until the block is
 * freed, and counts one more lock. Returns null for a null, unknown or freed
 * handle. */
QUIRE_API void* GlobalLock(void* hMem);

/* Ends one lock of the block. Returns nonzero while the block stays locked,
 * 0 once its last lock has ended, and 0 for a block that was not locked or a
 * null, unknown or freed handle. */
QUIRE_API int GlobalUnlock(void* hMem);

/* Releases the block, locked or not; the handle is invalid afterwards and is
 * never handed out again. Returns null on success, and the handle itself when
 * it is not a live block (null, unknown or already freed). */
QUIRE_API void* GlobalFree(void* hMem);

/* Returns the size the block was allocated with, or 0 for a null, unknown or
 * freed handle. */
QUIRE_API size_t GlobalSize(void* hMem);

#ifdef __cplusplus
}
#endif

#endif /* QUIRE_MEMORY_H */
