// One progress line on standard error for jobs of more than a few pages,
// rewritten in place and cleared at the end; nothing at all when standard
// error is not a terminal.
#ifndef QUIRE_TOOLS_BASE_PROGRESS_H
#define QUIRE_TOOLS_BASE_PROGRESS_H

#include <chrono>
#include <cstdint>

namespace quire_cli {

struct Progress {
  bool bShown = false;
  const char* pszVerb = "";
  int nDone = 0;
  int nTotal = 0;
  uint64_t nBytes = 0;  // image bytes handled, for the rate
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point lastDrawn;
};

// nTotal pages are expected; the total may grow with AddProgressTotal.
void BeginProgress(Progress* pProgress, const char* pszVerb, int nTotal);
void AddProgressTotal(Progress* pProgress, int nMore);
void StepProgress(Progress* pProgress, uint64_t nBytes);
void EndProgress(Progress* pProgress);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_BASE_PROGRESS_H
