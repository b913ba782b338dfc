// count: the number of pages of a DCX file.
#include <cstdio>

#include "tools/cli.h"
#include "tools/dcx_pages.h"

namespace quire_cli {
namespace {

int RunCount(const Invocation& invocation) {
  int nPages = 0;
  // A failed count leaves a negative number in nPages, so the value is used only once the error is
  // empty.
  if (std::string error = CountPages(invocation.operands[0], &nPages); !error.empty()) {
    return Fail(error);
  }
  // Only the bare number and a newline go to standard output, so that a script can take the result
  // as it is.
  std::printf("%d\n", nPages);
  return kExitSuccess;
}

}  // namespace

extern const Command kCountCommand = {"count",
                                      "IN.dcx",
                                      "print the number of pages",
                                      "one DCX file",
                                      1,
                                      1,
                                      0,
                                      "Prints the number of pages the file's table lists.\n",
                                      RunCount};

}  // namespace quire_cli
