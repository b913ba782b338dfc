/* Compiled, not run, against the installed headers as C and as C++ with
 * every warning an error: quire.h stands on its own in either language, the
 * DIB header keeps the 40-byte Windows layout, the status codes keep their
 * numbers, and each export keeps the type that hosts bind to. */
#include "quire.h"

#include <stddef.h>

/* An array of negative size stops the compiler; C99 has no static assertion. */
#define QUIRE_CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

QUIRE_CHECK(header_is_40_bytes, sizeof(BITMAPINFOHEADER) == 40);
QUIRE_CHECK(width_at_4, offsetof(BITMAPINFOHEADER, biWidth) == 4);
QUIRE_CHECK(height_at_8, offsetof(BITMAPINFOHEADER, biHeight) == 8);
QUIRE_CHECK(planes_at_12, offsetof(BITMAPINFOHEADER, biPlanes) == 12);
QUIRE_CHECK(bit_count_at_14, offsetof(BITMAPINFOHEADER, biBitCount) == 14);
QUIRE_CHECK(compression_at_16, offsetof(BITMAPINFOHEADER, biCompression) == 16);
QUIRE_CHECK(size_image_at_20, offsetof(BITMAPINFOHEADER, biSizeImage) == 20);
QUIRE_CHECK(x_resolution_at_24, offsetof(BITMAPINFOHEADER, biXPelsPerMeter) == 24);
QUIRE_CHECK(y_resolution_at_28, offsetof(BITMAPINFOHEADER, biYPelsPerMeter) == 28);
QUIRE_CHECK(colors_used_at_32, offsetof(BITMAPINFOHEADER, biClrUsed) == 32);
QUIRE_CHECK(colors_important_at_36, offsetof(BITMAPINFOHEADER, biClrImportant) == 36);

/* The status codes are plain numbers, usable in #if as in code. */
#if QUIRE_OK != 0 || QUIRE_ERR_NOT_DCX != -1 || QUIRE_ERR_NOT_BEGUN != -2 || \
    QUIRE_ERR_BAD_IMAGE != -3 || QUIRE_ERR_WRITE_FAILED != -4 || QUIRE_ERR_NO_FILE_OR_MEMORY != -5
#error "a status code changed its number"
#endif

/* A changed parameter or result type fails to initialise its pointer. */
int (*pfnBmiWriteToFile)(const BITMAPINFOHEADER*, const char*) = QUIRE_BmiWriteToFile;
int (*pfnDibWriteToFile)(void*, const char*) = QUIRE_DibWriteToFile;
void* (*pfnDibFromFile)(const char*) = QUIRE_DibFromFile;
int (*pfnBeginMultipageFile)(const char*) = QUIRE_BeginMultipageFile;
int (*pfnDibWritePage)(void*) = QUIRE_DibWritePage;
int (*pfnBmiWritePage)(const BITMAPINFOHEADER*) = QUIRE_BmiWritePage;
int (*pfnEndMultipageFile)(void) = QUIRE_EndMultipageFile;
int (*pfnVersion)(void) = QUIRE_Version;
int (*pfnSelectPageToRead)(int) = QUIRE_SelectPageToRead;
int (*pfnCountPagesInFile)(const char*) = QUIRE_CountPagesInFile;
int (*pfnSetAppendFlag)(int) = QUIRE_SetAppendFlag;
int (*pfnGetAppendFlag)(void) = QUIRE_GetAppendFlag;
void (*pfnSetLogHandler)(void (*)(const char*)) = QUIRE_SetLogHandler;
int (*pfnCountPagesInBuffer)(const void*, unsigned int) = QUIRE_CountPagesInBuffer;
