// read: one page of a DCX file as an image file.
#include "tools/cli.h"
#include "tools/dcx_pages.h"
#include "tools/picture_file.h"
#include "tools/safe_output.h"

namespace quire_cli {
namespace {

// Checks the arguments and decodes the page before any output is begun, so a refusal or an
// unreadable page leaves an existing OUT as it was. It indexes three operands, the number
// kReadCommand declares.
int RunRead(const Invocation& invocation) {
  const std::string& in = invocation.operands[0];
  const std::string& out = invocation.operands[2];
  int nPage = 0;
  if (!ParseDecimal(invocation.operands[1], 0, kMaxPageNumber, &nPage)) {
    return UsageError("the page number must be 0 or more");
  }
  // Checked before any reading, because finishing the output would replace the DCX file itself.
  if (NamesSameFile(out, in)) {
    return Fail(out + ": is also the input; nothing was written");
  }
  int nPages = 0;
  if (std::string error = CountPages(in, &nPages); !error.empty()) {
    return Fail(error);
  }
  // Pages count from 0, so a file of 3 pages has 0 to 2 and page 3 is refused.
  if (nPage >= nPages) {
    return Fail(NoSuchPage(in, nPage, nPages));
  }
  Picture picture;
  if (std::string error = ReadPagePicture(in, nPage, &picture); !error.empty()) {
    return Fail(error);
  }
  std::string error = WritePictureFile(out, picture, invocation.bPlain);
  return error.empty() ? kExitSuccess : Fail(error);
}

const char kReadDetails[] =
    R"(Writes page PAGE (the first page is 0) as the image OUT, in the format its
name asks for: .png (1-bit, with the page's resolution in pHYs), .tif or .tiff
(CCITT G4, MinIsWhite, with the page's resolution), else PBM, which keeps the
resolution in a '# XxY dpi' comment. OUT '-' is PBM on standard output. The
file is made under a temporary name and renamed into place when complete; an OUT
that names IN is refused.
)";

}  // namespace

// A const object at namespace scope has internal linkage in C++; extern lets other source files
// refer to this entry.
extern const Command kReadCommand = {"read",
                                     "IN.dcx PAGE OUT",
                                     "write one page as an image",
                                     "a DCX file, a page number and an output file",
                                     3,
                                     3,
                                     kOptionPlain,
                                     kReadDetails,
                                     RunRead};

}  // namespace quire_cli
