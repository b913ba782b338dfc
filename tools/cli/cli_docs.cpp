// The manual page and the bash completion, written from the option tables
// and the commands' records that the parser and the help use, so that neither
// can describe an option or a command the program does not have. The build
// runs make_docs, which calls these, and installs what they write.
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/cli/cli.h"

namespace quire_cli {
namespace {

// Text as roff reads it: backslashes and hyphens escaped, and a line that
// would start with a control character ('.' or '\'') made plain text.
std::string Roff(std::string_view text) {
  // The text is taken to begin a line, so a leading '.' or '\'' is guarded even when the caller
  // appends the result in mid-line; the "\&" it gains has no width. ".a-b" becomes "\&.a\-b".
  std::string out;
  bool bLineStart = true;
  for (char c : text) {
    if (bLineStart && (c == '.' || c == '\'')) {
      out += "\\&";
    }
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    // Set again after each newline, so later lines of a long text get the same guard as the first.
    bLineStart = c == '\n';
  }
  return out;
}

// Paragraphs parted by blank lines become paragraphs of the page.
std::string RoffParagraphs(std::string_view text) {
  std::string out;
  size_t nStart = 0;
  while (nStart < text.size()) {
    size_t nEnd = text.find("\n\n", nStart);
    std::string_view paragraph = text.substr(nStart, nEnd == text.npos ? text.npos : nEnd - nStart);
    // A text that ends in '\n' would otherwise leave a blank line before the next macro.
    // "a\n\nb\n" gives ".PP\na\n.PP\nb\n".
    while (!paragraph.empty() && paragraph.back() == '\n') {
      paragraph.remove_suffix(1);
    }
    // A paragraph of nothing but newlines gets no .PP of its own.
    if (!paragraph.empty()) {
      out += ".PP\n" + Roff(paragraph) + "\n";
    }
    if (nEnd == text.npos) {
      break;
    }
    nStart = nEnd + 2;
  }
  return out;
}

// Joins lines broken for the terminal, one space for each newline; NAME and an option's help must
// stay on one roff line.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = c == '\n' ? ' ' : c;
  }
  return out;
}

// .TP takes the next line as the tag and the lines after it as the indented body, so names and
// value share one line. An entry with long name out, short name o and value FILE gets the tag "-o,
// --out FILE" and then its help.
std::string RoffOption(const OptionEntry& option) {
  std::string out = ".TP\n";
  if (option.chShort != 0) {
    out += "\\fB\\-" + std::string(1, option.chShort) + "\\fR, ";
  }
  out += "\\fB\\-\\-" + Roff(option.pszLong) + "\\fR";
  if (option.pszValue != nullptr) {
    out += " \\fI" + Roff(option.pszValue) + "\\fR";
  }
  return out + "\n" + Roff(OneLine(option.pszHelp)) + "\n";
}

// The words go into shell text, not roff, so nothing is escaped: "--out -o", or "--out" alone when
// there is no short name.
std::string OptionWords(const OptionEntry& option) {
  std::string words = std::string("--") + option.pszLong;
  if (option.chShort != 0) {
    words += std::string(" -") + option.chShort;
  }
  return words;
}

// A short write counts as failure. Success means only that stdio took the bytes; an error on
// flushing them shows at the caller's fclose.
bool Put(std::FILE* pFile, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), pFile) == text.size();
}

}  // namespace

// The page is built whole in memory and written once, so there is one result to check. Each piece
// ends in a newline because a roff macro counts only at the start of a line.
bool WriteManPage(std::FILE* pFile, const char* pszVersion) {
  std::string page = ".TH QUIRE 1 \"\" \"Quire " + Roff(pszVersion) + "\" \"User Commands\"\n";
  page += ".SH NAME\nquire \\- " + Roff(OneLine(ProgramSummary())) + "\n";
  page += ".SH SYNOPSIS\n";
  for (const Command* const* ppCommand = kCommands; *ppCommand != nullptr; ++ppCommand) {
    // .RI sets its arguments in roman and italic by turns with no space between them; the space
    // inside the quotes is what parts the command's name from "]...".
    page += ".B quire\n.RI [ OPTION ]... \" " + Roff((*ppCommand)->pszName) + " " +
            Roff((*ppCommand)->pszOperands) + "\"\n.br\n";
  }
  page += ".SH DESCRIPTION\n" + RoffParagraphs(ProgramNotes());
  page += ".SH COMMANDS\n";
  for (const Command* const* ppCommand = kCommands; *ppCommand != nullptr; ++ppCommand) {
    const Command& command = **ppCommand;
    page += ".SS " + Roff(command.pszName) + " " + Roff(command.pszOperands) + "\n";
    page += Roff(command.pszSummary) + ".\n" + RoffParagraphs(command.pszDetails);
    std::string options;
    for (const OptionEntry& option : CommandOptions()) {
      // nOptions is a mask of OptionBits, so the list follows the option table's order.
      if ((command.nOptions & option.nBit) != 0) {
        options +=
            std::string(options.empty() ? "" : ", ") + "\\fB\\-\\-" + Roff(option.pszLong) + "\\fR";
      }
    }
    if (!options.empty()) {
      page += ".PP\nOptions: " + options + ".\n";
    }
  }
  page += ".SH OPTIONS\n";
  for (const OptionEntry& option : CommandOptions()) {
    // Without a macro before it, the line of commands flows into the option's body.
    page += RoffOption(option) + "(" + Roff(CommandsTaking(option.nBit)) + ")\n";
  }
  page += ".SS Common options\n";
  for (const OptionEntry& option : CommonOptions()) {
    // A common option's nBit is a place in its table, not a mask, so it is not passed to
    // CommandsTaking.
    page += RoffOption(option);
  }
  page += ".SH EXIT STATUS\n";
  page += ".TP\n" + std::to_string(kExitSuccess) + "\nsuccess\n";
  page += ".TP\n" + std::to_string(kExitFailure) + "\nfailure\n";
  page += ".TP\n" + std::to_string(kExitUsage) + "\nusage error\n";
  return Put(pFile, page);
}

bool WriteBashCompletion(std::FILE* pFile) {
  std::string commands;
  std::string valued;  // the options that take the next word as their value
  std::string all;
  for (const Command* const* ppCommand = kCommands; *ppCommand != nullptr; ++ppCommand) {
    commands += std::string(commands.empty() ? "" : " ") + (*ppCommand)->pszName;
  }
  for (const OptionEntry& option : CommandOptions()) {
    all.append(" ").append(OptionWords(option));
    if (option.pszValue != nullptr) {
      // Each alternative starts with '|', and substr(1) below drops the first to leave a case
      // pattern such as "--out|-o". On an empty string substr(1) throws, so at least one command
      // option must have a value.
      valued += std::string("|--") + option.pszLong;
      if (option.chShort != 0) {
        valued += std::string("|-") + option.chShort;
      }
    }
  }
  std::string common;
  for (const OptionEntry& option : CommonOptions()) {
    common.append(" ").append(OptionWords(option));
  }

  // The valued options must precede "-*", which would match them too and leave their value to be
  // taken for the command. In "quire -o x read", with -o valued, the loop skips x and finds read.
  // When the word before the cursor is a valued option the function returns without words, and "-o
  // default" on the last line makes bash offer file names.
  std::string script =
      "# bash completion for quire(1), made by the build from the program's\n"
      "# option table.\n"
      "_quire() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local command='' i\n"
      "  # The command is the first word that is neither an option nor the\n"
      "  # value of one.\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in\n"
      "      " +
      valued.substr(1) +
      ") ((i++)) ;;\n"
      "      -*) ;;\n"
      "      *) command=${COMP_WORDS[i]}; break ;;\n"
      "    esac\n"
      "  done\n"
      "  case $prev in\n"
      "    " +
      valued.substr(1) +
      ") return ;;  # a value: file names by default\n"
      "  esac\n"
      "  local words\n"
      "  if [[ $cur == -* ]]; then\n"
      "    case $command in\n";
  for (const Command* const* ppCommand = kCommands; *ppCommand != nullptr; ++ppCommand) {
    std::string options;
    for (const OptionEntry& option : CommandOptions()) {
      if (((*ppCommand)->nOptions & option.nBit) != 0) {
        options.append(" ").append(OptionWords(option));
      }
    }
    // The command's name serves as a case pattern, so it must hold no shell pattern characters.
    // The common options keep the string from being empty when a command takes no options of its
    // own.
    script += std::string("      ") + (*ppCommand)->pszName + ") words='" +
              (options + common).substr(1) + "' ;;\n";
  }
  // This branch comes last because case takes the first match; it serves a line that names no
  // known command yet, where any option may still fit.
  script += "      *) words='" + (all + common).substr(1) +
            "' ;;\n"
            "    esac\n"
            "  elif [[ -z $command ]]; then\n"
            "    words='" +
            commands +
            "'\n"
            "  else\n"
            "    return  # an operand: file names by default\n"
            "  fi\n"
            "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
            "}\n"
            "complete -o default -F _quire quire\n";
  return Put(pFile, script);
}

}  // namespace quire_cli
