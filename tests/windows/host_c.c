/* A Windows C host of quire.dll, linked against the MSVC import library
 * quire.lib: writes a page from a movable block it made, counts it, reads it
 * back, compares every row and frees every block. Prints "ok" on success. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "quire.h"

#define WIDTH 37
#define HEIGHT 5
#define STRIDE 8 /* 37 bits rounded up to whole 32-bit words */

static int check(int bCondition, const char* pszWhat) {
  if (!bCondition) {
    fprintf(stderr, "host_c: %s\n", pszWhat);
  }
  return bCondition;
}

static HGLOBAL make_dib(void) {
  SIZE_T nBytes = sizeof(BITMAPINFOHEADER) + 8 + STRIDE * HEIGHT;
  HGLOBAL hdib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, nBytes);
  BITMAPINFOHEADER* pbi = (BITMAPINFOHEADER*)GlobalLock(hdib);
  unsigned char* pRows = (unsigned char*)(pbi + 1) + 8;
  int i;
  pbi->biSize = sizeof(BITMAPINFOHEADER);
  pbi->biWidth = WIDTH;
  pbi->biHeight = HEIGHT;
  pbi->biPlanes = 1;
  pbi->biBitCount = 1;
  pbi->biXPelsPerMeter = 7874;
  pbi->biYPelsPerMeter = 7874;
  for (i = 0; i < STRIDE * HEIGHT; ++i) {
    pRows[i] = (unsigned char)(i * 37 + 11);
  }
  for (i = 0; i < HEIGHT; ++i) {
    pRows[i * STRIDE + 4] &= 0xF8; /* only 37 pixels: the rest is padding */
  }
  GlobalUnlock(hdib);
  return hdib;
}

/* Compares the pixel bytes of each row; the padding of a DIB read back is
 * not cleared. */
static int same_rows(HGLOBAL hWritten, HGLOBAL hRead) {
  const BITMAPINFOHEADER* pWritten = (const BITMAPINFOHEADER*)GlobalLock(hWritten);
  const BITMAPINFOHEADER* pRead = (const BITMAPINFOHEADER*)GlobalLock(hRead);
  const unsigned char* pWrittenRows = (const unsigned char*)(pWritten + 1) + 8;
  const unsigned char* pReadRows = (const unsigned char*)pRead + pRead->biSize + 8;
  int bSame = pRead->biWidth == WIDTH && pRead->biHeight == HEIGHT && pRead->biBitCount == 1 &&
              pRead->biXPelsPerMeter == 7874;
  int i;
  for (i = 0; bSame && i < HEIGHT; ++i) {
    bSame = memcmp(pWrittenRows + i * STRIDE, pReadRows + i * STRIDE, (WIDTH + 7) / 8) == 0;
  }
  GlobalUnlock(hRead);
  GlobalUnlock(hWritten);
  return bSame;
}

int main(int argc, char** argv) {
  HGLOBAL hWritten;
  HGLOBAL hRead;
  int bOk;
  if (argc != 2) {
    fprintf(stderr, "usage: host_c FILE.dcx\n");
    return 2;
  }
  QUIRE_SetLogHandler(NULL);
  hWritten = make_dib();
  bOk = check(QUIRE_Version() == 113, "version") &&
        check(QUIRE_DibWriteToFile(hWritten, argv[1]) == 0, "write") &&
        check(QUIRE_CountPagesInFile(argv[1]) == 1, "count");
  hRead = bOk ? QUIRE_DibFromFile(argv[1]) : NULL;
  bOk = bOk && check(hRead != NULL, "read") && check(same_rows(hWritten, hRead), "rows");
  if (hRead != NULL) {
    bOk = check(GlobalFree(hRead) == NULL, "free the page") && bOk;
  }
  bOk = check(GlobalFree(hWritten) == NULL, "free the image") && bOk && DeleteFileA(argv[1]);
  puts(bOk ? "ok" : "failed");
  return bOk ? 0 : 1;
}
