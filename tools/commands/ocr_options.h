// What --ocr, --lang and -j ask of the commands that recognise text.
#ifndef QUIRE_TOOLS_COMMANDS_OCR_OPTIONS_H
#define QUIRE_TOOLS_COMMANDS_OCR_OPTIONS_H

#include <string>

#include "tools/commands/command.h"
#include "tools/io/ocr_pages.h"

namespace quire_cli {

// For read and extract: an empty string, or the usage mistake of asking for
// --lang or -j without --ocr, or --ocr for an output that is not a PDF file.
std::string OcrUsageMistake(const Invocation& invocation, bool bPdfOutput);

// The languages (their data found) and threads asked for; returns an empty
// string or the error line, before any page is read.
std::string OcrSettingsOf(const Invocation& invocation, OcrSettings* pSettings);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_COMMANDS_OCR_OPTIONS_H
