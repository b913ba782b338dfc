// check --fax: whether the pages of a DCX file are fax pages as they are
// (1728 pixels across, 204 x 98, 196 or 391 dpi, bilevel), one line a page,
// and what write --fax would make of those that are not.
#ifndef QUIRE_TOOLS_COMMANDS_CHECK_FAX_H
#define QUIRE_TOOLS_COMMANDS_CHECK_FAX_H

#include "tools/formats/image.h"
#include "tools/io/input_file.h"

namespace quire_cli {

// Prints a line for each page of the file; a page is ready when it is a fax
// page of mode (of any mode for kNone). Returns the number of pages that are
// not ready, and 1 where the file cannot be read.
int CheckFaxFile(const InputFile& in, FaxMode mode);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_COMMANDS_CHECK_FAX_H
