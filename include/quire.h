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
 * A page holds the DIB's bits as they are, whatever colours its table names:
 * readers of PCX pages, Quire's included, show a bit 0 as black and a bit 1
 * as white, and a page read back comes with the table black, white. A host
 * whose table is white, black (bit 0 white) inverts every bit before it
 * writes (and swaps its two entries, to keep its own picture the same), or
 * its pages come out as negatives. biPlanes is not read; with BI_BITFIELDS
 * the three masks take the table's place (12 bytes) and the rows follow them.
 * A page writer refuses, with -3 and one line each, before any file is
 * touched: biSize below 40 (a BITMAPCOREHEADER, or none), a bit count other
 * than 1, compressed rows (the low byte of biCompression neither BI_RGB nor
 * BI_BITFIELDS: RLE8, RLE4, JPEG, PNG ...), biClrUsed above 256, a width or
 * height out of 1..65536 or a negative width, and - given a handle - a block
 * (GlobalSize) smaller than the DIB its header describes (biSize, the table
 * and every row padded to 4 bytes). Given an address, Quire cannot measure
 * the memory behind it and reads what the header describes.
 *
 * Status codes: the functions that return an int status return QUIRE_OK or
 * one of the five QUIRE_ERR_ codes defined below, where each is explained.
 * One code stands for several causes: most failures log a line that names
 * theirs (table below); the page counters log nothing, and a begin whose file
 * cannot be opened or created logs only "BeginMultipageFile" (errno, from the
 * C library, tells why).
 *
 * The log. Lines go, one call each, to the handler installed last with
 * QUIRE_SetLogHandler; until the first installation they are dropped, so a
 * host that installs none hears nothing. To redirect the log, install a
 * handler of your own. To silence it once a handler is installed, install one
 * that does nothing: no call removes a handler, and null installs the default
 * one. Lines are the library's own constant texts with numbers only, never a
 * path or other text of the host's:
 *   "Quire 1.13.0.1"          the banner, at every installation
 *   "BeginMultipageFile"      a begin starts (QUIRE_BeginMultipageFile, or a
 *                             one-call writer)
 *   "** pmpFile left open!"   a begin ends the file the host left open first
 *                             (that end's lines follow)
 *   "DCX file in use by another writer"  another writer holds the file's
 *                             lock: -2, the file untouched
 *   "appending to existing DCX file"  append flag set: pages go after the end
 *                             of the existing file
 *   "existing file not DCX"   append flag set, and the file is not a complete
 *                             DCX file: -2, the file untouched
 *   "existing file cannot be opened to append"  it exists but cannot be
 *                             opened for update: -2, the file untouched
 *   "*dcx seek to end failed" append: the end cannot be reached: -2
 *   "*dcx hdr prewrite?"      a new file's empty table could not be written:
 *                             -2, the half-made file is deleted
 *   "*dcx remove failed"      that deletion failed as well
 *   "BmiWritePage..."         a page write starts
 *   "**pmpFile==NULL"         no multipage file is open: -5
 *   "pbi==NULL"               no image: -3
 *   "** GlobalLock(0x%08x) failed"  the handle cannot be locked: -3
 *   "DCX file full (1023 pages)"    -4
 *   "*dcx page position unknown"    the file's position cannot be told: -4
 *   "DCX file too large (page would start beyond 2 GiB)"  -4
 *   "  BmiWritePCX..."        the page writer starts
 *   "DCX image header too short (biSize below 40)"  -3
 *   "DCX image not binary"    the image is not 1 bit per pixel: -3
 *   "DCX image compressed (biCompression=%d)"  rows of codes, not bits (the
 *                             low byte of biCompression): -3
 *   "DCX image colour table too large (biClrUsed above 256)"  -3
 *   "DCX image size not in 1..65536"  width or height 0, negative or above
 *                             65536: -3
 *   "DCX image larger than its memory block"  the handle's block holds
 *                             fewer bytes than a header, or than the DIB its
 *                             header describes: -3
 *   "DCX write err"           a write of the page failed, or the system did
 *                             not take its bytes: -4, the page rolled back
 *   "  BmiWritePCX => %d"     the page writer's result
 *   "*dcx page end unknown"   after a page the file's position cannot be
 *                             told: -4, the page rolled back
 *   "*dcx seek back failed"   after a failed page the file cannot return to
 *                             the page's start: the next page starts where it
 *                             stands, and the bytes between are unused
 *   "EndMultipageFile"        an end starts
 *   "*dcx bytes after the last page not cut off"  the end could not cut off
 *                             what a failed last page wrote: those bytes
 *                             stay, unlisted; the result is unchanged
 *   "DCX write error on close"  the table or buffered page bytes did not
 *                             reach the file: -4
 *   " => %d"                  the end's result
 *   "DCX open failed"         a read cannot open its file: null, the
 *                             selection kept
 *   "DCX read error"          the table cannot be read: null
 *   "DCX Id bad"              not a DCX file: null
 *   "DCX page not fnd"        the selected page is not in the file (negative,
 *                             or not below the page count): null
 *   "DCX page seek failed"    the page's offset cannot be reached: null
 *   "PCX hdr read"            the page's 128-byte header cannot be read (it
 *                             lies at or near the end of the file): null
 *   "PCX Id wrong"            not a PCX page (first byte not 10): null
 *   "*PCX format != 1"        not run-length coded: null
 *   "PCX layout not supported (bits=%d planes=%d)"  a depth no DIB holds: null
 *   "PCX create dib failed"   the page's DIB would take 2 GiB or more, or no
 *                             memory for it: null
 *   "DibFromPCX: decode err (ret=%d nbRow=%d)"  reading the file failed
 *                             within the page's rows; "DCX page read error"
 *                             follows
 *   "DCX page read error"     a read of the page's bytes failed: null
 *   "DCX file cut off while read"  the file is shorter than when the read
 *                             opened it (cut short meanwhile): null
 * A page cut off (its codes end before its last row, as in a file cut short)
 * logs nothing: it comes back as a DIB whose missing rows, and the missing
 * part of the row where the codes end, are white (bytes 0xFF).
 *
 * Threads. The writing functions, the append flag, the page selection and
 * reading share one module state without locks: call them from one thread at
 * a time. The two page counters touch no shared state and may run on any
 * thread. Install the log handler before using Quire from several threads.
 *
 * Log handlers. A handler runs in the middle of the call that logged, so a
 * call into Quire from inside a log handler, on the thread that runs it, is
 * refused: it does nothing, logs nothing and returns its function's failure,
 * "called from a log handler":
 *   QUIRE_BeginMultipageFile, QUIRE_BmiWriteToFile, QUIRE_DibWriteToFile  -2
 *   QUIRE_BmiWritePage, QUIRE_DibWritePage, QUIRE_EndMultipageFile       -5
 *   QUIRE_CountPagesInFile, QUIRE_CountPagesInBuffer                     -1
 *   QUIRE_DibFromFile                                                    null
 *   QUIRE_SetAppendFlag     the append flag, unchanged
 *   QUIRE_SelectPageToRead  the selected page, unchanged
 *   QUIRE_SetLogHandler     nothing: the handler stays, no banner
 * QUIRE_Version and QUIRE_GetAppendFlag answer as ever, and so do the
 * movable-memory functions. Calls from other threads meanwhile are not
 * affected. A handler that needs the library records the line and acts on it
 * after the call that logged it has returned.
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

/* The version of this header and of the library it came with: the one place
 * the version is written (the build, the banner, QUIRE_Version and the Python
 * package take it from here). A host compiled against this header can compare
 * QUIRE_VERSION_MAJOR and _MINOR with QUIRE_Version() at run time. */
#define QUIRE_VERSION_MAJOR 1
#define QUIRE_VERSION_MINOR 13
#define QUIRE_VERSION_PATCH 0
#define QUIRE_VERSION_TWEAK 1
#define QUIRE_VERSION_STRING "1.13.0.1"

/* Status codes. Their values never change; a host may write the numbers.
 *   QUIRE_OK                     0  success
 *   QUIRE_ERR_NOT_DCX           -1  counting only: the file cannot be opened
 *       or read, it is not a DCX file, or the buffer is null or holds fewer
 *       than 4100 bytes
 *   QUIRE_ERR_NOT_BEGUN         -2  no multipage file begun: another writer
 *       holds the file, it can be neither opened for appending nor created,
 *       an existing file (append flag set) is not a complete DCX file, or the
 *       provisional table could not be written
 *   QUIRE_ERR_BAD_IMAGE         -3  no usable image: null pbi, a handle that
 *       cannot be locked, an image that is not bilevel, a width or height a
 *       PCX page cannot describe (0, negative width, above 65536), or one the
 *       writers cannot read safely as it stands (see "Images" above)
 *   QUIRE_ERR_WRITE_FAILED      -4  the file already holds 1023 pages, a
 *       write failed, the next page would start at 2 GiB or beyond, or the
 *       final table or buffered page bytes did not reach the file
 *   QUIRE_ERR_NO_FILE_OR_MEMORY -5  no multipage file open, or no memory for
 *       the page writer
 * When two causes apply, the first test made gives the code, in this order:
 *   QUIRE_BmiWritePage     -5 no file open, -3 null pbi, -4 1023 pages, -4 no
 *                          usable position (unknown, or 2 GiB or beyond), -3
 *                          the image refused (a block shorter than a header
 *                          first, then in the order of the "DCX image" lines
 *                          of the log), -5 no memory, -4 a write failed
 *   QUIRE_DibWritePage     -3 handle not lockable, then as QUIRE_BmiWritePage
 *   QUIRE_BmiWriteToFile   -3 null pbi or the image refused (nothing
 *                          begun), -2 the begin, the page's -4 or -5, the
 *                          end's -4
 *   QUIRE_DibWriteToFile   -3 handle not lockable, then as QUIRE_BmiWriteToFile
 *   QUIRE_EndMultipageFile -5 no file open, -4
 * So QUIRE_BmiWritePage(NULL) with no file open gives -5. Called from inside
 * a log handler, every function returns its own failure at once (see "Log
 * handlers" above). */
#define QUIRE_OK 0
#define QUIRE_ERR_NOT_DCX (-1)
#define QUIRE_ERR_NOT_BEGUN (-2)
#define QUIRE_ERR_BAD_IMAGE (-3)
#define QUIRE_ERR_WRITE_FAILED (-4)
#define QUIRE_ERR_NO_FILE_OR_MEMORY (-5)

/* Windows types. quire.h takes BITMAPINFOHEADER from <windows.h> on Windows
 * and defines it below elsewhere, where it also declares the movable-memory
 * functions of quire_memory.h. A host that has its own definitions of these
 * (a Windows portability layer, say) defines QUIRE_HOST_WINDOWS_TYPES before
 * it includes quire.h: quire.h then includes and defines none of them and
 * uses the host's BITMAPINFOHEADER, which must have the 40-byte layout below.
 * Such a host's own GlobalAlloc & co. stay its own: Quire's calls never reach
 * them (see quire_memory.h). */
#ifdef _WIN32
#ifndef QUIRE_HOST_WINDOWS_TYPES
#include <windows.h>
#endif
#define QUIRE_API
#else
#ifndef QUIRE_API
#define QUIRE_API __attribute__((visibility("default")))
#endif
#ifndef QUIRE_HOST_WINDOWS_TYPES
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
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handle of a movable memory block that holds a packed DIB. */
typedef void* DibHandle;

/* Receives one log line, without its line feed. pszLine is valid only during
 * the call; copy it to keep it. May be called on any thread that calls Quire.
 * Calls into Quire from a handler are refused (see "Log handlers" above). */
typedef void (*LogHandler)(const char* pszLine);

/* ---- Multipage file: begin, write pages, end ---------------------------- */

/* Makes pszFile the open multipage file; a file left open is ended first.
 * The file is this process's alone until it is ended: an exclusive advisory
 * lock (flock; LockFileEx on Windows) is taken before any byte changes, and a
 * file that another writer holds is left untouched, with -2 and the log line
 * "DCX file in use by another writer". Readers and counters take no lock.
 * Append flag clear: creates or truncates the file and writes an empty table.
 * Append flag set: opens an existing DCX file to add pages after its last
 * byte, or creates the file when it does not exist; a file that is not a
 * complete DCX file, or that exists but cannot be opened for update, is left
 * untouched. On Linux a file so created appears with its empty table and its
 * lock already in place (made unnamed, O_TMPFILE, then linked in), so that
 * appenders at once on a missing file each add their pages; elsewhere, and on
 * file systems without O_TMPFILE, another appender may find it empty for a
 * moment and refuse it as not a complete DCX file. Returns 0 or -2. */
QUIRE_API int QUIRE_BeginMultipageFile(const char* pszFile);

/* Writes the final page table, cuts off what failed pages left after the last
 * page written (never a byte the file held before it was begun), and closes
 * the open multipage file, which ends the lock. Returns 0,
 * -4 when the table or any buffered page bytes did not reach the file (the
 * file is closed all the same), or -5 when no file is open. */
QUIRE_API int QUIRE_EndMultipageFile(void);

/* Adds the 1-bit DIB at pbi as the next page of the open multipage file. The
 * DIB is only read. A failed page is not listed and leaves the table as it
 * was: the next page takes its place, and what it wrote is cut off at the
 * end. Returns 0, -3 (pbi null, not bilevel, width or height
 * 0 or above 65536, negative width), -4 (1023 pages already, a write failed,
 * or the page would start at 2 GiB or beyond) or -5 (no file open, or no
 * memory). The image is refused (-3, nothing written) when it cannot be read
 * safely as it stands: see "Images" above. */
QUIRE_API int QUIRE_BmiWritePage(const BITMAPINFOHEADER* pbi);

/* As QUIRE_BmiWritePage, with the DIB in the block hdib, locked for the call.
 * A handle that cannot be locked (null included) gives -3, and so does a DIB
 * that its block (GlobalSize) cannot hold. */
QUIRE_API int QUIRE_DibWritePage(DibHandle hdib);

/* Begins pszFile, writes the DIB at pbi as a page, ends the file. Honours the
 * append flag. An image the page writer would refuse (null pbi, or any of the
 * refusals under "Images" above) is refused first: -3 and the refusal's one
 * line ("pbi==NULL", "DCX image not binary" ...), with nothing begun: pszFile
 * is not opened, created or truncated, and a multipage file the host left
 * open stays open. Otherwise
 * returns the begin's -2, else the page's error, else the end's result; after
 * a page error the file is still a valid DCX file. */
QUIRE_API int QUIRE_BmiWriteToFile(const BITMAPINFOHEADER* pbi, const char* pszFile);

/* As QUIRE_BmiWriteToFile, with the DIB in the block hdib. A handle that
 * cannot be locked gives -3, with "** GlobalLock(0x%08x) failed", and a DIB
 * larger than its block -3, with "DCX image larger than its memory block";
 * both leave pszFile untouched too. */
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
 * kept), is not a DCX file, has no such page, or the page cannot be read.
 * A page cut off in the file, its codes ending before its last row, still
 * comes back, with the rest white and no log line. A page whose file fails
 * to read, or is cut short while it is read (a writer rewriting it in place),
 * gives null: never a page of bytes the file did not hold. Every read that
 * opened its file resets the selection to 0. */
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

/* Returns QUIRE_VERSION_MAJOR * 100 + QUIRE_VERSION_MINOR of the library
 * loaded: 113 for 1.13. */
QUIRE_API int QUIRE_Version(void);

/* Installs pfnHandler (null: the default handler, which writes "QUIRE: ", the
 * line and a line feed to the debug output in one piece - one
 * OutputDebugStringA call a line; standard error outside Windows) in place of
 * the one before, and logs the banner "Quire " QUIRE_VERSION_STRING ("Quire
 * 1.13.0.1") to it. Lines logged before the first installation are dropped;
 * a handler that does nothing silences the log. Install before using Quire
 * from several threads. */
QUIRE_API void QUIRE_SetLogHandler(LogHandler pfnHandler);

#ifdef __cplusplus
}
#endif

#endif /* QUIRE_H */
