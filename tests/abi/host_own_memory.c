/*
 * A host with a Windows portability layer of its own: its own Windows types,
 * and GlobalAlloc, GlobalLock, GlobalUnlock, GlobalFree and GlobalSize of its
 * own, whose handles are not Quire's. These definitions take the process's
 * global symbols over, so every call that binds to GlobalAlloc by name finds
 * the host's. Quire must not: it writes the host's images (by address) and
 * reads pages into blocks of its own, which the host reaches through
 * libquire's exports by dlsym.
 *
 *   usage: host_own_memory WORK_FOLDER
 *
 * Exits with 0 when every check passed, 1 otherwise.
 */
#define _GNU_SOURCE /* RTLD_DEFAULT */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- The host's layer: types first, as <windows.h> stand-ins do --------- */

#include "host_windows_types.h"

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
void* GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);

#define QUIRE_HOST_WINDOWS_TYPES
#include "quire.h"

/* A block of the host's layer: its handle is the address of this record. */
struct HostBlock {
  unsigned nMagic;
  size_t nBytes;
  unsigned char* pBytes;
};
enum { HOST_MAGIC = 0x484F5354u };

/* Calls of the host's layer, made by anyone. The host counts its own too, so
 * any call beyond those is one that Quire made. */
static int nLayerCalls;
static int nOwnCalls;

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  ++nLayerCalls;
  struct HostBlock* pBlock = malloc(sizeof *pBlock);
  if (pBlock == NULL) {
    return NULL;
  }
  pBlock->nMagic = HOST_MAGIC;
  pBlock->nBytes = dwBytes;
  pBlock->pBytes =
      (uFlags & GMEM_ZEROINIT) ? calloc(dwBytes ? dwBytes : 1, 1) : malloc(dwBytes ? dwBytes : 1);
  if (pBlock->pBytes == NULL) {
    free(pBlock);
    return NULL;
  }
  return pBlock;
}

static struct HostBlock* BlockOf(HGLOBAL hMem) {
  struct HostBlock* pBlock = hMem;
  return pBlock != NULL && pBlock->nMagic == HOST_MAGIC ? pBlock : NULL;
}

void* GlobalLock(HGLOBAL hMem) {
  ++nLayerCalls;
  struct HostBlock* pBlock = BlockOf(hMem);
  return pBlock != NULL ? pBlock->pBytes : NULL;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  ++nLayerCalls;
  (void)hMem;
  return 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  ++nLayerCalls;
  struct HostBlock* pBlock = BlockOf(hMem);
  if (pBlock == NULL) {
    return hMem;
  }
  pBlock->nMagic = 0;
  free(pBlock->pBytes);
  free(pBlock);
  return NULL;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  ++nLayerCalls;
  struct HostBlock* pBlock = BlockOf(hMem);
  return pBlock != NULL ? pBlock->nBytes : 0;
}

/* ---- libquire's own memory functions, for the blocks Quire hands out --- */

struct QuireMemory {
  void* (*pfnAlloc)(unsigned int, size_t);
  void* (*pfnLock)(void*);
  int (*pfnUnlock)(void*);
  void* (*pfnFree)(void*);
};

/* Function pointers from dlsym's object pointers, as POSIX allows. */
#define QUIRE_SYMBOL(hLibrary, pfn, name) (*(void**)&(pfn) = dlsym((hLibrary), (name)))

static int FindQuireMemory(struct QuireMemory* pMemory) {
  void* hLibrary = dlopen("libquire.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (hLibrary == NULL) {
    fprintf(stderr, "libquire.so.1 is not loaded: %s\n", dlerror());
    return 0;
  }
  int bFound = QUIRE_SYMBOL(hLibrary, pMemory->pfnAlloc, "GlobalAlloc") != NULL &&
               QUIRE_SYMBOL(hLibrary, pMemory->pfnLock, "GlobalLock") != NULL &&
               QUIRE_SYMBOL(hLibrary, pMemory->pfnUnlock, "GlobalUnlock") != NULL &&
               QUIRE_SYMBOL(hLibrary, pMemory->pfnFree, "GlobalFree") != NULL;
  dlclose(hLibrary);
  if (!bFound || pMemory->pfnAlloc == GlobalAlloc) {
    fprintf(stderr, "libquire.so.1 does not export its own memory functions\n");
    return 0;
  }
  return 1;
}

/* ---- Pages -------------------------------------------------------------- */

enum { WIDTH = 37, HEIGHT = 11, COLOR_BYTES = 8, ROW_BYTES = (WIDTH + 31) / 32 * 4 };

static int Pixel(int nPage, int x, int y) {
  return (x * 5 + y * 3 + nPage) % 7 < 3;
}

/* Page nPage as a bottom-up packed DIB in a block of the host's layer. */
static HGLOBAL MakeHostPage(int nPage) {
  ++nOwnCalls;
  HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                             sizeof(BITMAPINFOHEADER) + COLOR_BYTES + (size_t)ROW_BYTES * HEIGHT);
  ++nOwnCalls;
  BITMAPINFOHEADER* pbi = GlobalLock(hMem);
  if (pbi == NULL) {
    return NULL;
  }
  pbi->biSize = sizeof(BITMAPINFOHEADER);
  pbi->biWidth = WIDTH;
  pbi->biHeight = HEIGHT;
  pbi->biPlanes = 1;
  pbi->biBitCount = 1;
  pbi->biXPelsPerMeter = pbi->biYPelsPerMeter = 7874; /* 200 dpi */
  unsigned char* pColors = (unsigned char*)(pbi + 1);
  memset(pColors + 4, 0xFF, 3);
  unsigned char* pRows = pColors + COLOR_BYTES;
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      if (Pixel(nPage, x, y)) {
        pRows[(size_t)(HEIGHT - 1 - y) * ROW_BYTES + x / 8] |= (unsigned char)(0x80 >> (x % 8));
      }
    }
  }
  return hMem;
}

static const BITMAPINFOHEADER* HostPageAddress(HGLOBAL hMem) {
  ++nOwnCalls;
  return GlobalLock(hMem);
}

static void FreeHostPage(HGLOBAL hMem) {
  ++nOwnCalls;
  GlobalFree(hMem);
}

/* Counts the pixels of Quire's block hdib that differ from page nPage; -1
 * when the block is not a page of that size. */
static int WrongPixels(const struct QuireMemory* pMemory, DibHandle hdib, int nPage) {
  const BITMAPINFOHEADER* pbi = pMemory->pfnLock(hdib);
  if (pbi == NULL) {
    return -1;
  }
  int nWrong = -1;
  if (pbi->biWidth == WIDTH && pbi->biHeight == HEIGHT && pbi->biBitCount == 1) {
    const unsigned char* pRows = (const unsigned char*)pbi + pbi->biSize + COLOR_BYTES;
    nWrong = 0;
    for (int y = 0; y < HEIGHT; ++y) {
      for (int x = 0; x < WIDTH; ++x) {
        int bSet = (pRows[(size_t)(HEIGHT - 1 - y) * ROW_BYTES + x / 8] >> (7 - x % 8)) & 1;
        nWrong += bSet != Pixel(nPage, x, y);
      }
    }
  }
  pMemory->pfnUnlock(hdib);
  return nWrong;
}

static int nFailures;

static void Expect(int bCondition, const char* pszWhat) {
  if (!bCondition) {
    fprintf(stderr, "FAILED: %s\n", pszWhat);
    ++nFailures;
  }
}

static void Quiet(const char* pszLine) {
  (void)pszLine;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s WORK_FOLDER\n", argv[0]);
    return 1;
  }
  char szPages[4096];
  char szOne[4096];
  snprintf(szPages, sizeof szPages, "%s/own_memory.dcx", argv[1]);
  snprintf(szOne, sizeof szOne, "%s/own_memory_one.dcx", argv[1]);

  /* Without this the test would prove nothing: a call by name finds the
   * host's functions. */
  HGLOBAL (*pfnFound)(UINT, SIZE_T) = NULL;
  QUIRE_SYMBOL(RTLD_DEFAULT, pfnFound, "GlobalAlloc");
  Expect(pfnFound == GlobalAlloc, "the host's GlobalAlloc is the process's");
  struct QuireMemory quireMemory;
  if (!FindQuireMemory(&quireMemory)) {
    return 1;
  }
  QUIRE_SetLogHandler(Quiet);

  enum { PAGES = 3 };
  HGLOBAL ahPages[PAGES];
  for (int i = 0; i < PAGES; ++i) {
    ahPages[i] = MakeHostPage(i);
    Expect(ahPages[i] != NULL, "the host makes its pages");
  }
  if (nFailures != 0) {
    return 1;
  }

  /* Pages by address, from the host's own blocks. */
  Expect(QUIRE_BeginMultipageFile(szPages) == 0, "begin");
  for (int i = 0; i < PAGES - 1; ++i) {
    Expect(QUIRE_BmiWritePage(HostPageAddress(ahPages[i])) == 0, "page by address");
  }
  /* A block of Quire's own, by handle. */
  const BITMAPINFOHEADER* pbiLast = HostPageAddress(ahPages[PAGES - 1]);
  size_t nLastBytes = sizeof(BITMAPINFOHEADER) + COLOR_BYTES + (size_t)ROW_BYTES * HEIGHT;
  DibHandle hQuireBlock = quireMemory.pfnAlloc(GMEM_MOVEABLE, nLastBytes);
  void* pQuireBytes = quireMemory.pfnLock(hQuireBlock);
  Expect(pQuireBytes != NULL, "a block of Quire's own");
  if (pQuireBytes != NULL) {
    memcpy(pQuireBytes, pbiLast, nLastBytes);
    quireMemory.pfnUnlock(hQuireBlock);
  }
  Expect(QUIRE_DibWritePage(hQuireBlock) == 0, "page by Quire's handle");
  Expect(quireMemory.pfnFree(hQuireBlock) == NULL, "Quire's block released");
  /* A handle of the host's layer means nothing to Quire. */
  Expect(QUIRE_DibWritePage(ahPages[0]) == -3, "a handle of the host's layer is refused");
  Expect(QUIRE_EndMultipageFile() == 0, "end");
  Expect(QUIRE_BmiWriteToFile(HostPageAddress(ahPages[1]), szOne) == 0, "one-page file");

  Expect(QUIRE_CountPagesInFile(szPages) == PAGES, "pages counted");
  for (int i = 0; i < PAGES; ++i) {
    QUIRE_SelectPageToRead(i);
    DibHandle hdib = QUIRE_DibFromFile(szPages);
    Expect(hdib != NULL, "page read into a block of Quire's");
    if (hdib != NULL) {
      Expect(WrongPixels(&quireMemory, hdib, i) == 0, "page read back as written");
      Expect(quireMemory.pfnFree(hdib) == NULL, "page's block released by Quire's GlobalFree");
    }
  }
  DibHandle hOne = QUIRE_DibFromFile(szOne);
  Expect(hOne != NULL && WrongPixels(&quireMemory, hOne, 1) == 0, "one-page file read back");
  if (hOne != NULL) {
    quireMemory.pfnFree(hOne);
  }

  for (int i = 0; i < PAGES; ++i) {
    FreeHostPage(ahPages[i]);
  }
  if (nLayerCalls != nOwnCalls) {
    fprintf(stderr, "FAILED: Quire called the host's memory layer %d times\n",
            nLayerCalls - nOwnCalls);
    ++nFailures;
  }
  if (nFailures == 0) {
    printf(
        "pages written from the host's blocks and read into Quire's; "
        "the host's layer called only by the host (%d calls)\n",
        nOwnCalls);
  }
  return nFailures == 0 ? 0 : 1;
}
