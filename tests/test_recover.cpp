// quire recover: the pages a writer that died left unlisted are found and
// listed in a new file; the damaged file is never changed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dcx/dcx.h"
#include "tests/support/job_support.h"
#include "tools/io/recover.h"

namespace {

using namespace quire_test;
using quire_cli::RecoverDcx;
using quire_cli::RecoverReport;

// Pages written as a writer would, and then the writer gone: the pages are in
// the file, the table lists only what it listed before.
void WriteAndDie(const std::string& path, const std::vector<Picture>& pictures, bool bAppend) {
  // The flag is set on each call, either way, so a value left by an earlier helper call does not
  // decide how this file is opened.
  QUIRE_SetAppendFlag(bAppend ? 1 : 0);
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  for (const Picture& picture : pictures) {
    Bytes dib = PackedDib(picture);
    ASSERT_EQ(QUIRE_BmiWritePage(Header(dib)), 0);
  }
  // Closing the stream directly, without QUIRE_EndMultipageFile, flushes the page bytes to the
  // file while the table stays as it was. That is the state a dead writer leaves.
  ASSERT_EQ(std::fclose(quire::dcx.pmpFile), 0);
  // The module must not keep a pointer to a closed stream, since the next Begin call works with
  // the same state.
  quire::dcx.pmpFile = nullptr;
}

// A completed file of the pictures.
void WritePages(const std::string& path, const std::vector<Picture>& pictures) {
  QUIRE_SetAppendFlag(0);
  ASSERT_EQ(QUIRE_BeginMultipageFile(path.c_str()), 0);
  for (const Picture& picture : pictures) {
    Bytes dib = PackedDib(picture);
    ASSERT_EQ(QUIRE_BmiWritePage(Header(dib)), 0);
  }
  ASSERT_EQ(QUIRE_EndMultipageFile(), 0);
}

void AppendBytes(const std::string& path, const Bytes& bytes) {
  Bytes file = ReadFileBytes(path);
  file.insert(file.end(), bytes.begin(), bytes.end());
  WriteFileBytes(path, file);
}

// Names are sorted because readdir gives no fixed order. Comparing the whole listing also shows a
// temporary file left behind, not just a missing output.
std::vector<std::string> Entries(const TempDir& dir) {
  std::vector<std::string> names;
  DIR* pDir = opendir(dir.path("").c_str());
  while (dirent* pEntry = readdir(pDir)) {
    std::string name = pEntry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(pDir);
  std::sort(names.begin(), names.end());
  return names;
}

// Sizes and seeds both change with the index: widths 30, 75, 120 and heights 5, 8, 11 for three
// pictures. A page lost, repeated or out of order therefore shows up in a comparison.
std::vector<Picture> Pictures(int nCount, uint32_t nSeed) {
  std::vector<Picture> pictures;
  for (int i = 0; i < nCount; ++i) {
    pictures.push_back(RandomPicture(30 + 45 * i, 5 + 3 * i, nSeed + static_cast<uint32_t>(i)));
  }
  return pictures;
}

// The bytes of a page as the writer puts it in a file.
Bytes PageBytes(const Picture& picture) {
  TempDir dir;
  std::string path = dir.path("one.dcx");
  WritePages(path, {picture});
  Bytes file = ReadFileBytes(path);
  // In a one-page file the page starts right behind the table, at offset 4100, and runs to the end
  // of the file.
  return Bytes(file.begin() + 4100, file.end());
}

// One input file, its fields in file order behind the table. An empty listed makes the test start
// a new file instead of appending to a completed one.
struct Damaged {
  std::string name;
  std::vector<Picture> listed;    // what the table lists
  std::vector<Picture> unlisted;  // complete pages after them
  Bytes trailing;                 // then these bytes
};

TEST(Recover, ListsTheCompletePagesAfterTheListedOnes) {
  Bytes cut = PageBytes(RandomPicture(200, 20, 9));
  // Half a page starts like a real one but ends before its last row, so it must count as trailing
  // bytes and not as a found page.
  cut.resize(cut.size() / 2);
  Bytes garbage(333, 0x5A);
  const Damaged cases[] = {
      {"new file, writer died", {}, Pictures(3, 10), {}},
      {"new file, writer died within a page", {}, Pictures(3, 20), cut},
      {"append, writer died within a page", Pictures(2, 30), Pictures(3, 40), cut},
      {"complete file", Pictures(3, 50), {}, {}},
      {"complete file and bytes of a failed page", Pictures(2, 60), {}, garbage},
      {"no pages at all", {}, {}, {}},
      {"nothing but a cut page", {}, {}, cut},
  };
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string in = dir.path("in.dcx");
    std::string out = dir.path("out.dcx");
    if (c.listed.empty()) {
      WriteAndDie(in, c.unlisted, false);
    } else {
      // The completed file has to exist first, because the append run adds its pages behind the
      // listed ones. With no unlisted pictures, that run opens the file and stops without adding a
      // page.
      WritePages(in, c.listed);
      WriteAndDie(in, c.unlisted, true);
    }
    AppendBytes(in, c.trailing);
    Bytes before = ReadFileBytes(in);

    RecoverReport report;
    ASSERT_EQ(RecoverDcx(in.c_str(), out.c_str(), &report), "");
    EXPECT_EQ(report.nListed, static_cast<int>(c.listed.size()));
    EXPECT_EQ(report.nFound, static_cast<int>(c.unlisted.size()));
    // Whatever follows the last complete page is reported by size: 333 for the garbage case, 0
    // where nothing was appended.
    EXPECT_EQ(report.nTrailing, static_cast<int64_t>(c.trailing.size()));
    EXPECT_EQ(report.warning, "");
    EXPECT_EQ(ReadFileBytes(in), before);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"in.dcx", "out.dcx"}));

    std::vector<Picture> all = c.listed;
    all.insert(all.end(), c.unlisted.begin(), c.unlisted.end());
    std::optional<std::vector<Picture>> pages = ListedPictures(out);
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->size(), all.size());
    EXPECT_TRUE(StartsWith(*pages, all));
    // The pages and every byte before them are kept; only the table grows.
    Bytes recovered = ReadFileBytes(out);
    // The output ends with the last complete page. The sizes must match before the comparison
    // below, which reads as many bytes from before as recovered holds. With no pages both ranges
    // are empty and compare equal.
    ASSERT_EQ(recovered.size(), before.size() - c.trailing.size());
    EXPECT_TRUE(std::equal(recovered.begin() + 4100, recovered.end(), before.begin() + 4100));
  }
}

// Files whose form the walk cannot trust are kept whole and say why.
TEST(Recover, SearchesNothingAfterAnUntrustworthyTable) {
  Picture first = RandomPicture(50, 5, 1);
  Picture second = RandomPicture(70, 9, 2);
  Bytes firstPage = PageBytes(first);
  Bytes secondPage = PageBytes(second);
  // The second page's offset: the 4100 bytes of the table plus the length of the first page.
  uint32_t nSecond = 4100 + static_cast<uint32_t>(firstPage.size());
  Bytes pages = firstPage;
  pages.insert(pages.end(), secondPage.begin(), secondPage.end());
  Bytes cutSecond(pages.begin(), pages.end() - 10);
  // All 1023 slots may name the same page, as this case depends on how many are filled and not on
  // where they point.
  std::vector<uint32_t> full(1023, 4100);
  // A page placed in the table's unused slots, and listed there.
  Bytes inTable = DcxTable({40});
  // Slot 0 sits at byte 4 and holds 40. Slots 1 to 8, bytes 8 to 39, stay zero and end the list,
  // so one page is listed although its own bytes fill later slots.
  std::copy(firstPage.begin(), firstPage.end(), inTable.begin() + 40);
  inTable.insert(inTable.end(), secondPage.begin(), secondPage.end());

  struct Case {
    const char* pszName;
    Bytes file;
    int nListed;
    const char* pszWarning;
  };
  auto fileOf = [](std::vector<uint32_t> slots, const Bytes& body) {
    Bytes file = DcxTable(slots);
    file.insert(file.end(), body.begin(), body.end());
    return file;
  };
  const Case cases[] = {
      {"last listed page cut off", fileOf({4100, nSecond}, cutSecond), 2,
       "the last listed page is not complete; nothing after it was searched"},
      {"pages listed out of file order", fileOf({nSecond, 4100}, pages), 2,
       "the listed pages are not in file order; nothing was searched"},
      {"1023 pages listed", fileOf(full, pages), 1023, "the table is full; nothing was searched"},
      {"last listed page within the table", inTable, 1,
       "the last listed page lies within the table; nothing was searched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    TempDir dir;
    std::string in = dir.path("in.dcx");
    std::string out = dir.path("out.dcx");
    WriteFileBytes(in, c.file);
    RecoverReport report;
    // A table that stops the search is no error: the call succeeds and gives its reason in the
    // warning.
    ASSERT_EQ(RecoverDcx(in.c_str(), out.c_str(), &report), "");
    EXPECT_EQ(report.nListed, c.nListed);
    EXPECT_EQ(report.nFound, 0);
    EXPECT_EQ(report.nTrailing, 0);
    EXPECT_EQ(report.warning, c.pszWarning);
    // Here even the cut page is copied, unlike the trailing bytes of a searched file, which are
    // dropped and counted.
    EXPECT_EQ(ReadFileBytes(out), c.file);
  }
}

TEST(Recover, FailsWithoutTouchingAnything) {
  TempDir dir;
  std::string good = dir.path("good.dcx");
  WriteAndDie(good, Pictures(2, 70), false);
  WriteFileBytes(dir.path("not.dcx"), Bytes(5000, 0x42));
  WriteFileBytes(dir.path("tiny.dcx"), Bytes{0xB1, 0x68});
  // A second name for the same file: comparing the paths as text would not reveal that output and
  // input are one.
  ASSERT_EQ(link(good.c_str(), dir.path("hard-link.dcx").c_str()), 0);
  Bytes goodBytes = ReadFileBytes(good);

  struct Case {
    std::string in;
    std::string out;
    std::string error;
  };
  const Case cases[] = {
      {dir.path("missing.dcx"), dir.path("out.dcx"),
       dir.path("missing.dcx") + ": No such file or directory"},
      {dir.path("not.dcx"), dir.path("out.dcx"), dir.path("not.dcx") + ": not a DCX file"},
      {dir.path("tiny.dcx"), dir.path("out.dcx"), dir.path("tiny.dcx") + ": not a DCX file"},
      {dir.path(""), dir.path("out.dcx"), dir.path("") + ": not a regular file"},
      {good, good, good + ": is the file to recover; it is never changed"},
      {good, dir.path("hard-link.dcx"),
       dir.path("hard-link.dcx") + ": is the file to recover; it is never changed"},
      {good, dir.path("no-such-folder/out.dcx"),
       "cannot create " + dir.path("no-such-folder/out.dcx") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    RecoverReport report;
    EXPECT_EQ(RecoverDcx(c.in.c_str(), c.out.c_str(), &report), c.error);
    // The cases share one folder, so each must leave it exactly as found, with neither out.dcx nor
    // a temporary file in it.
    EXPECT_EQ(Entries(dir),
              (std::vector<std::string>{"good.dcx", "hard-link.dcx", "not.dcx", "tiny.dcx"}));
    EXPECT_EQ(ReadFileBytes(good), goodBytes);
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  // EXPECT is needed here, as gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// OUT is replaced only once it is complete, keeping its mode, as every
// output of the program; a new OUT gets a new file's mode.
TEST(Recover, ReplacesAnExistingOutputWhole) {
  TempDir dir;
  std::string in = dir.path("in.dcx");
  std::string out = dir.path("out.dcx");
  std::string fresh = dir.path("fresh.dcx");
  WriteAndDie(in, Pictures(2, 80), false);
  // The old content is far longer than the recovered file, so any tail of it left in place would
  // show in the size check.
  WriteFileBytes(out, Bytes(100000, 0x33));
  ASSERT_EQ(chmod(out.c_str(), 0604), 0);
  // The mask belongs to the whole process, so it is put back after the two calls. The checks
  // between are EXPECTs, which do not return early and skip that.
  mode_t nMask = umask(027);
  RecoverReport report;
  EXPECT_EQ(RecoverDcx(in.c_str(), out.c_str(), &report), "");
  EXPECT_EQ(RecoverDcx(in.c_str(), fresh.c_str(), &report), "");
  umask(nMask);
  EXPECT_EQ(QUIRE_CountPagesInFile(out.c_str()), 2);
  EXPECT_EQ(ReadFileBytes(out).size(), ReadFileBytes(in).size());
  EXPECT_EQ(ReadFileBytes(fresh), ReadFileBytes(out));
  // Mask 027 would have cut 0604 down to 0600, so this value shows the old mode was kept. The new
  // file gets 0666 without the masked bits, which is 0640.
  EXPECT_EQ(ModeOf(out), 0604u);
  EXPECT_EQ(ModeOf(fresh), 0640u);
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"fresh.dcx", "in.dcx", "out.dcx"}));
}

}  // namespace
