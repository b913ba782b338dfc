// The library's log lines: shown on standard error with -v, and the latest
// one kept so that an error can say why the library refused.
#ifndef QUIRE_TOOLS_BASE_LIBRARY_LOG_H
#define QUIRE_TOOLS_BASE_LIBRARY_LOG_H

#include <string>

namespace quire_cli {

void InstallLibraryLog(bool bVerbose);
// Forgets the lines logged so far.
void ClearLibraryReason();
// The last line logged since ClearLibraryReason, trimmed; empty when none.
std::string LibraryReason();

// The image libraries' warnings (libtiff, libpng, qpdf) go here: with -v each is
// one line naming the file being read or written (set by the command) and
// the page; without -v, or while no file is named (as when pages are only
// counted), nothing is shown. Their errors end up in the line of the
// command's failure.
void SetImageFileName(const std::string& name);
void ShowImageWarning(const std::string& where, const std::string& message);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_BASE_LIBRARY_LOG_H
