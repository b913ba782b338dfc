// Where the codes of a page end. The exports tell only whether a page can be
// read; check needs to know whether its codes reach its last row, and where
// they stop, so this one question goes to the library's page reader
// directly.
#ifndef QUIRE_TOOLS_PAGE_CODES_H
#define QUIRE_TOOLS_PAGE_CODES_H

#include <cstdint>
#include <string>

namespace quire_cli {

struct PageCodes {
  bool bRead = false;      // the reader took the page
  int64_t nCodesEnd = 0;   // file offset just past the last code the reader used
  bool bComplete = false;  // every row came from codes within the file
};

PageCodes ReadPageCodes(const std::string& path, uint32_t nOffset);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_PAGE_CODES_H
