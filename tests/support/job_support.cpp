/*
 * Runs page-writing jobs through the QUIRE calls and carries their statuses from a child that may
 * be killed to its parent. RunJob sends one byte per step through Send, and ReceiveJobs or
 * ReceiveStatuses rebuilds the JobStatuses from those bytes, with WaitForStart free to take the
 * first start byte beforehand. PrepareFile comes before an append job, since RestoreFile needs the
 * bytes it returned. ListedPictures reads the file back in the form that JobStatuses::Reported
 * predicts.
 */
#include "tests/support/job_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace quire_test {
namespace {

// One byte per status: what it belongs to, then the status's magnitude.
enum StatusKind : uint8_t { kStart = 0x00, kBegin = 0x10, kPage = 0x20, kEnd = 0x30 };

// The low four bits hold the negated status, so a page status of -3 goes out as 0x23 and comes
// back as -3. Only 0 to -15 survive the trip.
void Send(int fdReport, StatusKind kind, int nStatus) {
  if (fdReport < 0) {
    return;
  }
  uint8_t code = static_cast<uint8_t>(kind | (-nStatus & 0x0F));
  if (write(fdReport, &code, 1) != 1) {
    std::abort();  // the parent could no longer tell what happened
  }
}

void Drop(const char*) {}

}  // namespace

// An empty nEnd compares unequal to 0, so a job that died before its end was reported does not
// count as succeeded.
bool JobStatuses::AllSucceeded() const {
  for (int nPage : pages) {
    if (nPage != 0) {
      return false;
    }
  }
  return nBegin == 0 && nEnd == 0;
}

std::vector<Picture> JobStatuses::Reported(const PageJob& job) const {
  std::vector<Picture> pictures = job.old;
  for (size_t i = 0; i < pages.size() && i < job.pages.size(); ++i) {
    if (pages[i] == 0) {
      pictures.push_back(job.pages[i]);
    }
  }
  return pictures;
}

Bytes PrepareFile(const PageJob& job, const std::string& path) {
  unlink(path.c_str());
  if (!job.bAppend) {
    return {};
  }
  QUIRE_SetAppendFlag(0);
  if (QUIRE_BeginMultipageFile(path.c_str()) != 0) {
    std::abort();
  }
  for (const Picture& picture : job.old) {
    Bytes dib = PackedDib(picture);
    if (QUIRE_BmiWritePage(Header(dib)) != 0) {
      std::abort();
    }
  }
  if (QUIRE_EndMultipageFile() != 0) {
    std::abort();
  }
  return ReadFileBytes(path);
}

void RestoreFile(const PageJob& job, const std::string& path, const Bytes& oldFile) {
  unlink(path.c_str());
  if (job.bAppend) {
    WriteFileBytes(path, oldFile);
  }
}

JobStatuses RunJob(const PageJob& job, const std::string& path, int fdReport,
                   int nPauseMicroseconds) {
  // Packing the DIBs before the start byte leaves only library calls, reports and pauses after it,
  // where a kill is meant to land.
  std::vector<Bytes> dibs;
  for (const Picture& picture : job.pages) {
    dibs.push_back(PackedDib(picture));
  }
  QUIRE_SetLogHandler(Drop);
  QUIRE_SetAppendFlag(job.bAppend ? 1 : 0);
  JobStatuses statuses;
  Send(fdReport, kStart, 0);
  statuses.nBegin = QUIRE_BeginMultipageFile(path.c_str());
  Send(fdReport, kBegin, statuses.nBegin);
  if (statuses.nBegin != 0) {
    return statuses;
  }
  // Pages after a failed one are still tried: a smaller page may fit where
  // a larger one did not, and must then take the failed page's place.
  for (Bytes& dib : dibs) {
    statuses.pages.push_back(QUIRE_BmiWritePage(Header(dib)));
    Send(fdReport, kPage, statuses.pages.back());
    if (nPauseMicroseconds > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(nPauseMicroseconds));
    }
  }
  statuses.nEnd = QUIRE_EndMultipageFile();
  Send(fdReport, kEnd, *statuses.nEnd);
  return statuses;
}

// The loop ends when read returns 0, which needs every write end of the pipe closed, the parent's
// own included.
std::vector<JobStatuses> ReceiveJobs(int fd) {
  std::vector<JobStatuses> jobs;
  uint8_t code = 0;
  while (read(fd, &code, 1) == 1) {
    // An empty list also opens a job, because WaitForStart may already have taken the first start
    // byte.
    if (code == kStart || jobs.empty()) {
      jobs.emplace_back();
      jobs.back().nBegin = 1;  // no begin reported: the child died before it returned
    }
    int nStatus = -(code & 0x0F);
    switch (code & 0xF0) {
      case kBegin:
        jobs.back().nBegin = nStatus;
        break;
      case kPage:
        jobs.back().pages.push_back(nStatus);
        break;
      case kEnd:
        jobs.back().nEnd = nStatus;
        break;
      default:
        break;
    }
  }
  return jobs;
}

JobStatuses ReceiveStatuses(int fd) {
  std::vector<JobStatuses> jobs = ReceiveJobs(fd);
  if (jobs.empty()) {
    JobStatuses none;
    none.nBegin = 1;
    return none;
  }
  return jobs.front();
}

bool WaitForStart(int fd) {
  uint8_t code = 0xFF;
  return read(fd, &code, 1) == 1 && code == kStart;
}

std::optional<std::vector<Picture>> ListedPictures(const std::string& path) {
  int nPages = QUIRE_CountPagesInFile(path.c_str());
  if (nPages < 0) {
    return std::nullopt;
  }
  std::vector<Picture> pictures;
  for (int i = 0; i < nPages; ++i) {
    QUIRE_SelectPageToRead(i);
    DibHandle hdib = QUIRE_DibFromFile(path.c_str());
    if (hdib == nullptr) {
      return std::nullopt;
    }
    pictures.push_back(PictureOf(hdib));
    GlobalFree(hdib);
  }
  return pictures;
}

bool operator==(const Picture& a, const Picture& b) {
  return a.nWidth == b.nWidth && a.nHeight == b.nHeight && a.rows == b.rows;
}

bool StartsWith(const std::vector<Picture>& pictures, const std::vector<Picture>& prefix) {
  if (pictures.size() < prefix.size()) {
    return false;
  }
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (!(pictures[i] == prefix[i])) {
      return false;
    }
  }
  return true;
}

bool KeepsOldPages(const Bytes& file, const Bytes& oldFile, int nOldPages) {
  if (file.size() < oldFile.size()) {
    return false;
  }
  // For two old pages this compares the first 4 + 4 * 2 = 12 bytes, then everything from byte 4100
  // to the old end. Bytes 12 to 4099 may differ, and so may whatever follows the old end. oldFile
  // must hold at least 4100 bytes.
  size_t nSlotBytes = 4 + 4 * static_cast<size_t>(nOldPages);
  return std::equal(oldFile.begin(), oldFile.begin() + nSlotBytes, file.begin()) &&
         std::equal(oldFile.begin() + 4100, oldFile.end(), file.begin() + 4100);
}

// _exit skips atexit handlers and stdio flushing, so output buffered before the fork is not
// written a second time by the child.
void LeaveChild() {
  _exit(0);
}

}  // namespace quire_test
