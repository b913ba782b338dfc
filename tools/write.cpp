// write and append: images in, pages of a DCX file out.
//
// write builds the new file under a temporary name and renames it into place
// only when the library reported success for every page and for the end, and
// never over a file that another writer holds. append adds to the file in
// place through the library's append mode, which leaves the pages on disk
// alone and holds the file against other writers; it reads every image once
// before it touches the file, so a bad image leaves the file as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "tools/bitmap_dib.h"
#include "tools/cli.h"
#include "tools/dcx_pages.h"
#include "tools/errno_text.h"
#include "tools/input_file.h"
#include "tools/library_core.h"
#include "tools/library_log.h"
#include "tools/progress.h"
#include "tools/safe_output.h"

namespace quire_cli {
namespace {

// For images without a resolution of their own; the Python package gives
// them the same (quire.DEFAULT_DPI). DCX is the fax container, and fax pages
// are about 200 dpi (204 x 196 fine, a 1728-pixel line some 8.5 inches).
constexpr int kDefaultDpi = 200;

struct WriteJob {
  const Invocation* pInvocation = nullptr;
  std::string out;
  int nPages = 0;  // in the file, with the ones it held before
  Progress progress;
  std::string writeError;    // a failure of the library, not of an image
  std::vector<uint8_t> dib;  // the page being written, its memory kept for the next
};

std::string StatusText(int nStatus) {
  std::string reason = LibraryReason();
  std::string text;
  switch (nStatus) {
    case quire::STATUS_BAD_IMAGE:
      text = "the library refused the image";
      break;
    case quire::STATUS_WRITE_FAILED:
      text = "a write failed, the file is full, or it would grow beyond 2 GiB";
      break;
    case quire::STATUS_NO_FILE_OR_MEMORY:
      text = "out of memory";
      break;
    default:
      text = "status " + std::to_string(nStatus);
  }
  return reason.empty() ? text : text + " (the library says \"" + reason + "\")";
}

bool UsableDpi(double dpi) {
  return dpi >= 0.5 && dpi < kMaxDpi + 0.5;
}

// --dpi, else the image's own, else the default.
Resolution ResolutionFor(const Invocation& invocation, const Resolution& own) {
  if (invocation.dpi) {
    return Resolution{double(invocation.dpi->nX), double(invocation.dpi->nY)};
  }
  if (UsableDpi(own.xDpi) && UsableDpi(own.yDpi)) {
    return own;
  }
  return Resolution{kDefaultDpi, kDefaultDpi};
}

// pages: how many the file would hold, "N" or "N or more".
std::string TooManyPages(const std::string& out, const std::string& pages) {
  return out + ": a DCX file holds at most " + std::to_string(kMaxPages) + " pages, not " + pages;
}

// Hands one picture to the library as the next page.
std::string WritePage(WriteJob* pJob, Picture& picture) {
  if (pJob->nPages >= kMaxPages) {
    ++pJob->nPages;
    pJob->writeError = TooManyPages(pJob->out, std::to_string(pJob->nPages) + " or more");
    return pJob->writeError;
  }
  Resolution res = ResolutionFor(*pJob->pInvocation, picture.resolution);
  std::vector<uint8_t>& dib = pJob->dib;
  PackedDibFromBitmap(picture.bitmap, quire::PelsPerMeterFromDpi(res.xDpi),
                      quire::PelsPerMeterFromDpi(res.yDpi), pJob->pInvocation->bTopDown, &dib);
  picture.bitmap.bits = {};  // the DIB holds the page now
  ClearLibraryReason();
  int nStatus = QUIRE_BmiWritePage(reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()));
  if (nStatus != quire::STATUS_OK) {
    pJob->writeError =
        pJob->out + ": page " + std::to_string(pJob->nPages) + ": " + StatusText(nStatus);
    return pJob->writeError;
  }
  ++pJob->nPages;
  StepProgress(&pJob->progress, dib.size());
  return {};
}

// Reads every image of one input and hands each picture to take. Returns an
// empty string or the error line.
template <typename Take>
std::string ReadInput(const Invocation& invocation, InputFile* pInput, Take take) {
  ReadSettings settings;
  settings.nThreshold = invocation.nThreshold;
  std::string failure;
  std::string error = ReadPictures(pInput->pFile, settings, [&](Picture& picture) {
    failure = take(picture);
    return failure;
  });
  if (!failure.empty()) {
    return failure;  // the line of the page that could not be written
  }
  return error.empty() ? error : pInput->name + ": " + error;
}

std::string OpenInputs(const Invocation& invocation, std::vector<InputFile>* pInputs) {
  for (size_t i = 1; i < invocation.operands.size(); ++i) {
    InputFile input;
    if (std::string error = OpenInput(invocation.operands[i], &input); !error.empty()) {
      return error;
    }
    pInputs->push_back(input);
  }
  return {};
}

void CloseInputs(std::vector<InputFile>* pInputs) {
  for (InputFile& input : *pInputs) {
    CloseInput(&input);
  }
}

int EstimatedPages(std::vector<InputFile>* pInputs) {
  int nPages = 0;
  for (InputFile& input : *pInputs) {
    nPages += EstimatePictures(input.pFile);
  }
  return nPages;
}

std::string WriteInputs(WriteJob* pJob, std::vector<InputFile>* pInputs) {
  for (InputFile& input : *pInputs) {
    if (!RewindInput(&input)) {
      return input.name + ": cannot read it again" + ErrnoText();
    }
    std::string error = ReadInput(*pJob->pInvocation, &input,
                                  [&](Picture& picture) { return WritePage(pJob, picture); });
    if (!error.empty()) {
      return error;
    }
  }
  return {};
}

int WriteNewFile(const Invocation& invocation, std::vector<InputFile>* pInputs) {
  WriteJob job;
  job.pInvocation = &invocation;
  job.out = invocation.operands[0];
  OutputFile output;
  if (std::string error = BeginOutput(job.out, false, &output); !error.empty()) {
    return Fail(error);
  }
  QUIRE_SetAppendFlag(0);
  errno = 0;
  if (QUIRE_BeginMultipageFile(output.writePath.c_str()) != quire::STATUS_OK) {
    std::string reason = ErrnoText();
    AbandonOutput(&output);
    return Fail("cannot create " + job.out + reason);
  }
  BeginProgress(&job.progress, "write:", EstimatedPages(pInputs));
  std::string error = WriteInputs(&job, pInputs);
  ClearLibraryReason();
  int nEndStatus = QUIRE_EndMultipageFile();
  EndProgress(&job.progress);
  if (error.empty() && nEndStatus != quire::STATUS_OK) {
    error = job.out + ": " + StatusText(nEndStatus);
  }
  int fdHeld = -1;
  if (error.empty()) {
    error = HoldAgainstWriters(job.out, invocation.nWaitSeconds, &fdHeld);
  }
  if (!error.empty()) {
    AbandonOutput(&output);
    return Fail(error);
  }
  error = CommitOutput(&output);
  if (fdHeld >= 0) {
    close(fdHeld);  // opened for reading only: its close loses nothing
  }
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
    if (LibraryReason() != quire::DCX_IN_USE) {
      return "cannot append to " + out + ErrnoText();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return out + ": in use by another writer (waited " + std::to_string(invocation.nWaitSeconds) +
             " s); nothing was added";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The file's pages now: none when there is no file yet (the library creates
// it), else its count.
std::string CountExisting(const std::string& out, int* pnExisting) {
  struct stat st;
  *pnExisting = 0;
  return stat(out.c_str(), &st) == 0 ? CountPages(out, pnExisting) : std::string();
}

int AppendToFile(const Invocation& invocation, std::vector<InputFile>* pInputs) {
  WriteJob job;
  job.pInvocation = &invocation;
  job.out = invocation.operands[0];
  int nExisting = 0;
  if (std::string error = CountExisting(job.out, &nExisting); !error.empty()) {
    return Fail(error);
  }
  // Every image is read once before the file is touched.
  int nNew = 0;
  for (InputFile& input : *pInputs) {
    std::string error = ReadInput(invocation, &input, [&](Picture&) {
      ++nNew;
      return std::string();
    });
    if (!error.empty()) {
      return Fail(error);
    }
  }
  if (nExisting + nNew > kMaxPages) {
    return Fail(TooManyPages(job.out, std::to_string(nExisting + nNew)));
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
  job.nPages = nExisting;
  BeginProgress(&job.progress, "append:", nNew);
  std::string error = WriteInputs(&job, pInputs);
  ClearLibraryReason();
  int nEndStatus = QUIRE_EndMultipageFile();
  EndProgress(&job.progress);
  if (nEndStatus != quire::STATUS_OK) {
    return Fail(job.out + ": " + StatusText(nEndStatus) +
                "; its page table may list none of the new pages");
  }
  if (!error.empty()) {
    return Fail(error + "; " + std::to_string(job.nPages - nExisting) + " of " +
                std::to_string(nNew) + " pages were added");
  }
  return kExitSuccess;
}

// An output that names an input, or (for write) an existing file that is not
// a DCX file, is refused before anything is written.
std::string RefusedOutput(const Invocation& invocation, bool bAppend) {
  const std::string& out = invocation.operands[0];
  for (size_t i = 1; i < invocation.operands.size(); ++i) {
    if (NamesSameFile(out, invocation.operands[i])) {
      return out + ": is also an input (" + invocation.operands[i] + "); nothing was written";
    }
  }
  struct stat st;
  if (!bAppend && !invocation.bForce && stat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      QUIRE_CountPagesInFile(out.c_str()) < 0) {
    return out + ": exists and is not a DCX file; --force replaces it";
  }
  return {};
}

int Run(const Invocation& invocation, bool bAppend) {
  if (std::string error = RefusedOutput(invocation, bAppend); !error.empty()) {
    return Fail(error);
  }
  std::vector<InputFile> inputs;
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
    R"(Writes every page of the images, in order, as the pages of a new DCX file.
The file is made under a temporary name beside OUT.dcx and takes its place only
when every page is written, so a failed or interrupted write leaves no file, and
leaves a file that was there before as it was. An OUT that names an input, or
an existing file that is not a DCX file (unless --force), is refused. A file
that another writer holds is not replaced: write waits for it (--wait).

Images: PBM (P1, P4, several images in one file), PNG, TIFF (every page;
uncompressed, PackBits, LZW, Deflate, CCITT G3 and G4). Pages that are not
bilevel need --threshold. IN '-' is standard input. A page keeps the image's
resolution (PNG pHYs, TIFF XResolution and YResolution, the '# XxY dpi' comment
quire writes into PBM images) unless --dpi is given; else it is 200 dpi.
)";

const char kAppendDetails[] =
    R"(Adds every page of the images after the pages of a DCX file, which is
created when it does not exist. Every image is read before the file is touched,
so a bad image leaves the file as it was; the pages already in the file are
never rewritten, and a failed page leaves no bytes behind. One writer at a
time: a file that another writer holds is waited for up to --wait seconds
(default 5), then append fails and the file is not touched. An OUT that names
an input is refused.

Images and resolutions as for 'write'.
)";

}  // namespace

extern const Command kWriteCommand = {
    "write",
    "OUT.dcx IN...",
    "write the images' pages as a new DCX file",
    "a DCX file and at least one image",
    2,
    -1,
    kOptionDpi | kOptionThreshold | kOptionTopDown | kOptionWait | kOptionForce,
    kWriteDetails,
    RunWrite};

extern const Command kAppendCommand = {"append",
                                       "OUT.dcx IN...",
                                       "add the images' pages to a DCX file",
                                       "a DCX file and at least one image",
                                       2,
                                       -1,
                                       kOptionDpi | kOptionThreshold | kOptionTopDown | kOptionWait,
                                       kAppendDetails,
                                       RunAppend};

}  // namespace quire_cli
