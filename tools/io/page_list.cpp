/*
 * Turns page lists such as "0,3-5" into ranges, and ranges into the page numbers of a file of
 * known length. Parsing needs no file: an open end stays -1 until ResolvePages, given the page
 * count, replaces it. SplitPageSelection cuts such a list off an operand, and PageListMistake
 * words the error for an operand whose list was refused.
 */
#include "tools/io/page_list.h"

#include <sys/stat.h>

#include <algorithm>

#include "tools/base/number_text.h"
#include "tools/io/dcx_pages.h"

namespace quire_cli {
namespace {

// More pages than a DCX file can take are never needed.
constexpr size_t kMostPages = kMaxPages;

bool ParseNumber(const std::string& text, int* pValue) {
  return ParseDecimal(text, 0, kMaxPageNumber, pValue);
}

}  // namespace

bool ParsePageList(const std::string& text, std::vector<PageRange>* pRanges) {
  pRanges->clear();
  size_t i = 0;
  for (;;) {
    size_t nEnd = text.find(',', i);
    std::string item = text.substr(i, nEnd == std::string::npos ? std::string::npos : nEnd - i);
    size_t nDash = item.find('-');
    PageRange range;
    if (!ParseNumber(item.substr(0, nDash), &range.nFirst)) {
      return false;
    }
    // An item that ends in its dash takes neither branch: "2-" leaves nLast at -1, while "3-1" is
    // refused.
    if (nDash == std::string::npos) {
      range.nLast = range.nFirst;
    } else if (nDash + 1 < item.size() &&
               (!ParseNumber(item.substr(nDash + 1), &range.nLast) || range.nLast < range.nFirst)) {
      return false;
    }
    pRanges->push_back(range);
    if (nEnd == std::string::npos) {
      return true;
    }
    i = nEnd + 1;
  }
}

std::string ResolvePages(const std::vector<PageRange>& ranges, int nPages, bool bOnce,
                         const std::string& name, std::vector<int>* pPages) {
  pPages->clear();
  std::vector<bool> taken(static_cast<size_t>(std::max(nPages, 0)), false);
  for (const PageRange& range : ranges) {
    int nLast = range.nLast < 0 ? nPages - 1 : range.nLast;
    // Testing nFirst too catches an open range that starts past the end: "7-" in a file of 5 pages
    // gives nLast 4, and the error names page 7.
    if (range.nFirst >= nPages || nLast >= nPages) {
      return NoSuchPage(name, std::max(range.nFirst, nLast), nPages);
    }
    for (int n = range.nFirst; n <= nLast; ++n) {
      if (!bOnce || !taken[static_cast<size_t>(n)]) {
        taken[static_cast<size_t>(n)] = true;
        pPages->push_back(n);
      }
      // Tested inside the loop, so that a long list of repeated ranges stops at the limit instead
      // of being built in full first.
      if (pPages->size() > kMostPages) {
        return name + ": the list names more than " + std::to_string(kMostPages) + " pages";
      }
    }
  }
  return {};
}

bool SplitPageSelection(const std::string& operand, std::string* pPath,
                        std::vector<PageRange>* pRanges) {
  size_t nColon = operand.rfind(':');
  struct stat st;
  if (nColon == std::string::npos || nColon == 0 || stat(operand.c_str(), &st) == 0) {
    return false;
  }
  // A refused list may still have changed *pRanges; *pPath is set only on success.
  if (!ParsePageList(operand.substr(nColon + 1), pRanges)) {
    return false;
  }
  *pPath = operand.substr(0, nColon);
  return true;
}

// The list itself is not parsed here, so this suits only an operand that SplitPageSelection has
// already refused.
std::string PageListMistake(const std::string& operand) {
  size_t nColon = operand.rfind(':');
  struct stat st;
  if (nColon == std::string::npos || nColon == 0) {
    return {};
  }
  std::string path = operand.substr(0, nColon);
  if (path != "-" && stat(path.c_str(), &st) != 0) {
    return {};
  }
  return (path == "-" ? std::string("standard input") : path) + ": '" + operand.substr(nColon + 1) +
         "' is not a page list such as 0-3,7, 2- or 3,0-2 (pages counted from 0, ranges "
         "from low to high), and no file is named " +
         operand;
}

}  // namespace quire_cli
