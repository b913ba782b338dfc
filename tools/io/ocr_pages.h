// Pages recognised on several threads, one OCR engine a thread, and handed
// on in page order; the pages are read on the calling thread, a few ahead of
// the one handed on (at most two a thread, and 256 MB of pixels between
// them), so that memory holds a few pages at a time.
#ifndef QUIRE_TOOLS_IO_OCR_PAGES_H
#define QUIRE_TOOLS_IO_OCR_PAGES_H

#include <functional>
#include <string>

#include "tools/formats/image.h"
#include "tools/formats/ocr.h"

namespace quire_cli {

struct OcrSettings {
  OcrLanguages languages;
  int nThreads = 1;
  // What the engine's error lines call page i: "in.dcx: page 3".
  std::function<std::string(int i)> pageName;
};

// Gets page i (0 to nPages - 1, in order) as a picture; returns an empty
// string or the error line.
using OcrPageSource = std::function<std::string(int i, Picture* pPicture)>;
// Takes page i and its text, in page order; returns an empty string or the
// error line.
using OcrPageUse = std::function<std::string(int i, const Picture& picture, const PageText& text)>;

// Recognises nPages pages on settings.nThreads threads (no more than there
// are pages). Returns an empty string, or the first error: the pages before
// the page it is about are used, none after.
std::string RecognisePages(const OcrSettings& settings, int nPages, const OcrPageSource& getPage,
                           const OcrPageUse& usePage);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_OCR_PAGES_H
