// make_docs: writes the manual page or the bash completion of the quire
// program, as the build installs them, from the program's own tables.
//
//   make_docs man VERSION OUT      quire.1
//   make_docs completion OUT       the bash completion script
#include <cstdio>
#include <cstring>

#include "tools/cli/cli.h"

int main(int argc, char** argv) {
  bool bMan = argc == 4 && std::strcmp(argv[1], "man") == 0;
  bool bCompletion = argc == 3 && std::strcmp(argv[1], "completion") == 0;
  if (!bMan && !bCompletion) {
    std::fputs("usage: make_docs man VERSION OUT | make_docs completion OUT\n", stderr);
    return 2;
  }
  const char* pszOut = argv[argc - 1];
  std::FILE* pFile = std::fopen(pszOut, "wb");
  if (pFile == nullptr) {
    std::perror(pszOut);
    return 1;
  }
  bool bWritten =
      bMan ? quire_cli::WriteManPage(pFile, argv[2]) : quire_cli::WriteBashCompletion(pFile);
  if (std::fclose(pFile) != 0 || !bWritten) {
    std::fprintf(stderr, "make_docs: cannot write %s\n", pszOut);
    std::remove(pszOut);
    return 1;
  }
  return 0;
}
