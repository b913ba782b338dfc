/* Compiled, not run, against the installed headers as C and as C++ with
 * every warning an error: quire_memory.h stands on its own in either language
 * and keeps the Windows flags and function types. */
#include "quire_memory.h"

#define QUIRE_CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

QUIRE_CHECK(moveable_is_2, GMEM_MOVEABLE == 0x0002);
QUIRE_CHECK(zeroinit_is_0x40, GMEM_ZEROINIT == 0x0040);

void* (*pfnGlobalAlloc)(unsigned int, size_t) = GlobalAlloc;
void* (*pfnGlobalLock)(void*) = GlobalLock;
int (*pfnGlobalUnlock)(void*) = GlobalUnlock;
void* (*pfnGlobalFree)(void*) = GlobalFree;
size_t (*pfnGlobalSize)(void*) = GlobalSize;
