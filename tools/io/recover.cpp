// quire recover: lists the complete pages that follow the last listed page of
// a DCX file, in a new file. Takes the table's layout and reader and the page
// reader's walk of a page's codes from the library's core.
#include "tools/io/recover.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "tools/base/errno_text.h"
#include "tools/io/library_core.h"
#include "tools/io/safe_output.h"

namespace quire_cli {
namespace {

using quire::DCX_HEADER_SIZE;
using quire::DCX_MAX_PAGES;
using quire::DcxHeader;

constexpr size_t kCopyBlock = 64 * 1024;

// The offset just past the codes of the complete page at nOffset, or -1. A
// page is complete when its header passes the reader's tests and its codes
// decode every row within the file.
int64_t CompletePageEnd(FILE* pFile, int64_t nOffset) {
  PageScan scan = ScanPage(pFile, nOffset);
  return scan.bAccepted && scan.bComplete && scan.nCodesEnd > nOffset ? scan.nCodesEnd : -1;
}

// What IN holds and where the walk left it.
struct Walk {
  DcxHeader table;
  int64_t nSize;
  int64_t nKeepEnd;  // the bytes of IN that OUT keeps end here
};

// Finds the pages after the last listed one and lists them in walk.table.
// The listed pages are taken to lie one after another, as every writer puts
// them: none reaches beyond the end of the last one, where the walk starts.
void WalkPages(FILE* pIn, Walk* pWalk, RecoverReport* pReport) {
  const DcxHeader& table = pWalk->table;
  int nListed = pReport->nListed;
  pWalk->nKeepEnd = pWalk->nSize;
  int64_t nAt = DCX_HEADER_SIZE;
  if (nListed >= DCX_MAX_PAGES) {
    pReport->warning = "the table is full; nothing was searched";
    return;
  }
  if (nListed > 0) {
    uint32_t nLast = table.pageOffset[nListed - 1];
    for (int i = 0; i < nListed; ++i) {
      if (table.pageOffset[i] > nLast) {
        pReport->warning = "the listed pages are not in file order; nothing was searched";
        return;
      }
    }
    if (nLast < DCX_HEADER_SIZE) {
      pReport->warning = "the last listed page lies within the table; nothing was searched";
      return;
    }
    nAt = CompletePageEnd(pIn, nLast);
    if (nAt < 0) {
      pReport->warning = "the last listed page is not complete; nothing after it was searched";
      return;
    }
  }
  int nPages = nListed;
  while (nAt < pWalk->nSize) {
    if (nPages == DCX_MAX_PAGES) {
      pReport->warning = "the table is full; the bytes after its last page were left out";
      break;
    }
    if (nAt > quire::DCX_MAX_PAGE_OFFSET) {
      pReport->warning = "no page can be listed from 2 GiB on; the bytes from there were left out";
      break;
    }
    int64_t nEnd = CompletePageEnd(pIn, nAt);
    if (nEnd < 0) {
      break;
    }
    pWalk->table.pageOffset[nPages++] = static_cast<uint32_t>(nAt);
    nAt = nEnd;
  }
  pWalk->table.pageOffset[nPages] = 0;  // the slot after the last page, always in the table
  pReport->nFound = nPages - nListed;
  pWalk->nKeepEnd = std::max<int64_t>(nAt, DCX_HEADER_SIZE);
  pReport->nTrailing = std::max<int64_t>(pWalk->nSize - pWalk->nKeepEnd, 0);
}

bool CopyBytes(FILE* pIn, int64_t nFrom, int64_t nTo, FILE* pOut) {
  if (nTo <= nFrom) {
    return true;
  }
  if (!quire::FileSeekTo(pIn, nFrom)) {
    return false;
  }
  std::vector<uint8_t> block(kCopyBlock);
  for (int64_t nLeft = nTo - nFrom; nLeft > 0;) {
    size_t nTake = static_cast<size_t>(std::min<int64_t>(nLeft, kCopyBlock));
    if (std::fread(block.data(), 1, nTake, pIn) != nTake ||
        std::fwrite(block.data(), 1, nTake, pOut) != nTake) {
      return false;
    }
    nLeft -= static_cast<int64_t>(nTake);
  }
  return true;
}

// Writes the table and IN's bytes after it, up to the walk's end, as OUT,
// which appears only once all of it is there.
std::string WriteRecovered(FILE* pIn, const Walk& walk, const std::string& out) {
  OutputFile output;
  if (std::string error = BeginOutput(out, true, &output); !error.empty()) {
    return error;
  }
  errno = 0;
  bool bWritten =
      std::fwrite(&walk.table, DCX_HEADER_SIZE, 1, output.pFile) == 1 &&
      CopyBytes(pIn, DCX_HEADER_SIZE, std::min(walk.nKeepEnd, walk.nSize), output.pFile);
  if (!bWritten) {
    bool bReadFailed = std::ferror(pIn) != 0 || std::feof(pIn) != 0;
    std::string reason = (bReadFailed ? "read error" : "write error") + ErrnoText();
    AbandonOutput(&output);
    return out + ": " + reason;
  }
  return CommitOutput(&output);
}

// Reads the table of IN into *pWalk; an empty string or the error line.
std::string ReadTable(FILE* pIn, const std::string& in, Walk* pWalk, RecoverReport* pReport) {
  struct stat st;
  if (fstat(fileno(pIn), &st) != 0 || !S_ISREG(st.st_mode)) {
    return in + ": not a regular file";
  }
  *pWalk = Walk{};
  pWalk->nSize = st.st_size;
  if (!quire::FileSeekTo(pIn, 0) || !quire::DcxReadTable(pIn, &pWalk->table)) {
    return in + ": read error";
  }
  if (pWalk->table.id != quire::DCX_ID) {
    return in + ": not a DCX file";
  }
  pReport->nListed = quire::DcxCountPages(pWalk->table, quire::DCX_SLOTS);
  return {};
}

std::string Recover(FILE* pIn, const std::string& in, const std::string& out,
                    RecoverReport* pReport) {
  Walk walk;
  if (std::string error = ReadTable(pIn, in, &walk, pReport); !error.empty()) {
    return error;
  }
  WalkPages(pIn, &walk, pReport);
  return WriteRecovered(pIn, walk, out);
}

}  // namespace

int CountUnlistedPages(FILE* pIn) {
  Walk walk;
  RecoverReport report;
  if (!ReadTable(pIn, std::string(), &walk, &report).empty()) {
    return 0;
  }
  WalkPages(pIn, &walk, &report);
  return report.nFound;
}

std::string RecoverDcx(const char* pszIn, const char* pszOut, RecoverReport* pReport) {
  *pReport = RecoverReport{};
  if (NamesSameFile(pszOut, pszIn)) {
    return std::string(pszOut) + ": is the file to recover; it is never changed";
  }
  errno = 0;
  FILE* pIn = std::fopen(pszIn, "rb");
  if (pIn == nullptr) {
    return pszIn + ErrnoText();
  }
  std::string error = Recover(pIn, pszIn, pszOut, pReport);
  std::fclose(pIn);  // opened for reading only: its close loses nothing
  return error;
}

}  // namespace quire_cli
