// The few kernel and C-library services the library needs beyond ISO C,
// under one roof: debugger output and 64-bit file positions. On Windows they
// map to the kernel and the CRT; elsewhere they are implemented here.
#ifndef QUIRE_PLATFORM_H
#define QUIRE_PLATFORM_H

#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include "quire_memory.h"

// Hands one zero-terminated text to whoever watches the process's debug
// output; here that is standard error.
void OutputDebugStringA(const char* pszText);
#endif

namespace quire {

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
