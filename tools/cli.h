// The command line of the quire program: the options every command may take,
// the record each command registers, and the one parser that turns argv into
// an Invocation or a usage error.
#ifndef QUIRE_TOOLS_CLI_H
#define QUIRE_TOOLS_CLI_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quire_cli {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr int kMaxDpi = 65535;  // a PCX page stores it in 16 bits

// The options a command can accept, as bits of Command::nOptions.
enum OptionBit : unsigned {
  kOptionDpi = 1u << 0,
  kOptionThreshold = 1u << 1,
  kOptionTopDown = 1u << 2,
  kOptionPlain = 1u << 3,
  kOptionPages = 1u << 4,
  kOptionOutput = 1u << 5,
  kOptionJson = 1u << 6,
  kOptionWait = 1u << 7,
  kOptionForce = 1u << 8,
  kOptionMaxPixels = 1u << 9,
  kOptionDither = 1u << 10,
  kOptionFax = 1u << 11,
};

// How long write and append wait for a file another writer holds.
constexpr int kDefaultWaitSeconds = 5;
constexpr int kMaxWaitSeconds = 86400;

// Dots per inch, 1 to kMaxDpi each way, as Python's write takes them.
struct Dpi {
  double x = 0;
  double y = 0;
};

// What the command line asked for, checked against its command.
struct Invocation {
  std::string command;
  std::vector<std::string> operands;  // after the command's name
  bool bVerbose = false;
  bool bPlain = false;
  bool bTopDown = false;
  bool bJson = false;
  bool bForce = false;
  int nWaitSeconds = kDefaultWaitSeconds;
  std::optional<Dpi> dpi;
  int nThreshold = -1;  // none given
  bool bDither = false;
  // --fax and its mode: standard, fine or superfine, or empty where check
  // was given none.
  std::optional<std::string> fax;
  std::optional<uint64_t> maxPixels;
  std::optional<std::string> pages;
  std::optional<std::string> output;
};

// A command of the program. Adding one is a file that defines its record and
// a line in the list in commands.cpp.
struct Command {
  const char* pszName;
  const char* pszOperands;  // "IN.dcx PAGE OUT"
  const char* pszSummary;   // one line for the program's help
  const char* pszNeeds;     // what "NAME needs ..." says when operands are missing
  int nMinOperands;
  int nMaxOperands;  // -1: no limit
  unsigned nOptions;
  const char* pszDetails;  // the rest of `quire NAME --help`
  int (*pfnRun)(const Invocation& invocation);
};

// The registered commands, in the order the help lists them; null-terminated.
extern const Command* const kCommands[];

// An option as the parser, the help, the manual page and the shell completion
// see it.
struct OptionEntry {
  unsigned nBit;  // an OptionBit, or a common option's place in its table
  const char* pszLong;
  char chShort;          // 0: none
  const char* pszValue;  // null: a flag
  const char* pszHelp;   // lines parted by '\n'
};

// The options that commands take, and the program's own, which every
// command takes (--verbose, --help, --version).
std::span<const OptionEntry> CommandOptions();
std::span<const OptionEntry> CommonOptions();
// The help's first line after the usage, and its closing paragraph.
const char* ProgramSummary();
const char* ProgramNotes();
// The names of the commands that take an OptionBit: "read and extract".
std::string CommandsTaking(unsigned nBit);

// The manual page quire(1) in roff, and a bash completion script, made from
// the tables above and the commands' records. False when a write failed.
bool WriteManPage(std::FILE* pFile, const char* pszVersion);
bool WriteBashCompletion(std::FILE* pFile);

// Parses argv and runs the command it names. Returns the exit status.
int RunCommandLine(int argc, char** argv);

// A decimal number of digits only (at most 10), from nMin to nMax.
bool ParseDecimal(std::string_view text, int nMin, int nMax, int* pValue);
// The same for 64-bit values, of at most 18 digits.
bool ParseDecimal(std::string_view text, int64_t nMin, int64_t nMax, int64_t* pValue);

// "1 page", "0 pages", "5 pages": a count of pages for messages.
std::string PageCount(int64_t nPages);

// Prints "quire: MESSAGE" on standard error; returns kExitFailure.
int Fail(const std::string& message);
// As Fail, with a pointer to the help; returns kExitUsage.
int UsageError(const std::string& message);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_CLI_H
