// How the command line's options become the settings pages are read with:
// --threshold, --dither, --fax, --dpi, --max-pixels and -v.
#ifndef QUIRE_TOOLS_COMMANDS_PAGE_SETTINGS_H
#define QUIRE_TOOLS_COMMANDS_PAGE_SETTINGS_H

#include <optional>
#include <string>

#include "tools/commands/command.h"
#include "tools/formats/fax_page.h"
#include "tools/formats/image.h"
#include "tools/io/dcx_pages.h"
#include "tools/io/picture_file.h"

namespace quire_cli {

// The fax mode --fax names; kNone without --fax or a mode.
FaxMode FaxModeOf(const Invocation& invocation);

// The way --threshold or --dither chose to make pages bilevel, if any.
std::optional<BilevelMethod> ChosenBilevel(const Invocation& invocation);

// The threshold pages are made bilevel by (--dither diffuses the error of a
// cut at the middle grey); -1 where neither option is given.
int ThresholdOf(const Invocation& invocation);

// The settings the images given to write and append are read with. With
// --fax, pages that are not bilevel stay grey, to be resampled, and PDF pages
// are rendered for the fax's geometry; else at --dpi or the default.
ReadSettings ImageReadSettings(const Invocation& invocation);

// What a command wants of the DCX pages it reads, its output holding bilevel
// pages only or not, and called pszOutputKind in refusals.
PageWanted DcxPageWanted(const Invocation& invocation, bool bBilevel, bool bBlackAndWhiteAsIs,
                         const char* pszOutputKind);

// What read and extract want of the pages they read for the output chosen:
// bilevel pages for PBM, PDF, PCX and DCX, of which PCX and DCX take pages in
// black and white as they are.
PageWanted OutputPageWanted(const Invocation& invocation, const OutputChoice& choice);

// With --fax, replaces the picture with its fax page (see FitToFax); else
// leaves it. Returns an empty string or why it cannot be one.
std::string FitToFaxAsAsked(const Invocation& invocation, Picture* pPicture);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_COMMANDS_PAGE_SETTINGS_H
