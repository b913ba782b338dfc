#include "tools/io/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quire_cli {
namespace {

// O_TMPFILE where the file system has it; else a file made under a unique
// name and unlinked at once.
int AnonymousDescriptor(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return fd;
  }
  std::string name = folder + "/quire-XXXXXX";
  fd = mkstemp(name.data());
  if (fd >= 0 && unlink(name.c_str()) != 0) {
    int nError = errno;
    (void)close(fd);  // nothing was written through it
    errno = nError;
    return -1;
  }
  return fd;
}

}  // namespace

std::string TemporaryFolder() {
  const char* pszFolder = std::getenv("TMPDIR");
  return pszFolder != nullptr && pszFolder[0] != '\0' ? pszFolder : "/tmp";
}

FILE* OpenAnonymousFile() {
  int fd = AnonymousDescriptor(TemporaryFolder());
  if (fd < 0) {
    return nullptr;
  }
  FILE* pFile = fdopen(fd, "w+b");
  if (pFile == nullptr) {
    int nError = errno;
    (void)close(fd);  // nothing was written through it
    errno = nError;
  }
  return pFile;
}

}  // namespace quire_cli
