// extract: chosen pages of a DCX file as image files named by a pattern, or
// as one multi-page TIFF file.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "tools/cli.h"
#include "tools/dcx_pages.h"
#include "tools/picture_file.h"
#include "tools/progress.h"
#include "tools/safe_output.h"

namespace quire_cli {
namespace {

// A file name pattern: text, at most one integer conversion, text.
struct NamePattern {
  // Holds the whole name when the pattern has no conversion.
  std::string before;
  std::string after;
  bool bNumbered = false;
  bool bZeroPadded = false;
  int nWidth = 0;
};

// Only "%%" and one "%d" with an optional 0 flag and width are taken, and
// the name is made here: the pattern never reaches printf.
bool ParsePattern(const std::string& text, NamePattern* pPattern) {
  // Text collects in before until the conversion is met and in after from then on: "a%%b-%03d.pbm"
  // gives "a%b-", a zero-padded width of 3, and ".pbm".
  std::string* pPart = &pPattern->before;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *pPart += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      *pPart += '%';
      ++i;
      continue;
    }
    // A second conversion is refused, as there is only one number to put into a name.
    if (pPattern->bNumbered) {
      return false;
    }
    size_t j = i + 1;
    // A leading 0 is the flag and not a digit of the width, so "%03d" has width 3 and "%0d" width
    // 0.
    pPattern->bZeroPadded = j < text.size() && text[j] == '0';
    j += pPattern->bZeroPadded ? 1 : 0;
    size_t nDigits = 0;
    // Two digits at most keep the width to 99. A third digit stops the loop and then fails the
    // test for the conversion letter, so "%100d" is refused.
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) != 0 &&
           nDigits < 2) {
      pPattern->nWidth = pPattern->nWidth * 10 + (text[j] - '0');
      ++j;
      ++nDigits;
    }
    if (j >= text.size() || (text[j] != 'd' && text[j] != 'i' && text[j] != 'u')) {
      return false;
    }
    pPattern->bNumbered = true;
    pPart = &pPattern->after;
    // Leaves i on the conversion letter; the loop's own step moves past it.
    i = j;
  }
  return true;
}

// Pads the page number to the pattern's width but never cuts it: with "%03d" page 7 becomes 007,
// and page 1000 keeps its four digits.
std::string NameFor(const NamePattern& pattern, int nPage) {
  if (!pattern.bNumbered) {
    return pattern.before;
  }
  std::string number = std::to_string(nPage);
  if (number.size() < static_cast<size_t>(pattern.nWidth)) {
    number.insert(0, pattern.nWidth - number.size(), pattern.bZeroPadded ? '0' : ' ');
  }
  return pattern.before + number + pattern.after;
}

// Drops a final .dcx in any case, so "fax.DCX" gives "fax-%03d.pbm". Another ending stays in the
// name, and so does a name that is nothing but ".dcx".
std::string DefaultPattern(const std::string& in) {
  std::string stem = in;
  if (stem.size() > 4) {
    std::string tail = stem.substr(stem.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (tail == ".dcx") {
      stem.resize(stem.size() - 4);
    }
  }
  return stem + "-%03d.pbm";
}

// A list such as "0,3-5": pages in the order given, each once. Returns false
// when the text is not such a list. No file has a page above 1023, so a
// range reaching beyond that adds its last page alone, for the caller to
// report as missing.
bool ParsePageList(const std::string& text, std::vector<int>* pPages) {
  constexpr int kPastLastPage = 1024;
  std::vector<bool> taken(kPastLastPage, false);
  size_t i = 0;
  for (;;) {
    size_t nEnd = text.find(',', i);
    std::string item = text.substr(i, nEnd == std::string::npos ? std::string::npos : nEnd - i);
    size_t nDash = item.find('-');
    std::string first = item.substr(0, nDash);
    // A single number is a range of one page: "4" is handled as "4-4".
    std::string last = nDash == std::string::npos ? first : item.substr(nDash + 1);
    int nFirst = 0;
    int nLast = 0;
    if (!ParseDecimal(first, 0, kMaxPageNumber, &nFirst) ||
        !ParseDecimal(last, 0, kMaxPageNumber, &nLast) || nFirst > nLast) {
      return false;
    }
    // The cap keeps n inside taken and the loop short: "0-999999999" adds pages 0 to 1023 here and
    // then 999999999 below. With "3-5,4" the 4 is already taken and is not added again.
    for (int n = nFirst; n <= std::min(nLast, kPastLastPage - 1); ++n) {
      if (!taken[static_cast<size_t>(n)]) {
        taken[static_cast<size_t>(n)] = true;
        pPages->push_back(n);
      }
    }
    if (nLast >= kPastLastPage) {
      pPages->push_back(nLast);
    }
    if (nEnd == std::string::npos) {
      return true;
    }
    i = nEnd + 1;
  }
}

// Runs all its checks before the first write: the page list, the pattern, the page numbers, and
// names that would replace the input. Only then are pages read, one at a time, and written.
int RunExtract(const Invocation& invocation) {
  const std::string& in = invocation.operands[0];
  std::vector<int> pages;
  if (invocation.pages && !ParsePageList(*invocation.pages, &pages)) {
    return UsageError("--pages needs a list of pages such as 0,3-5");
  }
  std::string patternText = invocation.output ? *invocation.output : DefaultPattern(in);
  NamePattern pattern;
  if (!ParsePattern(patternText, &pattern)) {
    return UsageError("the output pattern may hold one %d (such as %03d), and %% for a %");
  }
  int nPages = 0;
  if (std::string error = CountPages(in, &nPages); !error.empty()) {
    return Fail(error);
  }
  // The default of all pages has to wait for the count, while a given list is parsed before the
  // file is touched.
  if (!invocation.pages) {
    for (int n = 0; n < nPages; ++n) {
      pages.push_back(n);
    }
  }
  // One missing page fails the whole job, so that no part of the list is written.
  for (int nPage : pages) {
    if (nPage >= nPages) {
      return Fail(NoSuchPage(in, nPage, nPages));
    }
  }
  // Reached only without --pages and with a table of no pages: a parsed list holds at least one
  // page, and the loop above would have refused it.
  if (pages.empty()) {
    return Fail(in + ": the file has no pages");
  }
  bool bOneTiff = !pattern.bNumbered && FormatFromName(patternText) == ImageFormat::kTiff;
  // Several pages under one fixed name would replace one another. A single page needs no number.
  if (!pattern.bNumbered && !bOneTiff && pages.size() > 1) {
    return UsageError("the output pattern needs a %d to name " + std::to_string(pages.size()) +
                      " files, or a .tif name for one multi-page file");
  }
  // Each name is compared before any file is made, because a later page's name could be the
  // input's and replace it while pages are still to be read.
  for (int nPage : pages) {
    std::string name = bOneTiff ? patternText : NameFor(pattern, nPage);
    if (NamesSameFile(name, in)) {
      return Fail(name + ": is also the input; nothing was written");
    }
  }
  Progress progress;
  BeginProgress(&progress, "extract:", static_cast<int>(pages.size()));
  std::string error;
  // Takes an index into pages, not a page number: with "--pages 5,2" index 0 reads page 5. Both
  // ways of writing fetch their pages here, so progress advances alike for each.
  auto getPage = [&](int i, Picture* pPicture) {
    std::string pageError = ReadPagePicture(in, pages[static_cast<size_t>(i)], pPicture);
    StepProgress(&progress, pPicture->bitmap.bits.size());
    return pageError;
  };
  if (bOneTiff) {
    error = WriteTiffFile(patternText, static_cast<int>(pages.size()), getPage);
  }
  // Skipped for the one TIFF file, and stopped by the first error; the files already written are
  // not removed here.
  for (size_t i = 0; i < pages.size() && !bOneTiff && error.empty(); ++i) {
    Picture picture;
    error = getPage(static_cast<int>(i), &picture);
    if (error.empty()) {
      error = WritePictureFile(NameFor(pattern, pages[i]), picture, invocation.bPlain);
    }
  }
  // The progress line is ended before Fail reports an error.
  EndProgress(&progress);
  return error.empty() ? kExitSuccess : Fail(error);
}

const char kExtractDetails[] =
    R"(Writes the chosen pages (default: all) as image files named by PATTERN, in
which %d, %03d and the like stand for the page number (from 0); the default is
IN-%03d.pbm beside IN.dcx. Each file's format follows its name as for 'read'. A
.tif or .tiff PATTERN without % makes one multi-page CCITT G4 TIFF file of all
the chosen pages. Every file is made under a temporary name and renamed into
place when complete; a name that names IN is refused before any is written.
)";

}  // namespace

extern const Command kExtractCommand = {
    "extract", "IN.dcx", "write pages as image files, or as one TIFF file", "one DCX file",
    1,         1,        kOptionPages | kOptionOutput | kOptionPlain,       kExtractDetails,
    RunExtract};

}  // namespace quire_cli
