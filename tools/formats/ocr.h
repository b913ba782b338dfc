// Optical character recognition of bilevel pages, by tesseract in process:
// the words of a page, where they lie in its pixels, and how sure the engine
// is of each. The program links tesseract (Apache-2.0); libquire does not.
#ifndef QUIRE_TOOLS_FORMATS_OCR_H
#define QUIRE_TOOLS_FORMATS_OCR_H

#include <string>
#include <vector>

#include "tools/formats/image.h"

namespace quire_cli {

// A box in the pixels of the page as stored, edges exclusive on the right
// and bottom, rows counted from the top.
struct PixelBox {
  int nLeft = 0;
  int nTop = 0;
  int nRight = 0;
  int nBottom = 0;
};

struct OcrWord {
  std::string text;  // UTF-8
  PixelBox box;
  int nBaseline = 0;     // the row the word stands on, at its middle
  float confidence = 0;  // 0 to 100
};

// A line of words in reading order; bNewBlock where a new block (a column,
// a paragraph set apart) begins with it.
struct OcrLine {
  PixelBox box;
  bool bNewBlock = false;
  std::vector<OcrWord> words;
};

struct PageText {
  std::vector<OcrLine> lines;
};

// The languages to recognise in (tesseract's codes joined by '+', "eng+deu")
// and the folder of their data.
struct OcrLanguages {
  std::string codes = "eng";
  std::string dataDir;
};

// Checks codes and finds their data: in TESSDATA_PREFIX where it is set,
// else in the engine's own folder. Returns an empty string, or the one line
// that says which language has no data and where it was looked for.
std::string FindOcrLanguages(const std::string& codes, OcrLanguages* pLanguages);

// Makes the engine's own threads one an engine, as they must be when pages
// are recognised on several threads at once: tesseract's OpenMP teams would
// otherwise fight over the processors (eight times slower with 15 threads). The runtime
// reads its limit from OMP_THREAD_LIMIT once, as the program loads, so where
// it is unset this sets it and starts the program afresh with argv; it
// returns only where the limit is set already or the restart fails (the
// pages are then recognised all the same, slower).
void LimitEngineThreads(char** argv);

// One engine, for one thread at a time.
struct OcrEngine;
// Returns an empty string, or the reason the engine cannot start.
std::string StartOcrEngine(const OcrLanguages& languages, OcrEngine** ppEngine);
void StopOcrEngine(OcrEngine* pEngine);

// Recognises the words of a bilevel picture. Pages whose resolution is not
// the same both ways are stretched to square for the engine first, so that
// letters have their shape; the boxes are in the page's own pixels.
std::string RecognisePage(OcrEngine* pEngine, const Picture& picture, PageText* pText);

// The page's text as lines, a blank line between blocks.
std::string PlainText(const PageText& text);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_FORMATS_OCR_H
