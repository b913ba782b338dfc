/*
 * quire.h - store bilevel bitmaps as pages of DCX files and read pages back.
 *
 * A DCX file is a multi-page fax container: a 4100-byte table of page
 * offsets followed by run-length coded PCX pages. Quire writes 1-bit
 * device-independent bitmaps (DIBs) as pages of a new or an existing DCX
 * file, reads any single page back into a new DIB, and counts pages.
 *
 * Images. A packed DIB is a BITMAPINFOHEADER, its colour table, then its rows
 * (each padded to 4 bytes, bottom row first when biHeight > 0). The "Bmi"
 * functions take the address of such a header; the "Dib" functions take a
 * DibHandle, the handle of a movable memory block holding one (see
 * GlobalAlloc). Quire never frees a block: one passed in stays the caller's,
 * one returned becomes the caller's.
 *
 * Status codes (int):
 *    0  success
 *   -1  counting only: not openable, not a DCX file, or fewer than 4100 bytes
 *   -2  no multipage file begun: cannot open or create, not a DCX file, or the
 *       provisional header could not be written
 *   -3  no usable image: null pbi, a handle that cannot be locked, an image
 *       that is not bilevel, or one a PCX page cannot describe
 *   -4  file full (1023 pages), a write failed, or the file is too large
 *   -5  no multipage file open, or no memory for the page writer
 * The log line (see QUIRE_SetLogHandler) tells causes apart.
 *
 * Threads. The writing functions, the append flag, the page selection and
 * reading share one module state without locks: call them from one thread at
 * a time. The two page counters touch no shared state and may run on any
 * thread. Install the log handler before using Quire from several threads.
 *
 * Paths are zero-terminated narrow strings handed unchanged to fopen; a null
 * path is treated as a file that cannot be opened.
 *
 * Calling convention. The functions below, and the LogHandler a host passes
 * in, use the C calling convention, __cdecl on Windows: the default of C and
 * C++ compilers, which these declarations leave unchanged. quire.dll, 32-bit
 * and 64-bit, exports them by their plain names (no leading underscore, no
 * @n), under the ordinals 100 to 113. A 32-bit host that compiles with another
 * default (MSVC's /Gz or /Gr), or that declares the functions itself, must
 * declare them __cdecl.
 */
#ifndef QUIRE_H
#define QUIRE_H

#ifdef _WIN32
#include <windows.h>
#define QUIRE_API
#else
#include <stdint.h>

#include "quire_memory.h"

/* The Windows DIB header, 40 bytes, little-endian. */
typedef struct tagBITMAPINFOHEADER {
  uint32_t biSize;         /* bytes in this header; the colour table follows */
  int32_t biWidth;         /* pixels per row */
  int32_t biHeight;        /* rows; > 0 bottom-up, < 0 top-down */
  uint16_t biPlanes;       /* 1 */
  uint16_t biBitCount;     /* bits per pixel */
  uint32_t biCompression;  /* BI_RGB (0), BI_BITFIELDS (3), or 5 for CMY(K) */
  uint32_t biSizeImage;    /* bytes of pixel data */
  int32_t biXPelsPerMeter; /* horizontal resolution */
  int32_t biYPelsPerMeter; /* vertical resolution */
  uint32_t biClrUsed;      /* colour table entries; 0: 2^biBitCount up to 8 bits */
  uint32_t biClrImportant; /* not used */
} BITMAPINFOHEADER;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handle of a movable memory block that holds a packed DIB. */
typedef void* DibHandle;

/* Receives one log line, without its line feed. pszLine is valid only during
 * the call; copy it to keep it. May be called on any thread that calls Quire. */
typedef void (*LogHandler)(const char* pszLine);

/* ---- Multipage file: begin, write pages, end ---------------------------- */

/* Makes pszFile the open multipage file; a file left open is ended first.
 * Append flag clear: creates or truncates the file and writes an empty table.
 * Append flag set: opens an existing DCX file to add pages after its last
 * byte, or creates the file when it does not exist; a file that is not a
 * complete DCX file, or that exists but cannot be opened for update, is left
 * untouched. Returns 0 or -2. */
QUIRE_API int QUIRE_BeginMultipageFile(const char* pszFile);

/* Writes the final page table and closes the open multipage file. Returns 0,
 * -4 when the table or any buffered page bytes did not reach the file (the
 * file is closed all the same), or -5 when no file is open. */
QUIRE_API int QUIRE_EndMultipageFile(void);

/* Adds the 1-bit DIB at pbi as the next page of the open multipage file. The
 * DIB is only read. A failed page leaves the file as it was: the next page
 * takes the same place. Returns 0, -3 (pbi null, not bilevel, width or height
 * 0 or above 65536, negative width), -4 (1023 pages already, a write failed,
 * or the page would start at 2 GiB or beyond) or -5 (no file open, or no
 * memory). */
QUIRE_API int QUIRE_BmiWritePage(const BITMAPINFOHEADER* pbi);

/* As QUIRE_BmiWritePage, with the DIB in the block hdib, locked for the call.
 * A handle that cannot be locked (null included) gives -3. */
QUIRE_API int QUIRE_DibWritePage(DibHandle hdib);

/* Begins pszFile, writes the DIB at pbi as a page, ends the file. Honours the
 * append flag. Returns the begin's -2, else the page's error, else the end's
 * result. After a page error the file is still a valid DCX file. */
QUIRE_API int QUIRE_BmiWriteToFile(const BITMAPINFOHEADER* pbi, const char* pszFile);

/* As QUIRE_BmiWriteToFile, with the DIB in the block hdib. A handle that
 * cannot be locked gives -3 and leaves pszFile untouched. */
QUIRE_API int QUIRE_DibWriteToFile(DibHandle hdib, const char* pszFile);

/* Sets the append flag (nonzero: later begins append) and returns bFlag. */
QUIRE_API int QUIRE_SetAppendFlag(int bFlag);

/* Returns the append flag as last set (0 initially). */
QUIRE_API int QUIRE_GetAppendFlag(void);

/* ---- Reading ------------------------------------------------------------- */

/* Chooses the zero-based page that the next QUIRE_DibFromFile reads (page 0
 * when none is chosen) and returns nPage. Any value is accepted; one that
 * names no page makes that read fail. */
QUIRE_API int QUIRE_SelectPageToRead(int nPage);

/* Reads the selected page of the DCX file pszFile into a new bottom-up DIB
 * and returns its handle, unlocked; the caller owns it and releases it with
 * GlobalFree. Returns null when the file cannot be opened (the selection is
 * kept), is not a DCX file, has no such page, or the page cannot be read; a
 * page whose rows are damaged is returned as far as it decoded, with a log
 * line. Every read that opened its file resets the selection to 0. */
QUIRE_API DibHandle QUIRE_DibFromFile(const char* pszFile);

/* ---- Counting (any thread) ----------------------------------------------- */

/* Returns the number of pages of the DCX file pszFile, or -1 when it cannot
 * be opened or is not a DCX file. Logs nothing. */
QUIRE_API int QUIRE_CountPagesInFile(const char* pszFile);

/* Returns the number of pages listed by the DCX table in the first 4100 bytes
 * of pBuffer, or -1 when pBuffer is null, nBytes is below 4100 or the bytes
 * are not a DCX table. Only reads pBuffer. Logs nothing. */
QUIRE_API int QUIRE_CountPagesInBuffer(const void* pBuffer, unsigned int nBytes);

/* ---- Library ------------------------------------------------------------- */

/* Returns the version, 113 for 1.13. */
QUIRE_API int QUIRE_Version(void);

/* Installs pfnHandler (null: the default handler, which writes "QUIRE: " and
 * the line to the debug output, standard error outside Windows) and logs the
 * banner "Quire 1.13.0.1" to it. Lines logged before the first installation
 * are dropped. Install before using Quire from several threads. */
QUIRE_API void QUIRE_SetLogHandler(LogHandler pfnHandler);

#ifdef __cplusplus
}
#endif

#endif /* QUIRE_H */
