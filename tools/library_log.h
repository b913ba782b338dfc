// The library's log lines: shown on standard error with -v, and the latest
// one kept so that an error can say why the library refused.
#ifndef QUIRE_TOOLS_LIBRARY_LOG_H
#define QUIRE_TOOLS_LIBRARY_LOG_H

#include <string>

namespace quire_cli {

void InstallLibraryLog(bool bVerbose);
// Forgets the lines logged so far.
void ClearLibraryReason();
// The last line logged since ClearLibraryReason, trimmed; empty when none.
std::string LibraryReason();

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_LIBRARY_LOG_H
