// count: the number of pages of a DCX file.
#include <cstdio>

#include "tools/commands/command.h"
#include "tools/io/dcx_pages.h"

namespace quire_cli {
namespace {

int RunCount(const Invocation& invocation) {
  InputFile in;
  int nPages = 0;
  std::string error = OpenInput(invocation.operands[0], &in);
  if (error.empty()) {
    error = CountPages(in, &nPages);
  }
  // Closed on the failing paths too, before the error is reported; nPages is printed only when
  // both the open and the count returned an empty string.
  CloseInput(&in);
  if (!error.empty()) {
    return Fail(error);
  }
  std::printf("%d\n", nPages);
  return kExitSuccess;
}

}  // namespace

// Exactly one operand is asked for, which RunCount relies on when it takes operands[0].
extern const Command kCountCommand = {
    "count",
    "IN.dcx",
    "print the number of pages",
    "one DCX file",
    1,
    1,
    0,
    "Prints the number of pages the file's table lists. IN '-' reads the DCX\n"
    "file from standard input.\n",
    RunCount};

}  // namespace quire_cli
