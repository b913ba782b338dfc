// Fuzzes the page lists of DCX inputs ("in.dcx:0-3,7") and of extract
// --pages. The input is the list, then two bytes: the page count of the file
// it is resolved against (0 to 1023, little-endian, the top bits asking for
// each page once, as extract does). A list that parses prints back as one
// that parses to the same ranges; the pages it names lie in the file, at
// most as many as a DCX file takes, each once when asked.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tools/formats/image.h"
#include "tools/io/page_list.h"

namespace {

void Check(bool bHolds) {
  if (!bHolds) {
    std::abort();
  }
}

std::string Printed(const std::vector<quire_cli::PageRange>& ranges) {
  std::string text;
  for (const quire_cli::PageRange& range : ranges) {
    if (!text.empty()) {
      text.push_back(',');
    }
    text.append(std::to_string(range.nFirst));
    if (range.nLast != range.nFirst) {
      text.push_back('-');
      text.append(range.nLast < 0 ? std::string() : std::to_string(range.nLast));
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  using namespace quire_cli;
  if (nSize < 2) {
    return 0;
  }
  unsigned nSettings = pData[nSize - 2] | unsigned{pData[nSize - 1]} << 8;
  int nPages = static_cast<int>(nSettings & 0x3FF) % (kMaxPages + 1);
  bool bOnce = (nSettings & 0x8000) != 0;
  std::string text(reinterpret_cast<const char*>(pData), nSize - 2);
  std::vector<PageRange> ranges;
  if (!ParsePageList(text, &ranges)) {
    return 0;
  }
  Check(!ranges.empty());
  for (const PageRange& range : ranges) {
    Check(range.nFirst >= 0 && (range.nLast < 0 || range.nLast >= range.nFirst));
  }
  std::vector<PageRange> again;
  Check(ParsePageList(Printed(ranges), &again) && Printed(again) == Printed(ranges));

  std::vector<int> pages;
  std::string error = ResolvePages(ranges, nPages, bOnce, "in.dcx", &pages);
  if (!error.empty()) {
    return 0;
  }
  Check(pages.size() <= size_t{kMaxPages});
  for (int nPage : pages) {
    Check(nPage >= 0 && nPage < nPages);
  }
  Check(!bOnce || std::set<int>(pages.begin(), pages.end()).size() == pages.size());
  return 0;
}
