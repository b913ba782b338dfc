// Text from outside (file names, the words of libtiff, libpng and qpdf, the
// strings of a hostile file) as an error line may show it on a terminal.
#ifndef QUIRE_TOOLS_BASE_SHOWN_TEXT_H
#define QUIRE_TOOLS_BASE_SHOWN_TEXT_H

#include <string>
#include <string_view>

namespace quire_cli {

// text with its control bytes (below 0x20, and 0x7f) written as \n, \r, \t
// or \xNN, so that it stays one line and cannot move the cursor, change the
// colours or retitle the terminal; every other byte (UTF-8 included) as it is.
std::string ShownText(std::string_view text);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_BASE_SHOWN_TEXT_H
