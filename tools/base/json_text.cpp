/*
 * Turns strings of arbitrary bytes into printable text. JsonString and IsUtf8 walk the text with
 * the same sequence check, so they agree on which bytes are valid; HexBytes shows the bytes
 * exactly where JsonString would lose some.
 */
#include "tools/base/json_text.h"

#include <cstdint>
#include <cstdio>

namespace quire_cli {
namespace {

// The length of the valid UTF-8 sequence at text[i], or 0 when none starts there.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  auto byte = [&](size_t n) { return static_cast<uint8_t>(text[n]); };
  uint8_t c = byte(i);
  if (c < 0x80) {
    return 1;
  }
  // The lead byte gives the length, its payload bits and the smallest code
  // point that needs this length.
  size_t nLength = 0;
  uint32_t nCode = 0;
  uint32_t nMin = 0;
  if ((c & 0xE0) == 0xC0) {
    nLength = 2;
    nCode = c & 0x1F;
    nMin = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    nLength = 3;
    nCode = c & 0x0F;
    nMin = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    nLength = 4;
    nCode = c & 0x07;
    nMin = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + nLength > text.size()) {
    return 0;
  }
  for (size_t k = 1; k < nLength; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    nCode = nCode << 6 | (byte(i + k) & 0x3F);
  }
  bool bSurrogate = nCode >= 0xD800 && nCode <= 0xDFFF;
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, so it yields 0, while E2
  // 82 AC decodes to 0x20AC and yields 3.
  return nCode >= nMin && nCode <= 0x10FFFF && !bSurrogate ? nLength : 0;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (size_t i = 0; i < text.size();) {
    size_t nLength = Utf8SequenceLength(text, i);
    auto c = static_cast<uint8_t>(text[i]);
    // Only one byte is skipped, so valid text right after a bad byte survives; a truncated E2 82
    // becomes two replacements.
    if (nLength == 0) {
      json += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char szEscape[8];
      std::snprintf(szEscape, sizeof szEscape, "\\u%04x", c);
      json += szEscape;
    } else {
      json.append(text, i, nLength);
    }
    i += nLength;
  }
  return json + "\"";
}

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    size_t nLength = Utf8SequenceLength(text, i);
    if (nLength == 0) {
      return false;
    }
    i += nLength;
  }
  return true;
}

std::string HexBytes(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : text) {
    // Without the cast, a byte from 0x80 up could be negative as a char and index outside the
    // digits.
    hex += kDigits[static_cast<uint8_t>(c) >> 4];
    hex += kDigits[static_cast<uint8_t>(c) & 0xF];
  }
  return hex;
}

}  // namespace quire_cli
