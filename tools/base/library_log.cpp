#include "tools/base/library_log.h"

#include <cstdio>

#include "quire.h"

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
    std::fprintf(stderr, "quire: log: %s\n", pszLine);
  }
  log.lastLine = pszLine;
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

void SetImageFileName(const std::string& name) {
  TheLog().imageFile = name;
}

void ShowImageWarning(const std::string& where, const std::string& message) {
  const LibraryLog& log = TheLog();
  if (!log.bVerbose || log.imageFile.empty()) {
    return;
  }
  std::string line = message;
  for (char& c : line) {
    c = c == '\n' || c == '\r' ? ' ' : c;  // one line, whatever the library wrote
  }
  std::fprintf(stderr, "quire: %s: %s%s\n", log.imageFile.c_str(), where.c_str(), line.c_str());
}

}  // namespace quire_cli
