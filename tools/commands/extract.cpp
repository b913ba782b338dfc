// extract: chosen pages of a DCX file as image files named by a pattern, or
// as one multi-page TIFF file.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <numeric>
#include <optional>
#include <vector>

#include "tools/base/progress.h"
#include "tools/commands/command.h"
#include "tools/commands/ocr_options.h"
#include "tools/commands/page_settings.h"
#include "tools/io/dcx_pages.h"
#include "tools/io/dcx_write.h"
#include "tools/io/page_list.h"
#include "tools/io/picture_file.h"
#include "tools/io/safe_output.h"
#include "tools/io/searchable_pdf.h"

namespace quire_cli {
namespace {

// A file name pattern: text, at most one integer conversion, text.
struct NamePattern {
  // Literal text, with each "%%" already reduced to one '%'. Without a conversion the whole name
  // is here and after stays empty.
  std::string before;
  std::string after;
  bool bNumbered = false;
  bool bZeroPadded = false;
  // The least number of characters for the page number, 0 to 99, as ParsePattern takes at most two
  // digits.
  int nWidth = 0;
};

// Only "%%" and one "%d" with an optional 0 flag and width are taken, and
// the name is made here: the pattern never reaches printf.
bool ParsePattern(const std::string& text, NamePattern* pPattern) {
  // Where literal text goes: before until the conversion is met, then after.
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
    // A second conversion is refused, since there is one number to put in a name. "%%" was handled
    // above, so it may still follow the first.
    if (pPattern->bNumbered) {
      return false;
    }
    size_t j = i + 1;
    // One leading 0 is the flag and the digits after it are the width: "%03d" gives zero padding
    // and width 3, "%3d" gives blanks and width 3.
    pPattern->bZeroPadded = j < text.size() && text[j] == '0';
    j += pPattern->bZeroPadded ? 1 : 0;
    // The limit of two digits keeps the width from overflowing or making huge names: "%100d" stops
    // after 10, finds a 0 where the letter should be and is refused.
    size_t nDigits = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) != 0 &&
           nDigits < 2) {
      pPattern->nWidth = pPattern->nWidth * 10 + (text[j] - '0');
      ++j;
      ++nDigits;
    }
    // Also refuses a lone '%' at the end of the text, where j is already past the last character.
    // The letters d, i and u mean the same here.
    if (j >= text.size() || (text[j] != 'd' && text[j] != 'i' && text[j] != 'u')) {
      return false;
    }
    pPattern->bNumbered = true;
    pPart = &pPattern->after;
    // Leaves i on the conversion letter, which the loop's own step then passes.
    i = j;
  }
  return true;
}

// Puts the page number between the two parts. With "p%03d.png", page 7 gives p007.png and page
// 1234 gives p1234.png: the width pads but never cuts.
std::string NameFor(const NamePattern& pattern, int nPage) {
  if (!pattern.bNumbered) {
    return pattern.before;
  }
  std::string number = std::to_string(nPage);
  if (number.size() < static_cast<size_t>(pattern.nWidth)) {
    // The size was found smaller than the width just above, so the unsigned subtraction cannot
    // wrap.
    number.insert(0, pattern.nWidth - number.size(), pattern.bZeroPadded ? '0' : ' ');
  }
  return pattern.before + number + pattern.after;
}

// One file a page beside the input, in the format --format names, else PBM;
// a % of the input's name doubled so that it stays text.
std::string DefaultPattern(const std::string& in, const std::optional<std::string>& formatName) {
  // This tail is pattern text that ParsePattern reads later, so its % must stay single while those
  // of the input's name are doubled below.
  std::string tail = std::string("-%03d.") + ExtensionOf(ChooseOutput("-", formatName));
  if (in == "-") {
    return "page" + tail;
  }
  std::string stem = in;
  // The length test keeps a name that is nothing but the extension from leaving an empty stem.
  if (stem.size() > 4 && IsDcxName(stem)) {
    stem.resize(stem.size() - 4);
  }
  std::string pattern;
  for (char c : stem) {
    // An input 50%.dcx becomes 50%%-%03d.pbm, which ParsePattern turns back into 50%-000.pbm for
    // page 0. A single % here would be taken for a conversion.
    pattern += c == '%' ? "%%" : std::string(1, c);
  }
  return pattern + tail;
}

// The chosen pages, each once; all of them without --pages.
std::string ChosenPages(const Invocation& invocation, const InputFile& in, int nPages,
                        std::vector<int>* pPages) {
  std::vector<PageRange> ranges{PageRange{0, -1}};
  if (invocation.pages) {
    ParsePageList(*invocation.pages, &ranges);  // checked before
  } else if (nPages == 0) {
    // Reported here only when no list was given; with --pages, a file without pages is left to
    // ResolvePages to judge.
    return in.name + ": the file has no pages";
  }
  return ResolvePages(ranges, nPages, true, in.name, pPages);
}

// The indexes of pages, ordered by the offsets of the pages they name (by
// page number among equal offsets).
std::vector<size_t> InOffsetOrder(const DcxTable& table, const std::vector<int>& pages) {
  // Sorts positions in pages rather than page numbers, because the readers in RunExtract take
  // positions. Pages 0, 1 and 2 at offsets 900, 300 and 900 give the order 1, 0, 2, which brings
  // the two slots at 900 together. Each page must be a valid index of table.offsets.
  std::vector<size_t> order(pages.size());
  std::iota(order.begin(), order.end(), size_t{0});
  auto offset = [&](size_t i) { return table.offsets[static_cast<size_t>(pages[i])]; };
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return offset(a) < offset(b); });
  return order;
}

// Refuses what the command line alone shows to be wrong before the input is opened. Whether the
// pattern can name enough files depends on the page count, so that check follows the table. Pages
// are then read one by one as the writers ask for them, so the input stays open until the last
// output is made.
int RunExtract(const Invocation& invocation) {
  // Parsed here only to refuse a bad list early; ChosenPages parses it again once the number of
  // pages is known.
  std::vector<PageRange> ranges;
  if (invocation.pages && !ParsePageList(*invocation.pages, &ranges)) {
    return UsageError("--pages needs a list of pages such as 0,3-5 or 2-");
  }
  std::string patternText = invocation.output
                                ? *invocation.output
                                : DefaultPattern(invocation.operands[0], invocation.format);
  NamePattern pattern;
  if (!ParsePattern(patternText, &pattern)) {
    return UsageError("the output pattern may hold one %d (such as %03d), and %% for a %");
  }
  // With --format the name's extension decides nothing, so it is not checked. Otherwise page 0
  // stands in for the number, to test a name of the kind that will be written.
  std::string refusal = invocation.format ? std::string() : UnknownOutputType(NameFor(pattern, 0));
  if (!refusal.empty()) {
    return UsageError(refusal);
  }
  OutputChoice choice = ChooseOutput(patternText, invocation.format);
  bool bDcx = choice.bDcx;
  ImageFormat format = choice.format;
  if (std::string mistake = OcrUsageMistake(invocation, !bDcx && format == ImageFormat::kPdf);
      !mistake.empty()) {
    return UsageError(mistake);
  }
  OcrSettings ocr;
  // The languages are looked up before the input is opened, so a missing one ends the run before
  // standard input or a file is read.
  if (invocation.bOcr) {
    if (std::string error = OcrSettingsOf(invocation, &ocr); !error.empty()) {
      return Fail(error);
    }
  }
  InputFile in;
  if (std::string error = OpenInput(invocation.operands[0], &in); !error.empty()) {
    return Fail(error);
  }
  DcxTable table;
  std::vector<int> pages;
  std::string error = ReadDcxTable(in, &table);
  if (error.empty()) {
    error = ChosenPages(invocation, in, static_cast<int>(table.offsets.size()), &pages);
  }
  if (!error.empty()) {
    CloseInput(&in);
    return Fail(error);
  }
  // True for one multi-page file of an image format. One DCX file of several pages is kept out of
  // it, as writeDcx makes that.
  bool bOneFile = !pattern.bNumbered && !bDcx && IsMultiPageFormat(format);
  // Without a number, several single-page files would all get one name, each replacing the last.
  // One chosen page needs no number.
  if (!pattern.bNumbered && !bOneFile && !bDcx && pages.size() > 1) {
    CloseInput(&in);
    return UsageError("the output pattern needs a %d to name " + std::to_string(pages.size()) +
                      " files, or a .tif, .pdf or .dcx name (or --format tiff, pdf or dcx) for "
                      "one multi-page file");
  }
  PageWanted wanted = OutputPageWanted(invocation, choice);
  for (int nPage : pages) {
    std::string name = bOneFile || !pattern.bNumbered ? patternText : NameFor(pattern, nPage);
    if (NamesSameFile(name, in.path)) {
      CloseInput(&in);
      return Fail(name + ": is also the input; nothing was written");
    }
  }
  Progress progress;
  BeginProgress(&progress, "extract:", static_cast<int>(pages.size()));
  // Shared by the calls of cachedPage below, so that a page just read can serve the next slot with
  // the same offset.
  LastPage last;
  // Here and in the functions below, i is a position in pages, not a page number: with --pages
  // 5,8, i = 1 reads page 8. A null result means that *pError says why.
  auto cachedPage = [&](int i, std::string* pError) {
    return CachedPagePicture(in, table, pages[static_cast<size_t>(i)], wanted, &last, pError);
  };
  // Copies the cached picture instead of moving it, since the next slot may need it again. On
  // failure the caller's picture is left as it was.
  auto readPage = [&](int i, Picture* pPicture) {
    std::string pageError;
    if (const Picture* pCached = cachedPage(i, &pageError); pCached != nullptr) {
      *pPicture = *pCached;
    }
    return pageError;
  };
  auto pageDone = [&](const Picture& picture) {
    StepProgress(&progress, picture.bitmap.bits.size());
  };
  // Reading and progress in one step. The text recognition paths pass readPage and pageDone
  // separately instead, so that a page counts as done when its writer reports it, not when it is
  // read.
  auto getPage = [&](int i, Picture* pPicture) {
    std::string pageError = readPage(i, pPicture);
    pageDone(*pPicture);
    return pageError;
  };
  // One DCX file of every page, or one a page: each through the library.
  auto writeDcx = [&](const std::string& target, size_t nFirst, size_t nCount) {
    // Writes the pages at positions nFirst up to, but not including, nFirst + nCount. The first
    // error from reading or adding a page ends the loop and is returned to WriteDcxFile.
    return WriteDcxFile(target, DcxWriteSettingsOf(invocation), "", 0, [&](const PageAdder& add) {
      for (size_t i = nFirst; i < nFirst + nCount; ++i) {
        Picture picture;
        std::string pageError = getPage(static_cast<int>(i), &picture);
        if (pageError.empty()) {
          pageError = add(picture, true);
        }
        if (!pageError.empty()) {
          return pageError;
        }
      }
      return std::string();
    });
  };
  auto nPages = static_cast<int>(pages.size());
  // Set only now because it needs the chosen pages. It turns a position back into the page number
  // of the input, so that messages name the page the user knows.
  ocr.pageName = [&](int i) {
    return in.name + ": page " + std::to_string(pages[static_cast<size_t>(i)]);
  };
  if (invocation.bOcr && bOneFile) {
    // OcrUsageMistake has already refused --ocr for other formats, so the one file here is a PDF
    // file.
    error = WriteSearchablePdf(patternText, nPages, readPage, ocr, pageDone);
  } else if (invocation.bOcr) {  // a PDF file a page
    error = RecognisePages(ocr, nPages, readPage,
                           [&](int i, const Picture& picture, const PageText& text) {
                             // Counted as the page reaches its writer, after recognition.
                             pageDone(picture);
                             return WriteSearchablePdfPage(
                                 NameFor(pattern, pages[static_cast<size_t>(i)]), picture, text);
                           });
  } else if (bDcx && !pattern.bNumbered) {
    error = writeDcx(patternText, 0, pages.size());
  } else if (bOneFile) {
    error = WritePagesFile(patternText, format, static_cast<int>(pages.size()), getPage);
  } else {
    // A file a page; a name without %d names the one page chosen. The pages
    // go in the order of their offsets, so that the files of slots naming
    // one page are made from one reading of it.
    for (size_t i : InOffsetOrder(table, pages)) {
      std::string name = NameFor(pattern, pages[i]);
      if (bDcx) {
        // Goes through getPage, so DCX files of slots with one offset share the cached reading as
        // well.
        error = writeDcx(name, i, 1);
      } else if (const Picture* pPicture = cachedPage(static_cast<int>(i), &error);
                 pPicture != nullptr) {
        // Reached only with a picture in hand; after a null result, error holds the reason and the
        // test below ends the loop.
        pageDone(*pPicture);
        error = WritePictureFile(name, format, *pPicture, invocation.bPlain);
      }
      if (!error.empty()) {
        // Later pages are not tried after a failure; nothing here removes the files already made.
        break;
      }
    }
  }
  // The progress display ends before Fail prints, so that the message does not run into it.
  EndProgress(&progress);
  CloseInput(&in);
  return error.empty() ? kExitSuccess : Fail(error);
}

const char kExtractDetails[] =
    R"(Writes the chosen pages (default: all) as image files named by PATTERN, in
which %d, %03d and the like stand for the page number (from 0); the default is
IN-%03d.pbm beside IN.dcx (page-%03d.pbm for '-'; with --format, its extension
in place of pbm). Each file's format follows its name as for 'read', or is the
one --format names, grey, palette and colour pages included. A .tif or .tiff
PATTERN without % makes one multi-page TIFF file of all the chosen pages, a
.pdf PATTERN without % one PDF file of them (bilevel pages, or any with
--threshold or --dither); a .dcx PATTERN makes DCX files: one of all the chosen
pages, or with a %d one a page; a .pcx PATTERN makes PCX images, one a page.
PATTERN '-' is standard output: one file of the chosen pages in the format
--format names (tiff, pdf or dcx for several pages), sent once the whole file
is made, so that a failed page sends nothing. With --ocr (PDF files only) the
pages' text is recognised, on -j threads, in the languages --lang names, and
laid invisibly over each page's image, word by word where the words are, for
search, selection and copying; the images are the same as without. IN '-' reads
the DCX file from standard input. Every file is made under a temporary name and
renamed into place when complete; a name that names IN is refused before any is
written. IN is read through one open from its table to its last page, so all
the pages come from one version of it: an IN that another file is renamed over
meanwhile is read whole as it was opened, and one cut short meanwhile is
refused ("cut off"). Slots of the table that name one page read it once for all
their files.

  quire extract - --format pdf -o - < in.dcx | aws s3 cp - s3://bucket/in.pdf
)";

}  // namespace

// A const object at namespace scope is local to its file by default; extern lets the program's
// command list refer to it.
extern const Command kExtractCommand = {
    "extract",
    "IN.dcx",
    "write pages as image files, or as one TIFF, PDF or DCX file",
    "one DCX file",
    1,
    1,
    kOptionPages | kOptionOutput | kOptionPlain | kOptionThreshold | kOptionDither |
        kOptionMaxPixels | kOptionOcr | kOptionLang | kOptionJobs | kOptionFormat,
    kExtractDetails,
    RunExtract};

}  // namespace quire_cli
