// check: walks every page of every file and reports, one line a problem,
// what would make a page wrong or unreadable. Its cost follows the bytes of
// the file, not the pixels its pages declare.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <vector>

#include "tools/base/number_text.h"
#include "tools/base/progress.h"
#include "tools/base/shown_text.h"
#include "tools/commands/check_fax.h"
#include "tools/commands/command.h"
#include "tools/commands/page_settings.h"
#include "tools/io/dcx_pages.h"
#include "tools/io/library_core.h"
#include "tools/io/recover.h"

namespace quire_cli {
namespace {

// The bytes of one listed page, nEnd being the first byte after it: a page that starts where
// another ends does not overlap it. nPage is the slot's index in the table, counted from 0.
struct Extent {
  int nPage;
  int64_t nStart;
  int64_t nEnd;
};

// Added only when a slot's findings are reported, since slots that share one walk need different
// numbers before the same text.
std::string PagePrefix(int nPage) {
  return "page " + std::to_string(nPage) + ": ";
}

// What one walk of a page's codes, without its pixels, finds: whether it
// can be read, and where its codes end (-1: it cannot be read that far).
struct PageFindings {
  std::vector<std::string> problems;  // each without the page's prefix
  int64_t nEnd = -1;
};

// The checks run from cheap to dear, and each relies on those before it: the offset must lie in
// the file before a header is read there, and the header tells which reader applies. A problem
// that stops the walk returns alone, with nEnd left at -1; a missing picture or a cut-off page
// does not stop it.
PageFindings FindingsAt(FILE* pFile, const DcxTable& table, uint32_t nOffset) {
  if (nOffset < kDcxHeaderBytes) {
    return {{"offset " + std::to_string(nOffset) + " lies inside the page table"}};
  }
  // An offset equal to the file's size has no byte to read, hence >=. Past this check the file
  // holds at least one byte from nOffset on, so the subtraction for a stored page cannot go below
  // zero.
  if (nOffset >= table.nFileBytes) {
    return {{"offset " + std::to_string(nOffset) + " lies outside the file (" +
             std::to_string(table.nFileBytes) + " bytes)"}};
  }
  PcxLayout layout;
  if (std::string problem = PcxHeaderProblemAt(pFile, nOffset, &layout); !problem.empty()) {
    return {{"cannot be read: " + problem}};
  }
  if (layout.nEncoding == kPcxStored) {  // quire's own reader: its rows lie as they are
    auto nRest = static_cast<size_t>(table.nFileBytes - nOffset);
    if (std::string problem = StoredPageProblem(layout, nRest); !problem.empty()) {
      return {{"cannot be read: " + problem}};
    }
    // Rows stored as they are have a length that follows from the layout, so the end is computed
    // without a walk.
    return {{}, nOffset + StoredPageBytes(layout)};
  }
  PageScan scan = ScanPage(pFile, nOffset);
  if (!scan.bAccepted) {
    return {{"cannot be read: " + LibraryRefusal(layout, scan.refusal)}};
  }
  // Without a known end the page cannot be compared with others, so it keeps nEnd at -1 and stays
  // out of the overlap check.
  if (scan.nCodesEnd < 0) {
    return {{"the reader cannot tell where its codes end"}};
  }
  // From here on the page is readable and its end known. Both problems below may be reported for
  // one page, and it still takes part in the overlap check.
  PageFindings findings{{}, scan.nCodesEnd};
  if (std::string refusal = PictureRefusal(scan.facts); !refusal.empty()) {
    findings.problems.push_back("no image can be made of it: " + refusal);
  }
  if (!scan.bComplete) {
    findings.problems.push_back("cut off: its codes end at byte " + std::to_string(scan.nCodesEnd) +
                                ", before its last row (the reader fills the rest with white)");
  }
  return findings;
}

// Pages whose codes run into another page's.
std::vector<std::string> Overlaps(std::vector<Extent> extents) {
  // Pages with the same start are ordered by number, because std::sort keeps no order among equals
  // and the report would otherwise vary.
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
    return a.nStart != b.nStart ? a.nStart < b.nStart : a.nPage < b.nPage;
  });
  std::vector<std::string> problems;
  const Extent* pReach = nullptr;  // the page reaching furthest so far
  // Each page is compared with the one reaching furthest, not just its neighbour. With page 0 at
  // 5000-9000, page 1 at 6000-7000 and page 2 at 8000-9500, page 1 overlaps page 0 but does not
  // replace it, so page 2 is still caught against page 0. A page is named at most once as the
  // later of a pair, so not every overlapping pair is listed. Two slots with one offset give two
  // extents and are reported as well.
  for (const Extent& extent : extents) {
    if (pReach != nullptr && extent.nStart < pReach->nEnd) {
      problems.push_back("pages " + std::to_string(pReach->nPage) + " and " +
                         std::to_string(extent.nPage) + " overlap: page " +
                         std::to_string(pReach->nPage) + " runs to byte " +
                         std::to_string(pReach->nEnd) + ", page " + std::to_string(extent.nPage) +
                         " starts at " + std::to_string(extent.nStart));
    }
    // On equal ends the earlier page stays. The pointer refers into the parameter's own vector,
    // which must not grow during the loop.
    if (pReach == nullptr || extent.nEnd > pReach->nEnd) {
      pReach = &extent;
    }
  }
  return problems;
}

// The pages a writer that died left after the last listed one.
std::vector<std::string> Unlisted(FILE* pFile) {
  int nFound = CountUnlistedPages(pFile);
  if (nFound == 0) {
    return {};
  }
  return {std::to_string(nFound) + (nFound == 1 ? " complete page" : " complete pages") +
          " after the last listed page: `quire recover IN OUT` lists them"};
}

// Slots that name one page share the findings of one walk of it: a table of
// 1023 slots costs no more than its distinct pages.
std::vector<std::string> CheckPages(FILE* pFile, const DcxTable& table, Progress* pProgress) {
  std::vector<std::string> problems;
  // Not a reason to stop: the offsets that could be read are still checked below.
  if (table.nFileBytes < kDcxHeaderBytes) {  // nothing can be appended to it
    problems.push_back("its page table is cut off: the file holds " +
                       std::to_string(table.nFileBytes) + " bytes, the table " +
                       std::to_string(kDcxHeaderBytes));
  }
  // Keyed by offset. Inserting into a std::map moves no existing entry, so references to findings
  // stay valid; a vector would not promise that.
  std::map<uint32_t, PageFindings> walked;
  std::vector<Extent> extents;
  AddProgressTotal(pProgress, static_cast<int>(table.offsets.size()));
  for (size_t i = 0; i < table.offsets.size(); ++i) {
    uint32_t nOffset = table.offsets[i];
    auto found = walked.find(nOffset);
    bool bNew = found == walked.end();
    if (bNew) {
      found = walked.emplace(nOffset, FindingsAt(pFile, table, nOffset)).first;
    }
    const PageFindings& findings = found->second;
    auto nPage = static_cast<int>(i);
    for (const std::string& problem : findings.problems) {
      problems.push_back(PagePrefix(nPage) + problem);
    }
    // Collected per slot, not per walk, so a page named twice appears twice here.
    if (findings.nEnd >= 0) {
      extents.push_back(Extent{nPage, nOffset, findings.nEnd});
    }
    // Every slot counts as one step towards the total set above, but bytes are credited only for a
    // fresh walk with a known end. A page from 5000 to 9000 named by two slots adds 4000 bytes,
    // then 0.
    StepProgress(pProgress, bNew && findings.nEnd >= 0 ? findings.nEnd - nOffset : 0);
  }
  // Overlaps and unlisted pages concern more than one slot, so they follow the findings of single
  // pages and carry no page prefix.
  for (std::string& problem : Overlaps(extents)) {
    problems.push_back(problem);
  }
  for (std::string& problem : Unlisted(pFile)) {
    problems.push_back(problem);
  }
  return problems;
}

// Prints the file's problems, or that it has none; returns their number.
int CheckFile(const InputFile& in, Progress* pProgress) {
  const std::string& path = in.name;
  DcxTable table;
  // Without a table there are no pages to walk; the error is printed as it stands, without the
  // path put before it, and counts as one problem.
  if (std::string error = ReadDcxTable(in, &table); !error.empty()) {
    EndProgress(pProgress);
    std::printf("%s\n", ShownText(error).c_str());
    return 1;
  }
  std::vector<std::string> problems = CheckPages(in.pFile, table, pProgress);
  // What a file cut short meanwhile gave is no finding about the file.
  if (int64_t nBytesNow = quire::FileSize(in.pFile); nBytesNow < table.nFileBytes) {
    problems = {CutOffMeanwhile(table, nBytesNow)};
  }
  EndProgress(pProgress);
  for (const std::string& problem : problems) {
    std::printf("%s\n", ShownText(path + ": " + problem).c_str());
  }
  // A table without pages also ends here, as nothing was found against it.
  if (problems.empty()) {
    std::printf(
        "%s, no problems\n",
        ShownText(path + ": " + PageCount(static_cast<int64_t>(table.offsets.size()))).c_str());
  }
  return static_cast<int>(problems.size());
}

// A file that cannot be opened counts as one problem and the loop goes on, so one bad operand does
// not hide the findings of the rest.
int RunCheck(const Invocation& invocation) {
  int nProblems = 0;
  for (const std::string& path : invocation.operands) {
    if (invocation.fax) {
      InputFile in;
      std::string error = OpenInput(path, &in);
      if (!error.empty()) {
        std::printf("%s\n", ShownText(error).c_str());
      }
      // CheckFaxFile prints its own lines and returns the number of pages not ready, or 1 for a
      // file it cannot read or that has no pages, so the sum can be used like that of CheckFile.
      nProblems += error.empty() ? CheckFaxFile(in, FaxModeOf(invocation)) : 1;
      CloseInput(&in);
      continue;
    }
    Progress progress;
    // The total starts at 0 because the number of slots is unknown until the table is read;
    // CheckPages adds it.
    BeginProgress(&progress, "check:", 0);
    InputFile in;
    if (std::string error = OpenInput(path, &in); !error.empty()) {
      std::printf("%s\n", ShownText(error).c_str());
      ++nProblems;
      continue;
    }
    nProblems += CheckFile(in, &progress);
    CloseInput(&in);
  }
  // Only zero or not matters here; the count itself does not reach the exit status.
  return nProblems == 0 ? kExitSuccess : kExitFailure;
}

const char kCheckDetails[] =
    R"(Walks the codes of every page of every file, without decoding its pixels,
and prints one line a problem: a page table cut short, a page offset inside
the page table or outside the file, a page that cannot be read (and why), a
page of which read and extract can make no image (no pixels, a layout without
a picture), a page cut off (its codes end before its last row, which the
reader fills with white), pages that overlap, and complete pages after the
last listed one (a writer that died left them; 'quire recover' lists them). A
file without problems gets one line saying so. Exit status 1 when any file
has a problem. Uncompressed pages are checked by quire's own reader. FILE '-'
reads a DCX file from standard input. A page that several slots of the table
name is walked once, its findings given for each slot; a file cut short while
it is checked gets one line saying so ("cut off") instead of its findings.

With --fax it says instead, one line a page, whether each page can be sent as
a fax as it is: 1728 pixels across, 204 x 98 (standard), 204 x 196 (fine) or
204 x 391 (superfine) dpi, bilevel; with --fax MODE, of that mode. A page that
is not ready gets what keeps it from being sent, and what 'write --fax MODE'
would make of it (the mode asked for, else the one nearest its own). Exit
status 1 when any page is not ready.
)";

}  // namespace

// A const object at namespace scope is local to its file by default; extern lets the command list
// in commands.cpp take its address.
extern const Command kCheckCommand = {"check",
                                      "FILE...",
                                      "look for damaged pages in DCX files",
                                      "at least one DCX file",
                                      1,
                                      -1,
                                      kOptionFax,
                                      kCheckDetails,
                                      RunCheck};

}  // namespace quire_cli
