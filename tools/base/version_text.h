// The program's name and version as --version prints it and as the files it
// writes name their producer. A header of its own, free of the command line's
// types, so that sources built against older language levels (those that
// include qpdf) can use it too.
#ifndef QUIRE_TOOLS_BASE_VERSION_TEXT_H
#define QUIRE_TOOLS_BASE_VERSION_TEXT_H

#include <string>

#include "quire.h"

namespace quire_cli {

// "quire (Quire library 1.13.0.1)". The library is linked in, so the header's
// version is the library's.
inline std::string VersionText() {
  return std::string("quire (Quire library ") + QUIRE_VERSION_STRING + ")";
}

}  // namespace quire_cli

#endif
