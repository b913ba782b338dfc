/*
 * Keeps one status line current while pages are worked through: BeginProgress resets the record
 * and finds out whether standard error is a terminal, StepProgress counts a page and redraws once
 * 100 ms have passed, and EndProgress wipes the line.
 */
#include "tools/base/progress.h"

#include <unistd.h>

#include <cstdio>

namespace quire_cli {
namespace {

// Jobs up to this many pages finish before a line would be worth reading.
constexpr int kFewPages = 3;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

void Draw(Progress* pProgress) {
  auto now = std::chrono::steady_clock::now();
  double seconds = std::chrono::duration<double>(now - pProgress->start).count();
  double rate = seconds > 0 ? pProgress->nBytes / seconds / 1e6 : 0;
  // The carriage return goes back to the line's start, and the closing escape erases what a longer
  // earlier line left behind.
  std::fprintf(stderr, "\rquire: %s %d of %d pages, %.1f MB/s\033[K", pProgress->pszVerb,
               pProgress->nDone, pProgress->nTotal, rate);
  std::fflush(stderr);
  pProgress->lastDrawn = now;
}

}  // namespace

void BeginProgress(Progress* pProgress, const char* pszVerb, int nTotal) {
  *pProgress = Progress{};
  pProgress->bShown = isatty(STDERR_FILENO) == 1;
  pProgress->pszVerb = pszVerb;
  pProgress->nTotal = nTotal;
  pProgress->start = std::chrono::steady_clock::now();
  pProgress->lastDrawn = pProgress->start;
}

void AddProgressTotal(Progress* pProgress, int nMore) {
  pProgress->nTotal += nMore;
}

void StepProgress(Progress* pProgress, uint64_t nBytes) {
  ++pProgress->nDone;
  pProgress->nBytes += nBytes;
  if (!pProgress->bShown || pProgress->nTotal <= kFewPages) {
    return;
  }
  // The last page is drawn without waiting, so the count does not stop short of the total.
  if (std::chrono::steady_clock::now() - pProgress->lastDrawn >= kRedrawInterval ||
      pProgress->nDone == pProgress->nTotal) {
    Draw(pProgress);
  }
}

void EndProgress(Progress* pProgress) {
  if (pProgress->bShown && pProgress->nTotal > kFewPages) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  pProgress->bShown = false;
}

}  // namespace quire_cli
