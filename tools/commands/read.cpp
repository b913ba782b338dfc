// read: one page of a DCX file as an image file.
#include "tools/base/number_text.h"
#include "tools/commands/command.h"
#include "tools/commands/ocr_options.h"
#include "tools/commands/page_settings.h"
#include "tools/io/dcx_pages.h"
#include "tools/io/dcx_write.h"
#include "tools/io/picture_file.h"
#include "tools/io/safe_output.h"
#include "tools/io/searchable_pdf.h"

namespace quire_cli {
namespace {

// Works in three stages: checks of the command line, reading the page whole into memory, and
// writing it. From the table on, error carries the first failure, and each later stage runs only
// while it is empty, so a page that could not be read leaves no output.
int RunRead(const Invocation& invocation) {
  const std::string& out = invocation.operands[2];
  int nPage = 0;
  // Only the form and the upper limit can be checked here; whether the file has such a page is
  // known once its table is read.
  if (!ParseDecimal(invocation.operands[1], 0, kMaxPageNumber, &nPage)) {
    return UsageError("the page number must be 0 or more");
  }
  bool bNamed = out != "-" && !invocation.format;  // the name says what the output is
  // A named --format makes the extension irrelevant, and '-' has none, so neither is checked for
  // an unknown type.
  if (std::string refusal = bNamed ? UnknownOutputType(out) : std::string(); !refusal.empty()) {
    return UsageError(refusal);
  }
  OutputChoice choice = ChooseOutput(out, invocation.format);
  bool bPdf = !choice.bDcx && choice.format == ImageFormat::kPdf;
  if (std::string mistake = OcrUsageMistake(invocation, bPdf); !mistake.empty()) {
    return UsageError(mistake);
  }
  // Compared before anything is opened, because renaming the finished file into place would
  // replace the input.
  if (NamesSameFile(out, invocation.operands[0])) {
    return Fail(out + ": is also the input; nothing was written");
  }
  OcrSettings ocr;
  // Done ahead of opening the input, so that a missing language is reported without reading a
  // page.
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
  std::string error = ReadDcxTable(in, &table);
  auto nPages = static_cast<int>(table.offsets.size());
  // Pages count from 0, so in a file of 3 pages 2 is the last and 3 is refused. After a failed
  // table read the count means nothing, hence the test of error first.
  if (error.empty() && nPage >= nPages) {
    error = NoSuchPage(in.name, nPage, nPages);
  }
  Picture picture;
  PageWanted wanted = OutputPageWanted(invocation, choice);
  if (error.empty()) {
    // nPage indexes the table's offsets, so this must come after the range check above.
    error = ReadPagePicture(in, table, nPage, wanted, &picture);
  }
  // The picture now holds what the writers need, so the input can be closed before any output is
  // begun, on failure as well.
  CloseInput(&in);
  if (error.empty() && choice.bDcx) {  // a DCX file of the one page, through the library
    // The callback adds the one picture, and what add returns becomes the result of the whole
    // write.
    error = WriteDcxFile(out, DcxWriteSettingsOf(invocation), "", 0,
                         [&](const PageAdder& add) { return add(picture, true); });
  } else if (error.empty() && invocation.bOcr) {
    // Moves the picture out rather than copying it, so it can serve one call only. That suits the
    // page count of 1 passed below; a second call would get an emptied picture.
    auto getPage = [&](int, Picture* pPicture) {
      *pPicture = std::move(picture);
      return std::string();
    };
    // The position passed in is ignored: it would be 0 for the single page, while messages should
    // name the page number asked for.
    ocr.pageName = [&](int) { return in.name + ": page " + std::to_string(nPage); };
    // The last argument is the call made for a finished page; it does nothing, as one page needs
    // no progress display.
    error = WriteSearchablePdf(out, 1, getPage, ocr, [](const Picture&) {});
  } else if (error.empty()) {
    error = WritePictureFile(out, choice.format, picture, invocation.bPlain);
  }
  return error.empty() ? kExitSuccess : Fail(error);
}

const char kReadDetails[] =
    R"(Writes page PAGE (the first page is 0) as the image OUT, in the format its name
asks for, or --format names: .png (with the page's resolution in pHYs), .tif or
.tiff (with the page's resolution), .pdf (one page of the image's size at its
resolution, 200 dpi where it is unknown), .pcx (a PCX image of the one page,
with its resolution), .dcx (a DCX file of the one page, as it is), .pbm or a
name without an extension PBM, which notes the resolution in a '# XxY dpi'
comment (any other extension is refused, unless --format is given); an unknown
resolution (0) is left out. OUT '-' is standard output: PBM, or the format
--format names, sent once the file is complete. A bilevel page becomes a 1-bit
PNG, a CCITT G4 TIFF, a PDF page of one CCITT G4 image or a 1-bit PCX image; a
grey, palette or colour page becomes a PNG or LZW TIFF of that kind, and a PBM
image, a PDF page or a PCX image only with --threshold or --dither (either
makes every page bilevel; --dither by error diffusion, which keeps a photo's
tones; PCX and DCX take pages in black and white as they are). A page of colour
and alpha in four planes (ImageMagick's, of images with alpha) is put on white
and goes as a colour page does. With --ocr (a PDF OUT only) the page's text is
recognised, in the languages --lang names, and laid invisibly over its image
word by word, where each word is, so that PDF viewers search, select and copy
it; the image is the same as without. IN '-' reads the DCX file from standard
input. The file is made under a temporary name and renamed into place when
complete; an OUT that names IN is refused. IN is read through one open, its
table and then the page: an IN that another file is renamed over meanwhile is
read as it was opened, and one cut short meanwhile is refused ("cut off"), as
is a page cut off in the file.

  quire read in.dcx 3 - --format pdf | lp     page 3 as a PDF to a printer
)";

}  // namespace

// Exactly three operands, so RunRead can index 0 to 2 unchecked. OUT is an operand here, so
// kOptionOutput is not among the options, unlike in extract.
extern const Command kReadCommand = {"read",
                                     "IN.dcx PAGE OUT",
                                     "write one page as an image",
                                     "a DCX file, a page number and an output file",
                                     3,
                                     3,
                                     kOptionPlain | kOptionThreshold | kOptionDither |
                                         kOptionMaxPixels | kOptionOcr | kOptionLang | kOptionJobs |
                                         kOptionFormat,
                                     kReadDetails,
                                     RunRead};

}  // namespace quire_cli
