// Pictures as the pages of a DCX file, through the library's exports: a new
// file made safely (see safe_output.h), the work of write and of read and
// extract when they are asked for DCX files, and the pages append adds to a
// file in place.
#ifndef QUIRE_TOOLS_IO_DCX_WRITE_H
#define QUIRE_TOOLS_IO_DCX_WRITE_H

#include <functional>
#include <optional>
#include <string>

#include "tools/base/progress.h"
#include "tools/formats/image.h"

namespace quire_cli {

// How pages are handed to the library.
struct DcxWriteSettings {
  std::optional<Resolution> dpi;  // --dpi: every page's resolution
  bool bTopDown = false;          // hand the library top-down DIBs
  int nWaitSeconds = 0;           // for a target another writer holds
};

// The pages handed to one file so far.
struct DcxPageWriter {
  DcxWriteSettings settings;
  std::string out;  // the file's name in messages
  int nPages = 0;   // in the file, with the ones it held before
  Progress progress;
};

// Hands one bilevel picture to the library as the file's next page.
// bOwnResolution: the picture is a page of a DCX file, whose resolution is
// kept as it is, also an unknown one; other pictures without a usable
// resolution get kDefaultDpi. The settings' dpi, when given, overrides both.
// Returns an empty string or the error line.
std::string AddDcxPage(DcxPageWriter* pWriter, Picture& picture, bool bOwnResolution);

// The words for a status the library returned, with the line it logged;
// nError, the errno the call left (0 for none), names why a write failed.
std::string LibraryStatusText(int nStatus, int nError);

// "OUT: a DCX file holds at most 1023 pages, not PAGES".
std::string TooManyPages(const std::string& out, const std::string& pages);

// Hands one picture to the file being written as its next page (see
// AddDcxPage). Returns an empty string or the error line.
using PageAdder = std::function<std::string(Picture& picture, bool bOwnResolution)>;

// Writes target as a new DCX file of the pages produce hands to add; the job
// is an error when it adds none. nEstimatedPages sizes the progress line,
// which pszVerb starts. Returns an empty string or the error line.
std::string WriteDcxFile(const std::string& target, const DcxWriteSettings& settings,
                         const char* pszVerb, int nEstimatedPages,
                         const std::function<std::string(const PageAdder& add)>& produce);

// Makes target a DCX file of no pages unless a file is there already (also
// one that appears meanwhile, which is kept as it is): the file appears with
// its table whole, never empty. Returns an empty string or the error line.
std::string MakeEmptyDcxFile(const std::string& target);

// True for a name ending in .dcx (any case): the outputs of read and extract
// so named are DCX files.
bool IsDcxName(const std::string& name);

// "a DCX page", for refusals.
extern const char kDcxPageKind[];

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_DCX_WRITE_H
