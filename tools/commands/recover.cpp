// recover: lists the pages a writer that died left unlisted, in a new file.
#include <cstdio>
#include <string>

#include "tools/base/shown_text.h"
#include "tools/commands/command.h"
#include "tools/io/recover.h"

namespace quire_cli {
namespace {

// RecoverDcx does the walk and writes OUT; this function turns its error string and report into
// messages and an exit status. Operands 0 and 1 are read with no size check, so the invocation
// must hold both.
int RunRecover(const Invocation& invocation) {
  const std::string& in = invocation.operands[0];
  const std::string& out = invocation.operands[1];
  // Tested before RecoverDcx runs: OUT is put in place by renaming a temporary file, which a
  // stream does not allow.
  if (in == "-" || out == "-") {
    return UsageError("recover reads and writes files, not '-'");
  }
  RecoverReport report;
  // An error returns here, so the line of counts reaches standard output only after a recovery
  // that worked.
  if (std::string error = RecoverDcx(in.c_str(), out.c_str(), &report); !error.empty()) {
    return Fail(error);
  }
  // A warning leaves the exit status at success and goes to standard error, so standard output
  // holds just the counts.
  if (!report.warning.empty()) {
    std::fprintf(stderr, "quire: %s\n", ShownText(in + ": " + report.warning).c_str());
  }
  // Three listed pages, two found and 17 bytes left over print listed=3 found=2 trailing=17. The
  // cast matches %lld whatever integer type the report uses.
  std::printf("listed=%d found=%d trailing=%lld\n", report.nListed, report.nFound,
              static_cast<long long>(report.nTrailing));
  return kExitSuccess;
}

const char kRecoverDetails[] =
    R"(For a DCX file whose writer died before ending it: the pages written after
the table was last brought up to date are in the file but listed nowhere.
Walks IN from the end of its last listed page (from byte 4100 when none is
listed) page by page, taking every page whose header the reader accepts and
whose codes decode every row within the file, and stops at the first byte
that does not start one. OUT gets IN's bytes up to the end of the last
complete page with every complete page listed: the listed ones first, then
the found ones in file order. Prints "listed=L found=F trailing=T", T being
the bytes after the last complete page, left out of OUT. OUT is written under
a temporary name beside it and renamed when complete; IN is never changed.
A table that cannot be trusted for the walk (last listed page not complete
or within the table, pages not in file order, table full) gives a copy of IN
and a warning.
)";

}  // namespace

extern const Command kRecoverCommand = {"recover",
                                        "IN.dcx OUT.dcx",
                                        "list the pages a writer that died left unlisted",
                                        "a DCX file and a file to write",
                                        2,
                                        2,
                                        0,
                                        kRecoverDetails,
                                        RunRecover};

}  // namespace quire_cli
