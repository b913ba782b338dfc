/*
 * Sends text through LogPrintf and the library's calls and compares the lines that reach the
 * installed handler. Text is formatted, cut to a fixed length and split at line feeds, and the
 * handler gets one line per call. The handler is shared by the whole process and the last one
 * installed wins, so tests about installation use two recorders to tell where a line went. Tests
 * about the text itself use a LogCapture instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "tests/support/test_support.h"

namespace {

using Lines = std::vector<std::string>;
using quire::LogPrintf;

// The tests of the default handler spell this text out again behind its prefix, so a new version
// number has to be changed there too.
const char kBanner[] = "Quire 1.13.0.1";

// Two recording handlers, so that tests can tell which one a line reached.
Lines& LinesOfA() {
  // A handler is a plain function with no context argument, so its lines have to live in static
  // storage.
  static Lines lines;
  return lines;
}
Lines& LinesOfB() {
  static Lines lines;
  return lines;
}
void HandlerA(const char* pszLine) {
  LinesOfA().emplace_back(pszLine);
}
void HandlerB(const char* pszLine) {
  LinesOfB().emplace_back(pszLine);
}

// The recorders start empty in every test, also when tests share a process.
class Log : public testing::Test {
 protected:
  void SetUp() override {
    LinesOfA().clear();
    LinesOfB().clear();
  }
};

// The lines one LogPrintf of text delivers.
Lines LinesFor(const std::string& text) {
  quire_test::LogCapture log;
  // Passed as an argument and not as the format, so a percent sign in the text stays as it is.
  LogPrintf("%s", text.c_str());
  return log.lines();
}

// A line feed ends a line and does not open another: "\n" is one empty line, while empty text is
// none. Carriage returns and tabs are ordinary characters.
TEST_F(Log, LinesAreCutAtLineFeeds) {
  struct Case {
    const char* pszText;
    Lines expected;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"one line", {"one line"}},
      {"appending to existing DCX file\n", {"appending to existing DCX file"}},
      {"first\nsecond", {"first", "second"}},
      {"first\n\nthird\n", {"first", "", "third"}},
      {"\nafter an empty line", {"", "after an empty line"}},
      {"carriage return\r\nnext", {"carriage return\r", "next"}},
      {"lone\rreturn\tand tab", {"lone\rreturn\tand tab"}},
  };
  for (const Case& c : cases) {
    // Printed with escapes, so that line feeds can be read in a failure message.
    SCOPED_TRACE(testing::PrintToString(std::string(c.pszText)));
    EXPECT_EQ(LinesFor(c.pszText), c.expected);
  }
}

// The cut applies to the whole text of a call, before it is split, and line feeds count: 2000
// characters and a line feed leave 46 for the second line.
TEST_F(Log, TextIsCutAfter2047Characters) {
  const std::string x2047(2047, 'x');
  struct Case {
    const char* pszName;
    std::string text;
    Lines expected;
  };
  const Case cases[] = {
      {"exactly 2047", x2047, {x2047}},
      {"3000 without line feed", std::string(3000, 'x'), {x2047}},
      {"line feed as 2047th character", std::string(2046, 'x') + "\n", {std::string(2046, 'x')}},
      {"line feed as 2047th, more after",
       std::string(2046, 'x') + "\nlost",
       {std::string(2046, 'x')}},
      {"line feed as 2048th character", x2047 + "\nlost", {x2047}},
      {"second line cut",
       std::string(2000, 'a') + "\n" + std::string(100, 'b'),
       {std::string(2000, 'a'), std::string(46, 'b')}},
      {"line feeds only beyond the cut", x2047 + "\n\n\nlost\nlost", {x2047}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(LinesFor(c.text), c.expected);
  }
}

TEST_F(Log, ConversionsFollowPrintf) {
  quire_test::LogCapture log;
  LogPrintf(" => %d\n", -5);
  LogPrintf("** GlobalLock(0x%08x) failed", 0u);
  LogPrintf("** GlobalLock(0x%08x) failed", 0x10020u);
  LogPrintf("DibFromPCX: decode err (ret=%d nbRow=%d)\n", -1, 310);
  EXPECT_EQ(log.lines(),
            (Lines{" => -5", "** GlobalLock(0x00000000) failed", "** GlobalLock(0x00010020) failed",
                   "DibFromPCX: decode err (ret=-1 nbRow=310)"}));
}

// The formatted text is read as a C string, so a zero from %c hides everything behind it, line
// feeds included. With the zero first the text is empty and no line is delivered.
TEST_F(Log, CharacterZeroEndsTheText) {
  quire_test::LogCapture log;
  LogPrintf("kept%cdropped\nalso dropped", 0);
  LogPrintf("%c\nnothing reaches the handler", 0);
  EXPECT_EQ(log.lines(), Lines{"kept"});
}

// Text without a line feed is delivered when its call ends, so a name and its result logged by two
// calls arrive as two lines.
TEST_F(Log, LinesAreNotCarriedBetweenCalls) {
  quire_test::LogCapture log;
  LogPrintf("EndMultipageFile");
  LogPrintf(" => %d\n", 0);
  LogPrintf("no line feed");
  LogPrintf("next");
  EXPECT_EQ(log.lines(), (Lines{"EndMultipageFile", " => 0", "no line feed", "next"}));
}

TEST_F(Log, BannerGreetsEveryInstallation) {
  QUIRE_SetLogHandler(HandlerA);
  QUIRE_SetLogHandler(HandlerA);
  EXPECT_EQ(LinesOfA(), (Lines{kBanner, kBanner}));
}

TEST_F(Log, LaterHandlerTakesOver) {
  QUIRE_SetLogHandler(HandlerA);
  QUIRE_SetLogHandler(HandlerB);
  LogPrintf("after B");
  // With no file begun this returns -5 and logs two lines, which shows that the library's own
  // messages follow the new handler too.
  EXPECT_EQ(QUIRE_EndMultipageFile(), -5);
  EXPECT_EQ(LinesOfA(), Lines{kBanner});
  EXPECT_EQ(LinesOfB(), (Lines{kBanner, "after B", "EndMultipageFile", " => -5"}));
}

#ifndef _WIN32
// On Windows the default handler writes to the debugger output instead
// (tests/windows).
TEST_F(Log, DefaultHandlerWritesPrefixedLinesToStandardError) {
  // Capture has to start before the installation, which already writes the banner.
  testing::internal::CaptureStderr();
  QUIRE_SetLogHandler(nullptr);
  LogPrintf("first\nsecond\n");
  LogPrintf("%s", "");
  LogPrintf("\n");
  EXPECT_EQ(QUIRE_EndMultipageFile(), -5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QUIRE: Quire 1.13.0.1\n"
            "QUIRE: first\n"
            "QUIRE: second\n"
            "QUIRE: \n"
            "QUIRE: EndMultipageFile\n"
            "QUIRE:  => -5\n");
}

TEST_F(Log, NullInstallsTheDefaultAfterAHostHandler) {
  QUIRE_SetLogHandler(HandlerA);
  testing::internal::CaptureStderr();
  QUIRE_SetLogHandler(nullptr);
  LogPrintf("to the default");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QUIRE: Quire 1.13.0.1\nQUIRE: to the default\n");
  EXPECT_EQ(LinesOfA(), Lines{kBanner});
}
#endif

// Needs a process in which no handler is installed yet; SetUp empties the recorders but does not
// remove a handler.
TEST_F(Log, LinesBeforeAnyHandlerAreDropped) {
  testing::internal::CaptureStderr();
  LogPrintf("before any handler\n");
  EXPECT_EQ(QUIRE_EndMultipageFile(), -5);
  EXPECT_EQ(QUIRE_DibFromFile(nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  QUIRE_SetLogHandler(HandlerA);
  // Only the banner arrives: earlier lines are not kept and replayed.
  EXPECT_EQ(LinesOfA(), Lines{kBanner});
}

}  // namespace
