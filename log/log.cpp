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

void DeliverLines(char* pszText) {
  char* pszLine = pszText;
  while (*pszLine != '\0') {
    char* pLineFeed = std::strchr(pszLine, '\n');
    if (pLineFeed == nullptr) {
      pfnLogHandler(pszLine);
      return;
    }
    *pLineFeed = '\0';
    pfnLogHandler(pszLine);
    pszLine = pLineFeed + 1;
  }
}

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

void DefaultLogHandler(const char* pszLine) {
  OutputDebugStringA("QUIRE: ");
  OutputDebugStringA(pszLine);
  OutputDebugStringA("\n");
}

}  // namespace quire

extern "C" void QUIRE_SetLogHandler(LogHandler pfnHandler) {
  quire::pfnLogHandler = pfnHandler != nullptr ? pfnHandler : quire::DefaultLogHandler;
  quire::LogPrintf("Quire " QUIRE_VERSION_STRING);
}
