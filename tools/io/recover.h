// Recovery of the pages of a DCX file whose table does not list them all:
// a writer that died before its end leaves complete pages after the last
// listed one. The pages are found by walking the file from there page by
// page and are listed in a new file; the damaged file is never changed.
#ifndef QUIRE_TOOLS_IO_RECOVER_H
#define QUIRE_TOOLS_IO_RECOVER_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace quire_cli {

struct RecoverReport {
  int nListed = 0;        // pages the table of IN lists
  int nFound = 0;         // complete pages found after them, listed in OUT
  int64_t nTrailing = 0;  // bytes after the last complete page, left out of OUT
  // Why pages may remain unlisted, or empty: the last listed page is not
  // complete or lies within the table, or the pages are not in file order
  // (nothing searched, IN kept whole), or the table filled up.
  std::string warning;
};

// Writes OUT: the bytes of IN up to the end of the last complete page, with
// the found pages listed after the listed ones in file order. OUT is written
// as every output of the program (safe_output.h): under a temporary name in
// its folder, renamed at the end, so it is either complete or not there.
// Returns an empty string, or why nothing was written.
std::string RecoverDcx(const char* pszIn, const char* pszOut, RecoverReport* pReport);

// The complete pages that recover would find after the last listed page of
// the DCX file open as pIn; 0 when the file or its table gives no walk.
int CountUnlistedPages(FILE* pIn);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_RECOVER_H
