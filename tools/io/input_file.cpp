#include "tools/io/input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "tools/base/errno_text.h"
#include "tools/io/temporary_file.h"

namespace quire_cli {
namespace {

// Image files are read in blocks of this size rather than the stream's
// default of a few KiB: far fewer system calls for pages of megabytes, while
// every input given stays open with a buffer of its own (so not more).
constexpr size_t kReadBlock = size_t{64} << 10;

// The rest of pSource in an anonymous temporary file (temporary_file.h).
FILE* Spool(FILE* pSource) {
  FILE* pSpool = OpenAnonymousFile();
  if (pSpool == nullptr) {
    return nullptr;
  }
  if (!CopyStream(pSource, pSpool) || std::fseek(pSpool, 0, SEEK_SET) != 0) {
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
  pInput->openPath = path;
  errno = 0;
  FILE* pFile = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (pFile == nullptr) {
    return pInput->name + ErrnoText();
  }
  struct stat st;
  bool bStat = fstat(fileno(pFile), &st) == 0;
  if (bStat && S_ISDIR(st.st_mode)) {
    std::fclose(pFile);
    return pInput->name + ": it is a folder";
  }
  // A regular file can be seeked in and read again; a pipe or a device cannot.
  if (pFile == stdin || !bStat || !S_ISREG(st.st_mode)) {
    pInput->pFile = Spool(pFile);
    if (pFile != stdin) {
      std::fclose(pFile);  // opened for reading only: its close loses nothing
    }
    if (pInput->pFile == nullptr) {
      return pInput->name + ": cannot read it into a temporary file" + ErrnoText();
    }
    pInput->openPath = "/dev/fd/" + std::to_string(fileno(pInput->pFile));
    return {};
  }
  pInput->pFile = pFile;
  // Before the first read; should it fail, the default buffer serves.
  pInput->pBuffer = std::shared_ptr<char[]>(new char[kReadBlock]);
  std::setvbuf(pFile, pInput->pBuffer.get(), _IOFBF, kReadBlock);
  return {};
}

bool RewindInput(InputFile* pInput) {
  return std::fseek(pInput->pFile, 0, SEEK_SET) == 0;
}

bool CopyStream(FILE* pFrom, FILE* pTo) {
  std::vector<char> buffer(1 << 16);
  size_t nRead = 0;
  while ((nRead = std::fread(buffer.data(), 1, buffer.size(), pFrom)) > 0) {
    if (std::fwrite(buffer.data(), 1, nRead, pTo) != nRead) {
      return false;
    }
  }
  return std::ferror(pFrom) == 0 && std::fflush(pTo) == 0 && std::ferror(pTo) == 0;
}

void CloseInput(InputFile* pInput) {
  if (pInput->pFile != nullptr) {
    std::fclose(pInput->pFile);  // opened for reading only: its close loses nothing
    pInput->pFile = nullptr;
  }
  pInput->pBuffer.reset();
}

}  // namespace quire_cli
