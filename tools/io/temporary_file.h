// Temporary files of the program's own: where they go ($TMPDIR, else /tmp),
// and the anonymous one that holds a standard input or a pipe while it is
// read.
#ifndef QUIRE_TOOLS_IO_TEMPORARY_FILE_H
#define QUIRE_TOOLS_IO_TEMPORARY_FILE_H

#include <cstdio>
#include <string>

namespace quire_cli {

// $TMPDIR when it is set and not empty, else /tmp.
std::string TemporaryFolder();

// A new file in the temporary folder that has no name: it vanishes when it is
// closed, also when the program is killed. Open for reading and writing; null
// (errno set) when it cannot be made.
FILE* OpenAnonymousFile();

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_TEMPORARY_FILE_H
