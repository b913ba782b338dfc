/*
 * Flattens a page's lines to text: single spaces between words, a newline after each line, one
 * more before new blocks.
 */
#include "tools/formats/ocr.h"

namespace quire_cli {

std::string PlainText(const PageText& text) {
  std::string plain;
  for (const OcrLine& line : text.lines) {
    plain += line.bNewBlock ? "\n" : "";
    for (size_t i = 0; i < line.words.size(); ++i) {
      plain += (i == 0 ? "" : " ") + line.words[i].text;
    }
    plain += '\n';
  }
  return plain;
}

}  // namespace quire_cli
