// Pictures as the pages of a new DCX file, through the library's exports,
// made safely (see safe_output.h): the write command's work, and extract's
// when it is asked for DCX files.
#ifndef QUIRE_TOOLS_DCX_WRITE_H
#define QUIRE_TOOLS_DCX_WRITE_H

#include <functional>
#include <string>

#include "tools/cli.h"
#include "tools/formats/image.h"

namespace quire_cli {

// Hands one bilevel picture to the file as its next page. bOwnResolution: the
// picture is a page of a DCX file, whose resolution is kept as it is, also an
// unknown one; other pictures without a usable resolution get 200 dpi.
// --dpi, when given, overrides both. Returns an empty string or the error
// line.
using PageAdder = std::function<std::string(Picture& picture, bool bOwnResolution)>;

// Writes target as a new DCX file of the pages produce hands to add; the job
// is an error when it adds none. nEstimatedPages sizes the progress line.
// Returns an empty string or the error line.
std::string WriteDcxFile(const std::string& target, const Invocation& invocation,
                         const char* pszVerb, int nEstimatedPages,
                         const std::function<std::string(const PageAdder& add)>& produce);

// True for a name ending in .dcx (any case): the outputs of read and extract
// so named are DCX files.
bool IsDcxName(const std::string& name);

// "a DCX page", for refusals.
extern const char kDcxPageKind[];

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_DCX_WRITE_H
