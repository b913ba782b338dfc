// What every command is made of: the record it registers, the Invocation the
// command line hands it, and its exits.
#ifndef QUIRE_TOOLS_COMMANDS_COMMAND_H
#define QUIRE_TOOLS_COMMANDS_COMMAND_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/io/dcx_write.h"

namespace quire_cli {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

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
  kOptionOcr = 1u << 12,
  kOptionLang = 1u << 13,
  kOptionJobs = 1u << 14,
  kOptionFormat = 1u << 15,
};

// The most threads -j takes.
constexpr int kMaxJobs = 1024;

// How long write and append wait for a file another writer holds.
constexpr int kDefaultWaitSeconds = 5;
constexpr int kMaxWaitSeconds = 86400;

// Dots per inch, 1 to kMaxDpi (formats/image.h) each way, as Python's write takes them.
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
  bool bOcr = false;
  std::optional<std::string> lang;
  std::optional<int> jobs;
  std::optional<std::string> format;  // --format: a name ChoiceFromFormatName takes
};

// A command of the program. Adding one is a file that defines its record and
// a line in the list in cli/commands.cpp.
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

// The settings of the DCX files a command writes, from --dpi, --top-down and
// --wait.
DcxWriteSettings DcxWriteSettingsOf(const Invocation& invocation);

// Prints "quire: MESSAGE" on standard error, its control bytes escaped
// (ShownText); returns kExitFailure.
int Fail(const std::string& message);
// As Fail, with a pointer to the help; returns kExitUsage.
int UsageError(const std::string& message);

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_COMMANDS_COMMAND_H
