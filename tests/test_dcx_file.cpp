/*
 * Runs the library's multipage calls on files in a temporary directory and compares return codes,
 * log lines and file bytes with exact expectations. A session goes from begin through page writes
 * to end, and the counting calls then read the page table back. The append flag, the page selected
 * for reading and the open stream in quire::dcx are process state that outlives a single call, so
 * the order of calls matters within a test. Many tests clear the log just before the step they
 * check, so that earlier lines don't count.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dcx/dcx.h"
#include "tests/support/test_support.h"

namespace {

using namespace quire_test;
using Lines = std::vector<std::string>;

// A begin that succeeds logs its name and no result, while an end logs both its name and its
// result.
const Lines kEmptyBeginEnd = {"BeginMultipageFile", "EndMultipageFile", " => 0"};

// A table without pages is the 4-byte id and 1024 zero slots of 4 bytes each, 4100 bytes in all.
Bytes EmptyDcx() {
  return DcxTable({});
}

// A small bilevel page for the tests that need one in the file.
Bytes SmallDib(uint32_t nSeed = 1) {
  // Equal seeds have to give equal pictures: BeginTwiceWithAppendContinuesTheFile builds the
  // picture of seed 2 a second time to compare it with the page read back.
  return PackedDib(RandomPicture(64, 32, nSeed));
}

TEST(DcxFile, VersionIs113) {
  EXPECT_EQ(QUIRE_Version(), 113);
}

// A host compiled against quire.h compares its macros with the library it
// loads: both must name the same release.
TEST(DcxFile, HeaderNamesTheLibrarysVersion) {
  // The number is major * 100 + minor, so 1.13 gives 113; patch and tweak don't enter it.
  EXPECT_EQ(QUIRE_Version(), QUIRE_VERSION_MAJOR * 100 + QUIRE_VERSION_MINOR);
  EXPECT_STREQ(QUIRE_VERSION_STRING, "1.13.0.1");
  EXPECT_EQ(std::to_string(QUIRE_VERSION_MAJOR) + "." + std::to_string(QUIRE_VERSION_MINOR) + "." +
                std::to_string(QUIRE_VERSION_PATCH) + "." + std::to_string(QUIRE_VERSION_TWEAK),
            QUIRE_VERSION_STRING);
}

TEST(DcxFile, AppendFlagIsStoredAsGiven) {
  // Needs a process in which no earlier call has left the flag set.
  EXPECT_EQ(QUIRE_GetAppendFlag(), 0);
  // 7 and -1 come back unchanged, so the flag is not reduced to 0 or 1. The closing 0 leaves it
  // clear again.
  for (int bFlag : {7, 1, -1, 0}) {
    EXPECT_EQ(QUIRE_SetAppendFlag(bFlag), bFlag);
    EXPECT_EQ(QUIRE_GetAppendFlag(), bFlag);
  }
}

TEST(DcxFile, EmptyFileIsIdThenZeros) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("empty.dcx");
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  // Spelled out by hand rather than taken from DcxTable, so this check of the format does not rest
  // on the helper other tests use.
  Bytes expected(4100, 0);
  expected[0] = 0xB1;
  expected[1] = 0x68;
  expected[2] = 0xDE;
  expected[3] = 0x3A;
  EXPECT_EQ(ReadFileBytes(path), expected);
  EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), 0);
  EXPECT_EQ(log.lines(), kEmptyBeginEnd);
}

TEST(DcxFile, BeginWithoutAppendTruncates) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("old.dcx");
  // A DCX file with pages, and a file of other bytes, are both replaced.
  for (const Bytes& old : {DcxTable({4100, 5000}), Bytes(9000, 0x5A)}) {
    WriteFileBytes(path, old);
    ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
    ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
    EXPECT_EQ(ReadFileBytes(path), EmptyDcx());
  }
}

TEST(DcxFile, EndWithNothingOpen) {
  LogCapture log;
  // -5 is the result when no file is open. Other tests call end for this answer, to prove that a
  // failed begin left nothing behind.
  EXPECT_EQ(QUIRE_EndMultipageFile(), -5);
  EXPECT_EQ(log.lines(), (Lines{"EndMultipageFile", " => -5"}));
}

// With the append flag set, files that exist are taken only when they hold
// a whole DCX table; everything else is refused and left as it was.
TEST(DcxFile, AppendRefusesAnythingButACompleteTable) {
  Bytes idOnly = {0xB1, 0x68, 0xDE, 0x3A};
  Bytes shortTable = DcxTable({4100});
  // Cuts inside the table: 4 bytes of id and 196 bytes of slots, which is 49 whole slots.
  shortTable.resize(200);
  Bytes almostTable = DcxTable({});
  almostTable.resize(4099);
  Bytes wrongId = DcxTable({});
  // Differs from the real id in its last byte alone, so a match on the first three bytes is not
  // enough.
  wrongId[3] = 0x3B;
  struct Case {
    const char* pszName;
    Bytes content;
  };
  const Case cases[] = {
      {"empty", {}},
      {"three bytes of the id", {0xB1, 0x68, 0xDE}},
      {"the id alone", idOnly},
      {"id and 196 bytes", shortTable},
      {"4099 bytes", almostTable},
      {"wrong id", wrongId},
      {"text", Bytes(5000, 'a')},
  };
  TempDir dir;
  LogCapture log;
  // Set once for all cases. A refused begin must leave the flag alone, or the next case would be
  // opened for replacement instead of being refused.
  QUIRE_SetAppendFlag(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::string path = dir.path("old");
    WriteFileBytes(path, c.content);
    log.clear();
    EXPECT_EQ(QUIRE_BeginMultipageFile(path.c_str()), -2);
    EXPECT_EQ(QUIRE_EndMultipageFile(), -5);  // nothing was left open
    // The refused begin logs its reason but no result line; the \" => -5\" belongs to the end that
    // follows.
    EXPECT_EQ(log.lines(),
              (Lines{"BeginMultipageFile", "existing file not DCX", "EndMultipageFile", " => -5"}));
    EXPECT_EQ(ReadFileBytes(path), c.content);
  }
}

TEST(DcxFile, AppendRefusesAPathItCannotUpdate) {
  TempDir dir;
  LogCapture log;
  std::string parent = dir.path("plain");
  WriteFileBytes(parent, Bytes(10, 'p'));
  std::string directory = dir.path("sub");
  ASSERT_TRUE(std::filesystem::create_directory(directory));
  QUIRE_SetAppendFlag(1);
#ifdef _WIN32
  // A path through a plain file is missing to Windows (ENOENT): the create
  // that follows fails without a line of its own.
  const std::string paths[] = {directory};
#else
  // On POSIX a path through a plain file fails with ENOTDIR, not ENOENT, so it does not pass for a
  // missing file that may be created.
  const std::string paths[] = {directory, parent + "/child.dcx"};
#endif
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    log.clear();
    EXPECT_EQ(QUIRE_BeginMultipageFile(path.c_str()), -2);
    EXPECT_EQ(log.lines(),
              (Lines{"BeginMultipageFile", "existing file cannot be opened to append"}));
  }
  // Neither obstacle may be replaced or changed by the failed begins.
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  EXPECT_EQ(ReadFileBytes(parent), Bytes(10, 'p'));
  EXPECT_EQ(QUIRE_EndMultipageFile(), -5);
}

TEST(DcxFile, AppendCreatesAMissingFile) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("new.dcx");
  QUIRE_SetAppendFlag(1);
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  EXPECT_EQ(ReadFileBytes(path), EmptyDcx());
  // No line about appending: with the flag set, a missing file takes the same course as a new one.
  EXPECT_EQ(log.lines(), kEmptyBeginEnd);
}

TEST(DcxFile, AppendWithoutPagesLeavesTheFileAsItWas) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("two.dcx");
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  Bytes dib = SmallDib();
  ASSERT_EQ(QUIRE_BmiWritePage(Header(dib)), 0);
  ASSERT_EQ(QUIRE_BmiWritePage(Header(dib)), 0);
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  // Read after the end, when the stream is closed and the table holds both pages.
  Bytes before = ReadFileBytes(path);

  log.clear();
  EXPECT_EQ(QUIRE_SetAppendFlag(7), 7);  // any nonzero value appends
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  EXPECT_EQ(log.lines(), (Lines{"BeginMultipageFile", "appending to existing DCX file",
                                "EndMultipageFile", " => 0"}));
  // Whatever the end writes to the table must equal what was there, byte for byte, when no page
  // was added.
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), 2);
}

TEST(DcxFile, BeginWhileOpenEndsTheOpenFileFirst) {
  TempDir dir;
  LogCapture log;
  std::string first = dir.path("first.dcx");
  std::string second = dir.path("second.dcx");
  Bytes dib = SmallDib();
  ASSERT_EQ(QUIRE_BeginMultipageFile(first.c_str()), 0);
  ASSERT_EQ(QUIRE_BmiWritePage(Header(dib)), 0);
  log.clear();
  ASSERT_EQ(QUIRE_BeginMultipageFile(second.c_str()), 0);
  // The end runs inside the second begin, so its two lines follow the begin's own name and the
  // warning.
  EXPECT_EQ(log.lines(),
            (Lines{"BeginMultipageFile", "** pmpFile left open!", "EndMultipageFile", " => 0"}));
  // Counted while the second file is still open: the first file's table must already list its
  // page.
  EXPECT_EQ(QUIRE_CountPagesInFile(first.c_str()), 1);
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  EXPECT_EQ(ReadFileBytes(second), EmptyDcx());
}

TEST(DcxFile, BeginTwiceWithAppendContinuesTheFile) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("growing.dcx");
  Bytes first = SmallDib(1);
  Bytes second = SmallDib(2);
  QUIRE_SetAppendFlag(1);
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  ASSERT_EQ(QUIRE_BmiWritePage(Header(first)), 0);
  ASSERT_EQ(QUIRE_BmiWritePage(Header(first)), 0);
  log.clear();
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  // The order of the lines is the point: the open session ends, and its table is complete, before
  // the same path is examined for appending. Otherwise the two pages could be missing from the
  // table it continues.
  EXPECT_EQ(log.lines(), (Lines{"BeginMultipageFile", "** pmpFile left open!", "EndMultipageFile",
                                " => 0", "appending to existing DCX file"}));
  Bytes twoPages = ReadFileBytes(path);
  ASSERT_EQ(QUIRE_BmiWritePage(Header(second)), 0);
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);

  Bytes threePages = ReadFileBytes(path);
  EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), 3);
  // Slots are offsets from the start of the file, and the third page begins exactly where the
  // two-page file ended.
  EXPECT_EQ(DcxSlot(threePages, 2), twoPages.size());
  // Compared from byte 4100 on, because the table before it rightly changes when slot 2 is filled.
  EXPECT_TRUE(std::equal(twoPages.begin() + 4100, twoPages.end(), threePages.begin() + 4100));
  // Pages are numbered from 0, so 2 selects the third page, the one made from seed 2.
  QUIRE_SelectPageToRead(2);
  DibHandle hdib = QUIRE_DibFromFile(path.c_str());
  ASSERT_NE(hdib, nullptr);
  EXPECT_EQ(PictureOf(hdib).rows, RandomPicture(64, 32, 2).rows);
  EXPECT_EQ(GlobalFree(hdib), nullptr);
}

TEST(DcxFile, BeginFailsWithoutMoreThanItsOwnLine) {
  TempDir dir;
  LogCapture log;
  // The cases keep pointers into this string, so it has to outlive them.
  std::string unreachable = dir.path("missing-dir/file.dcx");
  struct Case {
    const char* pszName;
    const char* pszFile;
    int bAppend;
  };
  const Case cases[] = {
      {"directory missing", unreachable.c_str(), 0},
      {"directory missing, append", unreachable.c_str(), 1},
      {"null path", nullptr, 0},
      {"null path, append", nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    QUIRE_SetAppendFlag(c.bAppend);
    log.clear();
    EXPECT_EQ(QUIRE_BeginMultipageFile(c.pszFile), -2);
    // With the append flag set, a missing directory looks like a missing file; the create that
    // follows then fails and adds no line.
    EXPECT_EQ(log.lines(), Lines{"BeginMultipageFile"});
    EXPECT_EQ(QUIRE_EndMultipageFile(), -5);
  }
}

#ifndef _WIN32
// Limits on file sizes and devices such as /dev/full are POSIX's.
TEST(DcxFile, UnwritableTableDeletesTheNewFile) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("capped.dcx");
  {
    // 1000 bytes cannot hold the 4100-byte table. The block ends the limit before the checks
    // below.
    FileSizeLimit limit(1000);
    EXPECT_EQ(QUIRE_BeginMultipageFile(path.c_str()), -2);
  }
  EXPECT_EQ(log.lines(), (Lines{"BeginMultipageFile", "*dcx hdr prewrite?"}));
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(QUIRE_EndMultipageFile(), -5);
}

// /dev/full takes no byte. Whatever the stream buffers, a begin and an end on
// it never both succeed, and the device is not deleted. It is reached
// through a link so that a fault here cannot remove the machine's own node.
TEST(DcxFile, DevFullNeverEndsWell) {
  struct stat device;
  if (stat("/dev/full", &device) != 0 || !S_ISCHR(device.st_mode)) {
    GTEST_SKIP() << "no /dev/full";
  }
  TempDir dir;
  LogCapture log;
  std::string link = dir.path("full");
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
  int nBegin = QUIRE_BeginMultipageFile(link.c_str());
  int nEnd = QUIRE_EndMultipageFile();
  // Either begin notices that the table cannot be written (-2, and end finds nothing open), or the
  // bytes stay buffered and the end fails with -4.
  EXPECT_TRUE((nBegin == -2 && nEnd == -5) || (nBegin == 0 && nEnd == -4)) << nBegin << " " << nEnd;
  struct stat st;
  // stat follows the link, so this fails if the link was deleted, and the next check fails if the
  // device was replaced by a plain file.
  ASSERT_EQ(stat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Every page is handed to the system as it is written, so bytes that cannot
// reach the file fail their page, not the end: the size cap lets the table
// in and stops the page's flush, which the page writer logs before its result.
TEST(DcxFile, PageWhoseBytesCannotReachTheFileFailsItself) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("capped.dcx");
  Bytes dib = SmallDib();
  int nPage = 0;
  {
    // Room for the 4100 bytes of the table and one byte more, so begin succeeds and the page does
    // not fit.
    FileSizeLimit limit(4101);
    ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
    log.clear();
    nPage = QUIRE_BmiWritePage(Header(dib));
  }
  EXPECT_EQ(nPage, -4);
  EXPECT_EQ(log.lines(),
            (Lines{"BmiWritePage...", "  BmiWritePCX...", "DCX write err", "  BmiWritePCX => -4"}));
  // A failed page does not spoil the session: with the limit gone the end succeeds, and the table
  // must not list that page.
  EXPECT_EQ(QUIRE_EndMultipageFile(), 0);
  EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), 0);
}

// A table that cannot be rewritten fails the end; the stream is closed all
// the same.
TEST(DcxFile, EndReportsATableThatNeverReachedTheFile) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("table.dcx");
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  std::fclose(quire::dcx.pmpFile);
  // Takes the place of the stream closed just above. The end closes whatever stream is stored
  // here, so the test must not close it too.
  quire::dcx.pmpFile = WriteStreamFailingAfter(100, nullptr);
  log.clear();
  EXPECT_EQ(QUIRE_EndMultipageFile(), -4);
  EXPECT_EQ(log.lines(), (Lines{"EndMultipageFile", "DCX write error on close", " => -4"}));
  // -5 the second time shows that the failed end still forgot its stream.
  EXPECT_EQ(QUIRE_EndMultipageFile(), -5);
}
#endif

std::vector<uint32_t> SlotsFrom(int nCount, uint32_t nFirst = 4100) {
  std::vector<uint32_t> slots;
  for (int i = 0; i < nCount; ++i) {
    // Gives 4100, 5100, 6100 and so on. With the default start no value is 0, which would end the
    // count early.
    slots.push_back(nFirst + 1000 * static_cast<uint32_t>(i));
  }
  return slots;
}

// Tables counted both from a file and from memory.
TEST(DcxFile, CountingStopsAtTheFirstZeroSlot) {
  std::vector<uint32_t> gap = {4100, 5000, 6000, 0, 7000, 8000};
  std::vector<uint32_t> lastZero = SlotsFrom(1023);
  // All 1024 slots are used and no zero ends the list, so the count has to stop at the end of the
  // table.
  std::vector<uint32_t> full = SlotsFrom(1024);
  std::vector<uint32_t> firstZero = {0, 4100, 5000};
  // Both values are negative as signed 32-bit numbers; a slot counts when it is not zero, not when
  // it is positive.
  std::vector<uint32_t> huge = {0xFFFFFFFF, 0x80000000};
  struct Case {
    const char* pszName;
    std::vector<uint32_t> slots;
    int nPages;
  };
  const Case cases[] = {
      {"no pages", {}, 0},          {"one page", {4100}, 1},        {"gap", gap, 3},
      {"first zero", firstZero, 0}, {"1023 pages", lastZero, 1023}, {"no zero slot", full, 1024},
      {"large offsets", huge, 2},
  };
  TempDir dir;
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    Bytes table = DcxTable(c.slots);
    std::string path = dir.path("table.dcx");
    WriteFileBytes(path, table);
    EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), c.nPages);
    // 4100 is the full table, so file and memory must agree on the same bytes.
    EXPECT_EQ(QUIRE_CountPagesInBuffer(table.data(), 4100), c.nPages);
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(DcxFile, CountingABufferTakesExactly4100Bytes) {
  Bytes table = DcxTable({4100, 5000});
  Bytes longer = table;
  longer.resize(6000, 0xFF);  // bytes after the table are ignored
  Bytes wrongId = table;
  wrongId[0] = 0xB2;
  struct Case {
    const char* pszName;
    const void* pBuffer;
    unsigned nBytes;
    int nResult;
  };
  // 4100 bytes is the least accepted length, not the sole one: 4099 gives -1, while 6000 gives the
  // same 2 pages as 4100.
  const Case cases[] = {
      {"4100 bytes", table.data(), 4100, 2},
      {"4099 bytes", table.data(), 4099, -1},
      {"no bytes", table.data(), 0, -1},
      {"6000 bytes", longer.data(), 6000, 2},
      {"wrong id", wrongId.data(), 4100, -1},
      {"null buffer", nullptr, 4100, -1},
      {"null buffer, huge length", nullptr, 0xFFFFFFFF, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(QUIRE_CountPagesInBuffer(c.pBuffer, c.nBytes), c.nResult);
  }
  EXPECT_EQ(table, DcxTable({4100, 5000}));  // only read
}

TEST(DcxFile, CountingFilesThatAreNoCompleteTable) {
  Bytes idAndTwoSlots = DcxTable({4100, 5000});
  idAndTwoSlots.resize(12);  // the missing slots count as zero
  Bytes idAndCutSlot = DcxTable({4100, 5000});
  idAndCutSlot.resize(10);  // 5000 = 88 13 00 00, cut to 88 13: still nonzero
  Bytes wrongId = DcxTable({4100});
  wrongId[1] = 0;
  struct Case {
    const char* pszName;
    std::optional<Bytes> content;  // none: no file
    int nResult;
  };
  // Unlike appending and counting a buffer, counting a file accepts a table cut short, provided
  // the 4 bytes of the id are there.
  const Case cases[] = {
      {"missing", std::nullopt, -1},
      {"empty", Bytes{}, -1},
      {"three bytes", Bytes{0xB1, 0x68, 0xDE}, -1},
      {"the id alone", Bytes{0xB1, 0x68, 0xDE, 0x3A}, 0},
      {"id and two slots", idAndTwoSlots, 2},
      {"id and a cut slot", idAndCutSlot, 2},
      {"wrong id", wrongId, -1},
  };
  TempDir dir;
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    // Each case has a path of its own, so the case without content finds no file left by another.
    std::string path = dir.path(c.pszName);
    if (c.content) {
      WriteFileBytes(path, *c.content);
    }
    EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), c.nResult);
  }
  EXPECT_EQ(QUIRE_CountPagesInFile(nullptr), -1);
  EXPECT_EQ(QUIRE_CountPagesInFile(dir.path("").c_str()), -1);  // a directory
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
