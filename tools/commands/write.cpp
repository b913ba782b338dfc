// write and append: images and the chosen pages of DCX files in, pages of a
// DCX file out.
//
// write builds the new file under a temporary name and renames it into place
// (or copies it to a target that cannot seek) only when the library reported
// success for every page and for the end, and never over a file that another
// writer holds. append adds to the file in place through the library's append
// mode, which leaves the pages on disk alone and holds the file against other
// writers; it reads every image once
// before it touches the file, so a bad image leaves the file as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "tools/base/errno_text.h"
#include "tools/base/library_log.h"
#include "tools/base/progress.h"
#include "tools/commands/command.h"
#include "tools/commands/page_settings.h"
#include "tools/io/dcx_pages.h"
#include "tools/io/dcx_write.h"
#include "tools/io/input_file.h"
#include "tools/io/library_core.h"
#include "tools/io/page_list.h"
#include "tools/io/pcx_file.h"
#include "tools/io/recover.h"
#include "tools/io/safe_output.h"

namespace quire_cli {
namespace {

// One input operand: an image file, or a DCX file with its chosen pages.
struct WriteInput {
  InputFile file;
  bool bDcx = false;
  bool bPcx = false;       // a PCX file of one page
  bool bSelected = false;  // a page list was given ("in.dcx:0-3,7")
  std::vector<PageRange> ranges;
};

// What reading a DCX page or a PCX image for a new page wants: a bilevel
// page, or with --fax one that stays grey or colour, to be resampled first.
PageWanted NewPageWanted(const Invocation& invocation) {
  bool bFax = FaxModeOf(invocation) != FaxMode::kNone;
  PageWanted wanted = DcxPageWanted(invocation, !bFax, !bFax, kDcxPageKind);
  if (bFax) {
    wanted.nThreshold = -1;
  }
  return wanted;
}

// The chosen pages of a DCX input, made bilevel as a page must be.
std::string ReadDcxInput(const Invocation& invocation, const WriteInput& input,
                         const PageAdder& add) {
  DcxTable table;
  std::vector<int> pages;
  std::string error = ReadDcxTable(input.file, &table);
  auto nPages = static_cast<int>(table.offsets.size());
  std::vector<PageRange> all{PageRange{0, -1}};
  if (error.empty() && (input.bSelected || nPages > 0)) {
    error =
        ResolvePages(input.bSelected ? input.ranges : all, nPages, false, input.file.name, &pages);
  }
  PageWanted wanted = NewPageWanted(invocation);
  LastPage last;  // slots naming one page one after another: read once
  for (size_t i = 0; i < pages.size() && error.empty(); ++i) {
    const Picture* pPicture = CachedPagePicture(input.file, table, pages[i], wanted, &last, &error);
    if (pPicture == nullptr) {
      break;
    }
    Picture picture = *pPicture;
    error = FitToFaxAsAsked(invocation, &picture);
    error = error.empty() ? error
                          : input.file.name + ": page " + std::to_string(pages[i]) + ": " + error;
    if (error.empty()) {
      error = add(picture, true);
    }
  }
  return error;
}

// The page of a PCX file, read as a DCX page is; its resolution is taken as
// an image's is.
std::string ReadPcxInput(const Invocation& invocation, const InputFile& file,
                         const PageAdder& add) {
  Picture picture;
  std::string error = ReadPcxFile(file, NewPageWanted(invocation), &picture);
  if (error.empty()) {
    error = FitToFaxAsAsked(invocation, &picture);
    error = error.empty() ? error : file.name + ": " + error;
  }
  return error.empty() ? add(picture, false) : error;
}

// Reads every page of one input and hands each picture to add. Returns an
// empty string or the error line.
std::string ReadInput(const Invocation& invocation, WriteInput* pInput, const PageAdder& add) {
  InputFile& file = pInput->file;
  if (!RewindInput(&file)) {
    return file.name + ": cannot read it again" + ErrnoText();
  }
  SetImageFileName(file.name);
  if (pInput->bDcx) {
    return ReadDcxInput(invocation, *pInput, add);
  }
  if (pInput->bPcx) {
    return ReadPcxInput(invocation, file, add);
  }
  ReadSettings settings = ImageReadSettings(invocation);
  std::string failure;
  int nPage = 0;
  std::string error = ReadPictures(file.pFile, settings, [&](Picture& picture) {
    if (std::string fit = FitToFaxAsAsked(invocation, &picture); !fit.empty()) {
      failure = file.name + ": page " + std::to_string(nPage) + ": " + fit;
      return failure;
    }
    ++nPage;
    failure = add(picture, false);
    return failure;
  });
  if (!failure.empty()) {
    return failure;  // the line of the page that could not be written
  }
  return error.empty() ? error : file.name + ": " + error;
}

std::string OpenInputs(const Invocation& invocation, std::vector<WriteInput>* pInputs) {
  bool bStdinTaken = false;
  for (size_t i = 1; i < invocation.operands.size(); ++i) {
    WriteInput input;
    std::string path = invocation.operands[i];
    input.bSelected = SplitPageSelection(invocation.operands[i], &path, &input.ranges);
    if (path == "-" && bStdinTaken) {  // the first '-' read it to its end
      return "standard input: named twice ('" + invocation.operands[i] +
             "'); it can be read once: give its pages in one list, such as -:0,2";
    }
    bStdinTaken = bStdinTaken || path == "-";
    std::string error = OpenInput(path, &input.file);
    if (!error.empty() && !input.bSelected && errno == ENOENT) {
      if (std::string mistake = PageListMistake(path); !mistake.empty()) {
        error = mistake;
      }
    }
    if (error.empty()) {
      input.bDcx = IsDcxStream(input.file.pFile);
      input.bPcx = !input.bDcx && IsPcxStream(input.file.pFile);
      if (input.bSelected && !input.bDcx) {
        error = input.file.name + ": not a DCX file; a page list (" +
                invocation.operands[i].substr(path.size()) + ") chooses pages of DCX files";
      }
    }
    pInputs->push_back(input);  // closed by CloseInputs, also after an error
    if (!error.empty()) {
      return error;
    }
  }
  return {};
}

void CloseInputs(std::vector<WriteInput>* pInputs) {
  for (WriteInput& input : *pInputs) {
    CloseInput(&input.file);
  }
}

int EstimatedPages(std::vector<WriteInput>* pInputs) {
  SetImageFileName({});  // the warnings come when the pages are read
  int nPages = 0;
  for (WriteInput& input : *pInputs) {
    int nCount = 0;
    if (!input.bDcx) {
      nPages += EstimatePictures(input.file.pFile);
    } else if (CountPages(input.file, &nCount).empty()) {
      nPages += nCount;
    }
  }
  return nPages;
}

std::string WriteInputs(const Invocation& invocation, std::vector<WriteInput>* pInputs,
                        const PageAdder& add) {
  for (WriteInput& input : *pInputs) {
    if (std::string error = ReadInput(invocation, &input, add); !error.empty()) {
      return error;
    }
  }
  return {};
}

int WriteNewFile(const Invocation& invocation, std::vector<WriteInput>* pInputs) {
  std::string error = WriteDcxFile(
      invocation.operands[0], DcxWriteSettingsOf(invocation), "write:", EstimatedPages(pInputs),
      [&](const PageAdder& add) { return WriteInputs(invocation, pInputs, add); });
  return error.empty() ? kExitSuccess : Fail(error);
}

// Begins the file in append mode, waiting up to the invocation's time while
// another writer holds it. The library checks that the file it locked is
// still the one at the path. Returns an empty string or the error line.
std::string BeginAppending(const Invocation& invocation, const std::string& out) {
  QUIRE_SetAppendFlag(1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(invocation.nWaitSeconds);
  for (;;) {
    ClearLibraryReason();
    errno = 0;
    if (QUIRE_BeginMultipageFile(out.c_str()) == quire::STATUS_OK) {
      return {};
    }
    std::string reason = LibraryReason();
    if (reason == quire::DCX_NOT_COMPLETE) {
      return "cannot append to " + out +
             ": it is not a complete DCX file (its 4100-byte page table is cut off, or it is "
             "no DCX file); nothing was added";
    }
    if (reason != quire::DCX_IN_USE) {
      return "cannot append to " + out + ErrnoText();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return out + ": in use by another writer (waited " + std::to_string(invocation.nWaitSeconds) +
             " s); nothing was added";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The complete pages after the last listed page of the file at path: a
// writer's that stopped before its end.
int UnlistedPagesOf(const std::string& path) {
  FILE* pFile = std::fopen(path.c_str(), "rb");
  if (pFile == nullptr) {
    return 0;  // the library has it open: it is there
  }
  int nFound = CountUnlistedPages(pFile);
  std::fclose(pFile);  // opened for reading only: its close loses nothing
  return nFound;
}

std::string UnlistedRefusal(const std::string& out, int nUnlisted) {
  return out + ": " + std::to_string(nUnlisted) +
         (nUnlisted == 1 ? " complete page lies" : " complete pages lie") +
         " after the last listed page (a writer stopped before its end); `quire recover " + out +
         " NEW.dcx` lists them; nothing was added (--force appends after them, leaving them "
         "unlisted)";
}

// The file's pages now: none when there is no file yet (the library creates
// it), else its count.
std::string CountExisting(const InputFile& out, int* pnExisting) {
  struct stat st;
  *pnExisting = 0;
  return stat(out.openPath.c_str(), &st) == 0 ? CountPages(out, pnExisting) : std::string();
}

int AppendToFile(const Invocation& invocation, std::vector<WriteInput>* pInputs) {
  DcxPageWriter job;
  job.settings = DcxWriteSettingsOf(invocation);
  job.out = invocation.operands[0];
  InputFile target;
  target.name = target.openPath = job.out;
  int nExisting = 0;
  if (std::string error = CountExisting(target, &nExisting); !error.empty()) {
    return Fail(error);
  }
  // Every image is read once before the file is touched.
  int nNew = 0;
  std::string error = WriteInputs(invocation, pInputs, [&](Picture&, bool) {
    ++nNew;
    return std::string();
  });
  if (!error.empty()) {
    return Fail(error);
  }
  if (nNew == 0) {
    return Fail(job.out + ": no pages to append; the inputs hold none");
  }
  if (nExisting + nNew > kMaxPages) {
    return Fail(TooManyPages(job.out, std::to_string(nExisting + nNew)));
  }
  // A file that is not there yet appears whole, its table written, for every
  // appender at once: the first to link it in makes it, the others append.
  if (struct stat st; stat(job.out.c_str(), &st) != 0 && errno == ENOENT) {
    if (std::string error = MakeEmptyDcxFile(job.out); !error.empty()) {
      return Fail(error);
    }
  }
  if (std::string error = BeginAppending(invocation, job.out); !error.empty()) {
    return Fail(error);
  }
  // Another writer may have added pages while this one waited.
  nExisting = std::max(QUIRE_CountPagesInFile(job.out.c_str()), 0);
  if (nExisting + nNew > kMaxPages) {
    QUIRE_EndMultipageFile();  // rewrites the table as it stands
    return Fail(TooManyPages(job.out, std::to_string(nExisting + nNew)));
  }
  // Looked for with the file held: another appender's pages are unlisted only
  // while it writes them.
  if (int nUnlisted = UnlistedPagesOf(job.out); nUnlisted > 0 && !invocation.bForce) {
    QUIRE_EndMultipageFile();  // rewrites the table as it stands
    return Fail(UnlistedRefusal(job.out, nUnlisted));
  }
  if (std::string error = GuardAppend(job.out); !error.empty()) {
    QUIRE_EndMultipageFile();  // nothing was added
    return Fail(error);
  }
  job.nPages = nExisting;
  BeginProgress(&job.progress, "append:", nNew);
  error = WriteInputs(invocation, pInputs, [&](Picture& picture, bool bOwnResolution) {
    return AddDcxPage(&job, picture, bOwnResolution);
  });
  ClearLibraryReason();
  errno = 0;
  int nEndStatus = EndGuardedAppend();
  int nError = errno;
  EndProgress(&job.progress);
  if (nEndStatus != quire::STATUS_OK) {
    return Fail(job.out + ": " + LibraryStatusText(nEndStatus, nError) +
                "; its page table may list none of the new pages");
  }
  if (!error.empty()) {
    return Fail(error + "; " + std::to_string(job.nPages - nExisting) + " of " +
                std::to_string(nNew) + " pages were added");
  }
  return kExitSuccess;
}

// What append does with its target: add to a file (or make it), or refuse a
// target that cannot seek (standard output, a pipe, a terminal).
bool CannotSeek(const std::string& path) {
  struct stat st;
  return path == "-" ||
         (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

// An output that names an input, or (for write) an existing file that is not
// a DCX file, is refused before anything is written.
std::string RefusedOutput(const Invocation& invocation, bool bAppend) {
  const std::string& out = invocation.operands[0];
  for (size_t i = 1; i < invocation.operands.size(); ++i) {
    std::string in = invocation.operands[i];
    std::vector<PageRange> ranges;
    SplitPageSelection(invocation.operands[i], &in, &ranges);
    if (NamesSameFile(out, in)) {
      return out + ": is also an input (" + invocation.operands[i] + "); nothing was written";
    }
  }
  // An empty file holds nothing to lose: a shell's "> out.dcx" made it.
  struct stat st;
  if (!bAppend && !invocation.bForce && stat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size > 0 && QUIRE_CountPagesInFile(out.c_str()) < 0) {
    return out + ": exists and is not a DCX file; --force replaces it";
  }
  return {};
}

int Run(const Invocation& invocation, bool bAppend) {
  const std::string& out = invocation.operands[0];
  if (invocation.fax && FaxModeOf(invocation) == FaxMode::kNone) {
    return UsageError("--fax needs a mode: standard, fine or superfine");
  }
  if (bAppend && CannotSeek(out)) {
    return Fail("cannot append to " + (out == "-" ? std::string("standard output") : out) +
                ": appending needs a file it can seek in, not a pipe or a terminal; "
                "'quire write' makes a new file there");
  }
  if (std::string error = RefusedOutput(invocation, bAppend); !error.empty()) {
    return Fail(error);
  }
  std::vector<WriteInput> inputs;
  std::string error = OpenInputs(invocation, &inputs);
  int nExit = kExitFailure;
  if (!error.empty()) {
    Fail(error);
  } else if (bAppend) {
    nExit = AppendToFile(invocation, &inputs);
  } else {
    nExit = WriteNewFile(invocation, &inputs);
  }
  CloseInputs(&inputs);
  return nExit;
}

int RunWrite(const Invocation& invocation) {
  return Run(invocation, false);
}

int RunAppend(const Invocation& invocation) {
  return Run(invocation, true);
}

const char kWriteDetails[] =
    R"(Writes every page of the inputs, in order, as the pages of a new DCX file.
The file is made under a temporary name beside OUT.dcx and takes its place only
when every page is written, so a failed or interrupted write leaves no file, and
leaves a file that was there before as it was. OUT '-' sends the DCX file to
standard output; it and any other target that cannot seek (a pipe, a terminal)
get the file once it is complete. An OUT that names an input, or an existing
file that is not a DCX file (unless --force; an empty file is replaced), is
refused. A file that another writer holds is not replaced: write waits for it
(--wait). No pages to write is an error.

Inputs: PBM (P1, P4, several images in one file), PNG, TIFF (every page;
uncompressed, PackBits, LZW, Deflate, CCITT G3 and G4), PDF (every page: a page
showing one bilevel image, CCITT G3 or G4, or 1-bit Flate, LZW or uncompressed
data, is taken as the image holds it, and with --threshold or --dither also
8-bit grey, RGB and JPEG images; every other page, text, drawings, several
images, forms, a JBIG2 image, is rendered by poppler where quire is built with
it (--version says so), at --dpi or 200 dpi, a JBIG2 image at its own, and cut
at the middle grey unless --threshold or --dither says otherwise; qpdf's
warnings on a file are shown with -v), PCX images (one page, known by its
content, of the kinds DCX pages have), and DCX files (every page, or with
IN.dcx:LIST the pages LIST names, in its order, such as in.dcx:0-3,7, in.dcx:2-
or in.dcx:3,0-2; a page may be named twice; each DCX input is read through one
open, so its pages come from one version of it, and one cut short meanwhile is
refused). Pages that are not bilevel need --threshold or --dither, except PCX
and DCX pages whose every pixel is black or white. IN '-' is standard input;
pipes are read once. A page keeps the image's resolution (PNG pHYs, TIFF
XResolution and YResolution, a PCX header's, the '# XxY dpi' comment quire
writes into PBM images, the size a PDF draws its image at) unless --dpi is
given; else it is 200 dpi. A DCX page keeps its own, also an unknown one (0).

--fax MODE makes every page a fax page: 1728 pixels across at 204 x 98
(standard), 204 x 196 (fine) or 204 x 391 (superfine) dpi. A page is placed
at its true size, centred (A4 is 1687 pixels of the 1728, 2292 rows at fine);
a page wider than the line is scaled down to fit it, its aspect kept (Letter
is 2149 rows at fine); its length follows the page. PDF pages are rendered
for that geometry; other pages are resampled through grey (each pixel the
average of what it covers) and made bilevel again: bilevel pages cut at the
middle grey, grey and colour pages dithered, unless --threshold or --dither
is given. A page of unknown resolution is taken as 200 dpi. 'quire check
--fax' tells whether a file's pages are fax pages.

  quire write both.dcx a.dcx b.dcx         merge
  quire write part.dcx in.dcx:0-4          split (or: extract -o part-%d.dcx)
  quire write turned.dcx in.dcx:3,0-2      reorder
  quire write less.dcx in.dcx:0-1,3-       drop page 2

A page of more than 1000000000 pixels (A0 at 600 dpi is 558 million) is
refused before it is decoded, unless --max-pixels raises the limit; an image
file may hold at most 1023 pages.
)";

const char kAppendDetails[] =
    R"(Adds every page of the inputs after the pages of a DCX file, which is created
when it does not exist (whole, its table written, so that appends at once to a
new file each add their pages). Every input is read before the file is
touched, so a bad image leaves the file as it was; the pages already in the
file are never rewritten, and a failed page leaves no bytes behind; Ctrl-C,
SIGTERM, SIGHUP, SIGPIPE and the other signals that end the program before the
end cut the file back to what it was, and so does running out of memory. One
writer at a time: a file that another writer holds is waited for up to --wait
seconds (default 5), then append fails and the file is not touched. A file
with complete pages after its last listed one (left by a writer that was
killed) is refused, so that 'quire recover' can still list them; --force
appends after them. An OUT that names an input is refused, and so is a target
that cannot seek (standard output, a pipe, a terminal), before anything is
read. OUT may be a symbolic link, also one to a file not there yet: the link
stays and the file it names is the one added to.

Inputs, page lists, resolutions and limits as for 'write'.
)";

}  // namespace

extern const Command kWriteCommand = {"write",
                                      "OUT.dcx IN...",
                                      "write the images' pages as a new DCX file",
                                      "a DCX file and at least one image",
                                      2,
                                      -1,
                                      kOptionDpi | kOptionThreshold | kOptionDither | kOptionFax |
                                          kOptionTopDown | kOptionWait | kOptionForce |
                                          kOptionMaxPixels,
                                      kWriteDetails,
                                      RunWrite};

extern const Command kAppendCommand = {"append",
                                       "OUT.dcx IN...",
                                       "add the images' pages to a DCX file",
                                       "a DCX file and at least one image",
                                       2,
                                       -1,
                                       kOptionDpi | kOptionThreshold | kOptionDither | kOptionFax |
                                           kOptionTopDown | kOptionWait | kOptionForce |
                                           kOptionMaxPixels,
                                       kAppendDetails,
                                       RunAppend};

}  // namespace quire_cli
