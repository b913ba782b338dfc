/*
 * Turns pictures into packed DIBs and passes them to the library's multipage writer, which is
 * begun, fed and ended without a handle: the file being written is the library's own state. One
 * file is therefore written at a time, and its begin, pages and end must come in that order. A new
 * file grows under a temporary name and takes the target's name only after the library has ended
 * it without an error; on a reported failure the temporary output is abandoned.
 */
#include "tools/io/dcx_write.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/base/errno_text.h"
#include "tools/base/library_log.h"
#include "tools/formats/bitmap_dib.h"
#include "tools/io/library_core.h"
#include "tools/io/safe_output.h"

namespace quire_cli {
namespace {

// --dpi, else the image's own, else (for an image, not a DCX page, whose
// unknown resolution stays unknown) the default.
Resolution ResolutionFor(const DcxWriteSettings& settings, const Resolution& own,
                         bool bOwnResolution) {
  if (settings.dpi) {
    return *settings.dpi;
  }
  return bOwnResolution ? own : ResolutionOrDefault(own);
}

// Begins a new DCX file under the temporary name of the output to target,
// shown as shown in the error it returns (empty on success).
std::string BeginDcxOutput(const std::string& target, const std::string& shown,
                           OutputFile* pOutput) {
  // This comes first because it settles writePath, the name the library is then told to create.
  if (std::string error = BeginOutput(target, false, pOutput); !error.empty()) {
    return error;
  }
  // The flag is library state that lasts beyond one call, so it is set before each begin instead
  // of being assumed.
  QUIRE_SetAppendFlag(0);
  errno = 0;
  if (QUIRE_BeginMultipageFile(pOutput->writePath.c_str()) != quire::STATUS_OK) {
    // Taken before AbandonOutput, whose own system calls may change errno.
    std::string reason = ErrnoText();
    AbandonOutput(pOutput);
    return "cannot create " + shown + reason;
  }
  return {};
}

}  // namespace

std::string LibraryStatusText(int nStatus, int nError) {
  std::string reason = LibraryReason();
  std::string text;
  switch (nStatus) {
    case quire::STATUS_BAD_IMAGE:
      text = "the library refused the image";
      break;
    case quire::STATUS_WRITE_FAILED:
      // With nError 28 on Linux (ENOSPC) this gives "a write failed: No space left on device";
      // with 0 no system call gave a cause, so the text lists the likely ones.
      text = nError != 0 ? std::string("a write failed: ") + std::strerror(nError)
                         : "a write failed, the file is full, or it would grow beyond 2 GiB";
      break;
    case quire::STATUS_NO_FILE_OR_MEMORY:
      text = "out of memory";
      break;
    default:
      text = "status " + std::to_string(nStatus);
  }
  return reason.empty() ? text : text + " (the library says \"" + reason + "\")";
}

std::string TooManyPages(const std::string& out, const std::string& pages) {
  return out + ": a DCX file holds at most " + std::to_string(kMaxPages) + " pages, not " + pages;
}

std::string AddDcxPage(DcxPageWriter* pWriter, Picture& picture, bool bOwnResolution) {
  // With 1023 pages in the file, the next one raises the count to 1024 and the message reads "not
  // 1024 or more". From then on nPages counts pages offered, not pages written.
  if (pWriter->nPages >= kMaxPages) {
    ++pWriter->nPages;
    return TooManyPages(pWriter->out, std::to_string(pWriter->nPages) + " or more");
  }
  Resolution res = ResolutionFor(pWriter->settings, picture.resolution, bOwnResolution);
  // The bitmap is moved out of the caller's picture, so the picture cannot be written a second
  // time, even when the library refuses this page.
  std::vector<uint8_t> dib =
      PackedDibFromBitmap(std::move(picture.bitmap), quire::PelsPerMeterFromDpi(res.xDpi),
                          quire::PelsPerMeterFromDpi(res.yDpi), pWriter->settings.bTopDown);
  ClearLibraryReason();
  errno = 0;
  int nStatus = QUIRE_BmiWritePage(reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()));
  // Saved at once, since building the message below may overwrite errno.
  int nError = errno;
  if (nStatus != quire::STATUS_OK) {
    // nPages is not yet raised here, so it is the number of the failing page, counted from 0.
    return pWriter->out + ": page " + std::to_string(pWriter->nPages) + ": " +
           LibraryStatusText(nStatus, nError);
  }
  ++pWriter->nPages;
  StepProgress(&pWriter->progress, dib.size());
  return {};
}

const char kDcxPageKind[] = "a DCX page";

bool IsDcxName(const std::string& name) {
  // A name under four characters gives an empty tail and so false; "SCAN.DCX" gives ".DCX", which
  // is lowered and matches.
  std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char may have in non-ASCII names.
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".dcx";
}

std::string WriteDcxFile(const std::string& target, const DcxWriteSettings& settings,
                         const char* pszVerb, int nEstimatedPages,
                         const std::function<std::string(const PageAdder& add)>& produce) {
  DcxPageWriter job;
  job.settings = settings;
  job.out = target == "-" ? "standard output" : target;
  OutputFile output;
  if (std::string error = BeginDcxOutput(target, job.out, &output); !error.empty()) {
    return error;
  }
  BeginProgress(&job.progress, pszVerb, nEstimatedPages);
  std::string error = produce([&](Picture& picture, bool bOwnResolution) {
    return AddDcxPage(&job, picture, bOwnResolution);
  });
  ClearLibraryReason();
  errno = 0;
  // Called also when produce returned an error, so that the library finishes with the file before
  // it is abandoned. The error from produce is the one kept, as it came first.
  int nEndStatus = QUIRE_EndMultipageFile();
  int nError = errno;
  EndProgress(&job.progress);
  if (error.empty() && nEndStatus != quire::STATUS_OK) {
    error = job.out + ": " + LibraryStatusText(nEndStatus, nError);
  }
  if (error.empty() && job.nPages == 0) {
    error = job.out + ": no pages to write; the inputs hold none";
  }
  int fdHeld = -1;
  if (error.empty()) {
    // Done only once all pages are written, so other writers are not kept out of target while
    // pages are still being produced.
    error = HoldAgainstWriters(target, settings.nWaitSeconds, &fdHeld);
  }
  if (!error.empty()) {
    AbandonOutput(&output);
    return error;
  }
  error = CommitOutput(&output);
  // Closed after the commit, not before, so that the hold on target lasts until the new file is in
  // place. It is still -1 when no descriptor was handed back.
  if (fdHeld >= 0) {
    close(fdHeld);  // opened for reading only: its close loses nothing
  }
  return error;
}

std::string MakeEmptyDcxFile(const std::string& target) {
  OutputFile output;
  if (std::string error = BeginDcxOutput(target, target, &output); !error.empty()) {
    return error;
  }
  ClearLibraryReason();
  errno = 0;
  // Ending straight after the begin leaves a file with a table and no pages.
  int nStatus = QUIRE_EndMultipageFile();
  if (nStatus != quire::STATUS_OK) {
    int nError = errno;
    AbandonOutput(&output);
    return target + ": " + LibraryStatusText(nStatus, nError);
  }
  bool bPlaced = false;
  // bPlaced is not looked at: a file that appeared at target meanwhile is kept, and that counts as
  // success.
  return CommitNewOutput(&output, &bPlaced);
}

}  // namespace quire_cli
