// Files as the C runtime of Windows (msvcrt) makes them: it knows no "x" in
// fopen's mode, so the writer's exclusive create of a missing append target
// is the platform's own, and must neither truncate nor touch a file that
// exists.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using namespace quire_test;
using Lines = std::vector<std::string>;

TEST(WindowsFiles, ExclusiveCreateRefusesAnExistingFile) {
  TempDir dir;
  std::string path = dir.path("kept");
  const Bytes content = {'k', 'e', 'e', 'p', '\r', '\n', 0x1A, 0};
  WriteFileBytes(path, content);
  errno = 0;
  quire::WriterFile file = quire::FileOpenForWriter(path.c_str(), quire::WriterOpen::kNewOnly);
  EXPECT_EQ(file.pFile, nullptr);
  EXPECT_FALSE(file.bInUse);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFileBytes(path), content);
}

TEST(WindowsFiles, ExclusiveCreateMakesABinaryFile) {
  TempDir dir;
  std::string path = dir.path("new");
  FILE* pFile = quire::FileOpenForWriter(path.c_str(), quire::WriterOpen::kNewOnly).pFile;
  ASSERT_NE(pFile, nullptr);
  const Bytes content = {'\n', '\r', '\n', 0x1A, 0xFF, '\n'};  // no line-end translation
  EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), pFile), content.size());
  EXPECT_EQ(std::fclose(pFile), 0);
  EXPECT_EQ(ReadFileBytes(path), content);
}

TEST(WindowsFiles, AppendToAMissingFileCreatesIt) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("new.dcx");
  Picture picture = RandomPicture(90, 12, 4);
  Bytes dib = PackedDib(picture);
  QUIRE_SetAppendFlag(1);
  ASSERT_EQ(QUIRE_BmiWriteToFile(Header(dib), path.c_str()), 0);
  EXPECT_EQ(log.lines()[1], "BmiWritePage...");  // created, not appended to
  EXPECT_EQ(QUIRE_CountPagesInFile(path.c_str()), 1);
  DibHandle hdib = QUIRE_DibFromFile(path.c_str());
  ASSERT_NE(hdib, nullptr);
  EXPECT_EQ(PictureOf(hdib).rows, picture.rows);
  EXPECT_EQ(GlobalFree(hdib), nullptr);
}

TEST(WindowsFiles, AppendToAFileThatIsNoDcxFileLeavesItUntouched) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("letter.txt");
  Bytes text(6000, 'a');
  text[10] = '\n';
  text[11] = 0x1A;  // end of file for text mode, a byte like any here
  WriteFileBytes(path, text);
  Bytes dib = PackedDib(RandomPicture(8, 8, 1));
  QUIRE_SetAppendFlag(1);
  EXPECT_EQ(QUIRE_BmiWriteToFile(Header(dib), path.c_str()), -2);
  EXPECT_EQ(log.lines(), (Lines{"BeginMultipageFile", "existing file not DCX"}));
  EXPECT_EQ(ReadFileBytes(path), text);
}

// A file another program holds open without sharing cannot be opened for
// update; the append refuses it rather than creating over it.
TEST(WindowsFiles, AppendToAFileHeldOpenElsewhereLeavesItUntouched) {
  TempDir dir;
  LogCapture log;
  std::string path = dir.path("held.dcx");
  Bytes table = DcxTable({});
  WriteFileBytes(path, table);
  HANDLE hHeld = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
  QUIRE_SetAppendFlag(1);
  EXPECT_EQ(QUIRE_BeginMultipageFile(path.c_str()), -2);
  EXPECT_TRUE(CloseHandle(hHeld));
  EXPECT_EQ(log.lines(), (Lines{"BeginMultipageFile", "existing file cannot be opened to append"}));
  EXPECT_EQ(ReadFileBytes(path), table);
  EXPECT_EQ(QUIRE_EndMultipageFile(), -5);
}

}  // namespace
