// What the program takes from the library's core beyond the exports of
// quire.h, all of it here. The program links quire_core, the static library
// that the shared library is made of, so these are the very functions behind
// the exports:
// - the statuses by name (status/status.h), to say what a status means;
// - the resolution conversions (dib/dib.h), so that a page's dpi reads back
//   as the writer rounded it into the page;
// - the DCX table's layout and its reader (dcx/dcx.h) and the 64-bit seeks
//   (platform/platform.h), for recover, which rebuilds a table;
// - where a page's codes end (the page reader's report, below): the exports
//   tell only whether a page can be read, while check must know whether its
//   codes reach its last row and recover where the next page may start.
#ifndef QUIRE_TOOLS_LIBRARY_CORE_H
#define QUIRE_TOOLS_LIBRARY_CORE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "dcx/dcx.h"
#include "dib/dib.h"
#include "platform/platform.h"
#include "status/status.h"

namespace quire_cli {

struct PageCodes {
  bool bRead = false;      // the reader took the page
  int64_t nCodesEnd = 0;   // file offset just past the last code the reader used
  bool bComplete = false;  // every row came from codes within the file
};

// Reads the page at nOffset of pFile.
PageCodes ReadPageCodesAt(FILE* pFile, int64_t nOffset);
// Reads the page at nOffset of the file at path.
PageCodes ReadPageCodes(const std::string& path, uint32_t nOffset);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_LIBRARY_CORE_H
