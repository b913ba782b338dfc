// The command line of the quire program: the options every command may take,
// the registry of the commands, and the one parser that turns argv into an
// Invocation (commands/command.h) or a usage error.
#ifndef QUIRE_TOOLS_CLI_CLI_H
#define QUIRE_TOOLS_CLI_CLI_H

#include <cstdio>
#include <span>
#include <string>

#include "tools/commands/command.h"

namespace quire_cli {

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

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_CLI_CLI_H
