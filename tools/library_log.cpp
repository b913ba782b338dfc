/*
 * Keeps the latest log line in one process-wide record: the handler TakeLine overwrites it on
 * every call, and LibraryReason returns a copy until it is cleared.
 */
#include "tools/library_log.h"

#include <cstdio>

#include "quire.h"

namespace quire_cli {
namespace {

struct LibraryLog {
  bool bVerbose = false;
  std::string lastLine;
};

LibraryLog& TheLog() {
  static LibraryLog log;
  return log;
}

void TakeLine(const char* pszLine) {
  LibraryLog& log = TheLog();
  if (log.bVerbose) {
    std::fprintf(stderr, "quire: log: %s\n", pszLine);
  }
  log.lastLine = pszLine;
  // Trailing blanks and newlines go, since the line is quoted inside other messages.
  while (!log.lastLine.empty() && (log.lastLine.back() == ' ' || log.lastLine.back() == '\n')) {
    log.lastLine.pop_back();
  }
}

}  // namespace

void InstallLibraryLog(bool bVerbose) {
  TheLog().bVerbose = bVerbose;
  QUIRE_SetLogHandler(TakeLine);
  ClearLibraryReason();
}

void ClearLibraryReason() {
  TheLog().lastLine.clear();
}

std::string LibraryReason() {
  return TheLog().lastLine;
}

}  // namespace quire_cli
