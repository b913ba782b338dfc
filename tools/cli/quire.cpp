// quire: bilevel images (PBM, PNG, TIFF, PDF, DCX) in and out of DCX files, through
// the library's exports and the few parts of its core that library_core.h
// names. The commands live in files of their own (commands.cpp lists them),
// the options in cli.cpp, and the image formats in formats/.
#include <cstdio>

#include "tools/cli/cli.h"

int main(int argc, char** argv) {
  int nExit = quire_cli::RunCommandLine(argc, argv);
  // A command that failed has said why; one that printed its result must
  // still find out whether the result arrived.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && nExit == quire_cli::kExitSuccess) {
    return quire_cli::Fail("write error on standard output");
  }
  return nExit;
}
