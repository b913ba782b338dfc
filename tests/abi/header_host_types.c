/* Compiled, not run, as C and as C++ with every warning an error: a host that
 * declares its own Windows types and movable-memory functions before quire.h
 * includes quire.h with QUIRE_HOST_WINDOWS_TYPES set and binds to the exports
 * with its own BITMAPINFOHEADER. */
#include "host_windows_types.h"

/* Other types than quire_memory.h gives them: quire.h must not declare its own. */
#ifdef __cplusplus
extern "C" {
#endif
HGLOBAL GlobalAlloc(unsigned short uFlags, unsigned long dwBytes);
long GlobalUnlock(HGLOBAL hMem);
#ifdef __cplusplus
}
#endif

#define QUIRE_HOST_WINDOWS_TYPES
#include "quire.h"

int (*pfnBmiWriteToFile)(const BITMAPINFOHEADER*, const char*) = QUIRE_BmiWriteToFile;
int (*pfnBmiWritePage)(const BITMAPINFOHEADER*) = QUIRE_BmiWritePage;
int (*pfnDibWritePage)(DibHandle) = QUIRE_DibWritePage;
DibHandle (*pfnDibFromFile)(const char*) = QUIRE_DibFromFile;
int (*pfnVersion)(void) = QUIRE_Version;
typedef char version_is_a_literal[sizeof QUIRE_VERSION_STRING > 1 ? 1 : -1];
