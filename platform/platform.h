// The few kernel and C-library services the library needs beyond ISO C,
// under one roof: movable memory, debugger output, 64-bit file positions and
// the writer's locked open. On Windows they map to the kernel and the C runtime;
// elsewhere they are implemented here.
#ifndef QUIRE_PLATFORM_H
#define QUIRE_PLATFORM_H

#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include "quire_memory.h"
#endif

// printf-style checking of a function's format (argument nFormat) and values
// (from argument nFirst). MinGW formats by the C99 rules of its own printf
// family, which the plain "printf" archetype would check as msvcrt's.
#if defined(__MINGW32__)
#define QUIRE_PRINTF_FORMAT(nFormat, nFirst) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, nFormat, nFirst)))
#elif defined(__GNUC__)
#define QUIRE_PRINTF_FORMAT(nFormat, nFirst) __attribute__((format(printf, nFormat, nFirst)))
#else
#define QUIRE_PRINTF_FORMAT(nFormat, nFirst)
#endif

namespace quire {

// Hands one zero-terminated text to whoever watches the process's debug
// output: the debugger (OutputDebugStringA) on Windows, standard error
// elsewhere. One call is one piece of that output.
#ifdef _WIN32
inline void DebugOutput(const char* pszText) {
  OutputDebugStringA(pszText);
}
#else
void DebugOutput(const char* pszText);
#endif

// The movable memory of DibHandles, under names of the library's own. Every
// call of the library goes through these, never through the exported
// GlobalAlloc & co., so a host that defines functions of those names itself
// (a Windows portability layer, say) cannot take the library's blocks over.
// On Windows they are the kernel's functions; elsewhere the library's blocks
// (platform/global_memory.cpp), which the exports only wrap.
#ifdef _WIN32
inline void* BlockAlloc(unsigned int uFlags, size_t nBytes) {
  return GlobalAlloc(uFlags, nBytes);
}
inline void* BlockLock(void* hMem) {
  return GlobalLock(hMem);
}
inline int BlockUnlock(void* hMem) {
  return GlobalUnlock(hMem);
}
inline void* BlockFree(void* hMem) {
  return GlobalFree(hMem);
}
inline size_t BlockSize(void* hMem) {
  return GlobalSize(hMem);
}
#else
// As GlobalAlloc, GlobalLock, GlobalUnlock, GlobalFree and GlobalSize of
// quire_memory.h.
void* BlockAlloc(unsigned int uFlags, size_t nBytes);
void* BlockLock(void* hMem);
int BlockUnlock(void* hMem);
void* BlockFree(void* hMem);
size_t BlockSize(void* hMem);
#endif

// How a writer's file is opened: an existing file only, a new file only (an
// existing one is never opened, so it keeps every byte), or either, emptied.
enum class WriterOpen { kExisting, kNewOnly, kEmptied };

// A file opened by FileOpenForWriter: the stream (binary, for reading and
// writing), or null with errno set; bInUse when another writer holds the file
// (pFile is then null and nothing was changed).
struct WriterFile {
  FILE* pFile;
  bool bInUse;
};

// Opens pszFile as one writer's own: takes an exclusive advisory lock (flock;
// on Windows LockFileEx on a byte far beyond any page) before a byte changes,
// so kEmptied truncates only once the lock is held. The lock lasts until the
// stream is closed. A file that the path no longer names once the lock is
// held (another writer renamed a new one over it) counts as in use. A file
// system without locks is written unlocked.
WriterFile FileOpenForWriter(const char* pszFile, WriterOpen how);

// Creates pszFile, which must not exist (else null, errno EEXIST), as one
// writer's own, holding its first nFirst bytes and locked before any other
// process can open it: on Linux made unnamed in the path's folder (O_TMPFILE),
// locked, written, then linked in under the path, so that no other writer
// ever finds it empty. Where it cannot be made so (another system, a file
// system without O_TMPFILE), it is made as kNewOnly makes it, empty.
// *pbFirstWritten tells which; the stream stands after the bytes written.
WriterFile FileCreateForWriter(const char* pszFile, const void* pFirst, size_t nFirst,
                               bool* pbFirstWritten);

// Cuts the regular file under pFile (flushed) to nSize bytes when it is
// longer; devices and shorter files are left alone. False when the cut fails.
bool FileCutTo(FILE* pFile, int64_t nSize);

// The size of the regular file under pFile, from the system (not counting
// what the stream holds unwritten), or -1 for a device, a pipe or a failure.
int64_t FileSize(FILE* pFile);

// The stream's position as a 64-bit offset, or -1 when it cannot be told.
int64_t FileTell(FILE* pFile);

// Moves the stream to nOffset bytes from the start; false when that fails.
bool FileSeekTo(FILE* pFile, int64_t nOffset);

// Moves the stream to the end of its file; false when that fails.
bool FileSeekToEnd(FILE* pFile);

// Closes a stream whose bytes no longer matter: one only read from, or one
// about to be deleted. Its close cannot lose anything the caller keeps.
void CloseDiscarding(FILE* pFile);

// True when the stream is open on a regular file, not on a device, a pipe or
// the like.
bool FileIsRegular(FILE* pFile);

}  // namespace quire

#endif  // QUIRE_PLATFORM_H
