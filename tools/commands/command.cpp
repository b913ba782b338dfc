/*
 * Turns a parsed Invocation into the settings DCX files are written with, and prints a command's
 * failures on standard error, handing back the exit status so that a command can end with return
 * Fail(error).
 */
#include "tools/commands/command.h"

#include <cstdio>

#include "tools/base/shown_text.h"

namespace quire_cli {

DcxWriteSettings DcxWriteSettingsOf(const Invocation& invocation) {
  DcxWriteSettings settings;
  // Without --dpi the default of DcxWriteSettings stands.
  if (invocation.dpi) {
    settings.dpi = Resolution{invocation.dpi->x, invocation.dpi->y};
  }
  settings.bTopDown = invocation.bTopDown;
  settings.nWaitSeconds = invocation.nWaitSeconds;
  return settings;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "quire: %s\n", ShownText(message).c_str());
  return kExitFailure;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "quire: %s\nTry 'quire --help' for more information.\n",
               ShownText(message).c_str());
  return kExitUsage;
}

}  // namespace quire_cli
