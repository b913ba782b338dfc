/*
 * Counts the pages of a DCX file, lists its table of offsets and turns single pages into pictures.
 * Functions that can fail return an empty string on success and otherwise a whole error line that
 * begins with the path. The page count is always the library's; the file is opened here only to
 * explain a failed count or to read the table's bytes. A page picture is made inside WithPage's
 * callback, while the DIB is still locked.
 */
#include "tools/dcx_pages.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "tools/bitmap_dib.h"
#include "tools/errno_text.h"
#include "tools/library_core.h"
#include "tools/library_log.h"

namespace quire_cli {

std::string CountPages(const std::string& path, int* pCount) {
  *pCount = QUIRE_CountPagesInFile(path.c_str());
  if (*pCount >= 0) {
    return {};
  }
  // The library's count does not say why it failed, so the file is opened once more: if that fails
  // too, errno names the cause. It is cleared first so that no stale value is reported.
  errno = 0;
  FILE* pFile = std::fopen(path.c_str(), "rb");
  if (pFile == nullptr) {
    return path + ErrnoText();
  }
  std::fclose(pFile);  // opened for reading only: its close loses nothing
  return path + ": not a DCX file";
}

std::string ReadDcxTable(const std::string& path, DcxTable* pTable) {
  *pTable = DcxTable{};
  errno = 0;
  FILE* pFile = std::fopen(path.c_str(), "rb");
  if (pFile == nullptr) {
    return path + ErrnoText();
  }
  // A short file leaves the rest of the table zero, as the library's own
  // count has it.
  std::array<uint8_t, kDcxHeaderBytes> table{};
  std::fread(table.data(), 1, table.size(), pFile);
  bool bReadError = std::ferror(pFile) != 0;
  struct stat st;
  bool bStat = fstat(fileno(pFile), &st) == 0;
  std::fclose(pFile);
  if (bReadError || !bStat) {
    return path + ": read error";
  }
  // Counting in the bytes just read keeps the count and the offsets below from the same read.
  int nPages = QUIRE_CountPagesInBuffer(table.data(), table.size());
  if (nPages < 0) {
    return path + ": not a DCX file";
  }
  pTable->nFileBytes = st.st_size;
  for (int nPage = 0; nPage < nPages; ++nPage) {
    const uint8_t* pSlot = table.data() + 4 + 4 * nPage;
    // Offsets are little-endian: the bytes 04 10 00 00 give 0x1004. The top byte is widened before
    // its shift, because 0x80 or more shifted by 24 would overflow an int.
    pTable->offsets.push_back(pSlot[0] | pSlot[1] << 8 | pSlot[2] << 16 | uint32_t{pSlot[3]} << 24);
  }
  return {};
}

std::string NoSuchPage(const std::string& path, int nPage, int nPages) {
  return path + ": no page " + std::to_string(nPage) + "; the file has " + std::to_string(nPages) +
         " pages, counted from 0";
}

std::string PageUnreadable(const std::string& path, int nPage, const std::string& reason) {
  return path + ": page " + std::to_string(nPage) + " cannot be read" +
         (reason.empty() ? std::string() : ": the library says \"" + reason + "\"");
}

std::string ReadPagePicture(const std::string& path, int nPage, Picture* pPicture) {
  std::string error;
  // Otherwise a reason left by an earlier page could be reported for this one.
  ClearLibraryReason();
  bool bRead = WithPage(path, nPage, [&](const BITMAPINFOHEADER* pbi, size_t nBlockBytes) {
    error = BitmapFromDib(pbi, nBlockBytes, &pPicture->bitmap);
    pPicture->resolution = Resolution{double(quire::DpiFromPelsPerMeter(pbi->biXPelsPerMeter)),
                                      double(quire::DpiFromPelsPerMeter(pbi->biYPelsPerMeter))};
    // True even when the conversion failed: that failure has its own text in error, while false
    // would report the page as unreadable with the library's reason.
    return true;
  });
  if (!bRead) {
    return PageUnreadable(path, nPage, LibraryReason());
  }
  return error.empty() ? error : path + ": page " + std::to_string(nPage) + ": " + error;
}

}  // namespace quire_cli
