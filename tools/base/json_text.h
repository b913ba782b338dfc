// JSON text for values the program prints: strings made of any bytes.
#ifndef QUIRE_TOOLS_BASE_JSON_TEXT_H
#define QUIRE_TOOLS_BASE_JSON_TEXT_H

#include <string>

namespace quire_cli {

// A JSON string literal, quotes included, of text. Valid UTF-8 passes
// through, with quotes, backslashes and control characters escaped; a byte
// that is not part of valid UTF-8 becomes U+FFFD.
std::string JsonString(const std::string& text);

// Whether text is valid UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF), and so shown exactly by JsonString.
bool IsUtf8(const std::string& text);

// The bytes of text as lower-case hexadecimal, two digits a byte.
std::string HexBytes(const std::string& text);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_BASE_JSON_TEXT_H
