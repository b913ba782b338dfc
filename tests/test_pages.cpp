/*
 * Drives the DCX library through whole files: pages go in as packed DIBs, then the file's bytes,
 * its offset table, the return codes and the logged lines are compared with what is expected. The
 * expected bytes of a page come from writing it alone to a scratch file. The library keeps an
 * append flag, one open multipage file and a page selection that the next read uses up, so the
 * order of calls matters within a test. The last tests hand the page reader a stream directly, to
 * show it files that are cut short or fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dcx/dcx.h"
#include "platform/platform.h"
#include "tests/support/refusals.h"
#include "tests/support/test_support.h"

namespace {

using namespace quire_test;
using Lines = std::vector<std::string>;

// Compared with the logged line as a whole, so it has to match the library's text character for
// character.
const char kTooLarge[] = "DCX file too large (page would start beyond 2 GiB)";

// The bytes of the page that the writer makes of dib, taken from a file of
// that page alone.
Bytes PageBytesOf(const Bytes& dib) {
  TempDir dir;
  std::string path = dir.path("single.dcx");
  // The append flag belongs to the library, not to a file, and callers may have set it: the append
  // test calls this with the flag at 1. It is therefore put back after the write.
  int bAppend = QUIRE_GetAppendFlag();
  QUIRE_SetAppendFlag(0);
  EXPECT_EQ(
      QUIRE_BmiWriteToFile(reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()), path.c_str()), 0);
  QUIRE_SetAppendFlag(bAppend);
  Bytes file = ReadFileBytes(path);
  // The page starts behind the id and the table: 4 bytes + 1024 slots * 4 bytes = 4100.
  return Bytes(file.begin() + 4100, file.end());
}

// Writes pictures as the pages of a new file at path.
void WritePages(const std::string& path, const std::vector<Picture>& pictures) {
  // Begin obeys the append flag, so a caller that may have left it at 1 has to clear it first if
  // path could already exist. A failed ASSERT returns from this helper only; the calling test goes
  // on.
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  for (const Picture& picture : pictures) {
    Bytes dib = PackedDib(picture);
    ASSERT_EQ(QUIRE_BmiWritePage(Header(dib)), 0);
  }
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
}

// Reads page nPage of path, checks it is picture, and frees it.
void ExpectPage(const std::string& path, int nPage, const Picture& picture) {
  SCOPED_TRACE("page " + std::to_string(nPage));
  // The selection holds for one read, so it is made directly before it. Pages count from 0.
  QUIRE_SelectPageToRead(nPage);
  DibHandle hdib = QUIRE_DibFromFile(path.c_str());
  ASSERT_NE(hdib, nullptr);
  Picture read = PictureOf(hdib);
  EXPECT_EQ(read.nWidth, picture.nWidth);
  EXPECT_EQ(read.nHeight, picture.nHeight);
  EXPECT_EQ(read.rows, picture.rows);
  // GlobalFree returns null on success and the handle itself on failure.
  EXPECT_EQ(GlobalFree(hdib), nullptr);
}

// Places bytes at a 64-bit offset of the existing file at path, making it
// sparse where the file system can.
void WriteAt(const std::string& path, int64_t nOffset, const Bytes& bytes) {
  // Mode "r+b" keeps what the file already holds, where "wb" would empty it and lose the table
  // written before.
  FILE* pFile = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(pFile, nullptr);
  EXPECT_TRUE(quire::FileSeekTo(pFile, nOffset));
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), pFile), bytes.size());
  // Buffered bytes may reach the disk only at the close, so a failed close counts as a failed
  // write.
  ASSERT_EQ(std::fclose(pFile), 0);
}

// The first nBytes of a file that may be too large to read whole.
Bytes ReadHead(const std::string& path, size_t nBytes) {
  Bytes head(nBytes);
  FILE* pFile = std::fopen(path.c_str(), "rb");
  EXPECT_NE(pFile, nullptr);
  if (pFile != nullptr) {
    // Cut to what was really read, so a file shorter than nBytes yields a shorter head rather than
    // one padded with zeros.
    head.resize(std::fread(head.data(), 1, nBytes, pFile));
    std::fclose(pFile);
  }
  return head;
}

int64_t FileSize(const std::string& path) {
  std::error_code error;
  // The overload with an error code does not throw. A missing file gives -1, which no real size
  // can equal.
  auto nSize = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(nSize);
}

std::string HandleText(DibHandle hdib) {
  char szText[64];
  // The text holds eight hex digits, so of a 64-bit handle just the low 32 bits appear; a null
  // handle reads 0x00000000.
  std::snprintf(szText, sizeof szText, "** GlobalLock(0x%08x) failed",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(hdib)));
  return szText;
}

// Three pages of different sizes.
std::vector<Picture> ThreePictures() {
  return {RandomPicture(40, 10, 1), RandomPicture(77, 3, 2), RandomPicture(130, 21, 3)};
}

TEST(Pages, PagesFollowTheTableWithoutGaps) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("three.dcx");
  std::vector<Picture> pictures = ThreePictures();
  WritePages(path, pictures);
  Bytes file = ReadFileBytes(path);
  // Follows the writer's arithmetic: the first page starts right after the table, and each next
  // one where the page before it ended. After the loop it is the expected file size, which rules
  // out bytes between or behind the pages.
  uint32_t nOffset = 4100;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Bytes page = PageBytesOf(PackedDib(pictures[i]));
    ASSERT_EQ(DcxSlot(file, i), nOffset);
    ASSERT_LE(nOffset + page.size(), file.size());
    EXPECT_TRUE(std::equal(page.begin(), page.end(), file.begin() + nOffset));
    nOffset += static_cast<uint32_t>(page.size());
  }
  EXPECT_EQ(file.size(), nOffset);
  // The unused slots must be zero, since a zero slot is what ends the list of pages for a reader.
  for (int i = 3; i < 1024; ++i) {
    ASSERT_EQ(DcxSlot(file, i), 0u) << i;
  }
}

// A host that dies right after a page write keeps that page: its bytes are
// in the file, for any other reader of it, before the end.
TEST(Pages, PageReportedWrittenIsAlreadyInTheFile) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("open.dcx");
  std::vector<Bytes> dibs;
  std::vector<Bytes> pages;
  for (const Picture& picture : ThreePictures()) {
    dibs.push_back(PackedDib(picture));
    // The expected bytes are made before the multipage file is begun: PageBytesOf uses the
    // one-call writer, which would end a file that is still open.
    pages.push_back(PageBytesOf(dibs.back()));
  }
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  size_t nEnd = 4100;
  for (size_t i = 0; i < dibs.size(); ++i) {
    const Bytes& page = pages[i];
    ASSERT_EQ(QUIRE_BmiWritePage(Header(dibs[i])), 0);
    // Reads through a separate stream while the library still has the file open. Bytes waiting in
    // the writer's buffer would be missing here, so the size check fails unless each page is
    // flushed before the call returns.
    Bytes file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), nEnd + page.size());
    EXPECT_TRUE(std::equal(page.begin(), page.end(), file.begin() + nEnd));
    nEnd += page.size();
  }
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
}

TEST(Pages, FailedPageLeavesItsSlotToTheNext) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("gapless.dcx");
  Picture first = RandomPicture(50, 8, 1);
  Picture second = RandomPicture(90, 5, 2);
  Bytes firstDib = PackedDib(first);
  Bytes secondDib = PackedDib(second);
  // A 24-bit image is refused with -3, which gives a page write that fails in the middle of an
  // open file.
  Bytes colour = BlankDib(24, 8, 8);
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  ASSERT_EQ(QUIRE_BmiWritePage(Header(firstDib)), 0);
  log.clear();
  EXPECT_EQ(QUIRE_BmiWritePage(Header(colour)), -3);
  EXPECT_EQ(log.lines(), (Lines{"BmiWritePage...", "  BmiWritePCX...", "DCX image not binary",
                                "  BmiWritePCX => -3"}));
  ASSERT_EQ(QUIRE_BmiWritePage(Header(secondDib)), 0);
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);

  Bytes file = ReadFileBytes(path);
  size_t nFirst = PageBytesOf(firstDib).size();
  // The second good page takes slot 1 and starts where the first ended. Had the refused page used
  // up a slot or left bytes behind, slot 1 would be wrong or the file would be longer than the two
  // pages.
  EXPECT_EQ(DcxSlot(file, 1), 4100 + nFirst);
  EXPECT_EQ(DcxSlot(file, 2), 0u);
  EXPECT_EQ(file.size(), 4100 + nFirst + PageBytesOf(secondDib).size());
  ExpectPage(path, 1, second);
}

TEST(Pages, FileHoldsAt1023Pages) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("full.dcx");
  Picture tiny = RandomPicture(1, 1, 5);
  Bytes dib = PackedDib(tiny);
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  // The table has 1024 slots, but one must stay zero to end the list, which leaves 1023 for pages.
  for (int i = 0; i < 1023; ++i) {
    ASSERT_EQ(QUIRE_BmiWritePage(Header(dib)), 0) << i;
  }
  log.clear();
  EXPECT_EQ(QUIRE_BmiWritePage(Header(dib)), -4);
  EXPECT_EQ(log.lines(), (Lines{"BmiWritePage...", "DCX file full (1023 pages)"}));
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  Bytes file = ReadFileBytes(path);
  EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), 1023);
  // Every page comes from the same DIB and has the same length, so the last one starts one page
  // length before the end of the file.
  EXPECT_EQ(DcxSlot(file, 1022), file.size() - PageBytesOf(dib).size());
  EXPECT_EQ(DcxSlot(file, 1023), 0u);
  ExpectPage(path, 1022, tiny);

  // Appending finds the file full at the first page and changes nothing.
  QUIRE_SetAppendFlag(1);
  // Begin succeeds even on a full file; the refusal comes with the page. The end that follows must
  // not rewrite anything, which the comparison with the earlier bytes shows.
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  log.clear();
  EXPECT_EQ(QUIRE_BmiWritePage(Header(dib)), -4);
  EXPECT_EQ(log.lines(), (Lines{"BmiWritePage...", "DCX file full (1023 pages)"}));
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  EXPECT_EQ(ReadFileBytes(path), file);
}

TEST(Pages, AppendedPagesFollowTheOldOnesUntouched) {
  struct Case {
    int nOldPages;
    bool bOneCall;  // QUIRE_BmiWriteToFile rather than begin, page, end
  };
  // The old files differ in page count, so the new slot's position is tested at two places in the
  // table as well as through both ways of writing.
  for (const Case& c : {Case{2, true}, Case{5, false}}) {
    SCOPED_TRACE(c.nOldPages);
    TempDir dir;
    LogCapture log;
    std::string path = dir.path("old.dcx");
    std::vector<Picture> pictures;
    for (int i = 0; i < c.nOldPages; ++i) {
      pictures.push_back(RandomPicture(30 + 11 * i, 4 + i, 10 + i));
    }
    // The first round leaves the flag at 1, and the old file of the second round is meant to be
    // written from scratch.
    QUIRE_SetAppendFlag(0);
    WritePages(path, pictures);
    // A stale slot beyond the terminator survives the append.
    Bytes old = ReadFileBytes(path);
    // With 2 old pages, slots 0 and 1 are in use and slot 2 is the zero that ends the list. The
    // append fills slot 2 and needs slot 3 as the new end, so slot 4, at byte 4 + 4 * 4 = 20, is
    // the first one it has no reason to touch.
    PutLe32(old, 4 + 4 * static_cast<size_t>(c.nOldPages + 2), 0xDEADBEEF);
    WriteFileBytes(path, old);

    Picture added = RandomPicture(123, 9, 99);
    Bytes dib = PackedDib(added);
    QUIRE_SetAppendFlag(1);
    log.clear();
    if (c.bOneCall) {
      ASSERT_EQ(QUIRE_BmiWriteToFile(Header(dib), path.c_str()), 0);
    } else {
      ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
      ASSERT_EQ(QUIRE_BmiWritePage(Header(dib)), 0);
      ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
    }
    // Guards the index below: a log that is too short ends the test here instead of being read
    // past its end.
    ASSERT_GE(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1], "appending to existing DCX file");

    Bytes now = ReadFileBytes(path);
    EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), c.nOldPages + 1);
    ASSERT_GT(now.size(), old.size());
    // Compared from byte 4100 on, because the table in front of it does change; its slots are
    // checked one at a time below.
    EXPECT_TRUE(std::equal(old.begin() + 4100, old.end(), now.begin() + 4100));
    for (int i = 0; i < c.nOldPages; ++i) {
      EXPECT_EQ(DcxSlot(now, i), DcxSlot(old, i));
    }
    // The new page starts exactly at the old end of the file, and the slot after it is zero again.
    EXPECT_EQ(DcxSlot(now, c.nOldPages), old.size());
    EXPECT_EQ(DcxSlot(now, c.nOldPages + 1), 0u);
    EXPECT_EQ(DcxSlot(now, c.nOldPages + 2), 0xDEADBEEFu);
    Bytes page = PageBytesOf(dib);
    EXPECT_EQ(Bytes(now.begin() + static_cast<ptrdiff_t>(old.size()), now.end()), page);
    ExpectPage(path, c.nOldPages, added);
    ExpectPage(path, c.nOldPages - 1, pictures.back());
  }
}

TEST(Pages, OneCallWritersLogInOrder) {
  TempDir dir;
  LogCapture log;
  Picture picture = RandomPicture(33, 7, 4);
  Bytes dib = PackedDib(picture);
  // The one-call writer is begin, page and end in turn, and its log shows the three steps. The
  // writer that takes a handle must log the same lines and make the same file.
  const Lines expected = {"BeginMultipageFile", "BmiWritePage...",  "  BmiWritePCX...",
                          "  BmiWritePCX => 0", "EndMultipageFile", " => 0"};
  std::string byAddress = dir.path("address.dcx");
  ASSERT_EQ(QUIRE_BmiWriteToFile(Header(dib), byAddress.c_str()), 0);
  EXPECT_EQ(log.lines(), expected);

  log.clear();
  std::string byHandle = dir.path("handle.dcx");
  DibHandle hdib = HandleFor(dib);
  ASSERT_EQ(QUIRE_DibWriteToFile(hdib, byHandle.c_str()), 0);
  EXPECT_EQ(log.lines(), expected);
  EXPECT_EQ(ReadFileBytes(byHandle), ReadFileBytes(byAddress));
  EXPECT_EQ(QUIRE_CountPagesInFile(byHandle.c_str()), 1);
  ExpectPage(byHandle, 0, picture);
  GlobalFree(hdib);
}

TEST(Pages, OneCallWriterWhoseBeginFails) {
  TempDir dir;
  LogCapture log;
  Bytes dib = PackedDib(RandomPicture(8, 8, 1));
  std::string path = dir.path("no-such-dir/page.dcx");
  EXPECT_EQ(QUIRE_BmiWriteToFile(Header(dib), path.c_str()), -2);
  EXPECT_EQ(QUIRE_BmiWriteToFile(Header(dib), nullptr), -2);
  // One line for each call: once begin has failed, neither the page step nor the end step is run.
  // A null path gives the same -2 as a path that cannot be made.
  EXPECT_EQ(log.lines(), (Lines{"BeginMultipageFile", "BeginMultipageFile"}));
  EXPECT_FALSE(FileExists(path));
}

// An image the page writer would refuse is refused before the file is
// touched: an existing file keeps every byte, a missing one is not made, a
// begin that would fail is not tried, and a multipage file the host left
// open stays open. Only the refusal's line is logged.
TEST(Pages, OneCallWritersRefuseAnUnusableImageBeforeTheFile) {
  Bytes colour = BlankDib(24, 8, 8);
  Bytes noWidth = PackedDib(RandomPicture(8, 8, 1));
  Header(noWidth)->biWidth = 0;
  Bytes tooTall = PackedDib(RandomPicture(8, 8, 1));
  // A negative height means a top-down DIB and is valid in itself. What counts is its size, 65537
  // rows, one more than the limit.
  Header(tooTall)->biHeight = -65537;
  Bytes backwards = PackedDib(RandomPicture(8, 8, 1));
  // Unlike the height, a negative width has no meaning as a direction, so it is refused by the
  // same range check.
  Header(backwards)->biWidth = -8;
  struct Image {
    const char* pszName;
    Bytes* pDib;  // null: no image at all
    const char* pszLine;
  };
  const Image images[] = {
      {"null pbi", nullptr, "pbi==NULL"},
      {"24 bits", &colour, "DCX image not binary"},
      {"width 0", &noWidth, "DCX image size not in 1..65536"},
      {"65537 rows", &tooTall, "DCX image size not in 1..65536"},
      {"negative width", &backwards, "DCX image size not in 1..65536"},
  };
  TempDir dir;
  LogCapture log;
  std::string existing = dir.path("five.dcx");
  std::vector<Picture> pictures;
  for (uint32_t nSeed = 1; nSeed <= 5; ++nSeed) {
    pictures.push_back(RandomPicture(24, 5, nSeed));
  }
  WritePages(existing, pictures);
  Bytes existingBytes = ReadFileBytes(existing);
  std::string notDcx = dir.path("notes.txt");
  WriteFileBytes(notDcx, Bytes(30, 'n'));
  const std::string missing = dir.path("missing.dcx");
  const std::string unreachable = dir.path("no-such-dir/page.dcx");
  std::string hostFile = dir.path("host.dcx");
  Picture hostPicture = RandomPicture(16, 4, 9);
  Bytes hostDib = PackedDib(hostPicture);
  // Opened before the loop and left open through all the refused calls. A call that went as far as
  // begin would end this file, and the page write after the loop would then return -5.
  ASSERT_EQ(QUIRE_BeginMultipageFile(hostFile.c_str()), 0);

  for (int bAppend : {0, 1}) {
    QUIRE_SetAppendFlag(bAppend);
    for (const Image& image : images) {
      for (bool bByHandle : {false, true}) {
        // The four targets would fare differently if begin were reached: the unreachable one would
        // give -2, the missing one could be created and the existing one overwritten. The same -3
        // for all of them shows that the image is checked first.
        for (const std::string& path : {existing, notDcx, missing, unreachable}) {
          SCOPED_TRACE(std::string(image.pszName) + (bByHandle ? ", by handle, " : ", ") + path +
                       (bAppend ? ", appending" : ""));
          if (bByHandle && image.pDib == nullptr) {
            continue;  // a null handle is the lock's refusal, tested apart
          }
          log.clear();
          const BITMAPINFOHEADER* pbi = image.pDib != nullptr ? Header(*image.pDib) : nullptr;
          if (bByHandle) {
            // Each call gets a block of its own, which the test frees afterwards; the writer does
            // not take it over.
            DibHandle hdib = HandleFor(*image.pDib);
            EXPECT_EQ(QUIRE_DibWriteToFile(hdib, path.c_str()), -3);
            GlobalFree(hdib);
          } else {
            EXPECT_EQ(QUIRE_BmiWriteToFile(pbi, path.c_str()), -3);
          }
          EXPECT_EQ(log.lines(), Lines{image.pszLine});
          EXPECT_EQ(ReadFileBytes(existing), existingBytes);
          EXPECT_EQ(ReadFileBytes(notDcx), Bytes(30, 'n'));
          EXPECT_FALSE(FileExists(missing));
        }
      }
    }
  }
  QUIRE_SetAppendFlag(0);
  // The host's file is still open and empty, so its page lands in slot 0 and is the only one
  // counted.
  ASSERT_EQ(QUIRE_BmiWritePage(Header(hostDib)), 0);
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  ExpectPage(hostFile, 0, hostPicture);
  EXPECT_EQ(QUIRE_CountPagesInFile(hostFile.c_str()), 1);
}

// Headers that cannot be used as they stand, compressed rows, colour tables
// beyond 256 entries and blocks shorter than their DIB are refused before a
// byte is read past the header or a file is touched; BI_BITFIELDS, biPlanes
// and the table's colours are taken as they are (tests/support/refusals.cpp).
TEST(Pages, ImagesThatCannotBeReadSafelyAreRefused) {
  ExpectImageRefusals(LinkedExports());
}

TEST(Pages, CallsFromInsideALogHandlerAreRefused) {
  ExpectCallsFromTheHandlerRefused(LinkedExports());
}

TEST(Pages, OneCallWriterEndsTheHostsOpenFileFirst) {
  TempDir dir;
  LogCapture log;
  std::string hostFile = dir.path("host.dcx");
  std::string single = dir.path("single.dcx");
  Picture hostPicture = RandomPicture(20, 6, 1);
  Picture picture = RandomPicture(60, 6, 2);
  Bytes hostDib = PackedDib(hostPicture);
  Bytes dib = PackedDib(picture);
  ASSERT_EQ(QUIRE_BeginMultipageFile(hostFile.c_str()), 0);
  ASSERT_EQ(QUIRE_BmiWritePage(Header(hostDib)), 0);
  log.clear();
  ASSERT_EQ(QUIRE_BmiWriteToFile(Header(dib), single.c_str()), 0);
  // Begin logs its own name, finds the host's file open and ends it, which accounts for the first
  // \" => 0\". After that the one-call writer goes on with its own page and end.
  EXPECT_EQ(log.lines(), (Lines{"BeginMultipageFile", "** pmpFile left open!", "EndMultipageFile",
                                " => 0", "BmiWritePage...", "  BmiWritePCX...",
                                "  BmiWritePCX => 0", "EndMultipageFile", " => 0"}));
  // Nothing is open any more, so the host's own end has nothing to finish and returns -5. The page
  // written before is kept all the same.
  EXPECT_EQ(QUIRE_EndMultipageFile(), -5);
  EXPECT_EQ(QUIRE_CountPagesInFile(hostFile.c_str()), 1);
  ExpectPage(hostFile, 0, hostPicture);
  ExpectPage(single, 0, picture);
}

TEST(Pages, UnlockableHandlesAreRefusedBeforeAnythingElse) {
  TempDir dir;
  LogCapture log;
  std::string existing = dir.path("existing");
  std::string missing = dir.path("missing.dcx");
  WriteFileBytes(existing, Bytes(50, 'e'));
  // A freed handle stands for one that is not null but can no longer be locked. It must be treated
  // just as null is.
  DibHandle hFreed = HandleFor(PackedDib(RandomPicture(8, 8, 1)));
  ASSERT_EQ(GlobalFree(hFreed), nullptr);
  for (DibHandle hdib : {static_cast<DibHandle>(nullptr), hFreed}) {
    SCOPED_TRACE(HandleText(hdib));
    log.clear();
    EXPECT_EQ(QUIRE_DibWritePage(hdib), -3);  // nothing open: the lock is tested first
    EXPECT_EQ(QUIRE_DibWriteToFile(hdib, existing.c_str()), -3);
    EXPECT_EQ(QUIRE_DibWriteToFile(hdib, missing.c_str()), -3);
    // Three calls, three equal lines: the lock's failure is all that is logged, with no begin and
    // no page line before it.
    EXPECT_EQ(log.lines(), Lines(3, HandleText(hdib)));
    EXPECT_EQ(ReadFileBytes(existing), Bytes(50, 'e'));
    EXPECT_FALSE(FileExists(missing));
  }
  EXPECT_EQ(HandleText(nullptr), "** GlobalLock(0x00000000) failed");

  // With a file open, the refused handle adds no page.
  std::string path = dir.path("open.dcx");
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  log.clear();
  EXPECT_EQ(QUIRE_DibWritePage(nullptr), -3);
  EXPECT_EQ(log.lines(), Lines{HandleText(nullptr)});
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  // The file consists of the table of a file without pages: the refused handle added neither a
  // slot nor bytes.
  EXPECT_EQ(ReadFileBytes(path), DcxTable({}));
}

TEST(Pages, PageWriteChecksOpenFileThenImage) {
  TempDir dir;
  LogCapture log;
  Bytes dib = PackedDib(RandomPicture(8, 8, 1));
  // With no file open, even a null image gives -5, so the open file is checked before the image.
  // Once a file is open the same call gives -3.
  EXPECT_EQ(QUIRE_BmiWritePage(nullptr), -5);
  EXPECT_EQ(QUIRE_BmiWritePage(Header(dib)), -5);
  EXPECT_EQ(log.lines(),
            (Lines{"BmiWritePage...", "**pmpFile==NULL", "BmiWritePage...", "**pmpFile==NULL"}));
  std::string path = dir.path("open.dcx");
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  log.clear();
  EXPECT_EQ(QUIRE_BmiWritePage(nullptr), -3);
  EXPECT_EQ(log.lines(), (Lines{"BmiWritePage...", "pbi==NULL"}));
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  EXPECT_EQ(ReadFileBytes(path), DcxTable({}));
}

// The Dib writers lock the block for the call only, on every path.
TEST(Pages, DibWritersLeaveTheBlockUnlocked) {
  TempDir dir;
  LogCapture log;
  DibHandle hGood = HandleFor(PackedDib(RandomPicture(16, 4, 1)));
  DibHandle hColour = HandleFor(BlankDib(24, 4, 4));
  auto ExpectUnlocked = [](DibHandle hdib) {
    // GlobalUnlock returns 0 when the lock count drops to zero. A lock left behind by the writer
    // would keep the count at 1 after this pair and make the result nonzero.
    ASSERT_NE(GlobalLock(hdib), nullptr);
    EXPECT_EQ(GlobalUnlock(hdib), 0);  // no lock was left behind
  };
  // The calls from here on take the writers through their different ways out: no open file, a page
  // written, an image refused in each of the two writers, and a begin that fails. The block is
  // tested after each one.
  EXPECT_EQ(QUIRE_DibWritePage(hGood), -5);
  ExpectUnlocked(hGood);
  std::string path = dir.path("locks.dcx");
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  EXPECT_EQ(QUIRE_DibWritePage(hGood), 0);
  ExpectUnlocked(hGood);
  EXPECT_EQ(QUIRE_DibWritePage(hColour), -3);
  ExpectUnlocked(hColour);
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  EXPECT_EQ(QUIRE_DibWriteToFile(hColour, path.c_str()), -3);
  ExpectUnlocked(hColour);
  EXPECT_EQ(QUIRE_DibWriteToFile(hGood, dir.path("no-dir/x.dcx").c_str()), -2);
  ExpectUnlocked(hGood);
  GlobalFree(hGood);
  GlobalFree(hColour);
}

TEST(Pages, ReadingFollowsTheSelection) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("three.dcx");
  std::vector<Picture> pictures = ThreePictures();
  WritePages(path, pictures);

  DibHandle hdib = QUIRE_DibFromFile(path.c_str());  // nothing selected: page 0
  ASSERT_NE(hdib, nullptr);
  // PictureOf takes the handle without freeing it, so every page read here has to be freed by the
  // test.
  EXPECT_EQ(PictureOf(hdib).rows, pictures[0].rows);
  EXPECT_EQ(GlobalFree(hdib), nullptr);

  EXPECT_EQ(QUIRE_SelectPageToRead(2), 2);
  ExpectPage(path, 2, pictures[2]);
  hdib = QUIRE_DibFromFile(path.c_str());  // the selection was used up
  ASSERT_NE(hdib, nullptr);
  EXPECT_EQ(PictureOf(hdib).rows, pictures[0].rows);
  EXPECT_EQ(GlobalFree(hdib), nullptr);

  // A file that cannot be opened keeps the selection for the next read.
  QUIRE_SelectPageToRead(1);
  log.clear();
  // Two failed opens in a row, by a missing file and by a null path, must both leave page 1
  // selected; the read after them proves it.
  EXPECT_EQ(QUIRE_DibFromFile(dir.path("missing.dcx").c_str()), nullptr);
  EXPECT_EQ(QUIRE_DibFromFile(nullptr), nullptr);
  EXPECT_EQ(log.lines(), (Lines{"DCX open failed", "DCX open failed"}));
  hdib = QUIRE_DibFromFile(path.c_str());
  ASSERT_NE(hdib, nullptr);
  EXPECT_EQ(PictureOf(hdib).rows, pictures[1].rows);
  EXPECT_EQ(GlobalFree(hdib), nullptr);
}

TEST(Pages, IndicesThatNameNoPageResetTheSelection) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("three.dcx");
  std::vector<Picture> pictures = ThreePictures();
  WritePages(path, pictures);
  // The file has pages 0 to 2. Index 3 is the slot that ends the list, 1023 the last slot of the
  // table, 1024 the first beyond it, and the negative ones lie before it.
  for (int nPage : {-1, 3, 1023, 1024, -7}) {
    SCOPED_TRACE(nPage);
    // Selecting returns the number as given and does not judge it; no file is known yet. The
    // refusal comes with the read.
    EXPECT_EQ(QUIRE_SelectPageToRead(nPage), nPage);
    log.clear();
    EXPECT_EQ(QUIRE_DibFromFile(path.c_str()), nullptr);
    EXPECT_EQ(log.lines(), Lines{"DCX page not fnd"});
    // The failed read used up the bad selection, so this one falls back to page 0. That differs
    // from a file that fails to open, which leaves the selection in place.
    DibHandle hdib = QUIRE_DibFromFile(path.c_str());
    ASSERT_NE(hdib, nullptr);
    EXPECT_EQ(PictureOf(hdib).rows, pictures[0].rows);
    EXPECT_EQ(GlobalFree(hdib), nullptr);
  }
}

TEST(Pages, ReadingFilesWithoutThePage) {
  Bytes wrongId = DcxTable({4100});
  // One changed byte of the four is enough to make the id wrong, although the table behind it is
  // valid.
  wrongId[2] = 0;
  // The id is complete but no slot follows. That counts as a file without pages, not as a bad id.
  Bytes idOnly = {0xB1, 0x68, 0xDE, 0x3A};
  struct Case {
    const char* pszName;
    std::optional<Bytes> content;  // none: a directory
    int nPage;
    const char* pszLine;
  };
  const Case cases[] = {
      {"three bytes", Bytes{0xB1, 0x68, 0xDE}, 0, "DCX Id bad"},
      {"empty", Bytes{}, 0, "DCX Id bad"},
      {"wrong id", wrongId, 0, "DCX Id bad"},
      {"the id alone", idOnly, 0, "DCX page not fnd"},
      {"no pages", DcxTable({}), 0, "DCX page not fnd"},
      {"page behind a gap", DcxTable({4100, 0, 4100}), 2, "DCX page not fnd"},
      {"page in the gap", DcxTable({4100, 0, 4100}), 1, "DCX page not fnd"},
      {"offset at the end of the file", DcxTable({4100}), 0, "PCX hdr read"},
      {"offset far beyond the end", DcxTable({0xF0000000}), 0, "PCX hdr read"},
#ifdef _WIN32
      {"directory", std::nullopt, 0, "DCX open failed"},  // no stream on a directory
#else
      {"directory", std::nullopt, 0, "DCX read error"},
#endif
  };
  TempDir dir;
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::string path = dir.path(c.pszName);
    if (c.content) {
      // In the case with a gap, the slots are 4100, 0, 4100: the zero ends the list, so page 2 is
      // not found although its slot holds an offset. Where the offset is 4100 or more and nothing
      // lies there, the page is found and reading its header is what fails.
      WriteFileBytes(path, *c.content);
    } else {
      // On POSIX systems a directory can be opened for reading and fails at the first read, hence
      // the read error expected there.
      ASSERT_TRUE(std::filesystem::create_directory(path));
    }
    QUIRE_SelectPageToRead(c.nPage);
    log.clear();
    EXPECT_EQ(QUIRE_DibFromFile(path.c_str()), nullptr);
    EXPECT_EQ(log.lines(), Lines{c.pszLine});
  }
}

// Reading opens a stream of its own: the open file's table and page count
// are not disturbed, so the file comes out as if no read had happened.
TEST(Pages, ReadBetweenPageWritesLeavesTheOpenFileAlone) {
  TempDir dir;
  LogCapture log;
  Picture first = RandomPicture(45, 6, 1);
  Picture second = RandomPicture(70, 4, 2);
  Bytes firstDib = PackedDib(first);
  Bytes secondDib = PackedDib(second);
  std::string reference = dir.path("reference.dcx");
  // The same two pages written without a read in between are the measure for the interleaved file.
  WritePages(reference, {first, second});

  std::string path = dir.path("interleaved.dcx");
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  ASSERT_EQ(QUIRE_BmiWritePage(Header(firstDib)), 0);
  QUIRE_SelectPageToRead(1);
  // Reads the second page of another file while this one has one page written. If the reader used
  // the writer's table or page count, the next page would land in the wrong slot and the files
  // would differ.
  DibHandle hdib = QUIRE_DibFromFile(reference.c_str());
  ASSERT_NE(hdib, nullptr);
  EXPECT_EQ(PictureOf(hdib).rows, second.rows);
  EXPECT_EQ(GlobalFree(hdib), nullptr);
  EXPECT_EQ(QUIRE_CountPagesInFile(reference.c_str()), 2);
  ASSERT_EQ(QUIRE_BmiWritePage(Header(secondDib)), 0);
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(reference));
}

// A valid one-page DCX file stretched (sparsely) to nSize bytes.
std::string StretchedFile(const TempDir& dir, int64_t nSize, const Picture& picture) {
  std::string path = dir.path("stretched.dcx");
  Bytes dib = PackedDib(picture);
  EXPECT_EQ(QUIRE_BmiWriteToFile(Header(dib), path.c_str()), 0);
  // Growing a file this way fills it with zeros. The page stays at 4100 and slot 1 stays zero, so
  // an append would start its page at nSize.
  std::filesystem::resize_file(path, static_cast<uintmax_t>(nSize));
  return path;
}

TEST(Pages, NoPageStartsAt2GiBOrBeyond) {
  Picture picture = RandomPicture(24, 3, 1);
  Bytes dib = PackedDib(picture);
  for (int64_t nSize :
       {int64_t{0x80000000}, int64_t{0x80000000} + 4321, int64_t{0x100000000} + 4100}) {
    SCOPED_TRACE(nSize);
    TempDir dir;
    LogCapture log;
    std::string path = StretchedFile(dir, nSize, picture);
    Bytes table = DcxTable({4100});
    QUIRE_SetAppendFlag(1);
    ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
    log.clear();
    EXPECT_EQ(QUIRE_BmiWritePage(Header(dib)), -4);
    // The second try shows that the first refusal changed nothing: the file stays open and the
    // answer is the same.
    EXPECT_EQ(QUIRE_BmiWritePage(Header(dib)), -4);
    EXPECT_EQ(log.lines(), (Lines{"BmiWritePage...", kTooLarge, "BmiWritePage...", kTooLarge}));
    ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
    EXPECT_EQ(FileSize(path), nSize);
    // The file is too large to load, so its table and its size are checked apart. Both must be as
    // before the append.
    EXPECT_EQ(ReadHead(path, 4100), table);
    ExpectPage(path, 0, picture);
  }
}

TEST(Pages, PageJustBelow2GiBIsWrittenAndRead) {
  TempDir dir;
  LogCapture log;
  Picture first = RandomPicture(24, 3, 1);
  Picture last = RandomPicture(99, 17, 2);
  // 0x7FFFFFFF is 2 GiB less one byte, the last start allowed. The limit applies to the start
  // alone: the page itself runs on past 2 GiB.
  std::string path = StretchedFile(dir, 0x7FFFFFFF, first);
  Bytes dib = PackedDib(last);
  QUIRE_SetAppendFlag(1);
  ASSERT_EQ(QUIRE_BmiWriteToFile(Header(dib), path.c_str()), 0);
  EXPECT_EQ(DcxSlot(ReadHead(path, 4100), 1), 0x7FFFFFFFu);
  EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), 2);
  ExpectPage(path, 1, last);
}

// Slots are unsigned 32-bit offsets: a page at 3.75 GiB is found there.
TEST(Pages, ReaderReachesPagesBeyond2GiB) {
  TempDir dir;
  LogCapture log;
  Picture picture = RandomPicture(77, 12, 3);
  std::string path = dir.path("far.dcx");
  // 3.75 GiB + 16 bytes. Taken as a signed 32-bit number this offset would be negative, so the
  // reader has to widen it without a sign before it seeks.
  constexpr uint32_t kFar = 0xF0000010;
  WriteFileBytes(path, DcxTable({kFar}));
  WriteAt(path, kFar, PageBytesOf(PackedDib(picture)));
  // Making the page's bytes has logged the lines of a write, which are dropped here so that the
  // check below sees the read alone. A good read logs nothing.
  log.clear();
  ExpectPage(path, 0, picture);
  EXPECT_TRUE(log.lines().empty());
}

TEST(Pages, PicturesOfManyWidthsReadBackPageForPage) {
  // Four files, each with its own way of handing pages in.
  struct Way {
    const char* pszName;
    bool bTopDown;
    bool bByHandle;
  };
  const Way ways[] = {{"bottom-up.dcx", false, false},
                      {"top-down.dcx", true, false},
                      {"bottom-up-handle.dcx", false, true},
                      {"top-down-handle.dcx", true, true}};
  TempDir dir;
  LogCapture log;
  std::vector<std::vector<Picture>> written(4);
  for (size_t w = 0; w < 4; ++w) {
    ASSERT_EQ(QUIRE_BeginMultipageFile(dir.path(ways[w].pszName).c_str()), 0);
    // File w takes the widths w + 1, w + 5 and so on, so the four files together cover 1 to 200
    // once each, with 50 pages in each file. The heights vary between 1 and 17: width 1 gives 1 +
    // 13 % 17 = 14, width 5 gives 1 + 65 % 17 = 15.
    for (int nWidth = 1 + static_cast<int>(w); nWidth <= 200; nWidth += 4) {
      Picture picture = RandomPicture(nWidth, 1 + nWidth * 13 % 17, static_cast<uint32_t>(nWidth));
      // Padding bytes of the DIB rows never reach the page.
      Bytes dib = PackedDib(picture, ways[w].bTopDown, 11811, 0xA5);
      if (ways[w].bByHandle) {
        DibHandle hdib = HandleFor(dib);
        ASSERT_EQ(QUIRE_DibWritePage(hdib), 0) << nWidth;
        GlobalFree(hdib);
      } else {
        ASSERT_EQ(QUIRE_BmiWritePage(Header(dib)), 0) << nWidth;
      }
      written[w].push_back(picture);
    }
    ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  }
  for (size_t w = 0; w < 4; ++w) {
    SCOPED_TRACE(ways[w].pszName);
    std::string path = dir.path(ways[w].pszName);
    ASSERT_EQ(QUIRE_CountPagesInFile(path.c_str()), static_cast<int>(written[w].size()));
    for (size_t i = 0; i < written[w].size(); ++i) {
      QUIRE_SelectPageToRead(static_cast<int>(i));
      DibHandle hdib = QUIRE_DibFromFile(path.c_str());
      ASSERT_NE(hdib, nullptr) << i;
      const auto* pbi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(hdib));
      EXPECT_EQ(pbi->biBitCount, 1);
      EXPECT_EQ(pbi->biHeight, written[w][i].nHeight);  // read back bottom-up
      EXPECT_EQ(pbi->biXPelsPerMeter, 11811);
      EXPECT_EQ(pbi->biYPelsPerMeter, 11811);
      // The lock is released before the picture is taken from the handle, so that the block can be
      // freed at the end of the round.
      GlobalUnlock(hdib);
      Picture read = PictureOf(hdib);
      EXPECT_EQ(read.nWidth, written[w][i].nWidth);
      EXPECT_EQ(read.rows, written[w][i].rows) << "width " << read.nWidth;
      EXPECT_EQ(GlobalFree(hdib), nullptr);
    }
  }
  // 4 files of 50 pages: each page write must have logged its success once.
  EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), "  BmiWritePCX => 0"), 200);
}

TEST(Pages, A4At300DpiReadsBack) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("a4.dcx");
  Picture page = RandomPicture(2480, 3508, 42);
  Bytes bottomUp = PackedDib(page);
  Bytes topDown = PackedDib(page, true);
  DibHandle hTopDown = HandleFor(topDown);
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  ASSERT_EQ(QUIRE_BmiWritePage(Header(bottomUp)), 0);
  ASSERT_EQ(QUIRE_DibWritePage(hTopDown), 0);
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
  GlobalFree(hTopDown);
  // The first page's length is slot 1 less slot 0, the second's is the end of the file less slot
  // 1.
  Bytes file = ReadFileBytes(path);
  // Both orientations make the same page.
  EXPECT_EQ(DcxSlot(file, 1) - DcxSlot(file, 0), file.size() - DcxSlot(file, 1));
  for (int nPage = 0; nPage < 2; ++nPage) {
    ExpectPage(path, nPage, page);
  }
}

// The page reader on a stream already open: the file as it was when its
// table was read is the measure. A page short on disk is read as the reader
// reads it; a file shorter now than then was cut short meanwhile, and no
// page is made of what it still holds.
TEST(Pages, PageReadFromAnOpenFileRefusesAFileCutMeanwhile) {
  TempDir dir;
  std::string path = dir.path("page.dcx");
  Picture picture = RandomPicture(300, 200, 7);
  WritePages(path, {picture});
  Bytes file = ReadFileBytes(path);
  auto nSize = static_cast<int64_t>(file.size());
  FILE* pFile = std::fopen(path.c_str(), "rb");
  ASSERT_NE(pFile, nullptr);
  {
    LogCapture log;
    quire::PcxReadReport report{};
    // The third argument is the file's size at the time its table was read. Here it equals the
    // size now, so the page is read whole and the report says so.
    DibHandle hdib = quire::DcxReadPageAt(pFile, 4100, nSize, &report);
    ASSERT_NE(hdib, nullptr);
    EXPECT_TRUE(report.bComplete);
    EXPECT_EQ(PictureOf(hdib).rows, picture.rows);
    EXPECT_EQ(GlobalFree(hdib), nullptr);
    EXPECT_EQ(log.lines(), Lines{});
  }
  // One byte less than expected is enough to refuse, even though the page's data may still be
  // complete.
  for (int64_t nThen : {nSize + 1, nSize + 100000}) {
    LogCapture log;
    // The report is optional: a null pointer is accepted here.
    EXPECT_EQ(quire::DcxReadPageAt(pFile, 4100, nThen, nullptr), nullptr) << nThen;
    EXPECT_EQ(log.lines(), Lines{quire::DCX_CUT_OFF});
  }
  std::fclose(pFile);

  // Stored short: its missing rows white, as the page reader gives them.
  WriteFileBytes(path, Bytes(file.begin(), file.end() - 500));
  pFile = std::fopen(path.c_str(), "rb");
  ASSERT_NE(pFile, nullptr);
  LogCapture log;
  quire::PcxReadReport report{};
  DibHandle hdib = quire::DcxReadPageAt(pFile, 4100, nSize - 500, &report);
  std::fclose(pFile);
  ASSERT_NE(hdib, nullptr);
  EXPECT_FALSE(report.bComplete);
  Picture read = PictureOf(hdib);
  // In the DIB a set bit is white, so a missing row is all 0xFF.
  EXPECT_EQ(read.rows.back(), Bytes(read.rows.back().size(), 0xFF));
  EXPECT_EQ(GlobalFree(hdib), nullptr);
  EXPECT_EQ(log.lines(), Lines{});
}

#ifndef _WIN32  // the stream that fails is made with fopencookie
// The state behind the stream. nNext stays within 0 and bytes.size(), which keeps the subtraction
// in the read function from wrapping below zero.
struct FailingFile {
  Bytes bytes;
  size_t nNext;
};

// A seekable stream over bytes whose reads fail at their end.
FILE* SeekableStreamFailingAfter(const Bytes& bytes) {
  cookie_io_functions_t functions{};
  functions.read = [](void* pCookie, char* pData, size_t nSize) -> ssize_t {
    auto* pState = static_cast<FailingFile*>(pCookie);
    size_t nTake = std::min(nSize, pState->bytes.size() - pState->nNext);
    // At the end of the bytes this returns -1, a failed read. Returning 0 would mean a normal end
    // of file, and the page would look like one that is merely stored short.
    if (nTake == 0) {
      return -1;
    }
    std::copy_n(pState->bytes.begin() + static_cast<ptrdiff_t>(pState->nNext), nTake, pData);
    pState->nNext += nTake;
    return static_cast<ssize_t>(nTake);
  };
  functions.seek = [](void* pCookie, off64_t* pnOffset, int nWhence) {
    auto* pState = static_cast<FailingFile*>(pCookie);
    // Seeks from the start are the only ones granted, up to and including the end of the bytes. A
    // seek from the end fails, so the stream does not give away its size.
    if (nWhence != SEEK_SET || *pnOffset < 0 ||
        static_cast<size_t>(*pnOffset) > pState->bytes.size()) {
      return -1;
    }
    pState->nNext = static_cast<size_t>(*pnOffset);
    return 0;
  };
  functions.close = [](void* pCookie) {
    delete static_cast<FailingFile*>(pCookie);
    return 0;
  };
  // The stream owns its own copy of the bytes; the close function deletes it when fclose is
  // called, so the caller's buffer may go away earlier.
  return fopencookie(new FailingFile{bytes, 0}, "rb", functions);
}

// A read the system fails gives no page, never one whose rows after the
// failure are zero (black).
TEST(Pages, PageWhoseReadFailsIsRefused) {
  TempDir dir;
  std::string path = dir.path("page.dcx");
  WritePages(path, {RandomPicture(300, 200, 8)});
  Bytes file = ReadFileBytes(path);
  // Leaving off the last 300 bytes puts the failure in the page's row data: the id, the table and
  // the page header can still be read.
  FILE* pFile = SeekableStreamFailingAfter(Bytes(file.begin(), file.end() - 300));
  ASSERT_NE(pFile, nullptr);
  LogCapture log;
  EXPECT_EQ(quire::DcxReadPageAt(pFile, 4100, -1, nullptr), nullptr);
  // Closed before the checks on the log, because an ASSERT that fails returns at once and would
  // leave the stream open.
  std::fclose(pFile);
  ASSERT_FALSE(log.lines().empty());
  // The last line has to name the failed read, which keeps this case apart from a file that was
  // cut off.
  EXPECT_EQ(log.lines().back(), quire::DCX_READ_FAILED);
}
#endif

}  // namespace
