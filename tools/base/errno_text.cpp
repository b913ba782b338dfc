/*
 * Formats errno as it stands at the call, as an error-line suffix.
 */
#include "tools/base/errno_text.h"

#include <cerrno>
#include <cstring>

namespace quire_cli {

std::string ErrnoText() {
  return errno != 0 ? std::string(": ") + std::strerror(errno) : std::string();
}

}  // namespace quire_cli
