// Page-writing jobs for the tests that run them in child processes under
// write faults and kills, and the checks of what such a job left behind.
#ifndef QUIRE_JOB_SUPPORT_H
#define QUIRE_JOB_SUPPORT_H

#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quire_test {

// Writes pages into a new file, or appends them to a file that already holds
// the old pages.
struct PageJob {
  std::vector<Picture> old;    // pages of the file before an append
  std::vector<Picture> pages;  // pages the job writes
  bool bAppend = false;
};

// The statuses of a job: the begin's, each page's in order, the end's. A job
// whose begin failed has no page statuses and no end.
struct JobStatuses {
  int nBegin = 0;
  std::vector<int> pages;
  std::optional<int> nEnd;
  bool AllSucceeded() const;
  // The pictures the file should list: the old ones, then every page whose
  // write returned 0.
  std::vector<Picture> Reported(const PageJob& job) const;
};

// Writes the old pages of an append job as a new file at path (nothing for a
// new-file job) and returns its bytes.
Bytes PrepareFile(const PageJob& job, const std::string& path);

// Puts the file back as the job expects to find it: oldFile for an append,
// nothing for a new file.
void RestoreFile(const PageJob& job, const std::string& path, const Bytes& oldFile);

// Runs the job in this process. When fdReport is not -1, the start and each
// status are also written to it the moment they are known, for the parent of
// a child that may die at any time.
// A job whose host works between pages (nPauseMicroseconds after each) is the
// one most likely to die with a page reported written and nothing after it.
JobStatuses RunJob(const PageJob& job, const std::string& path, int fdReport = -1,
                   int nPauseMicroseconds = 0);

// Waits for the child's word that the job starts; false when it died first.
bool WaitForStart(int fd);

// The statuses of the one job a child reported through the pipe read end fd
// (after its start, when WaitForStart took that), up to the pipe's end.
JobStatuses ReceiveStatuses(int fd);

// The statuses of every job a child ran one after another, each from its
// start, up to the pipe's end.
std::vector<JobStatuses> ReceiveJobs(int fd);

// Forks a child that runs fn and leaves by _exit(0); returns its pid.
template <typename Fn>
pid_t ForkChild(Fn fn);

// Every page the DCX file at path lists, read back; nullopt when it does not
// count or a listed page cannot be read.
std::optional<std::vector<Picture>> ListedPictures(const std::string& path);

// The first pictures of what must be there.
bool StartsWith(const std::vector<Picture>& pictures, const std::vector<Picture>& prefix);

// The old pages of an append job and their table slots, byte for byte.
bool KeepsOldPages(const Bytes& file, const Bytes& oldFile, int nOldPages);

bool operator==(const Picture& a, const Picture& b);

// Never returns in the child.
[[noreturn]] void LeaveChild();

template <typename Fn>
pid_t ForkChild(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) {
    fn();
    LeaveChild();
  }
  return pid;
}

}  // namespace quire_test

#endif  // QUIRE_JOB_SUPPORT_H
