/*
 * c_host.c - a C host of libquire.
 *
 * Writes three bilevel pages into one DCX file, counts them, reads each back
 * and compares every pixel and the resolution with what was written.
 *
 *   usage: c_host OUTPUT.dcx
 *
 * Exits with 0 when every page came back as written, 1 otherwise.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quire.h"

/* The pages: widths that fill less than one byte, just more than one byte and
 * several words of a row; one page stored top-down. A page keeps its
 * resolution in whole dots per inch, so the pels per metre below are ones that
 * come back unchanged (11811 is 300 dpi, 8031 x 7717 the fax fine mode of
 * 204 x 196 dpi, 3780 x 2835 is 96 x 72 dpi). */
struct PageSpec {
  int nWidth;
  int nHeight;
  int bTopDown;
  int nXPelsPerMeter;
  int nYPelsPerMeter;
};

static const struct PageSpec aPages[] = {
    {1, 5, 0, 11811, 11811},
    {9, 4, 1, 8031, 7717},
    {100, 3, 0, 3780, 2835},
};
enum { PAGE_COUNT = sizeof aPages / sizeof aPages[0] };

/* The picture of page nPage: 0 or 1 at column x of row y, row 0 at the top.
 * It differs from its upside-down image and from itself shifted by a pixel,
 * so rows read back in the wrong order or out of place do not pass. */
static int ExpectedPixel(int nPage, int x, int y) {
  return (x * 7 + y * 3 + nPage) % 5 < 2;
}

/* A 1-bit DIB's colour table: two entries of blue, green, red and a zero. */
enum { COLOR_TABLE_BYTES = 2 * 4 };

/* Bytes in one stored row of a 1-bit DIB: rows are padded to 32 bits. */
static size_t RowBytes(int nWidth) {
  return ((size_t)nWidth + 31) / 32 * 4;
}

/* The byte that holds pixel x of picture row y (row 0 at the top), whichever
 * way the DIB stores its rows. */
static unsigned char* PixelByte(BITMAPINFOHEADER* pbi, int x, int y) {
  int nRows = pbi->biHeight < 0 ? -pbi->biHeight : pbi->biHeight;
  int nStored = pbi->biHeight < 0 ? y : nRows - 1 - y;
  /* biClrUsed 0 stands for the full table of two entries. */
  size_t nColorBytes = pbi->biClrUsed != 0 ? 4 * (size_t)pbi->biClrUsed : COLOR_TABLE_BYTES;
  unsigned char* pBits = (unsigned char*)pbi + pbi->biSize + nColorBytes;
  return pBits + (size_t)nStored * RowBytes(pbi->biWidth) + x / 8;
}

/* The leftmost pixel of a byte is its most significant bit. */
static unsigned char PixelMask(int x) {
  return (unsigned char)(0x80 >> (x % 8));
}

/* Lines from the library: its only way to say why a call failed. */
static void LogToStderr(const char* pszLine) {
  fprintf(stderr, "quire: %s\n", pszLine);
}

/* A new movable block holding page nPage as a packed 1-bit DIB, or null. */
static DibHandle MakePage(int nPage) {
  const struct PageSpec* pSpec = &aPages[nPage];
  size_t nImageBytes = RowBytes(pSpec->nWidth) * (size_t)pSpec->nHeight;
  /* Zeroed, so that the padding at the end of each row is defined. */
  DibHandle hdib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                               sizeof(BITMAPINFOHEADER) + COLOR_TABLE_BYTES + nImageBytes);
  if (hdib == NULL) {
    return NULL;
  }
  BITMAPINFOHEADER* pbi = GlobalLock(hdib);
  if (pbi == NULL) {
    GlobalFree(hdib);
    return NULL;
  }
  pbi->biSize = sizeof(BITMAPINFOHEADER);
  pbi->biWidth = pSpec->nWidth;
  pbi->biHeight = pSpec->bTopDown ? -pSpec->nHeight : pSpec->nHeight;
  pbi->biPlanes = 1;
  pbi->biBitCount = 1;
  pbi->biCompression = 0; /* BI_RGB */
  pbi->biSizeImage = (uint32_t)nImageBytes;
  pbi->biXPelsPerMeter = pSpec->nXPelsPerMeter;
  pbi->biYPelsPerMeter = pSpec->nYPelsPerMeter;

  /* A page stores bits, not colours, and pages come back with entry 0 black
   * and entry 1 white; a table in that order keeps the picture's meaning. */
  unsigned char* pColors = (unsigned char*)pbi + pbi->biSize;
  memset(pColors, 0, 4);
  memset(pColors + 4, 0xFF, 3);

  for (int y = 0; y < pSpec->nHeight; ++y) {
    for (int x = 0; x < pSpec->nWidth; ++x) {
      if (ExpectedPixel(nPage, x, y)) {
        *PixelByte(pbi, x, y) |= PixelMask(x);
      }
    }
  }
  GlobalUnlock(hdib);
  return hdib;
}

/* Compares the DIB read back for page nPage with what was written; returns the
 * number of differences found and names each kind on standard error. */
static int CheckPage(DibHandle hdib, int nPage) {
  const struct PageSpec* pSpec = &aPages[nPage];
  BITMAPINFOHEADER* pbi = GlobalLock(hdib);
  if (pbi == NULL) {
    fprintf(stderr, "page %d: the block returned cannot be locked\n", nPage);
    return 1;
  }
  int nErrors = 0;
  int nRows = pbi->biHeight < 0 ? -pbi->biHeight : pbi->biHeight;
  if (pbi->biBitCount != 1 || pbi->biWidth != pSpec->nWidth || nRows != pSpec->nHeight) {
    fprintf(stderr, "page %d: %d x %d at %d bits, expected %d x %d at 1 bit\n", nPage,
            (int)pbi->biWidth, nRows, (int)pbi->biBitCount, pSpec->nWidth, pSpec->nHeight);
    GlobalUnlock(hdib);
    return 1;
  }
  if (pbi->biXPelsPerMeter != pSpec->nXPelsPerMeter ||
      pbi->biYPelsPerMeter != pSpec->nYPelsPerMeter) {
    fprintf(stderr, "page %d: resolution %d x %d, expected %d x %d pels per metre\n", nPage,
            (int)pbi->biXPelsPerMeter, (int)pbi->biYPelsPerMeter, pSpec->nXPelsPerMeter,
            pSpec->nYPelsPerMeter);
    ++nErrors;
  }
  int nWrongPixels = 0;
  for (int y = 0; y < pSpec->nHeight; ++y) {
    for (int x = 0; x < pSpec->nWidth; ++x) {
      int bSet = (*PixelByte(pbi, x, y) & PixelMask(x)) != 0;
      nWrongPixels += bSet != ExpectedPixel(nPage, x, y);
    }
  }
  if (nWrongPixels != 0) {
    fprintf(stderr, "page %d: %d pixels differ\n", nPage, nWrongPixels);
    ++nErrors;
  }
  GlobalUnlock(hdib);
  return nErrors;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT.dcx\n", argv[0]);
    return EXIT_FAILURE;
  }
  const char* pszFile = argv[1];

  /* First, so that no line is lost. */
  QUIRE_SetLogHandler(LogToStderr);

  int nStatus = QUIRE_BeginMultipageFile(pszFile);
  if (nStatus != 0) {
    fprintf(stderr, "cannot begin %s: status %d\n", pszFile, nStatus);
    return EXIT_FAILURE;
  }
  int nErrors = 0;
  for (int nPage = 0; nPage < PAGE_COUNT; ++nPage) {
    DibHandle hdib = MakePage(nPage);
    if (hdib == NULL) {
      fprintf(stderr, "page %d: out of memory\n", nPage);
      ++nErrors;
      continue;
    }
    nStatus = QUIRE_DibWritePage(hdib);
    if (nStatus != 0) {
      fprintf(stderr, "page %d: write failed with status %d\n", nPage, nStatus);
      ++nErrors;
    }
    /* The block stays ours after the write: release it. */
    if (GlobalFree(hdib) != NULL) {
      fprintf(stderr, "page %d: block not released\n", nPage);
      ++nErrors;
    }
  }
  /* Only the end writes the page table: until then the file lists no pages. */
  nStatus = QUIRE_EndMultipageFile();
  if (nStatus != 0) {
    fprintf(stderr, "cannot end %s: status %d\n", pszFile, nStatus);
    return EXIT_FAILURE;
  }

  int nCount = QUIRE_CountPagesInFile(pszFile);
  if (nCount != PAGE_COUNT) {
    fprintf(stderr, "%s holds %d pages, expected %d\n", pszFile, nCount, (int)PAGE_COUNT);
    return EXIT_FAILURE;
  }

  for (int nPage = 0; nPage < PAGE_COUNT; ++nPage) {
    /* Each read consumes the selection: select before every read. */
    QUIRE_SelectPageToRead(nPage);
    DibHandle hdib = QUIRE_DibFromFile(pszFile);
    if (hdib == NULL) {
      fprintf(stderr, "page %d: cannot be read back\n", nPage);
      ++nErrors;
      continue;
    }
    nErrors += CheckPage(hdib, nPage);
    /* A page read back is a new block that belongs to the caller. */
    if (GlobalFree(hdib) != NULL) {
      fprintf(stderr, "page %d: block read back not released\n", nPage);
      ++nErrors;
    }
  }

  if (nErrors != 0) {
    fprintf(stderr, "%d errors\n", nErrors);
    return EXIT_FAILURE;
  }
  printf("%s: %d pages written and read back unchanged\n", pszFile, nCount);
  return EXIT_SUCCESS;
}
