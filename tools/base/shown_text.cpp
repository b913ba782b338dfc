/*
 * Copies the text byte by byte, putting a printable escape in place of each control byte.
 */
#include "tools/base/shown_text.h"

namespace quire_cli {

std::string ShownText(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    // Unsigned, since a plain char may be negative and a UTF-8 byte would then fall below 0x20.
    auto nByte = static_cast<unsigned char>(c);
    if (nByte >= 0x20 && nByte != 0x7f) {
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else {
      shown += {'\\', 'x', kHex[nByte >> 4], kHex[nByte & 15]};
    }
  }
  return shown;
}

}  // namespace quire_cli
