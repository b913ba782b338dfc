// Fuzzes `quire recover`: the input is the damaged file. The input must stay
// as it was; a recovery that succeeds lists the listed and the found pages,
// every found one of which reads, keeps the input's bytes up to the last complete
// page, and recovering its result again finds nothing more. One that fails
// leaves no file behind.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dib/dib.h"
#include "quire.h"
#include "tools/io/library_core.h"
#include "tools/io/recover.h"

namespace {

const char* const kWorkFiles[] = {"in.dcx", "out.dcx", "again.dcx"};

// libFuzzer's fork mode starts a process per job, each with a folder of its
// own: a process that ends normally takes its folder with it. The name is a
// plain array, which no destructor takes away before that.
char szWorkDir[] = "/tmp/quire-fuzz-recover-XXXXXX";

void RemoveWorkDir() {
  for (const char* pszName : kWorkFiles) {
    unlink((std::string(szWorkDir) + "/" + pszName).c_str());
  }
  rmdir(szWorkDir);
}

std::string WorkDir() {
  static const bool bMade = mkdtemp(szWorkDir) != nullptr && std::atexit(RemoveWorkDir) == 0;
  if (!bMade) {
    std::abort();
  }
  return szWorkDir;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* pFile = std::fopen(path.c_str(), "rb");
  if (pFile == nullptr) {
    std::abort();
  }
  uint8_t block[4096];
  for (size_t n; (n = std::fread(block, 1, sizeof block, pFile)) > 0;) {
    bytes.insert(bytes.end(), block, block + n);
  }
  std::fclose(pFile);
  return bytes;
}

void WriteAll(const std::string& path, const uint8_t* pData, size_t nSize) {
  FILE* pFile = std::fopen(path.c_str(), "wb");
  if (pFile == nullptr || std::fwrite(pData, 1, nSize, pFile) != nSize || std::fclose(pFile) != 0) {
    std::abort();
  }
}

int EntriesIn(const std::string& dir) {
  int nEntries = 0;
  DIR* pDir = opendir(dir.c_str());
  while (dirent* pEntry = readdir(pDir)) {
    nEntries += std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0;
  }
  closedir(pDir);
  return nEntries;
}

// True when the page's DIB is larger than a fuzz build's memory gives out:
// the walk rightly finds such a page, which the library then cannot return.
bool AboveBlockCap(const std::string& path, const std::vector<uint8_t>& file, int nPage) {
#ifdef QUIRE_FUZZ_BLOCK_CAP
  const uint8_t* pSlot = file.data() + 4 + 4 * nPage;
  int64_t nOffset = pSlot[0] | pSlot[1] << 8 | pSlot[2] << 16 | int64_t{pSlot[3]} << 24;
  FILE* pFile = std::fopen(path.c_str(), "rb");
  if (pFile == nullptr) {
    std::abort();
  }
  quire_cli::PageScan scan = quire_cli::ReadPageHeader(pFile, nOffset);
  std::fclose(pFile);
  const quire_cli::PageFacts& facts = scan.facts;
  return scan.bAccepted &&
         quire::DibTotalBytes(facts.nDibBits, facts.nWidth, facts.nHeight) > QUIRE_FUZZ_BLOCK_CAP;
#else
  (void)path, (void)file, (void)nPage;
  return false;
#endif
}

bool PagesRead(const std::string& path, const std::vector<uint8_t>& file, int nFirst, int nEnd) {
  for (int i = nFirst; i < nEnd; ++i) {
    QUIRE_SelectPageToRead(i);
    DibHandle hdib = QUIRE_DibFromFile(path.c_str());
    if (hdib == nullptr) {
      if (AboveBlockCap(path, file, i)) {
        continue;
      }
      return false;
    }
    GlobalFree(hdib);
  }
  return true;
}

void Check(bool bHolds) {
  if (!bHolds) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  std::string in = WorkDir() + "/in.dcx";
  std::string out = WorkDir() + "/out.dcx";
  std::string again = WorkDir() + "/again.dcx";
  WriteAll(in, pData, nSize);
  unlink(out.c_str());
  unlink(again.c_str());

  quire_cli::RecoverReport report;
  std::string error = quire_cli::RecoverDcx(in.c_str(), out.c_str(), &report);
  std::vector<uint8_t> input = ReadAll(in);
  Check(input.size() == nSize && (nSize == 0 || std::memcmp(input.data(), pData, nSize) == 0));
  if (!error.empty()) {
    Check(EntriesIn(WorkDir()) == 1);  // no OUT, no temporary file
    return 0;
  }
  Check(EntriesIn(WorkDir()) == 2);
  int nPages = report.nListed + report.nFound;
  Check(QUIRE_CountPagesInFile(out.c_str()) == nPages);
  std::vector<uint8_t> recovered = ReadAll(out);
  // OUT is IN with the table extended, cut where the walk stopped.
  size_t nKept = recovered.size();
  Check(nKept >= 4100 && (nSize < 4100 || nKept + static_cast<size_t>(report.nTrailing) == nSize));
  Check(nSize <= 4100 ||
        std::memcmp(recovered.data() + 4100, pData + 4100, std::min(nKept, nSize) - 4100) == 0);
  Check(PagesRead(out, recovered, report.nListed, nPages));
  // A file written by the walk has nothing left to find.
  if (report.warning.empty()) {
    quire_cli::RecoverReport second;
    Check(quire_cli::RecoverDcx(out.c_str(), again.c_str(), &second).empty());
    Check(second.nListed == nPages && second.nFound == 0 && second.nTrailing == 0);
    Check(ReadAll(again) == recovered);
  }
  return 0;
}
