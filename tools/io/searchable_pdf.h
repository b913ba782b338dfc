// A PDF file of pages with their recognised text over their images, made
// safely (see safe_output.h).
#ifndef QUIRE_TOOLS_IO_SEARCHABLE_PDF_H
#define QUIRE_TOOLS_IO_SEARCHABLE_PDF_H

#include <functional>
#include <string>

#include "tools/io/ocr_pages.h"

namespace quire_cli {

// Writes nPages pictures, each got from getPage(i, &picture), as the PDF
// file target, each page's words recognised (on settings.nThreads threads)
// and laid over its image; pageDone(picture) follows each page written.
// Returns an empty string or the error line.
std::string WriteSearchablePdf(const std::string& target, int nPages, const OcrPageSource& getPage,
                               const OcrSettings& settings,
                               const std::function<void(const Picture&)>& pageDone);

// Writes one picture and its recognised text as the PDF file target.
std::string WriteSearchablePdfPage(const std::string& target, const Picture& picture,
                                   const PageText& text);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_SEARCHABLE_PDF_H
