// quire: store PBM images as the pages of DCX files and read pages back,
// through the library's exported interface only.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap_dib.h"
#include "pbm.h"
#include "quire.h"
#include "recover.h"

namespace {

using quire_cli::Bitmap;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr int kMaxPages = 1023;
// Four bytes of file identifier, then 1024 page offsets of four bytes: 4 + 4 * 1024 = 4100. A zero
// offset ends the list, which leaves 1023 slots for pages.
constexpr size_t kDcxHeaderBytes = 4100;
constexpr int kDefaultDpi = 300;
constexpr int kMaxDpi = 65535;  // a PCX page stores it in 16 bits

const char kHelp[] = R"(Usage: quire [OPTION]... COMMAND ARGUMENT...
Store bilevel PBM images as the pages of DCX files and read pages back.

Commands:
  write OUT.dcx IN.pbm...     write the images as the pages of a new DCX file
  append OUT.dcx IN.pbm...    add the images after the pages of a DCX file
                              (the file is created when it does not exist)
  read IN.dcx PAGE OUT.pbm    write page PAGE (the first page is 0) as a PBM
                              image; OUT.pbm '-' is standard output
  count IN.dcx                print the number of pages
  info IN.dcx                 print one line per page: index, file offset,
                              width, height, resolution, bits per pixel
  recover IN.dcx OUT.dcx      write OUT.dcx listing every complete page of
                              IN.dcx, also those a writer that died left
                              unlisted; print "listed=L found=F trailing=T"

Options:
      --dpi N       write, append: resolution of the pages in dots per inch
                    (1 to 65535, default 300)
      --plain       read: write a plain (P1) PBM image instead of a raw (P4) one
      --top-down    write, append: hand the images to the library as top-down
                    DIBs (the file is the same; for testing the library)
  -v, --verbose     show the library's log lines on standard error
  -h, --help        show this help and exit
      --version     show the library version and exit

Images are read as PBM, raw (P4) or plain (P1); IN.pbm '-' is standard input.
A PBM image written by 'read' keeps the page's resolution in a comment.
Every image is read before a DCX file is touched, so a bad image leaves it as
it was. Exit status: 0 success, 1 failure, 2 usage error.
)";

// What ParseArguments found on the command line. Run checks the combinations, and the commands
// take their arguments from operands by position.
struct Options {
  bool bHelp = false;
  bool bVersion = false;
  bool bVerbose = false;
  bool bPlain = false;
  bool bTopDown = false;
  // Kept apart from nDpi so that a given --dpi 300 can be told from the default and refused for
  // commands that do not use it.
  bool bDpiGiven = false;
  int nDpi = kDefaultDpi;
  std::vector<std::string> operands;  // the command and its arguments
};

void LogToStandardError(const char* pszLine) {
  std::fprintf(stderr, "quire: log: %s\n", pszLine);
}

// Returns the exit status so that a caller can report and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "quire: %s\n", message.c_str());
  return kExitFailure;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "quire: %s\nTry 'quire --help' for more information.\n", message.c_str());
  return kExitUsage;
}

// A decimal number of digits only, from nMin to nMax.
bool ParseNumber(const std::string& text, int nMin, int nMax, int* pValue) {
  // Ten digits are at most 9999999999, which std::stoll holds in 64 bits, so it cannot throw here.
  // Signs and blanks are refused, leading zeros are accepted. On failure *pValue is left alone.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos) {
    return false;
  }
  int64_t nValue = std::stoll(text);
  // The range is checked in 64 bits, before the cast to int could change the value.
  if (nValue < nMin || nValue > nMax) {
    return false;
  }
  *pValue = static_cast<int>(nValue);
  return true;
}

// Returns an empty string, or the reason the arguments are not usable.
std::string ParseArguments(int argc, char** argv, Options* pOptions) {
  // Set by "--": from then on every argument is an operand, even one that begins with a dash.
  bool bOptionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" has size 1 and so counts as an operand; the commands take it as standard input or
    // output.
    if (bOptionsEnded || arg.size() < 2 || arg[0] != '-') {
      pOptions->operands.push_back(arg);
    } else if (arg == "--") {
      bOptionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      pOptions->bHelp = true;
    } else if (arg == "--version") {
      pOptions->bVersion = true;
    } else if (arg == "-v" || arg == "--verbose") {
      pOptions->bVerbose = true;
    } else if (arg == "--plain") {
      pOptions->bPlain = true;
    } else if (arg == "--top-down") {
      pOptions->bTopDown = true;
    } else if (arg == "--dpi" || arg.starts_with("--dpi=")) {
      // "--dpi=300" is longer than 5 characters, so the value is what follows the equals sign,
      // "300". A bare "--dpi" takes the next argument and steps over it. "--dpi=" and a final
      // "--dpi" both give an empty value, which ParseNumber refuses.
      std::string value = arg.size() > 5 ? arg.substr(6) : i + 1 < argc ? argv[++i] : "";
      if (!ParseNumber(value, 1, kMaxDpi, &pOptions->nDpi)) {
        return "--dpi needs a number from 1 to " + std::to_string(kMaxDpi);
      }
      pOptions->bDpiGiven = true;
    } else {
      return "unknown option '" + arg + "'";
    }
  }
  return {};
}

// Tells the truth only if the caller set errno to 0 before the call that failed; with errno still
// 0 it adds nothing to the message.
std::string ErrnoText() {
  return errno != 0 ? std::string(": ") + std::strerror(errno) : std::string();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Drops what a failed command left in a file of its own making. Anything else
// at the path, a device such as /dev/full or a pipe, stays.
void RemoveIfRegularFile(const std::string& path) {
  struct stat st;
  // A stat that fails, as when the file was never made, leaves nothing to remove.
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::remove(path.c_str());
  }
}

// The page count of a DCX file, or the reason there is none.
std::string CountPages(const std::string& path, int* pCount) {
  *pCount = QUIRE_CountPagesInFile(path.c_str());
  // A negative count does not say why. The file is opened once more to find out: if that fails,
  // errno has the reason, otherwise the content is taken to be at fault.
  if (*pCount >= 0) {
    return {};
  }
  errno = 0;
  FILE* pFile = std::fopen(path.c_str(), "rb");
  if (pFile == nullptr) {
    return path + ErrnoText();
  }
  std::fclose(pFile);
  return path + ": not a DCX file";
}

// Reads one image from a file or, for "-", from standard input, which stays open. The result is
// empty on success, else an error that begins with the source's name.
std::string ReadImage(const std::string& path, Bitmap* pBitmap) {
  bool bStdin = path == "-";
  errno = 0;
  FILE* pFile = bStdin ? stdin : std::fopen(path.c_str(), "rb");
  if (pFile == nullptr) {
    return path + ErrnoText();
  }
  std::string error = quire_cli::ReadPbm(pFile, quire_cli::kMaxPageSide, pBitmap);
  if (!bStdin) {
    std::fclose(pFile);  // opened for reading only: its close loses nothing
  }
  return error.empty() ? error : (bStdin ? "standard input" : path) + ": " + error;
}

// Puts a failed status of QUIRE_BmiWritePage or QUIRE_EndMultipageFile into words; an unlisted one
// is shown as its number.
std::string PageStatusText(int nStatus) {
  switch (nStatus) {
    case -3:
      return "the library refused the image";
    case -4:
      return "a write failed, the file is full, or it would grow beyond 2 GiB";
    case -5:
      return "out of memory";
    default:
      return "status " + std::to_string(nStatus);
  }
}

// Works in two phases: first it checks the page count and turns every input into a DIB in memory,
// then it opens the DCX file and writes them in order. An error in the first phase therefore
// leaves the file alone, at the price of holding all pages at once.
int RunWrite(const Options& options, bool bAppend) {
  if (options.operands.size() < 3) {
    return UsageError(options.operands[0] + " needs a DCX file and at least one PBM image");
  }
  const std::string& out = options.operands[1];
  std::vector<std::string> inputs(options.operands.begin() + 2, options.operands.end());

  int nExisting = 0;
  if (bAppend && FileExists(out)) {
    if (std::string error = CountPages(out, &nExisting); !error.empty()) {
      return Fail(error);
    }
  }
  // Each input is one page here. With 1000 pages in the file, 23 more make 1023 and pass, while 24
  // are refused. For write nExisting stays 0, as the old content does not count.
  if (nExisting + inputs.size() > size_t{kMaxPages}) {
    return Fail(out + ": a DCX file holds at most " + std::to_string(kMaxPages) + " pages, not " +
                std::to_string(nExisting + inputs.size()));
  }
  int nPelsPerMeter = quire_cli::PelsPerMeterFromDpi(options.nDpi);
  std::vector<std::vector<uint8_t>> dibs;
  for (const std::string& in : inputs) {
    Bitmap bitmap;
    if (std::string error = ReadImage(in, &bitmap); !error.empty()) {
      return Fail(error);
    }
    dibs.push_back(quire_cli::PackedDibFromBitmap(bitmap, nPelsPerMeter, options.bTopDown));
  }

  // Set for both commands, and before the file is begun, so the mode does not depend on an earlier
  // setting.
  QUIRE_SetAppendFlag(bAppend ? 1 : 0);
  errno = 0;
  if (QUIRE_BeginMultipageFile(out.c_str()) != 0) {
    return Fail((bAppend ? "cannot append to " : "cannot create ") + out + ErrnoText());
  }
  size_t nWritten = 0;
  int nStatus = 0;
  // Stops at the first page that fails. nWritten grows only on success, so it is both the index of
  // the next DIB and the count named in the error.
  while (nWritten < dibs.size() && nStatus == 0) {
    nStatus = QUIRE_BmiWritePage(reinterpret_cast<const BITMAPINFOHEADER*>(dibs[nWritten].data()));
    nWritten += nStatus == 0 ? 1 : 0;
  }
  // Called after a failed page as well, because the file was begun and has to be ended.
  int nEndStatus = QUIRE_EndMultipageFile();
  if (nStatus == 0 && nEndStatus == 0) {
    return kExitSuccess;
  }
  // The page's failure came first and is the likelier cause, so it is named before that of the
  // end.
  std::string reason = out + ": " + PageStatusText(nStatus != 0 ? nStatus : nEndStatus);
  // A new file is dropped whole, while an appended one is kept because it holds the earlier pages.
  if (!bAppend) {
    RemoveIfRegularFile(out);
    return Fail(reason);
  }
  // If the end failed, nWritten does not tell what the table lists, so no count is given.
  if (nEndStatus != 0) {
    return Fail(reason + "; its page table may list none of the new pages");
  }
  return Fail(reason + "; " + std::to_string(nWritten) + " of " + std::to_string(dibs.size()) +
              " pages were added");
}

// Reads page nPage of a DCX file through the library and hands its locked DIB
// to use, which returns false when the DIB is too short for it. Returns false
// when the library gives no page or use refuses it.
template <typename Use>
bool WithPage(const std::string& path, int nPage, Use use) {
  // QUIRE_DibFromFile takes only a path, so the page has to be selected just before it.
  QUIRE_SelectPageToRead(nPage);
  DibHandle hdib = QUIRE_DibFromFile(path.c_str());
  if (hdib == nullptr) {
    return false;
  }
  const auto* pbi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(hdib));
  size_t nBlockBytes = GlobalSize(hdib);
  // The order matters: the pointer and the size of the header are checked before use may read any
  // field of it.
  bool bUsed = pbi != nullptr && nBlockBytes >= sizeof(BITMAPINFOHEADER) && use(pbi, nBlockBytes);
  if (pbi != nullptr) {
    GlobalUnlock(hdib);
  }
  // The DIB is gone from here on, so use must copy out what it needs and keep no pointer into it.
  GlobalFree(hdib);
  return bUsed;
}

std::string PageUnreadable(const std::string& path, int nPage) {
  return path + ": page " + std::to_string(nPage) +
         " cannot be read (-v shows the library's reason)";
}

std::string WriteImage(const std::string& path, const Bitmap& bitmap, bool bPlain,
                       const std::string& comment) {
  bool bStdout = path == "-";
  errno = 0;
  FILE* pFile = bStdout ? stdout : std::fopen(path.c_str(), "wb");
  if (pFile == nullptr) {
    return path + ErrnoText();
  }
  // Cleared again so that an error text comes from the writing, not from the opening.
  errno = 0;
  bool bOk = quire_cli::WritePbm(pFile, bitmap, bPlain, comment);
  // The call stands to the left of && so that it runs even when bOk is already false; fclose below
  // is placed the same way, or the file would stay open after a failed write.
  bOk = std::fflush(pFile) == 0 && bOk;
  if (!bStdout) {
    bOk = std::fclose(pFile) == 0 && bOk;
    if (!bOk) {
      RemoveIfRegularFile(path);
    }
  }
  return bOk ? std::string() : (bStdout ? "standard output" : path) + ": write error" + ErrnoText();
}

// Checks the page number against the file's count, copies the page into a Bitmap, and only then
// opens the output, so an unreadable page does not empty an existing image.
int RunRead(const Options& options) {
  if (options.operands.size() != 4) {
    return UsageError("read needs a DCX file, a page number and a PBM file");
  }
  const std::string& in = options.operands[1];
  const std::string& out = options.operands[3];
  int nPage = 0;
  if (!ParseNumber(options.operands[2], 0, INT32_MAX, &nPage)) {
    return UsageError("the page number must be 0 or more");
  }
  int nPages = 0;
  if (std::string error = CountPages(in, &nPages); !error.empty()) {
    return Fail(error);
  }
  if (nPage >= nPages) {
    return Fail(in + ": no page " + std::to_string(nPage) + "; the file has " +
                std::to_string(nPages) + " pages, counted from 0");
  }
  Bitmap bitmap;
  std::string error;
  std::string comment;
  // Bitmap and comment are filled inside the call because the DIB is freed when WithPage returns.
  bool bRead = WithPage(in, nPage, [&](const BITMAPINFOHEADER* pbi, size_t nBlockBytes) {
    error = quire_cli::BitmapFromDib(pbi, nBlockBytes, &bitmap);
    comment = std::to_string(quire_cli::DpiFromPelsPerMeter(pbi->biXPelsPerMeter)) + "x" +
              std::to_string(quire_cli::DpiFromPelsPerMeter(pbi->biYPelsPerMeter)) + " dpi";
    // True even when the conversion failed: error carries that reason, while false is left to mean
    // that no usable DIB came from the library.
    return true;
  });
  if (!bRead) {
    return Fail(PageUnreadable(in, nPage));
  }
  if (!error.empty()) {
    return Fail(in + ": page " + std::to_string(nPage) + ": " + error);
  }
  error = WriteImage(out, bitmap, options.bPlain, comment);
  return error.empty() ? kExitSuccess : Fail(error);
}

int RunCount(const Options& options) {
  if (options.operands.size() != 2) {
    return UsageError("count needs one DCX file");
  }
  int nPages = 0;
  if (std::string error = CountPages(options.operands[1], &nPages); !error.empty()) {
    return Fail(error);
  }
  std::printf("%d\n", nPages);
  return kExitSuccess;
}

// Prints one line per page, joining the offset from the file's table with what the library's DIB
// says of the page. Each page is read in full for this, so the cost grows with the pages' content.
int RunInfo(const Options& options) {
  if (options.operands.size() != 2) {
    return UsageError("info needs one DCX file");
  }
  const std::string& in = options.operands[1];
  // The offsets come from the file's own table; the library reports only the count.
  errno = 0;
  FILE* pFile = std::fopen(in.c_str(), "rb");
  if (pFile == nullptr) {
    return Fail(in + ErrnoText());
  }
  // A short file leaves the rest of the table zero, as the library's own
  // count has it.
  std::array<uint8_t, kDcxHeaderBytes> table{};
  std::fread(table.data(), 1, table.size(), pFile);
  // Asked before fclose, after which the stream may not be used. It tells a failed read from a
  // file that is merely short.
  bool bReadError = std::ferror(pFile) != 0;
  std::fclose(pFile);
  if (bReadError) {
    return Fail(in + ": read error");
  }
  int nPages = QUIRE_CountPagesInBuffer(table.data(), table.size());
  if (nPages < 0) {
    return Fail(in + ": not a DCX file");
  }
  int nExit = kExitSuccess;
  for (int nPage = 0; nPage < nPages; ++nPage) {
    // Past the 4-byte identifier, each slot takes 4 bytes: page 2 has its offset at byte 12.
    const uint8_t* pSlot = table.data() + 4 + 4 * nPage;
    // The offset is stored lowest byte first: 04 10 00 00 is 0x1004, or 4100, the first byte after
    // the header. The top byte is made unsigned before the shift, as 24 places would push a large
    // one into the sign bit of an int.
    uint32_t nOffset = pSlot[0] | pSlot[1] << 8 | pSlot[2] << 16 | uint32_t{pSlot[3]} << 24;
    bool bRead = WithPage(in, nPage, [&](const BITMAPINFOHEADER* pbi, size_t) {
      // A top-down DIB has a negative biHeight, so its absolute value is printed.
      std::printf("%d offset=%u width=%d height=%lld dpi=%dx%d bits=%d\n", nPage, nOffset,
                  pbi->biWidth, std::llabs(pbi->biHeight),
                  quire_cli::DpiFromPelsPerMeter(pbi->biXPelsPerMeter),
                  quire_cli::DpiFromPelsPerMeter(pbi->biYPelsPerMeter), int{pbi->biBitCount});
      return true;
    });
    if (!bRead) {
      // The page still gets its line on standard output, and the reason goes to standard error.
      // The loop goes on, and nExit keeps the failure whatever the later pages give.
      std::printf("%d offset=%u unreadable\n", nPage, nOffset);
      nExit = Fail(PageUnreadable(in, nPage));
    }
  }
  return nExit;
}

// Parses, answers --help and --version, checks the command and its options, then runs it. A bad
// argument is reported even beside --help, while --help needs no command.
int Run(int argc, char** argv) {
  Options options;
  if (std::string error = ParseArguments(argc, argv, &options); !error.empty()) {
    return UsageError(error);
  }
  if (options.bHelp) {
    std::fputs(kHelp, stdout);
    return kExitSuccess;
  }
  if (options.bVersion) {
    // The hundreds are the major version and the rest the minor one: 105 would be shown as 1.05.
    int nVersion = QUIRE_Version();
    std::printf("quire (Quire library %d.%02d)\n", nVersion / 100, nVersion % 100);
    return kExitSuccess;
  }
  // Done before a command runs, so that its library calls are logged from the first one on.
  if (options.bVerbose) {
    QUIRE_SetLogHandler(LogToStandardError);
  }
  if (options.operands.empty()) {
    return UsageError("no command given");
  }
  const std::string& command = options.operands[0];
  // The name is checked before the options, so a misspelt command is reported as such and not as a
  // misuse of --dpi or --plain.
  if (command != "write" && command != "append" && command != "read" && command != "count" &&
      command != "info" && command != "recover") {
    return UsageError("unknown command '" + command + "'");
  }
  bool bWriting = command == "write" || command == "append";
  if (!bWriting && (options.bDpiGiven || options.bTopDown)) {
    return UsageError("--dpi and --top-down apply to write and append only");
  }
  if (command != "read" && options.bPlain) {
    return UsageError("--plain applies to read only");
  }
  if (bWriting) {
    return RunWrite(options, command == "append");
  }
  if (command == "read") {
    return RunRead(options);
  }
  if (command == "count") {
    return RunCount(options);
  }
  if (command == "recover") {
    // RunRecover gets the arguments without the command's name, unlike the commands here, which
    // find it at operands[0].
    return quire_cli::RunRecover({options.operands.begin() + 1, options.operands.end()});
  }
  // Only info is left, since unknown names were refused above; a new command needs a branch before
  // this line as well as a place in that check.
  return RunInfo(options);
}

}  // namespace

int main(int argc, char** argv) {
  int nExit = Run(argc, argv);
  // A command that failed has said why; one that printed its result must
  // still find out whether the result arrived.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && nExit == kExitSuccess) {
    // Only success is overruled, so a command that failed keeps its own status.
    return Fail("write error on standard output");
  }
  return nExit;
}
