// Option parsing for every command, in one place. Options may stand before
// or after the command and its operands, as "--name value" or
// "--name=value"; "--" ends them. Each command states which options it
// takes, and the help is made from the same tables.
#include "tools/cli/cli.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "quire.h"
#include "tools/base/library_log.h"
#include "tools/base/number_text.h"
#include "tools/base/version_text.h"
#include "tools/formats/fax_geometry.h"
#include "tools/formats/image.h"
#include "tools/formats/ocr.h"
#include "tools/formats/pdf_render.h"
#include "tools/io/picture_file.h"

namespace quire_cli {
namespace {

// The parser matches names here, and nBit links an entry to Command::nOptions and Parsed::nGiven,
// so each entry needs a bit of its own. A new entry with a value also needs a case in TakeValue,
// and a new flag a line in SetFlag: without it the option is accepted and does nothing. The help
// lists the entries in this order.
const OptionEntry kOptions[] = {
    {kOptionDpi, "dpi", 0, "X[xY]",
     "resolution in dots per inch, 1 to 65535: one number,\n"
     "or two as 204x196 (default: the image's own, else 200)"},
    {kOptionThreshold, "threshold", 0, "T",
     "make grey, palette and colour pages bilevel: pixels\n"
     "darker than T (0 to 255) become black"},
    {kOptionDither, "dither", 0, nullptr,
     "make grey, palette and colour pages bilevel by error\n"
     "diffusion (Floyd-Steinberg), which keeps a photo's tones"},
    {kOptionFax, "fax", 0, "MODE",
     "make every page a fax page, 1728 pixels across at\n"
     "standard (204x98 dpi), fine (204x196) or superfine\n"
     "(204x391) resolution; check: whether pages are ones\n"
     "(of MODE, or of any mode where MODE is left out)"},
    {kOptionTopDown, "top-down", 0, nullptr,
     "hand the library top-down DIBs (the file is the same;\n"
     "for testing the library)"},
    {kOptionPlain, "plain", 0, nullptr, "write PBM images as plain (P1), not raw (P4)"},
    {kOptionPages, "pages", 0, "LIST", "the pages to take, such as 0,3-5 or 2- (default: all)"},
    {kOptionOutput, "output", 'o', "PATTERN",
     "name the files by a pattern such as scan-%03d.png\n"
     "(default: IN-%03d.pbm); a .tif, .tiff or .pdf name\n"
     "without % makes one multi-page TIFF or PDF file, a\n"
     ".dcx name one DCX file"},
    {kOptionFormat, "format", 0, "FORMAT",
     "write FORMAT (pbm, png, tiff, pdf, pcx or dcx),\n"
     "whatever the output's name says; to '-' the whole\n"
     "file goes to standard output once it is complete"},
    {kOptionJson, "json", 0, nullptr, "print one JSON document"},
    {kOptionWait, "wait", 0, "SECONDS",
     "wait up to SECONDS for a file that another writer\n"
     "holds (default: 5; 0: fail at once)"},
    {kOptionForce, "force", 0, nullptr,
     "write: replace an existing file that is not a DCX\n"
     "file; append: add after complete pages that the\n"
     "file's table does not list (see recover)"},
    {kOptionMaxPixels, "max-pixels", 0, "N",
     "refuse pages of more than N pixels, up to 4294967296\n"
     "(default: 1000000000; A0 at 600 dpi is 558 million)"},
    {kOptionOcr, "ocr", 0, nullptr,
     "recognise the pages' text and lay it, invisible, over\n"
     "each PDF page's image, for search and copying"},
    {kOptionLang, "lang", 0, "LANGS",
     "the languages of the text, tesseract's codes joined\n"
     "by +, such as eng+deu (default: eng)"},
    {kOptionJobs, "jobs", 'j', "N",
     "recognise N pages at once (default: the number of\n"
     "processors)"},
};

// The options of the program itself, which every command takes, in the order
// of CommonOption; their bits name them within this table only.
enum CommonOption : unsigned { kCommonVerbose, kCommonHelp, kCommonVersion };
// PrintCommandHelp indexes this table by CommonOption, so the order must match the enum. The nBit
// values are 0, 1 and 2, not masks: they are compared with ==, as a test with & could not match
// kCommonVerbose, which is 0.
const OptionEntry kCommonOptions[] = {
    {kCommonVerbose, "verbose", 'v', nullptr,
     "show the library's log lines and libtiff's,\n"
     "libpng's, qpdf's and poppler's warnings on\n"
     "standard error"},
    {kCommonHelp, "help", 'h', nullptr, "show this help, or with a command that command's help"},
    {kCommonVersion, "version", 0, nullptr, "show the library version and exit"},
};

// Option names take this many columns of the help, their help the rest.
constexpr int kHelpIndent = 24;

// The help's line under the usage, and the manual page's NAME line.
const char kProgramSummary[] =
    "Store bilevel images (PBM, PNG, TIFF, PDF, PCX, DCX pages) as the pages of DCX files\n"
    "and get them back.";

// The text must begin with a line break: it parts the footer from the option list, and
// ProgramNotes steps over that one character.
const char kProgramFooter[] = R"(
'quire COMMAND --help' shows a command's options. Pages are counted from 0.
Images are read as PBM (P1, P4, several images in a file), PNG, TIFF and PDF
(every page), PCX (one page), and pages of DCX files: IN.dcx:LIST takes the
pages LIST names, such as in.dcx:0-3,7 (pages 0 to 3, then 7), in.dcx:2- (page
2 to the last) or in.dcx:3,0-2 (page 3 first), so that one write merges,
splits, reorders or drops pages. IN '-' is standard input, for DCX files too; a pipe is read once.
Outputs are named by their extension: .png, .tif or .tiff, .pdf, .pcx, .dcx,
.pbm or none for PBM (any other is refused), or by --format; OUT '-' is
standard output (PBM unless --format names another), and for write the DCX
file. A file is written under a temporary name and renamed into place only
when complete (or copied to standard output, a pipe or a terminal), so a failed
command leaves what was there before; Ctrl-C, SIGTERM, SIGHUP, SIGPIPE, the
other signals that end the program, and running out of memory remove the
temporary file too. An output that is a symbolic link stays one: the file it
names is written. An output that names an input is refused.
Exit status: 0 success, 1 failure, 2 usage error.
)";

// The result of ParseArguments. nGiven is kept beside the invocation because a default there can
// look like a given value: a wait of 5 seconds may have been asked for or not.
struct Parsed {
  Invocation invocation;
  unsigned nGiven = 0;  // OptionBits seen
  bool bHelp = false;
  bool bVersion = false;
};

// Matches the whole name only. An empty name, as when no command was given, finds nothing, and
// Dispatch relies on the null.
const Command* FindCommand(std::string_view name) {
  for (const Command* const* ppCommand = kCommands; *ppCommand != nullptr; ++ppCommand) {
    if (name == (*ppCommand)->pszName) {
      return *ppCommand;
    }
  }
  return nullptr;
}

// A resolution from 1 to kMaxDpi: digits, and a fraction such as 203.2.
bool ParseDpiValue(std::string_view text, double* pValue) {
  size_t nPoint = text.find('.');
  std::string_view whole = text.substr(0, nPoint);
  std::string_view fraction = nPoint == text.npos ? std::string_view() : text.substr(nPoint + 1);
  int nWhole = 0;
  int nFraction = 0;
  // Digits are required on both sides of a point, so ".5" and "300." are refused, and at most 4
  // may follow it.
  if (!ParseDecimal(whole, 0, kMaxDpi, &nWhole) ||
      (nPoint != text.npos &&
       (fraction.size() > 4 || !ParseDecimal(fraction, 0, 9999, &nFraction)))) {
    return false;
  }
  *pValue = nWhole + nFraction / std::pow(10.0, static_cast<double>(fraction.size()));
  // The number of digits sets the divisor, so leading zeros count: "203.05" is 203 + 5 / 100,
  // while "203.5" is 203 + 5 / 10. The range is tested again on the sum, because "0.5" and
  // "65535.5" pass the test of the whole part alone.
  return *pValue >= 1 && *pValue <= kMaxDpi;
}

// One number serves both directions; "204x196" gives x 204 and y 196. Only the first x parts the
// text, so "204x" fails on an empty second number and "1x2x3" on the x left in "2x3".
bool ParseDpi(std::string_view text, Dpi* pDpi) {
  size_t nX = text.find('x');
  if (nX == text.npos) {
    return ParseDpiValue(text, &pDpi->x) && ParseDpiValue(text, &pDpi->y);
  }
  return ParseDpiValue(text.substr(0, nX), &pDpi->x) &&
         ParseDpiValue(text.substr(nX + 1), &pDpi->y);
}

// Stores an option's value; returns an empty string or why it is unusable.
std::string TakeValue(const OptionEntry& option, const std::string& value,
                      Invocation* pInvocation) {
  // An option given last without its value arrives here with an empty one. The number parsers
  // refuse that and --output tests for it, while --pages and --lang store it as it is.
  switch (option.nBit) {
    case kOptionDpi: {
      Dpi dpi;
      if (!ParseDpi(value, &dpi)) {
        return "--dpi needs a number from 1 to " + std::to_string(kMaxDpi) +
               " (such as 300 or 203.2), or two as XxY";
      }
      pInvocation->dpi = dpi;
      return {};
    }
    case kOptionThreshold:
      // Parsed straight into the field, which keeps its -1 for "none given" unless the parse
      // succeeds; 0 is a real threshold.
      if (!ParseDecimal(value, 0, 255, &pInvocation->nThreshold)) {
        return "--threshold needs a number from 0 to 255";
      }
      return {};
    case kOptionMaxPixels: {
      int64_t nPixels = 0;
      // The int64_t arguments select the 64-bit parser: the upper limit, 4294967296, does not fit
      // an int.
      if (!ParseDecimal(value, int64_t{1}, int64_t{kLargestPagePixels}, &nPixels)) {
        return "--max-pixels needs a number from 1 to " + std::to_string(kLargestPagePixels);
      }
      pInvocation->maxPixels = static_cast<uint64_t>(nPixels);
      return {};
    }
    case kOptionFax: {
      FaxMode mode = FaxMode::kNone;
      // The mode is parsed only to check the word, and the text itself is stored. An empty value
      // passes, so a command that needs a mode has to tell "given but empty" from "not given".
      if (!value.empty() && !ParseFaxMode(value, &mode)) {
        return "--fax needs a mode: standard, fine or superfine";
      }
      pInvocation->fax = value;
      return {};
    }
    case kOptionPages:
      // Stored unread: a faulty page list is not noticed while parsing the arguments.
      pInvocation->pages = value;
      return {};
    case kOptionLang:
      pInvocation->lang = value;
      return {};
    case kOptionJobs: {
      int nJobs = 0;
      if (!ParseDecimal(value, 1, kMaxJobs, &nJobs)) {
        return "--jobs needs a number from 1 to " + std::to_string(kMaxJobs);
      }
      pInvocation->jobs = nJobs;
      return {};
    }
    case kOptionWait:
      if (!ParseDecimal(value, 0, kMaxWaitSeconds, &pInvocation->nWaitSeconds)) {
        return "--wait needs a number of seconds from 0 to " + std::to_string(kMaxWaitSeconds);
      }
      return {};
    case kOptionFormat:
      // Only checked here; the name is stored as text, not as the choice it stands for.
      if (!ChoiceFromFormatName(value)) {
        return "--format needs one of " + std::string(kFormatNames);
      }
      pInvocation->format = value;
      return {};
    case kOptionOutput:
      if (value.empty()) {
        return "--output needs a file name pattern";
      }
      pInvocation->output = value;
      return {};
    default:
      return {};
  }
}

// Sets the field of one flag. The |= keeps flags set by earlier calls, so repeating a flag or
// mixing several is harmless.
void SetFlag(unsigned nBit, Invocation* pInvocation) {
  pInvocation->bTopDown |= nBit == kOptionTopDown;
  pInvocation->bPlain |= nBit == kOptionPlain;
  pInvocation->bJson |= nBit == kOptionJson;
  pInvocation->bForce |= nBit == kOptionForce;
  pInvocation->bOcr |= nBit == kOptionOcr;
  pInvocation->bDither |= nBit == kOptionDither;
}

// --fax takes the next argument as its mode only when it names one, so that
// `check --fax FILE` checks against any mode.
bool IsOptionalValueGiven(const OptionEntry& option, int i, int argc, char** argv) {
  FaxMode mode = FaxMode::kNone;
  // Every option but --fax takes the next argument whatever it looks like, so "--output -" works.
  // "--fax fine in.dcx" takes fine as the mode, while "--fax in.dcx" leaves the file as an
  // operand. For a file that is itself called fine, "--fax= fine" or "--fax -- fine" leaves the
  // mode empty.
  return option.nBit != kOptionFax || (i + 1 < argc && ParseFaxMode(argv[i + 1], &mode));
}

// Taking the table by reference lets its length be deduced. Long names must match in full, with no
// abbreviations. A short name must be one character, so joined forms such as "-vj" are unknown
// options. Entries without a short name hold 0, which cannot occur inside an argument.
template <size_t N>
const OptionEntry* FindOption(const OptionEntry (&table)[N], std::string_view name, bool bLong) {
  for (const OptionEntry& option : table) {
    if (bLong ? name == option.pszLong : name.size() == 1 && name[0] == option.chShort) {
      return &option;
    }
  }
  return nullptr;
}

// Returns an empty string, or the reason the arguments are not usable.
std::string ParseArguments(int argc, char** argv, Parsed* pParsed) {
  Invocation& invocation = pParsed->invocation;
  std::vector<std::string> operands;
  bool bOptionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // "-:LIST" is standard input with a page list, not an option.
    if (bOptionsEnded || arg.size() < 2 || arg[0] != '-' || arg[1] == ':') {
      // A lone "-" and an empty argument also land here, being shorter than two characters.
      // Commands and operands are gathered alike and told apart after the loop, since options may
      // stand between them.
      operands.push_back(arg);
      continue;
    }
    // Only the first "--" ends the options; a second one is an operand, as the test above then
    // catches it.
    if (arg == "--") {
      bOptionsEnded = true;
      continue;
    }
    bool bLong = arg[1] == '-';
    // Only long options can carry a value after "=". In "--dpi=300" the sign is at index 5, so the
    // name is the 5 - 2 = 3 characters from index 2. For a short option the rest of the argument
    // is the name, so "-o=x" is unknown and its value must be the next argument.
    size_t nEquals = bLong ? arg.find('=') : std::string::npos;
    std::string name =
        arg.substr(bLong ? 2 : 1, nEquals == std::string::npos ? std::string::npos : nEquals - 2);
    const OptionEntry* pCommon = FindOption(kCommonOptions, name, bLong);
    const OptionEntry* pOption = pCommon != nullptr ? pCommon : FindOption(kOptions, name, bLong);
    if (pOption == nullptr) {
      return "unknown option '" + arg + "'";
    }
    if (pOption->pszValue == nullptr && nEquals != std::string::npos) {
      return std::string("--") + pOption->pszLong + " takes no value";
    }
    // Common options stay out of nGiven: their numbers would be mistaken for OptionBits there, and
    // Dispatch would hold them against the command.
    if (pCommon != nullptr) {
      pParsed->bHelp |= pCommon->nBit == kCommonHelp;
      pParsed->bVersion |= pCommon->nBit == kCommonVersion;
      invocation.bVerbose |= pCommon->nBit == kCommonVerbose;
      continue;
    }
    pParsed->nGiven |= pOption->nBit;
    if (pOption->pszValue == nullptr) {
      SetFlag(pOption->nBit, &invocation);
      continue;
    }
    bool bNextIsValue = i + 1 < argc && IsOptionalValueGiven(*pOption, i, argc, argv);
    // A value after "=" wins and leaves the next argument alone; otherwise ++i consumes that
    // argument so the loop does not see it again. When an option with a value is repeated, the
    // last one stands.
    std::string value = nEquals != std::string::npos ? arg.substr(nEquals + 1)
                        : bNextIsValue               ? argv[++i]
                                                     : "";
    if (std::string error = TakeValue(*pOption, value, &invocation); !error.empty()) {
      return error;
    }
  }
  // The first operand is the command wherever it stands, so "quire -v check a.dcx" and "quire
  // check a.dcx -v" mean the same.
  if (!operands.empty()) {
    invocation.command = operands.front();
    invocation.operands.assign(operands.begin() + 1, operands.end());
  }
  return {};
}

}  // namespace

// Also words the usage error for an option given to the wrong command. The text is empty when no
// command takes the bit.
std::string CommandsTaking(unsigned nBit) {
  std::vector<const char*> names;
  for (const Command* const* ppCommand = kCommands; *ppCommand != nullptr; ++ppCommand) {
    if (((*ppCommand)->nOptions & nBit) != 0) {
      names.push_back((*ppCommand)->pszName);
    }
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The last name is joined by "and", the earlier ones by commas: "a", "a and b", "a, b and c".
    text += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

namespace {

void PrintOption(const OptionEntry& option) {
  // Both forms are six columns wide, so the long names line up with or without a short one.
  std::string left = option.chShort != 0 ? std::string("  -") + option.chShort + ", " : "      ";
  left += std::string("--") + option.pszLong;
  if (option.pszValue != nullptr) {
    left += std::string(" ") + option.pszValue;
  }
  std::string help = option.pszHelp;
  std::string indent(kHelpIndent, ' ');
  // Each further line of the help is moved under the first. The search resumes just after the line
  // break, in the blanks put in, which hold no break, so it goes on to the next real one.
  for (size_t n = help.find('\n'); n != std::string::npos; n = help.find('\n', n + 1)) {
    help.insert(n + 1, indent);
  }
  // The two blanks keep name and help apart even where the name fills its columns: "  -o, --output
  // PATTERN" is 22 wide and comes to exactly 24. A longer one would push its first help line to
  // the right.
  std::printf("%-*s%s\n", kHelpIndent, (left + "  ").c_str(), help.c_str());
}

void PrintProgramHelp() {
  std::printf("Usage: quire [OPTION]... COMMAND ARGUMENT...\n%s\n\nCommands:\n", kProgramSummary);
  for (const Command* const* ppCommand = kCommands; *ppCommand != nullptr; ++ppCommand) {
    std::string usage = std::string((*ppCommand)->pszName) + " " + (*ppCommand)->pszOperands;
    std::printf("  %-30s %s\n", usage.c_str(), (*ppCommand)->pszSummary);
  }
  std::puts("\nOptions, and the commands that take them:");
  for (const OptionEntry& option : kOptions) {
    PrintOption(option);
    // The empty string padded to kHelpIndent puts the commands under the option's help text.
    std::printf("%*s(%s)\n", kHelpIndent, "", CommandsTaking(option.nBit).c_str());
  }
  std::puts("\nCommon options:");
  for (const OptionEntry& option : kCommonOptions) {
    PrintOption(option);
  }
  std::fputs(kProgramFooter, stdout);
}

void PrintCommandHelp(const Command& command) {
  // pszDetails is printed as it stands, so it must end with a line break for the blank line before
  // "Options:" to appear.
  std::printf("Usage: quire %s [OPTION]... %s\n%s\n\n%s", command.pszName, command.pszOperands,
              command.pszSummary, command.pszDetails);
  std::puts("\nOptions:");
  for (const OptionEntry& option : kOptions) {
    if ((command.nOptions & option.nBit) != 0) {
      PrintOption(option);
    }
  }
  PrintOption(kCommonOptions[kCommonVerbose]);
  // A copy, so that the other wording does not reach the shared table, which the program's help
  // prints too.
  OptionEntry help = kCommonOptions[kCommonHelp];
  help.pszHelp = "show this help and exit";  // a command's help names no other
  PrintOption(help);
}

// Options that rule each other out.
std::string ConflictingOptions(const Invocation& invocation) {
  // Zero or more means a threshold was given, 0 included.
  if (invocation.bDither && invocation.nThreshold >= 0) {
    return "--dither and --threshold are two ways to make pages bilevel: give one";
  }
  // Presence is what counts: --fax without a mode holds an empty string and still rules out --dpi.
  if (invocation.fax && invocation.dpi) {
    return "--fax sets the resolution: give --fax or --dpi, not both";
  }
  return {};
}

// Answers --help and --version before any check of the command, so both work without operands. The
// checks then go from the command's name to its options, their conflicts and the number of
// operands, and the first failure is the one reported.
int Dispatch(const Parsed& parsed) {
  const Invocation& invocation = parsed.invocation;
  const Command* pCommand = FindCommand(invocation.command);
  if (parsed.bHelp) {
    // With no command or an unknown one, the program's help is shown, and the status is still
    // success.
    if (pCommand != nullptr) {
      PrintCommandHelp(*pCommand);
    } else {
      PrintProgramHelp();
    }
    return kExitSuccess;
  }
  if (parsed.bVersion) {
    std::printf("%s\n", VersionText().c_str());
    if (std::string renderer = RendererText(); !renderer.empty()) {
      std::printf("%s\n", renderer.c_str());
    }
    return kExitSuccess;
  }
  // Installed before the command runs, so that its errors can quote what the library logged.
  InstallLibraryLog(invocation.bVerbose);
  // Tested before the null pointer below, which an empty name gives as well, so that the message
  // fits the case.
  if (invocation.command.empty()) {
    return UsageError("no command given");
  }
  if (pCommand == nullptr) {
    return UsageError("unknown command '" + invocation.command + "'");
  }
  // An option the command does not take is refused, not ignored. With several of them, the first
  // in the table's order is named, not the first on the command line.
  for (const OptionEntry& option : kOptions) {
    if ((parsed.nGiven & option.nBit) != 0 && (pCommand->nOptions & option.nBit) == 0) {
      return UsageError(std::string("--") + option.pszLong + " applies to " +
                        CommandsTaking(option.nBit) + " only");
    }
  }
  if (std::string error = ConflictingOptions(invocation); !error.empty()) {
    return UsageError(error);
  }
  // Made an int because the limits are signed: a negative maximum means no limit, and the test
  // skips it.
  auto nOperands = static_cast<int>(invocation.operands.size());
  if (nOperands < pCommand->nMinOperands ||
      (pCommand->nMaxOperands >= 0 && nOperands > pCommand->nMaxOperands)) {
    return UsageError(std::string(pCommand->pszName) + " needs " + pCommand->pszNeeds);
  }
  return pCommand->pfnRun(invocation);
}

}  // namespace

// The span points into a table that lives as long as the program, so callers may keep it.
std::span<const OptionEntry> CommandOptions() {
  return kOptions;
}

std::span<const OptionEntry> CommonOptions() {
  return kCommonOptions;
}

const char* ProgramSummary() {
  return kProgramSummary;
}

const char* ProgramNotes() {
  return kProgramFooter + 1;  // after the blank line that parts it from the lists
}

int RunCommandLine(int argc, char** argv) {
  Parsed parsed;
  // A faulty argument ends the run even beside --help, as Dispatch is not reached.
  if (std::string error = ParseArguments(argc, argv, &parsed); !error.empty()) {
    return UsageError(error);
  }
  const Invocation& invocation = parsed.invocation;
  // Done before Dispatch, and so before the command starts its work. The text command is covered
  // without --ocr being given; a run that only prints help skips it.
  if (!parsed.bHelp && (invocation.bOcr || invocation.command == "text")) {
    LimitEngineThreads(argv);
  }
  return Dispatch(parsed);
}

}  // namespace quire_cli
