/*
 * Checks that the text recognition options fit together and suit the output, then turns them into
 * OcrSettings.
 */
#include "tools/commands/ocr_options.h"

#include <thread>

namespace quire_cli {

std::string OcrUsageMistake(const Invocation& invocation, bool bPdfOutput) {
  if (!invocation.bOcr && (invocation.lang || invocation.jobs)) {
    return "--lang and --jobs go with --ocr";
  }
  if (invocation.bOcr && !bPdfOutput) {
    return "--ocr makes PDF files: name the output .pdf";
  }
  return {};
}

std::string OcrSettingsOf(const Invocation& invocation, OcrSettings* pSettings) {
  unsigned nProcessors = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 where it cannot tell; one thread is used then. A -j value
  // replaces either.
  pSettings->nThreads =
      invocation.jobs.value_or(nProcessors == 0 ? 1 : static_cast<int>(nProcessors));
  return FindOcrLanguages(invocation.lang.value_or("eng"), &pSettings->languages);
}

}  // namespace quire_cli
