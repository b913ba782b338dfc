// The images a command reads: files, or standard input ("-"), which is
// copied to a temporary stream first so that it can be read like a file:
// seeked in, as TIFF needs, and read a second time.
#ifndef QUIRE_TOOLS_INPUT_FILE_H
#define QUIRE_TOOLS_INPUT_FILE_H

#include <cstdio>
#include <memory>
#include <string>

namespace quire_cli {

struct InputFile {
  std::string path;  // as given
  std::string name;  // for messages: the path, or "standard input"
  FILE* pFile = nullptr;
  std::shared_ptr<char[]> pBuffer;  // the stream's buffer while it is open (copies share it)
};

// Returns an empty string or the error line.
std::string OpenInput(const std::string& path, InputFile* pInput);
// Back to the start for another reading; false when the seek fails.
bool RewindInput(InputFile* pInput);
void CloseInput(InputFile* pInput);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_INPUT_FILE_H
