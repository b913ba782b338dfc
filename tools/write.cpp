// write and append: images in, pages of a DCX file out.
//
// write builds the new file under a temporary name and renames it into place
// only when the library reported success for every page and for the end.
// append adds to an existing file in place through the library's append
// mode, which leaves the pages on disk alone; it reads every image once
// before it touches the file, so a bad image leaves the file as it was.
#include <sys/stat.h>

#include <vector>

#include "tools/bitmap_dib.h"
#include "tools/cli.h"
#include "tools/dcx_pages.h"
#include "tools/input_file.h"
#include "tools/library_log.h"
#include "tools/progress.h"
#include "tools/safe_output.h"

namespace quire_cli {
namespace {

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
    case -3:
      text = "the library refused the image";
      break;
    case -4:
      text = "a write failed, the file is full, or it would grow beyond 2 GiB";
      break;
    case -5:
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

std::string TooManyPages(const WriteJob& job) {
  return job.out + ": a DCX file holds at most " + std::to_string(kMaxPages) + " pages, not " +
         std::to_string(job.nPages) + " or more";
}

// Hands one picture to the library as the next page.
std::string WritePage(WriteJob* pJob, Picture& picture) {
  if (pJob->nPages >= kMaxPages) {
    ++pJob->nPages;
    pJob->writeError = TooManyPages(*pJob);
    return pJob->writeError;
  }
  Resolution res = ResolutionFor(*pJob->pInvocation, picture.resolution);
  std::vector<uint8_t>& dib = pJob->dib;
  PackedDibFromBitmap(picture.bitmap, PelsPerMeterFromDpi(res.xDpi), PelsPerMeterFromDpi(res.yDpi),
                      pJob->pInvocation->bTopDown, &dib);
  picture.bitmap.bits = {};  // the DIB holds the page now
  ClearLibraryReason();
  int nStatus = QUIRE_BmiWritePage(reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()));
  if (nStatus != 0) {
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
  if (QUIRE_BeginMultipageFile(output.writePath.c_str()) != 0) {
    std::string reason = ErrnoText();
    AbandonOutput(&output);
    return Fail("cannot create " + job.out + reason);
  }
  BeginProgress(&job.progress, "write:", EstimatedPages(pInputs));
  std::string error = WriteInputs(&job, pInputs);
  ClearLibraryReason();
  int nEndStatus = QUIRE_EndMultipageFile();
  EndProgress(&job.progress);
  if (error.empty() && nEndStatus != 0) {
    error = job.out + ": " + StatusText(nEndStatus);
  }
  if (!error.empty()) {
    AbandonOutput(&output);
    return Fail(error);
  }
  error = CommitOutput(&output);
  return error.empty() ? kExitSuccess : Fail(error);
}

int AppendToFile(const Invocation& invocation, std::vector<InputFile>* pInputs) {
  WriteJob job;
  job.pInvocation = &invocation;
  job.out = invocation.operands[0];
  int nExisting = 0;
  if (std::string error = CountPages(job.out, &nExisting); !error.empty()) {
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
    return Fail(job.out + ": a DCX file holds at most " + std::to_string(kMaxPages) +
                " pages, not " + std::to_string(nExisting + nNew));
  }
  QUIRE_SetAppendFlag(1);
  errno = 0;
  if (QUIRE_BeginMultipageFile(job.out.c_str()) != 0) {
    return Fail("cannot append to " + job.out + ErrnoText());
  }
  job.nPages = nExisting;
  BeginProgress(&job.progress, "append:", nNew);
  std::string error = WriteInputs(&job, pInputs);
  ClearLibraryReason();
  int nEndStatus = QUIRE_EndMultipageFile();
  EndProgress(&job.progress);
  if (nEndStatus != 0) {
    return Fail(job.out + ": " + StatusText(nEndStatus) +
                "; its page table may list none of the new pages");
  }
  if (!error.empty()) {
    return Fail(error + "; " + std::to_string(job.nPages - nExisting) + " of " +
                std::to_string(nNew) + " pages were added");
  }
  return kExitSuccess;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int Run(const Invocation& invocation, bool bAppend) {
  std::vector<InputFile> inputs;
  std::string error = OpenInputs(invocation, &inputs);
  int nExit = kExitFailure;
  if (!error.empty()) {
    Fail(error);
  } else if (bAppend && Exists(invocation.operands[0])) {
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
when every page is written, so a failed write leaves no file, and leaves a file
that was there before as it was.

Images: PBM (P1, P4, several images in one file), PNG, TIFF (every page;
uncompressed, PackBits, LZW, Deflate, CCITT G3 and G4). Pages that are not
bilevel need --threshold. IN '-' is standard input. A page keeps the image's
resolution (PNG pHYs, TIFF XResolution and YResolution, the '# XxY dpi' comment
quire writes into PBM images) unless --dpi is given; else it is 200 dpi.
)";

const char kAppendDetails[] =
    R"(Adds every page of the images after the pages of a DCX file, which is
created as by 'write' when it does not exist. Every image is read before the
file is touched, so a bad image leaves the file as it was; the pages already in
the file are never rewritten.

Images and resolutions as for 'write'.
)";

}  // namespace

extern const Command kWriteCommand = {"write",
                                      "OUT.dcx IN...",
                                      "write the images' pages as a new DCX file",
                                      "a DCX file and at least one image",
                                      2,
                                      -1,
                                      kOptionDpi | kOptionThreshold | kOptionTopDown,
                                      kWriteDetails,
                                      RunWrite};

extern const Command kAppendCommand = {"append",
                                       "OUT.dcx IN...",
                                       "add the images' pages to a DCX file",
                                       "a DCX file and at least one image",
                                       2,
                                       -1,
                                       kOptionDpi | kOptionThreshold | kOptionTopDown,
                                       kAppendDetails,
                                       RunAppend};

}  // namespace quire_cli
