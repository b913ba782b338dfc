// One writer per file: the begin locks the file before it changes a byte and
// leaves a file that another writer holds untouched; readers take no lock;
// what a failed last page wrote is cut off at the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dcx/dcx.h"
#include "pcx/pcx.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using namespace quire_test;
using Lines = std::vector<std::string>;

const Lines kInUse = {"BeginMultipageFile", quire::DCX_IN_USE};

// Another writer's hold on path: a stream opened and locked as the library
// opens its own.
FILE* HoldAsWriter(const std::string& path) {
  quire::WriterFile held = quire::FileOpenForWriter(path.c_str(), quire::WriterOpen::kExisting);
  EXPECT_FALSE(held.bInUse);
  return held.pFile;
}

Bytes OnePageDcx(const std::string& path, uint32_t nSeed) {
  Bytes dib = PackedDib(RandomPicture(70, 9, nSeed));
  QUIRE_SetAppendFlag(0);
  EXPECT_EQ(QUIRE_BmiWriteToFile(Header(dib), path.c_str()), 0);
  return ReadFileBytes(path);
}

// Whatever the append flag asks and whatever the file holds, a held file
// keeps every byte, and the begin says why in one line.
TEST(OneWriter, HeldFileIsNotTouched) {
  TempDir dir;
  struct Case {
    const char* pszName;
    bool bDcx;
    int bAppend;
  };
  const Case cases[] = {
      {"dcx, new file asked", true, 0},
      {"dcx, append asked", true, 1},
      {"other bytes, new file asked", false, 0},
      {"other bytes, append asked", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::string path = dir.path(std::string(c.pszName) + ".dcx");
    Bytes before = c.bDcx ? OnePageDcx(path, 3) : Bytes(5000, 'x');
    if (!c.bDcx) {
      WriteFileBytes(path, before);
    }
    FILE* pHeld = HoldAsWriter(path);
    ASSERT_NE(pHeld, nullptr);
    LogCapture log;
    QUIRE_SetAppendFlag(c.bAppend);
    Bytes dib = PackedDib(RandomPicture(20, 5, 4));
    EXPECT_EQ(QUIRE_BmiWriteToFile(Header(dib), path.c_str()), -2);
    EXPECT_EQ(log.lines(), kInUse);
    EXPECT_EQ(QUIRE_EndMultipageFile(), -5);
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_EQ(std::fclose(pHeld), 0);
    // Released: the next writer gets the file.
    EXPECT_EQ(QUIRE_BeginMultipageFile(path.c_str()), c.bDcx || !c.bAppend ? 0 : -2);
    QUIRE_EndMultipageFile();
  }
}

// The library's own open file is held against every other writer until it is
// ended, and readers and counters go on meanwhile.
TEST(OneWriter, OpenFileIsHeldUntilEndAndReadersGoOn) {
  TempDir dir;
  std::string path = dir.path("open.dcx");
  Picture picture = RandomPicture(90, 12, 7);
  Bytes dib = PackedDib(picture);
  ASSERT_EQ(QUIRE_BmiWriteToFile(Header(dib), path.c_str()), 0);
  QUIRE_SetAppendFlag(1);
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  ASSERT_EQ(QUIRE_BmiWritePage(Header(dib)), 0);
  quire::WriterFile other = quire::FileOpenForWriter(path.c_str(), quire::WriterOpen::kExisting);
  EXPECT_TRUE(other.bInUse);
  EXPECT_EQ(other.pFile, nullptr);
  EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), 1);
  DibHandle hdib = QUIRE_DibFromFile(path.c_str());
  ASSERT_NE(hdib, nullptr);
  EXPECT_EQ(PictureOf(hdib).rows, picture.rows);
  GlobalFree(hdib);
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  FILE* pAfter = HoldAsWriter(path);
  ASSERT_NE(pAfter, nullptr);
  EXPECT_EQ(std::fclose(pAfter), 0);
  EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), 2);
}

// A later begin ends the open file, and with it the lock.
TEST(OneWriter, LaterBeginEndsTheLock) {
  TempDir dir;
  std::string first = dir.path("first.dcx");
  ASSERT_EQ(QUIRE_BeginMultipageFile(first.c_str()), 0);
  ASSERT_EQ(QUIRE_BeginMultipageFile(dir.path("second.dcx").c_str()), 0);
  FILE* pHeld = HoldAsWriter(first);
  ASSERT_NE(pHeld, nullptr);
  EXPECT_EQ(std::fclose(pHeld), 0);
  EXPECT_EQ(QUIRE_EndMultipageFile(), 0);
}

// A new file that is held is not truncated either: the lock comes first.
TEST(OneWriter, HeldNewFileKeepsItsBytes) {
  TempDir dir;
  std::string path = dir.path("fresh.dcx");
  quire::WriterFile held = quire::FileOpenForWriter(path.c_str(), quire::WriterOpen::kNewOnly);
  ASSERT_NE(held.pFile, nullptr);
  const char kText[] = "being written";
  ASSERT_EQ(std::fwrite(kText, 1, sizeof kText, held.pFile), sizeof kText);
  ASSERT_EQ(std::fflush(held.pFile), 0);
  QUIRE_SetAppendFlag(0);
  EXPECT_EQ(QUIRE_BeginMultipageFile(path.c_str()), -2);
  EXPECT_EQ(ReadFileBytes(path).size(), sizeof kText);
  EXPECT_EQ(std::fclose(held.pFile), 0);
}

#ifndef _WIN32
// Where the codes of the page at nOffset end, as the reader finds them.
int64_t PageEnd(const std::string& path, uint32_t nOffset) {
  FILE* pFile = std::fopen(path.c_str(), "rb");
  EXPECT_NE(pFile, nullptr);
  quire::PcxReadReport report{};
  EXPECT_TRUE(quire::FileSeekTo(pFile, nOffset));
  DibHandle hdib = quire::DibFromPCXReport(pFile, &report);
  std::fclose(pFile);
  EXPECT_NE(hdib, nullptr);
  GlobalFree(hdib);
  return report.nCodesEnd;
}

// A page that fails after a good one (at its flush: its bytes fit the
// stream's buffer, not the file) leaves nothing after the good page.
TEST(OneWriter, FailedLastPageLeavesNoBytes) {
  TempDir dir;
  std::string path = dir.path("limited.dcx");
  Bytes small = PackedDib(RandomPicture(16, 2, 5));
  Bytes large = PackedDib(RandomPicture(400, 40, 6));
  {
    FileSizeLimit limit(4100 + 800);
    ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
    ASSERT_EQ(QUIRE_BmiWritePage(Header(small)), 0);
    EXPECT_EQ(QUIRE_BmiWritePage(Header(large)), -4);
    EXPECT_GT(ReadFileBytes(path).size(), 4100 + small.size() / 8);
    ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  }
  Bytes file = ReadFileBytes(path);
  EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), 1);
  EXPECT_EQ(static_cast<int64_t>(file.size()), PageEnd(path, DcxSlot(file, 0)));
}

// An append to a missing file makes it with its table written and its lock
// held before any other writer can open it: another appender that opens it
// the moment it appears finds it held, never empty, and the append goes on.
// (Made with O_EXCL and locked after, the file could be locked by the other
// first: the append then failed as in use, and the file stayed empty, which
// every later append refused as no DCX file.)
TEST(OneWriter, AppendMakesAMissingFileWithItsTableAndLockAtOnce) {
  TempDir dir;
  Bytes dib = PackedDib(RandomPicture(20, 5, 4));
  constexpr int kTrials = 60;
  int nFoundIncomplete = 0;
  for (int i = 0; i < kTrials; ++i) {
    std::string path = dir.path("new" + std::to_string(i) + ".dcx");
    std::atomic<bool> bWatching{false};
    std::atomic<bool> bDone{false};
    bool bIncomplete = false;
    std::thread other([&] {
      bWatching = true;
      for (;;) {
        quire::WriterFile file =
            quire::FileOpenForWriter(path.c_str(), quire::WriterOpen::kExisting);
        if (file.pFile != nullptr) {
          struct stat st;
          bIncomplete = fstat(fileno(file.pFile), &st) == 0 && st.st_size < 4100;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          std::fclose(file.pFile);
          return;
        }
        if (file.bInUse || bDone) {
          return;
        }
      }
    });
    while (!bWatching) {
    }
    QUIRE_SetAppendFlag(1);
    int nBegin = QUIRE_BeginMultipageFile(path.c_str());
    bDone = true;
    other.join();
    nFoundIncomplete += bIncomplete ? 1 : 0;
    if (nBegin != 0) {  // held by the other meanwhile: begun again, as a host retries
      nBegin = QUIRE_BeginMultipageFile(path.c_str());
    }
    ASSERT_EQ(nBegin, 0) << "trial " << i;
    ASSERT_EQ(QUIRE_BmiWritePage(Header(dib)), 0);
    ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
    EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), 1) << "trial " << i;
  }
  EXPECT_EQ(nFoundIncomplete, 0);
  QUIRE_SetAppendFlag(0);
}
#endif

}  // namespace
