// Write faults at every byte of a job: child processes run the job with their
// files limited to N bytes, for every N up to the job's full size, and the
// parent checks what the statuses claim against what each file holds.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "pcx/pcx.h"
#include "platform/platform.h"
#include "tests/support/job_support.h"

namespace {

using namespace quire_test;

// Pages of clearly different sizes, so that after a page fails at the limit
// a smaller one can still fit and must take the failed page's place.
PageJob NewFileJob() {
  return {{}, {RandomPicture(200, 9, 11), RandomPicture(30, 4, 12), RandomPicture(90, 30, 13)}};
}

PageJob AppendJob() {
  return {{RandomPicture(40, 10, 21), RandomPicture(17, 3, 22), RandomPicture(64, 12, 23)},
          {RandomPicture(150, 14, 24), RandomPicture(20, 2, 25)},
          true};
}

constexpr size_t kLimitsPerChild = 256;

std::string PathFor(const TempDir& dir, size_t nLimit) {
  return dir.path("job-" + std::to_string(nLimit) + ".dcx");
}

// In the child only; RLIM_INFINITY lifts the limit up to the hard one.
void SetFileSizeLimit(rlim_t nLimit) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
    _exit(3);
  }
  limit.rlim_cur = nLimit == RLIM_INFINITY ? limit.rlim_max : nLimit;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    _exit(3);
  }
}

// One child runs the job once for each limit from nFirst up to nEnd, each on
// a file of its own, lifting the limit only to lay out the file beforehand.
std::vector<JobStatuses> RunLimited(const PageJob& job, const TempDir& dir, const Bytes& oldFile,
                                    size_t nFirst, size_t nEnd) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  pid_t pid = ForkChild([&] {
    close(fds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    for (size_t nLimit = nFirst; nLimit < nEnd; ++nLimit) {
      SetFileSizeLimit(RLIM_INFINITY);
      RestoreFile(job, PathFor(dir, nLimit), oldFile);
      SetFileSizeLimit(nLimit);
      RunJob(job, PathFor(dir, nLimit), fds[1]);
    }
  });
  close(fds[1]);
  std::vector<JobStatuses> jobs = ReceiveJobs(fds[0]);
  close(fds[0]);
  int nWait = 0;
  EXPECT_EQ(waitpid(pid, &nWait, 0), pid);
  EXPECT_TRUE(WIFEXITED(nWait) && WEXITSTATUS(nWait) == 0) << "child status " << nWait;
  EXPECT_EQ(jobs.size(), nEnd - nFirst);
  return jobs;
}

std::string Describe(const JobStatuses& statuses) {
  std::string text = "begin ";
  text += std::to_string(statuses.nBegin);
  text += ", pages";
  for (int nPage : statuses.pages) {
    text += ' ';
    text += std::to_string(nPage);
  }
  text += ", end ";
  text += statuses.nEnd ? std::to_string(*statuses.nEnd) : std::string("-");
  return text;
}

// Where the codes of the page at nOffset end, as the reader finds them.
int64_t PageEnd(const std::string& path, uint32_t nOffset) {
  FILE* pFile = std::fopen(path.c_str(), "rb");
  if (pFile == nullptr) {
    return -1;
  }
  quire::PcxReadReport report{};
  DibHandle hdib =
      quire::FileSeekTo(pFile, nOffset) ? quire::DibFromPCXReport(pFile, &report) : nullptr;
  std::fclose(pFile);
  if (hdib == nullptr) {
    return -1;
  }
  GlobalFree(hdib);
  return report.nCodesEnd;
}

// A file that counts is exactly its listed pages: nothing of a failed page
// stays after the last one, and an append keeps every byte it began with.
void ExpectNoBytesLeft(const PageJob& job, const std::string& path, const Bytes& file,
                       const Bytes& oldFile, size_t nListed) {
  size_t nOld = job.bAppend ? job.old.size() : 0;
  int64_t nExpected = job.bAppend ? static_cast<int64_t>(oldFile.size()) : 4100;
  if (nListed > nOld) {
    nExpected = PageEnd(path, DcxSlot(file, static_cast<int>(nListed) - 1));
  }
  EXPECT_EQ(static_cast<int64_t>(file.size()), nExpected) << "bytes beyond the listed pages";
}

// What the statuses claim must hold in the file: complete success gives the
// complete file; a file that counts lists only pages reported written, each
// equal to its picture, and all of them when the end succeeded; the old
// pages of an append and their slots never change.
void ExpectTruthful(const PageJob& job, const std::string& path, const Bytes& oldFile,
                    const Bytes& fullFile, const JobStatuses& statuses) {
  Bytes file = ReadFileBytes(path);
  if (statuses.AllSucceeded()) {
    EXPECT_EQ(file, fullFile) << "every status 0, yet the file is not the job's";
  }
  std::vector<Picture> reported = statuses.Reported(job);
  std::optional<std::vector<Picture>> listed = ListedPictures(path);
  if (listed) {
    EXPECT_LE(listed->size(), reported.size());
    EXPECT_TRUE(StartsWith(reported, *listed)) << "a listed page differs from what was written";
    if (statuses.nEnd == 0) {
      EXPECT_EQ(listed->size(), reported.size());
      ExpectNoBytesLeft(job, path, file, oldFile, listed->size());
    }
  } else {
    EXPECT_TRUE(file.empty() && statuses.nBegin != 0) << "a file that does not count";
  }
  if (job.bAppend) {
    EXPECT_TRUE(KeepsOldPages(file, oldFile, static_cast<int>(job.old.size())));
  }
}

void SweepLimits(const PageJob& job) {
  TempDir dir;
  std::string path = dir.path("job.dcx");
  Bytes oldFile = PrepareFile(job, path);
  ASSERT_TRUE(RunJob(job, path).AllSucceeded());
  Bytes fullFile = ReadFileBytes(path);
  for (size_t nFirst = 0; nFirst <= fullFile.size() && !::testing::Test::HasFailure();
       nFirst += kLimitsPerChild) {
    size_t nEnd = std::min(nFirst + kLimitsPerChild, fullFile.size() + 1);
    std::vector<JobStatuses> jobs = RunLimited(job, dir, oldFile, nFirst, nEnd);
    for (size_t i = 0; i < jobs.size(); ++i) {
      size_t nLimit = nFirst + i;
      SCOPED_TRACE("limit " + std::to_string(nLimit) + ": " + Describe(jobs[i]));
      ExpectTruthful(job, PathFor(dir, nLimit), oldFile, fullFile, jobs[i]);
      if (nLimit == fullFile.size()) {
        EXPECT_TRUE(jobs[i].AllSucceeded()) << "the full size must be enough";
      }
      unlink(PathFor(dir, nLimit).c_str());
    }
  }
}

TEST(WriteFaults, NewFileAtEveryLimit) {
  SweepLimits(NewFileJob());
}

TEST(WriteFaults, AppendAtEveryLimit) {
  SweepLimits(AppendJob());
}

// /dev/full takes no byte: some status must say so, and the device stays.
TEST(WriteFaults, FullDevice) {
  struct stat device;
  if (stat("/dev/full", &device) != 0 || !S_ISCHR(device.st_mode)) {
    GTEST_SKIP() << "no /dev/full";
  }
  TempDir dir;
  std::string link = dir.path("full");
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
  for (const PageJob& job : {NewFileJob(), AppendJob()}) {
    JobStatuses statuses = RunJob(job, link);
    EXPECT_FALSE(statuses.AllSucceeded()) << Describe(statuses);
    struct stat st;
    ASSERT_EQ(stat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

}  // namespace
