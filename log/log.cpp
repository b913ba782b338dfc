#include "log/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "quire.h"

namespace quire {
namespace {

// Written only by QUIRE_SetLogHandler; hosts install before going
// multi-threaded, so a plain pointer is enough.
LogHandler pfnLogHandler = nullptr;

// Set on a thread while it runs the handler. Per thread, as the handler may
// run on several threads at once (a counter on one thread is no call from
// the handler of another).
thread_local bool bInLogHandler = false;

// Clears the flag however the handler leaves.
class HandlerCall {
 public:
  HandlerCall() { bInLogHandler = true; }
  ~HandlerCall() { bInLogHandler = false; }
  HandlerCall(const HandlerCall&) = delete;
  HandlerCall& operator=(const HandlerCall&) = delete;
};

void CallHandler(const char* pszLine) {
  HandlerCall call;
  pfnLogHandler(pszLine);
}

void DeliverLines(char* pszText) {
  char* pszLine = pszText;
  while (*pszLine != '\0') {
    char* pLineFeed = std::strchr(pszLine, '\n');
    if (pLineFeed == nullptr) {
      CallHandler(pszLine);
      return;
    }
    *pLineFeed = '\0';
    CallHandler(pszLine);
    pszLine = pLineFeed + 1;
  }
}

constexpr char kDefaultPrefix[] = "QUIRE: ";

}  // namespace

void LogPrintf(const char* pszFormat, ...) {
  if (pfnLogHandler == nullptr) {
    return;
  }
  char szText[LOG_BUFFER_SIZE];
  va_list args;
  va_start(args, pszFormat);
  int nLength = std::vsnprintf(szText, sizeof szText, pszFormat, args);
  va_end(args);
  if (nLength <= 0) {
    return;
  }
  DeliverLines(szText);
}

bool CalledFromLogHandler() {
  return bInLogHandler;
}

// The prefix, the line and its line feed go out in one piece, so that a
// debugger shows each line whole, never split by another thread's output.
void DefaultLogHandler(const char* pszLine) {
  constexpr size_t nPrefix = sizeof kDefaultPrefix - 1;
  char szOut[nPrefix + LOG_BUFFER_SIZE + 1];
  size_t nLine = strnlen(pszLine, LOG_BUFFER_SIZE - 1);
  std::memcpy(szOut, kDefaultPrefix, nPrefix);
  std::memcpy(szOut + nPrefix, pszLine, nLine);
  szOut[nPrefix + nLine] = '\n';
  szOut[nPrefix + nLine + 1] = '\0';
  DebugOutput(szOut);
}

}  // namespace quire

extern "C" void QUIRE_SetLogHandler(LogHandler pfnHandler) {
  if (quire::CalledFromLogHandler()) {
    return;
  }
  quire::pfnLogHandler = pfnHandler != nullptr ? pfnHandler : quire::DefaultLogHandler;
  quire::LogPrintf("Quire " QUIRE_VERSION_STRING);
}
