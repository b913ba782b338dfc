// quire: bilevel images (PBM, PNG, TIFF, PDF, PCX, DCX) in and out of DCX files, through
// the library's exports and the few parts of its core that library_core.h
// names. The commands live in files of their own (commands.cpp lists them),
// the options in cli.cpp, and the image formats in formats/.
#include <cerrno>
#include <cstdio>
#include <new>

#include "tools/base/errno_text.h"
#include "tools/cli/cli.h"
#include "tools/io/safe_output.h"

namespace {

// A command that runs out of memory stops where it is: what it was writing
// is removed (an append cut back) as a signal would remove it, and it says so
// in one line.
int RunWithinMemory(int argc, char** argv) {
  try {
    return quire_cli::RunCommandLine(argc, argv);
  } catch (const std::bad_alloc&) {
    quire_cli::DropUnfinishedOutputs();
    return quire_cli::Fail("out of memory; what this command was writing was removed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int nExit = RunWithinMemory(argc, argv);
  // A command that failed has said why; one that printed its result must
  // still find out whether the result arrived.
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && nExit == quire_cli::kExitSuccess) {
    return quire_cli::Fail("write error on standard output" + quire_cli::ErrnoText());
  }
  return nExit;
}
