#include "tools/commands/check_fax.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/base/errno_text.h"
#include "tools/base/shown_text.h"
#include "tools/formats/fax_geometry.h"
#include "tools/io/dcx_pages.h"
#include "tools/io/library_core.h"
#include "tools/io/pcx_stored.h"

namespace quire_cli {
namespace {

std::string Size(int nWidth, int nHeight) {
  return std::to_string(nWidth) + " x " + std::to_string(nHeight);
}

bool IsBilevelLayout(const PcxLayout& layout) {
  return layout.nPlanes == 1 && layout.nPlaneBits == 1;
}

// The mode a page not ready is best made into: the one asked for, else the
// one nearest its own rows an inch (fine where it has no resolution).
FaxMode SuggestedMode(const PcxLayout& layout, FaxMode asked) {
  if (asked != FaxMode::kNone) {
    return asked;
  }
  if (layout.nYDpi <= 0) {
    return FaxMode::kFine;
  }
  return layout.nYDpi < 147   ? FaxMode::kStandard
         : layout.nYDpi < 293 ? FaxMode::kFine
                              : FaxMode::kSuperfine;
}

// What keeps the page from being sent as it is; empty when nothing does.
std::vector<std::string> FaxProblems(const PcxLayout& layout, FaxMode asked) {
  std::vector<std::string> problems;
  if (layout.nWidth != kFaxWidth) {
    problems.push_back(std::to_string(layout.nWidth) + " pixels across, not " +
                       std::to_string(kFaxWidth));
  }
  FaxMode own = FaxModeOfResolution(layout.nXDpi, layout.nYDpi);
  if (own == FaxMode::kNone || (asked != FaxMode::kNone && own != asked)) {
    std::string res = layout.nXDpi > 0 && layout.nYDpi > 0
                          ? Size(layout.nXDpi, layout.nYDpi) + " dpi"
                          : std::string("no resolution");
    problems.push_back(res + ", not " +
                       (asked != FaxMode::kNone ? Size(int(kFaxXDpi), int(FaxYDpi(asked))) + " (" +
                                                      FaxModeName(asked) + ")"
                                                : std::string("204 x 98, 196 or 391")));
  }
  if (!IsBilevelLayout(layout)) {
    problems.push_back("not bilevel (" + std::to_string(layout.nPlanes) + " planes of " +
                       std::to_string(layout.nPlaneBits) + " bits)");
  }
  return problems;
}

// What --fax MODE would make of the page.
std::string FaxRemedy(const PcxLayout& layout, FaxMode mode) {
  double widthInches = 0;
  double heightInches = 0;
  PictureInches(layout.nWidth, layout.nHeight,
                Resolution{double(layout.nXDpi), double(layout.nYDpi)}, &widthInches,
                &heightInches);
  FaxPlacement placement = PlaceOnFax(widthInches, heightInches, mode);
  std::string remedy = std::string("--fax ") + FaxModeName(mode) + " makes it " +
                       Size(kFaxWidth, placement.nHeight) + " at " +
                       Size(int(kFaxXDpi), int(FaxYDpi(mode))) + " dpi";
  if (placement.nWidth < kFaxWidth) {
    remedy += ", the page " + std::to_string(placement.nWidth) + " pixels across, centred";
  }
  if (placement.xDpi < kFaxXDpi) {
    remedy += " (scaled down to fit)";
  }
  if (layout.nXDpi <= 0 || layout.nYDpi <= 0) {
    remedy += ", taking it as " + std::to_string(kDefaultDpi) + " dpi";
  }
  remedy += IsBilevelLayout(layout) ? ", bilevel" : ", dithered";
  return remedy;
}

// Why the page's codes cannot be sent as they are (the reader refuses them,
// or they end before the last row, as in a file cut short); empty when they
// can. One walk of the codes, without their pixels.
std::string CodesProblem(FILE* pFile, const DcxTable& table, uint32_t nOffset,
                         const PcxLayout& layout) {
  if (layout.nEncoding == kPcxStored) {
    return StoredPageProblem(layout, static_cast<size_t>(table.nFileBytes - nOffset));
  }
  PageScan scan = ScanPage(pFile, nOffset);
  if (!scan.bAccepted) {
    return LibraryRefusal(layout, scan.refusal);
  }
  if (!scan.bComplete) {
    return "cut off: its codes end at byte " + std::to_string(scan.nCodesEnd) +
           ", before its last row";
  }
  return {};
}

// Slots that name one page share one walk of its codes: a table of 1023
// slots costs no more than its distinct pages.
using CodesWalked = std::map<uint32_t, std::string>;

std::string PageLine(FILE* pFile, const DcxTable& table, int nPage, FaxMode asked,
                     CodesWalked* pWalked, bool* pbReady) {
  *pbReady = false;
  uint32_t nOffset = table.offsets[static_cast<size_t>(nPage)];
  PcxLayout layout;
  std::string problem =
      nOffset < kDcxHeaderBytes || nOffset >= table.nFileBytes
          ? "its offset " + std::to_string(nOffset) + " lies outside the file's pages"
          : PcxHeaderProblemAt(pFile, nOffset, &layout);
  if (problem.empty()) {
    auto found = pWalked->find(nOffset);
    if (found == pWalked->end()) {
      found = pWalked->emplace(nOffset, CodesProblem(pFile, table, nOffset, layout)).first;
    }
    problem = found->second;
  }
  if (!problem.empty()) {
    return "cannot be read: " + problem + " (quire check without --fax says more)";
  }
  std::vector<std::string> problems = FaxProblems(layout, asked);
  if (problems.empty()) {
    *pbReady = true;
    FaxMode own = FaxModeOfResolution(layout.nXDpi, layout.nYDpi);
    return "ready: " + Size(layout.nWidth, layout.nHeight) + " at " +
           Size(layout.nXDpi, layout.nYDpi) + " dpi (" + FaxModeName(own) + "), bilevel";
  }
  std::string line = "not ready: ";
  for (size_t i = 0; i < problems.size(); ++i) {
    line += (i == 0 ? "" : ", ") + problems[i];
  }
  return line + "; " + FaxRemedy(layout, SuggestedMode(layout, asked));
}

}  // namespace

int CheckFaxFile(const InputFile& in, FaxMode mode) {
  DcxTable table;
  std::string error = ReadDcxTable(in, &table);
  errno = 0;
  FILE* pFile = error.empty() ? std::fopen(in.openPath.c_str(), "rb") : nullptr;
  if (error.empty() && pFile == nullptr) {
    error = in.name + ErrnoText();
  }
  if (!error.empty()) {
    std::printf("%s\n", ShownText(error).c_str());
    return 1;
  }
  int nNotReady = 0;
  CodesWalked walked;
  for (size_t i = 0; i < table.offsets.size(); ++i) {
    bool bReady = false;
    std::string line = PageLine(pFile, table, static_cast<int>(i), mode, &walked, &bReady);
    std::printf("%s\n", ShownText(in.name + ": page " + std::to_string(i) + ": " + line).c_str());
    nNotReady += bReady ? 0 : 1;
  }
  std::fclose(pFile);  // opened for reading only: its close loses nothing
  if (table.offsets.empty()) {
    std::printf("%s\n", ShownText(in.name + ": no pages to send").c_str());
    return 1;
  }
  return nNotReady;
}

}  // namespace quire_cli
