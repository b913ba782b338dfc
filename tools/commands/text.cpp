// text: the recognised text of chosen pages of a DCX file, as plain text or
// as words with their boxes.
#include <cstdio>
#include <vector>

#include "tools/base/json_text.h"
#include "tools/base/progress.h"
#include "tools/commands/command.h"
#include "tools/commands/ocr_options.h"
#include "tools/commands/page_settings.h"
#include "tools/io/dcx_pages.h"
#include "tools/io/page_list.h"

namespace quire_cli {
namespace {

// The 64 bytes suffice for 32-bit values: four numbers of at most 11 characters, three separators
// of two, two brackets and the terminator make 53.
std::string JsonBox(const PixelBox& box) {
  char text[64];
  std::snprintf(text, sizeof text, "[%d, %d, %d, %d]", box.nLeft, box.nTop, box.nRight,
                box.nBottom);
  return text;
}

// The page's entry of the document, on lines of its own.
std::string JsonPage(int nPage, const Picture& picture, const PageText& text) {
  std::string json = "\n    {\"page\": " + std::to_string(nPage) +
                     ", \"width\": " + std::to_string(picture.bitmap.nWidth) +
                     ", \"height\": " + std::to_string(picture.bitmap.nHeight) +
                     ", \"text\": " + JsonString(PlainText(text)) + ", \"words\": [";
  // Declared outside both loops so that the comma carries over from one text line to the next;
  // reset per line, the first word of the second line would follow the last word of the first
  // without one.
  const char* pszSeparator = "\n";
  for (size_t nLine = 0; nLine < text.lines.size(); ++nLine) {
    for (const OcrWord& word : text.lines[nLine].words) {
      char confidence[16];
      std::snprintf(confidence, sizeof confidence, "%.1f", static_cast<double>(word.confidence));
      json += pszSeparator;
      json += "      {\"text\": " + JsonString(word.text) + ", \"box\": " + JsonBox(word.box) +
              ", \"line\": " + std::to_string(nLine) + ", \"confidence\": " + confidence + "}";
      pszSeparator = ",\n";
    }
  }
  // With no lines the array closes at once as []; lines that hold no words give a bracket on a
  // line of its own, which is still valid JSON.
  return json + (text.lines.empty() ? "]}" : "\n    ]}");
}

// Argument and setting errors return at once. Once the input is open, failures are kept in error
// and later stages are skipped, so that one path at the end finishes the progress and closes the
// input.
int RunText(const Invocation& invocation) {
  std::vector<PageRange> ranges{PageRange{0, -1}};
  if (invocation.pages && !ParsePageList(*invocation.pages, &ranges)) {
    return UsageError("--pages needs a list of pages such as 0,3-5 or 2-");
  }
  OcrSettings ocr;
  if (std::string error = OcrSettingsOf(invocation, &ocr); !error.empty()) {
    return Fail(error);
  }
  InputFile in;
  if (std::string error = OpenInput(invocation.operands[0], &in); !error.empty()) {
    return Fail(error);
  }
  DcxTable table;
  std::vector<int> pages;
  std::string error = ReadDcxTable(in, &table);
  if (error.empty()) {
    // Needs the table first: an open range such as 2- ends at the file's last page, which only the
    // count of offsets tells.
    error = ResolvePages(ranges, static_cast<int>(table.offsets.size()), true, in.name, &pages);
  }
  PageWanted wanted = DcxPageWanted(invocation, true, true, "a page to recognise");
  Progress progress;
  BeginProgress(&progress, "text:", static_cast<int>(pages.size()));
  // Printed once the table and page list have proved good, so a bad list leaves standard output
  // empty. No newline follows, as JsonPage begins with its own.
  if (error.empty() && invocation.bJson) {
    std::printf("{\"file\": %s, \"pages\": [", JsonString(in.name).c_str());
  }
  if (error.empty()) {
    // The index i counts chosen pages, not pages of the file: with 3,0-1 chosen, i = 0 reads page
    // 3.
    auto readPage = [&](int i, Picture* pPicture) {
      return ReadPagePicture(in, table, pages[static_cast<size_t>(i)], wanted, pPicture);
    };
    ocr.pageName = [&](int i) {
      return in.name + ": page " + std::to_string(pages[static_cast<size_t>(i)]);
    };
    error = RecognisePages(ocr, static_cast<int>(pages.size()), readPage,
                           [&](int i, const Picture& picture, const PageText& text) {
                             int nPage = pages[static_cast<size_t>(i)];
                             // The separator goes before a page, so none trails the last one. This
                             // relies on results arriving in index order, with 0 first.
                             if (i > 0) {
                               std::fputs(invocation.bJson ? "," : "\f", stdout);
                             }
                             std::string out = invocation.bJson ? JsonPage(nPage, picture, text)
                                                                : PlainText(text);
                             // The result is not tested here: a failed write sets the stream's
                             // error flag, which stays set until the check at the end.
                             std::fputs(out.c_str(), stdout);
                             StepProgress(&progress, picture.bitmap.bits.size());
                             return std::string();
                           });
    // Runs even when recognition failed midway, so the pages already printed still form a complete
    // document; the exit status tells of the failure.
    if (invocation.bJson) {
      std::fputs(pages.empty() ? "]}\n" : "\n  ]}\n", stdout);
    }
  }
  EndProgress(&progress);
  CloseInput(&in);
  // Flushing brings out failures of text still buffered, and ferror those of earlier writes. A
  // failure here is reported in place of any recognition error.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    return Fail("standard output: the text could not be written");
  }
  return error.empty() ? kExitSuccess : Fail(error);
}

const char kTextDetails[] =
    R"(Recognises the text of the chosen pages (default: all) and prints it, page
after page in the order chosen, a form feed between pages: each page's lines
in reading order, a blank line between its blocks. With --json it prints one
document instead: {"file", "pages": [{"page", "width", "height", "text" (as
printed without --json), "words": [{"text", "box": [left, top, right,
bottom], "line", "confidence"}]}]}, the boxes in the page's own pixels (rows
from the top, right and bottom edges exclusive), "line" counting the page's
lines from 0 and "confidence" the engine's, 0 to 100. Pages of fax resolution
(204 x 98 or 204 x 196 dpi) are stretched to square pixels for the engine.
Pages are recognised on -j threads at once by tesseract, in the languages
--lang names (tesseract's codes: eng, deu, eng+deu; the data of each must be
installed, as Debian's tesseract-ocr-* packages do, or lie in
TESSDATA_PREFIX). Grey, palette and colour pages need --threshold. IN '-'
reads the DCX file from standard input.
)";

}  // namespace

extern const Command kTextCommand = {
    "text",
    "IN.dcx",
    "print the recognised text of pages",
    "one DCX file",
    1,
    1,
    kOptionPages | kOptionLang | kOptionJobs | kOptionJson | kOptionThreshold | kOptionMaxPixels,
    kTextDetails,
    RunText};

}  // namespace quire_cli
