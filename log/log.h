// The diagnostic channel: every message of the library is formatted here, cut
// into lines and handed, line by line, to the handler the host installed.
#ifndef QUIRE_LOG_H
#define QUIRE_LOG_H

#include "platform/platform.h"

namespace quire {

// Longest message, terminating zero included; longer text is cut silently.
constexpr int LOG_BUFFER_SIZE = 2048;

// Formats a message by the printf rules and delivers each of its lines (cut
// at line feeds, which are dropped) to the installed handler; an empty
// message delivers nothing, and with no handler installed the lines are
// dropped. Callers pass constant formats of the library's own.
void LogPrintf(const char* pszFormat, ...) QUIRE_PRINTF_FORMAT(1, 2);

// Writes "QUIRE: ", the line and a line feed to the debugger output, in one
// piece.
void DefaultLogHandler(const char* pszLine);

// True while the calling thread runs the installed handler. The exports
// refuse such calls: the call that logged is midway through its work, and
// one from its handler would change the state it stands on.
bool CalledFromLogHandler();

}  // namespace quire

#endif  // QUIRE_LOG_H
