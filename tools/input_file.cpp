#include "tools/input_file.h"

#include <cerrno>
#include <vector>

#include "tools/errno_text.h"

namespace quire_cli {
namespace {

// Image files are read in blocks of this size rather than the stream's
// default of a few KiB: far fewer system calls for pages of megabytes, while
// every input given stays open with a buffer of its own (so not more).
constexpr size_t kReadBlock = size_t{64} << 10;

// The rest of standard input in an anonymous temporary file.
FILE* SpoolStandardInput() {
  FILE* pSpool = std::tmpfile();
  if (pSpool == nullptr) {
    return nullptr;
  }
  std::vector<char> buffer(1 << 16);
  size_t nRead = 0;
  while ((nRead = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0) {
    if (std::fwrite(buffer.data(), 1, nRead, pSpool) != nRead) {
      std::fclose(pSpool);  // anonymous: nothing is left behind
      return nullptr;
    }
  }
  if (std::ferror(stdin) || std::fflush(pSpool) != 0 || std::fseek(pSpool, 0, SEEK_SET) != 0) {
    std::fclose(pSpool);
    return nullptr;
  }
  return pSpool;
}

}  // namespace

std::string OpenInput(const std::string& path, InputFile* pInput) {
  *pInput = InputFile{};
  pInput->path = path;
  pInput->name = path == "-" ? "standard input" : path;
  errno = 0;
  pInput->pFile = path == "-" ? SpoolStandardInput() : std::fopen(path.c_str(), "rb");
  if (pInput->pFile == nullptr) {
    return pInput->name + ErrnoText();
  }
  if (path != "-") {
    // Before the first read; should it fail, the default buffer serves.
    pInput->pBuffer = std::shared_ptr<char[]>(new char[kReadBlock]);
    std::setvbuf(pInput->pFile, pInput->pBuffer.get(), _IOFBF, kReadBlock);
  }
  return std::string();
}

bool RewindInput(InputFile* pInput) {
  return std::fseek(pInput->pFile, 0, SEEK_SET) == 0;
}

void CloseInput(InputFile* pInput) {
  if (pInput->pFile != nullptr) {
    std::fclose(pInput->pFile);  // opened for reading only: its close loses nothing
    pInput->pFile = nullptr;
  }
  pInput->pBuffer.reset();
}

}  // namespace quire_cli
