// quire.dll as a Windows host meets it: loaded with LoadLibraryA, every export
// found by name and by ordinal, pages written and read through pointers found
// that way, DIBs that are blocks of the kernel's movable memory, and a default
// log that goes to the debugger output.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "quire.h"
#include "tests/support/refusals.h"
#include "tests/support/test_support.h"

namespace {

using quire_test::Bytes;
using Lines = std::vector<std::string>;

struct Export {
  const char* pszName;
  WORD nOrdinal;
};
const Export kExports[] = {
    {"QUIRE_BmiWriteToFile", 100},   {"QUIRE_DibWriteToFile", 101},
    {"QUIRE_DibFromFile", 102},      {"QUIRE_BeginMultipageFile", 103},
    {"QUIRE_DibWritePage", 104},     {"QUIRE_BmiWritePage", 105},
    {"QUIRE_EndMultipageFile", 106}, {"QUIRE_Version", 107},
    {"QUIRE_SelectPageToRead", 108}, {"QUIRE_CountPagesInFile", 109},
    {"QUIRE_SetAppendFlag", 110},    {"QUIRE_GetAppendFlag", 111},
    {"QUIRE_SetLogHandler", 112},    {"QUIRE_CountPagesInBuffer", 113},
};

Lines& LoggedLines() {
  static Lines lines;
  return lines;
}
void RecordLine(const char* pszLine) {
  LoggedLines().emplace_back(pszLine);
}

// Every test loads the DLL afresh (and runs in a process of its own), so the
// library's state starts at zero.
class Dll : public testing::Test {
 protected:
  void SetUp() override {
    LoggedLines().clear();
    hDll_ = LoadLibraryA("quire.dll");
    ASSERT_NE(hDll_, nullptr) << "LoadLibraryA failed: " << GetLastError();
  }
  void TearDown() override {
    if (hDll_ != nullptr) {
      EXPECT_TRUE(FreeLibrary(hDll_));
    }
  }

  void* ByName(const char* pszName) const {
    return reinterpret_cast<void*>(GetProcAddress(hDll_, pszName));
  }
  void* ByOrdinal(WORD nOrdinal) const {
    return reinterpret_cast<void*>(GetProcAddress(hDll_, MAKEINTRESOURCEA(nOrdinal)));
  }

  // The exports as a host of the DLL reaches them: by ordinal.
  quire_test::Exports ByOrdinals() const {
    quire_test::Exports api{};
    auto Take = [this](auto& pfn, WORD nOrdinal) {
      pfn = reinterpret_cast<std::remove_reference_t<decltype(pfn)>>(ByOrdinal(nOrdinal));
      EXPECT_NE(pfn, nullptr) << nOrdinal;
    };
    Take(api.BmiWriteToFile, 100);
    Take(api.DibWriteToFile, 101);
    Take(api.DibFromFile, 102);
    Take(api.BeginMultipageFile, 103);
    Take(api.DibWritePage, 104);
    Take(api.BmiWritePage, 105);
    Take(api.EndMultipageFile, 106);
    Take(api.Version, 107);
    Take(api.SelectPageToRead, 108);
    Take(api.CountPagesInFile, 109);
    Take(api.SetAppendFlag, 110);
    Take(api.GetAppendFlag, 111);
    Take(api.SetLogHandler, 112);
    Take(api.CountPagesInBuffer, 113);
    api.Alloc = GlobalAlloc;
    api.Lock = GlobalLock;
    api.Unlock = GlobalUnlock;
    api.Free = GlobalFree;
    return api;
  }

  HMODULE hDll_ = nullptr;
};

// The export of that ordinal, as a pointer of the type quire.h declares.
#define QUIRE_BY_ORDINAL(name, nOrdinal) \
  auto* name = reinterpret_cast<decltype(&QUIRE_##name)>(ByOrdinal(nOrdinal))

TEST_F(Dll, EveryExportIsTheSameFunctionByNameAndByOrdinal) {
  for (const Export& e : kExports) {
    SCOPED_TRACE(e.pszName);
    void* pByName = ByName(e.pszName);
    ASSERT_NE(pByName, nullptr);
    EXPECT_EQ(ByOrdinal(e.nOrdinal), pByName);
  }
  EXPECT_EQ(ByOrdinal(99), nullptr);
  EXPECT_EQ(ByOrdinal(114), nullptr);
  EXPECT_EQ(ByName("LogPrintf"), nullptr);
  EXPECT_EQ(ByName("DllMain"), nullptr);
}

TEST_F(Dll, VersionByOrdinal) {
  QUIRE_BY_ORDINAL(Version, 107);
  ASSERT_NE(Version, nullptr);
  EXPECT_EQ(Version(), 113);
}

// Every export is reached through its ordinal alone.
TEST_F(Dll, PagesWrittenCountedAndReadThroughOrdinals) {
  QUIRE_BY_ORDINAL(BmiWriteToFile, 100);
  QUIRE_BY_ORDINAL(DibWriteToFile, 101);
  QUIRE_BY_ORDINAL(DibFromFile, 102);
  QUIRE_BY_ORDINAL(BeginMultipageFile, 103);
  QUIRE_BY_ORDINAL(DibWritePage, 104);
  QUIRE_BY_ORDINAL(BmiWritePage, 105);
  QUIRE_BY_ORDINAL(EndMultipageFile, 106);
  QUIRE_BY_ORDINAL(SelectPageToRead, 108);
  QUIRE_BY_ORDINAL(CountPagesInFile, 109);
  QUIRE_BY_ORDINAL(SetAppendFlag, 110);
  QUIRE_BY_ORDINAL(GetAppendFlag, 111);
  QUIRE_BY_ORDINAL(SetLogHandler, 112);
  QUIRE_BY_ORDINAL(CountPagesInBuffer, 113);

  SetLogHandler(RecordLine);
  EXPECT_EQ(LoggedLines(), Lines{"Quire 1.13.0.1"});
  quire_test::TempDir dir;
  std::string path = dir.path("pages.dcx");
  quire_test::Picture first = quire_test::RandomPicture(200, 30, 1);
  quire_test::Picture second = quire_test::RandomPicture(77, 9, 2);
  Bytes firstDib = quire_test::PackedDib(first);
  DibHandle hSecond = quire_test::HandleFor(quire_test::PackedDib(second, true));

  ASSERT_EQ(BeginMultipageFile(path.c_str()), 0);
  ASSERT_EQ(BmiWritePage(quire_test::Header(firstDib)), 0);
  ASSERT_EQ(DibWritePage(hSecond), 0);
  ASSERT_EQ(EndMultipageFile(), 0);
  EXPECT_EQ(CountPagesInFile(path.c_str()), 2);
  Bytes file = quire_test::ReadFileBytes(path);
  EXPECT_EQ(CountPagesInBuffer(file.data(), static_cast<unsigned>(file.size())), 2);

  // One page more through each one-call writer, appended.
  EXPECT_EQ(SetAppendFlag(1), 1);
  EXPECT_EQ(GetAppendFlag(), 1);
  ASSERT_EQ(BmiWriteToFile(quire_test::Header(firstDib), path.c_str()), 0);
  ASSERT_EQ(DibWriteToFile(hSecond, path.c_str()), 0);
  EXPECT_EQ(CountPagesInFile(path.c_str()), 4);
  EXPECT_EQ(GlobalFree(hSecond), nullptr);

  for (int nPage = 0; nPage < 4; ++nPage) {
    SCOPED_TRACE(nPage);
    EXPECT_EQ(SelectPageToRead(nPage), nPage);
    DibHandle hdib = DibFromFile(path.c_str());
    ASSERT_NE(hdib, nullptr);
    EXPECT_EQ(quire_test::PictureOf(hdib).rows, (nPage % 2 == 0 ? first : second).rows);
    EXPECT_EQ(GlobalFree(hdib), nullptr);
  }
}

// The handle a read returns is a movable block of the kernel: the host's
// memory functions measure, lock, unlock and free it as one it made itself.
TEST_F(Dll, DibFromFileIsAMovableKernelBlock) {
  QUIRE_BY_ORDINAL(BmiWriteToFile, 100);
  QUIRE_BY_ORDINAL(DibFromFile, 102);
  QUIRE_BY_ORDINAL(SetLogHandler, 112);
  SetLogHandler(RecordLine);
  quire_test::TempDir dir;
  std::string path = dir.path("one.dcx");
  quire_test::Picture picture = quire_test::RandomPicture(100, 7, 3);
  Bytes dib = quire_test::PackedDib(picture);
  ASSERT_EQ(BmiWriteToFile(quire_test::Header(dib), path.c_str()), 0);

  HGLOBAL hdib = DibFromFile(path.c_str());
  ASSERT_NE(hdib, nullptr);
  EXPECT_GE(GlobalSize(hdib), dib.size());  // 40 + 8 + 7 rows of 16 bytes
  EXPECT_EQ(GlobalFlags(hdib), 0u);         // unlocked, not discarded
  void* pFirst = GlobalLock(hdib);
  ASSERT_NE(pFirst, nullptr);
  EXPECT_NE(pFirst, hdib);  // a handle, not an address
  EXPECT_EQ(GlobalHandle(pFirst), hdib);
  EXPECT_EQ(GlobalFlags(hdib) & GMEM_LOCKCOUNT, 1u);
  EXPECT_EQ(GlobalLock(hdib), pFirst);
  EXPECT_EQ(GlobalFlags(hdib) & GMEM_LOCKCOUNT, 2u);
  EXPECT_TRUE(GlobalUnlock(hdib));
  SetLastError(ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(GlobalUnlock(hdib));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));  // the last lock ended
  auto* pbi = static_cast<const BITMAPINFOHEADER*>(pFirst);
  EXPECT_EQ(pbi->biSize, 40u);
  EXPECT_EQ(pbi->biWidth, 100);
  EXPECT_EQ(pbi->biHeight, 7);
  EXPECT_EQ(pbi->biBitCount, 1);
  EXPECT_EQ(quire_test::PictureOf(hdib).rows, picture.rows);
  EXPECT_EQ(GlobalFree(hdib), nullptr);
}

// The DLL refuses what it cannot read safely, with DIBs in the kernel's
// movable blocks (a block shorter than its DIB is one whose GlobalSize is),
// before any file is touched (tests/support/refusals.cpp).
TEST_F(Dll, ImagesThatCannotBeReadSafelyAreRefused) {
  quire_test::ExpectImageRefusals(ByOrdinals());
}

TEST_F(Dll, CallsFromInsideALogHandlerAreRefused) {
  quire_test::ExpectCallsFromTheHandlerRefused(ByOrdinals());
}

DWORD WINAPI DoNothing(void*) {
  return 0;
}

// DllMain answers and does nothing: threads that start and end while the DLL
// is loaded, and the unload itself, log no line, and a multipage file left
// open at unload is not ended (its table still lists no page).
TEST_F(Dll, LoadAndUnloadRunNothingOfTheLibrary) {
  QUIRE_BY_ORDINAL(BeginMultipageFile, 103);
  QUIRE_BY_ORDINAL(BmiWritePage, 105);
  QUIRE_BY_ORDINAL(SetLogHandler, 112);
  SetLogHandler(RecordLine);
  quire_test::TempDir dir;
  std::string path = dir.path("left-open.dcx");
  Bytes dib = quire_test::PackedDib(quire_test::RandomPicture(16, 4, 1));
  ASSERT_EQ(BeginMultipageFile(path.c_str()), 0);
  ASSERT_EQ(BmiWritePage(quire_test::Header(dib)), 0);
  Lines logged = LoggedLines();

  HANDLE hThread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
  ASSERT_NE(hThread, nullptr);
  EXPECT_EQ(WaitForSingleObject(hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(hThread));
  ASSERT_TRUE(FreeLibrary(hDll_));
  hDll_ = nullptr;
  EXPECT_EQ(LoggedLines(), logged);

  hDll_ = LoadLibraryA("quire.dll");
  ASSERT_NE(hDll_, nullptr);
  QUIRE_BY_ORDINAL(CountPagesInFile, 109);
  EXPECT_EQ(CountPagesInFile(path.c_str()), 0);
  EXPECT_EQ(LoggedLines(), logged);
}

// What OutputDebugStringA hands to a debugger: Windows, and Wine alike, raise
// DBG_PRINTEXCEPTION_C with the text's length and address, which a vectored
// handler sees before anyone else.
Lines& DebuggerOutput() {
  static Lines pieces;
  return pieces;
}
LONG CALLBACK WatchDebuggerOutput(EXCEPTION_POINTERS* pInfo) {
  const EXCEPTION_RECORD* pRecord = pInfo->ExceptionRecord;
  if (pRecord->ExceptionCode == DBG_PRINTEXCEPTION_C && pRecord->NumberParameters >= 2) {
    DebuggerOutput().emplace_back(reinterpret_cast<const char*>(pRecord->ExceptionInformation[1]));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST_F(Dll, DefaultHandlerWritesToTheDebuggerOutput) {
  QUIRE_BY_ORDINAL(EndMultipageFile, 106);
  QUIRE_BY_ORDINAL(SetLogHandler, 112);
  DebuggerOutput().clear();
  void* pWatcher = AddVectoredExceptionHandler(1, WatchDebuggerOutput);
  ASSERT_NE(pWatcher, nullptr);
  EXPECT_EQ(EndMultipageFile(), -5);  // before any handler: dropped
  Lines before = DebuggerOutput();
  SetLogHandler(nullptr);
  EXPECT_EQ(EndMultipageFile(), -5);
  Lines after = DebuggerOutput();
  EXPECT_NE(RemoveVectoredExceptionHandler(pWatcher), 0u);

  EXPECT_EQ(before, Lines{});
  // One piece a line: the prefix, the line and its line feed.
  EXPECT_EQ(after,
            (Lines{"QUIRE: Quire 1.13.0.1\n", "QUIRE: EndMultipageFile\n", "QUIRE:  => -5\n"}));
}

TEST_F(Dll, HostHandlerAfterTheDefaultTakesOver) {
  QUIRE_BY_ORDINAL(EndMultipageFile, 106);
  QUIRE_BY_ORDINAL(SetLogHandler, 112);
  DebuggerOutput().clear();
  void* pWatcher = AddVectoredExceptionHandler(1, WatchDebuggerOutput);
  ASSERT_NE(pWatcher, nullptr);
  SetLogHandler(nullptr);
  SetLogHandler(RecordLine);
  EXPECT_EQ(EndMultipageFile(), -5);
  EXPECT_NE(RemoveVectoredExceptionHandler(pWatcher), 0u);
  EXPECT_EQ(DebuggerOutput(), (Lines{"QUIRE: Quire 1.13.0.1\n"}));
  EXPECT_EQ(LoggedLines(), (Lines{"Quire 1.13.0.1", "EndMultipageFile", " => -5"}));
}

}  // namespace
