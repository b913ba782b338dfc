// The OCR engine of a program built without tesseract (QUIRE_OCR off):
// every request for text is refused with the reason, before any work.
#include "tools/formats/ocr.h"

namespace quire_cli {
namespace {

const char kAbsent[] = "this quire was built without OCR (tesseract); build it with QUIRE_OCR=ON";

}  // namespace

struct OcrEngine {};

void LimitEngineThreads(char**) {}

std::string FindOcrLanguages(const std::string&, OcrLanguages*) {
  return kAbsent;
}

std::string StartOcrEngine(const OcrLanguages&, OcrEngine**) {
  return kAbsent;
}

void StopOcrEngine(OcrEngine* pEngine) {
  delete pEngine;
}

std::string RecognisePage(OcrEngine*, const Picture&, PageText*) {
  return kAbsent;
}

}  // namespace quire_cli
