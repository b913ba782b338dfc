// DCX files as the commands meet them: counted, their table listed, and
// their pages read back as pictures, through the library's exports (the
// resolution converted by the library's own function, see library_core.h).
#ifndef QUIRE_TOOLS_DCX_PAGES_H
#define QUIRE_TOOLS_DCX_PAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quire.h"
#include "tools/formats/image.h"

namespace quire_cli {

constexpr int kMaxPages = 1023;
// Page numbers a user may give: nine digits; no file has a page beyond 1022.
constexpr int kMaxPageNumber = 999999999;
constexpr int64_t kDcxHeaderBytes = 4100;

// The page count of a DCX file, or the reason there is none.
std::string CountPages(const std::string& path, int* pCount);

// The offsets the file's table lists, and the file's size.
struct DcxTable {
  std::vector<uint32_t> offsets;
  int64_t nFileBytes = 0;
};
std::string ReadDcxTable(const std::string& path, DcxTable* pTable);

// Reads page nPage through the library and hands its locked DIB to use
// (called as use(pbi, nBlockBytes)), which returns false when the DIB is too
// short for it. Returns false when the library gives no page or use refuses
// it.
template <typename Use>
bool WithPage(const std::string& path, int nPage, Use use) {
  QUIRE_SelectPageToRead(nPage);
  DibHandle hdib = QUIRE_DibFromFile(path.c_str());
  if (hdib == nullptr) {
    return false;
  }
  const auto* pbi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(hdib));
  size_t nBlockBytes = GlobalSize(hdib);
  bool bUsed = pbi != nullptr && nBlockBytes >= sizeof(BITMAPINFOHEADER) && use(pbi, nBlockBytes);
  if (pbi != nullptr) {
    GlobalUnlock(hdib);
  }
  GlobalFree(hdib);
  return bUsed;
}

// "path: no page N; the file has M pages, counted from 0".
std::string NoSuchPage(const std::string& path, int nPage, int nPages);

// "path: page N cannot be read: REASON", the reason a line of the library's log.
std::string PageUnreadable(const std::string& path, int nPage, const std::string& reason);

// Page nPage as a picture with the page's resolution. Returns an empty
// string or the whole error line.
std::string ReadPagePicture(const std::string& path, int nPage, Picture* pPicture);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_DCX_PAGES_H
