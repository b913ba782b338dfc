// The files a command reads: images, and DCX files. Standard input ("-") and
// anything else that cannot seek (a pipe, a FIFO, a terminal) is read once,
// into an anonymous temporary file in $TMPDIR (else /tmp), so that it can be
// read like a file: seeked in, as TIFF and DCX need, and read a second time.
#ifndef QUIRE_TOOLS_IO_INPUT_FILE_H
#define QUIRE_TOOLS_IO_INPUT_FILE_H

#include <cstdio>
#include <memory>
#include <string>

namespace quire_cli {

struct InputFile {
  std::string path;  // as given
  std::string name;  // for messages: the path, or "standard input"
  // A name the library can open the same bytes by: the path, or the
  // temporary file's descriptor as /dev/fd/N.
  std::string openPath;
  FILE* pFile = nullptr;
  std::shared_ptr<char[]> pBuffer;  // the stream's buffer while it is open (copies share it)
};

// Returns an empty string or the error line.
std::string OpenInput(const std::string& path, InputFile* pInput);
// Back to the start for another reading; false when the seek fails.
bool RewindInput(InputFile* pInput);
void CloseInput(InputFile* pInput);

// Copies the rest of pFrom to pTo and flushes pTo; false on a read or write
// error.
bool CopyStream(FILE* pFrom, FILE* pTo);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_INPUT_FILE_H
