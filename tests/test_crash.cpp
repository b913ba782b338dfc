// Crashes: a child writing pages is killed with SIGKILL at moments spread
// over its job. What it leaves must count and read back truthfully, and
// `quire recover` must give back every page the child was told was written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "tests/support/job_support.h"

namespace {

using namespace quire_test;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 40;
// The writer pauses after every page, as a host doing other work would: a
// kill in a pause finds a page reported written and nothing written after it.
constexpr int kPauseMicroseconds = 300;

// Pages large enough that a job lasts some milliseconds, so that the kills
// land inside pages as well as between them.
std::vector<Picture> JobPictures(uint32_t nSeed) {
  std::vector<Picture> pictures;
  for (int i = 0; i < 12; ++i) {
    pictures.push_back(RandomPicture(800 + 40 * i, 200 + 20 * i, nSeed + i));
  }
  return pictures;
}

PageJob NewFileJob() {
  return {{}, JobPictures(100)};
}

PageJob AppendJob() {
  return {{RandomPicture(300, 40, 1), RandomPicture(77, 5, 2), RandomPicture(500, 90, 3)},
          JobPictures(200),
          true};
}

long long Microseconds(Clock::duration duration) {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

struct Killed {
  JobStatuses statuses;
  Clock::duration ran;  // from the job's start to its end or its kill
};

// Runs the job in a child and kills it delay after the job starts; a
// negative delay lets it finish.
Killed RunAndKill(const PageJob& job, const std::string& path, Clock::duration delay) {
  Killed killed;
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return killed;
  }
  pid_t pid = ForkChild([&] {
    close(fds[0]);
    RunJob(job, path, fds[1], kPauseMicroseconds);
  });
  close(fds[1]);
  EXPECT_TRUE(WaitForStart(fds[0]));
  Clock::time_point start = Clock::now();
  if (delay >= Clock::duration::zero()) {
    while (Clock::now() - start < delay) {
    }
    kill(pid, SIGKILL);
  }
  killed.statuses = ReceiveStatuses(fds[0]);
  killed.ran = Clock::now() - start;
  close(fds[0]);
  int nWait = 0;
  EXPECT_EQ(waitpid(pid, &nWait, 0), pid);
  return killed;
}

// Runs `quire recover in out`, its output dropped; returns its exit status.
int Recover(const std::string& in, const std::string& out) {
  pid_t pid = ForkChild([&] {
    int fdNull = open("/dev/null", O_WRONLY);
    dup2(fdNull, STDOUT_FILENO);
    dup2(fdNull, STDERR_FILENO);
    execl(QUIRE_PROGRAM, QUIRE_PROGRAM, "recover", in.c_str(), out.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  });
  int nWait = 0;
  if (waitpid(pid, &nWait, 0) != pid || !WIFEXITED(nWait)) {
    return -1;
  }
  return WEXITSTATUS(nWait);
}

// Returns how many pages the recovery gave back that the table did not list.
int ExpectSurvivable(const PageJob& job, const TempDir& dir, const Bytes& oldFile,
                     const Killed& killed) {
  std::string path = dir.path("job.dcx");
  std::string recovered = dir.path("recovered.dcx");
  std::vector<Picture> all = job.old;
  all.insert(all.end(), job.pages.begin(), job.pages.end());
  std::vector<Picture> reported = killed.statuses.Reported(job);

  Bytes file = ReadFileBytes(path);
  size_t nListed = 0;
  if (file.size() >= 4100) {
    std::optional<std::vector<Picture>> listed = ListedPictures(path);
    EXPECT_TRUE(listed) << "the killed file does not count or read";
    if (!listed) {
      return 0;
    }
    EXPECT_TRUE(StartsWith(all, *listed)) << "a listed page differs from what was written";
    nListed = listed->size();
  } else {
    EXPECT_TRUE(reported.empty()) << "pages reported written, but the table is not there";
  }
  if (job.bAppend) {
    EXPECT_TRUE(KeepsOldPages(file, oldFile, static_cast<int>(job.old.size())));
  }
  // Every killed file is recovered; one killed before its table's first
  // bytes (the file is created empty) is no DCX file.
  unlink(recovered.c_str());
  EXPECT_EQ(Recover(path, recovered), file.size() >= 4 ? 0 : 1);
  EXPECT_EQ(ReadFileBytes(path), file) << "recover changed its input";
  if (file.size() < 4) {
    return 0;
  }
  std::optional<std::vector<Picture>> pages = ListedPictures(recovered);
  EXPECT_TRUE(pages) << "the recovered file does not count or read";
  if (!pages) {
    return 0;
  }
  EXPECT_GE(pages->size(), reported.size()) << "a page reported written was not recovered";
  EXPECT_TRUE(StartsWith(all, *pages)) << "a recovered page differs from what was written";
  return static_cast<int>(pages->size() - std::min(pages->size(), nListed));
}

void KillAtSpreadMoments(const PageJob& job) {
  TempDir dir;
  std::string path = dir.path("job.dcx");
  Bytes oldFile = PrepareFile(job, path);
  // The longest of a few whole runs: a parent that wakes late sees one short.
  Killed whole;
  whole.ran = Clock::duration::zero();
  for (int i = 0; i < 3; ++i) {
    RestoreFile(job, path, oldFile);
    Killed run = RunAndKill(job, path, Clock::duration(-1));
    ASSERT_TRUE(run.statuses.AllSucceeded());
    whole.ran = std::max(whole.ran, run.ran);
  }
  int nMidJob = 0;
  int nGivenBack = 0;
  for (int i = 0; i < kKills && !::testing::Test::HasFailure(); ++i) {
    Clock::duration delay = whole.ran * (2 * i + 1) / (2 * kKills);
    SCOPED_TRACE("kill after " + std::to_string(Microseconds(delay)) + " us");
    RestoreFile(job, path, oldFile);
    Killed killed = RunAndKill(job, path, delay);
    nMidJob += killed.statuses.nEnd ? 0 : 1;
    nGivenBack += ExpectSurvivable(job, dir, oldFile, killed);
  }
  std::printf(
      "%d kills over a job of %lld us, %d of them before its end; %d unlisted pages "
      "recovered\n",
      kKills, Microseconds(whole.ran), nMidJob, nGivenBack);
}

TEST(Crash, KilledWhileWritingANewFile) {
  KillAtSpreadMoments(NewFileJob());
}

TEST(Crash, KilledWhileAppending) {
  KillAtSpreadMoments(AppendJob());
}

}  // namespace
