/* The Windows types of a host's own portability layer, declared before
 * quire.h, with Windows' own names for the integer types. */
#ifndef HOST_WINDOWS_TYPES_H
#define HOST_WINDOWS_TYPES_H

#include <stddef.h>

typedef unsigned int DWORD;
typedef int LONG;
typedef unsigned short WORD;
typedef unsigned int UINT;
typedef int BOOL;
typedef size_t SIZE_T;
typedef void* HGLOBAL;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040

#endif /* HOST_WINDOWS_TYPES_H */
