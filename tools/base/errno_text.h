// The cause of a failed system call, for error lines.
#ifndef QUIRE_TOOLS_BASE_ERRNO_TEXT_H
#define QUIRE_TOOLS_BASE_ERRNO_TEXT_H

#include <string>

namespace quire_cli {

// ": No such file or directory" and the like, from errno; empty when errno
// is 0, so that a caller clears errno before the call it reports on.
std::string ErrnoText();

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_BASE_ERRNO_TEXT_H
