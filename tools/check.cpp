// check: reads every page of every file and reports, one line a problem,
// what would make a page wrong or unreadable.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "tools/cli.h"
#include "tools/dcx_pages.h"
#include "tools/library_core.h"
#include "tools/library_log.h"
#include "tools/progress.h"

namespace quire_cli {
namespace {

// The bytes a page's codes take, from nStart up to but not including nEnd: Overlaps lets another
// page start exactly at nEnd.
struct Extent {
  int nPage;
  int64_t nStart;
  int64_t nEnd;
};

std::string PagePrefix(int nPage) {
  return "page " + std::to_string(nPage) + ": ";
}

// The page's own problems; a page that can be read adds its extent.
std::vector<std::string> CheckPage(const std::string& path, const DcxTable& table, int nPage,
                                   std::vector<Extent>* pExtents) {
  uint32_t nOffset = table.offsets[static_cast<size_t>(nPage)];
  std::string prefix = PagePrefix(nPage);
  // Both offset tests come before the page is read, and a page that fails one gets no extent, so
  // Overlaps leaves it out.
  if (nOffset < kDcxHeaderBytes) {
    return {prefix + "offset " + std::to_string(nOffset) + " lies inside the page table"};
  }
  if (nOffset >= table.nFileBytes) {
    return {prefix + "offset " + std::to_string(nOffset) + " lies outside the file (" +
            std::to_string(table.nFileBytes) + " bytes)"};
  }
  // Emptied first, so that the reason quoted below comes from this page and not from an earlier
  // one.
  ClearLibraryReason();
  // The callback ignores the picture: what counts here is whether the page can be handed over at
  // all.
  if (!WithPage(path, nPage, [](const BITMAPINFOHEADER*, size_t) { return true; })) {
    std::string reason = LibraryReason();
    return {prefix + "the reader refuses it" +
            (reason.empty() ? std::string() : " (\"" + reason + "\")")};
  }
  PageCodes codes = ReadPageCodes(path, nOffset);
  if (!codes.bRead) {
    return {prefix + "the reader cannot tell where its codes end"};
  }
  // Stored before the cut-off test: a page that stops early still occupies its bytes and can
  // overlap another.
  pExtents->push_back(Extent{nPage, nOffset, codes.nCodesEnd});
  if (!codes.bComplete) {
    return {prefix + "cut off: its codes end at byte " + std::to_string(codes.nCodesEnd) +
            ", before its last row (the reader fills the rest with white)"};
  }
  return {};
}

// Pages whose codes run into another page's.
std::vector<std::string> Overlaps(std::vector<Extent> extents) {
  // Equal starts go by page number, so that the order of the report is settled.
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
    return a.nStart != b.nStart ? a.nStart < b.nStart : a.nPage < b.nPage;
  });
  std::vector<std::string> problems;
  const Extent* pReach = nullptr;  // the page reaching furthest so far
  for (const Extent& extent : extents) {
    // Comparing with the furthest reach, not with the previous page, finds overlaps across a short
    // page: with page 0 at 100 to 500, page 1 at 200 to 300 and page 2 at 400 to 600, both 1 and 2
    // are reported against 0, though 2 starts after 1 ends.
    if (pReach != nullptr && extent.nStart < pReach->nEnd) {
      problems.push_back("pages " + std::to_string(pReach->nPage) + " and " +
                         std::to_string(extent.nPage) + " overlap: page " +
                         std::to_string(pReach->nPage) + " runs to byte " +
                         std::to_string(pReach->nEnd) + ", page " + std::to_string(extent.nPage) +
                         " starts at " + std::to_string(extent.nStart));
    }
    if (pReach == nullptr || extent.nEnd > pReach->nEnd) {
      // The pointer stays valid because extents is this function's own copy and is not changed
      // after the sort.
      pReach = &extent;
    }
  }
  return problems;
}

// Prints the file's problems, or that it has none; returns their number.
int CheckFile(const std::string& path, Progress* pProgress) {
  DcxTable table;
  if (std::string error = ReadDcxTable(path, &table); !error.empty()) {
    EndProgress(pProgress);
    std::printf("%s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> problems;
  std::vector<Extent> extents;
  AddProgressTotal(pProgress, static_cast<int>(table.offsets.size()));
  for (size_t i = 0; i < table.offsets.size(); ++i) {
    size_t nExtents = extents.size();
    for (std::string& problem : CheckPage(path, table, static_cast<int>(i), &extents)) {
      problems.push_back(problem);
    }
    // CheckPage adds an extent only for a page it could measure; any other still counts as a page
    // done, with no bytes for the rate.
    bool bMeasured = extents.size() > nExtents;
    StepProgress(pProgress, bMeasured ? extents.back().nEnd - extents.back().nStart : 0);
  }
  // Overlaps needs the extents of all pages, so it can run only after the loop.
  for (std::string& problem : Overlaps(extents)) {
    problems.push_back(problem);
  }
  // The progress line goes before the results are printed, since both streams may share one
  // terminal.
  EndProgress(pProgress);
  for (const std::string& problem : problems) {
    std::printf("%s: %s\n", path.c_str(), problem.c_str());
  }
  if (problems.empty()) {
    std::printf("%s: %zu pages, no problems\n", path.c_str(), table.offsets.size());
  }
  return static_cast<int>(problems.size());
}

int RunCheck(const Invocation& invocation) {
  int nProblems = 0;
  for (const std::string& path : invocation.operands) {
    Progress progress;
    BeginProgress(&progress, "check:", 0);
    nProblems += CheckFile(path, &progress);
  }
  return nProblems == 0 ? kExitSuccess : kExitFailure;
}

const char kCheckDetails[] =
    R"(Reads every page of every file and prints one line a problem: a page offset
inside the page table or outside the file, a page the reader refuses, a page
cut off (its codes end before its last row, which the reader fills with white),
pages that overlap. A file without problems gets one line saying so. Exit
status 1 when any file has a problem.
)";

}  // namespace

// A const at namespace scope is local to its file by default; extern makes the record visible to
// the list of commands. It takes one file or more without limit, and no options but the common
// ones.
extern const Command kCheckCommand = {"check",
                                      "FILE...",
                                      "look for damaged pages in DCX files",
                                      "at least one DCX file",
                                      1,
                                      -1,
                                      0,
                                      kCheckDetails,
                                      RunCheck};

}  // namespace quire_cli
