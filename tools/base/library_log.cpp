/*
 * Keeps the library's latest log line so that a failed call can be explained afterwards. The
 * handler overwrites that line each time, so callers clear it before a call and read it straight
 * after. One static object holds this state, along with the verbose switch and the image file name
 * that warnings need.
 */
#include "tools/base/library_log.h"

#include <cstdio>

#include "quire.h"
#include "tools/base/shown_text.h"

namespace quire_cli {
namespace {

struct LibraryLog {
  bool bVerbose = false;
  std::string lastLine;
  std::string imageFile;  // the file the image libraries are working on
};

LibraryLog& TheLog() {
  static LibraryLog log;
  return log;
}

void TakeLine(const char* pszLine) {
  LibraryLog& log = TheLog();
  if (log.bVerbose) {
    std::fprintf(stderr, "quire: log: %s\n", ShownText(pszLine).c_str());
  }
  log.lastLine = pszLine;
  while (!log.lastLine.empty() && (log.lastLine.back() == ' ' || log.lastLine.back() == '\n')) {
    log.lastLine.pop_back();
  }
}

}  // namespace

void InstallLibraryLog(bool bVerbose) {
  TheLog().bVerbose = bVerbose;
  // Setting a handler logs the version line at once, so the verbose switch is set before it and
  // the stored line is cleared after it.
  QUIRE_SetLogHandler(TakeLine);
  ClearLibraryReason();
}

void ClearLibraryReason() {
  TheLog().lastLine.clear();
}

std::string LibraryReason() {
  return TheLog().lastLine;
}

void SetImageFileName(const std::string& name) {
  TheLog().imageFile = name;
}

void ShowImageWarning(const std::string& where, const std::string& message) {
  const LibraryLog& log = TheLog();
  if (!log.bVerbose || log.imageFile.empty()) {
    return;
  }
  std::string line =
      ShownText(log.imageFile + ": " + where + message);  // one line, whatever it holds
  std::fprintf(stderr, "quire: %s\n", line.c_str());
}

}  // namespace quire_cli
