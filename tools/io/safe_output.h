// Output files that appear whole or not at all: each is written under a
// temporary name in its target's folder and renamed over the target only
// when it is complete, so a failed command leaves no part of a file and
// whatever the target held before. A target that is a symbolic link stays
// one: the file it names (which need not exist yet) is made or replaced, in
// that file's folder. Every signal that would end the program and that it
// can catch (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF) removes the temporary files
// before it ends the program; a SIGKILL can leave one.
#ifndef QUIRE_TOOLS_IO_SAFE_OUTPUT_H
#define QUIRE_TOOLS_IO_SAFE_OUTPUT_H

#include <cstdio>
#include <memory>
#include <string>

namespace quire_cli {

struct OutputFile {
  std::string target;                 // as the user named it
  std::string finalPath;              // what the rename replaces: the target, links followed
  std::string writePath;              // the temporary file, or the target when written in place
  FILE* pFile = nullptr;              // the open stream, when one was asked for
  int fd = -1;                        // the stream's descriptor
  std::shared_ptr<int> pnWriteError;  // errno of the stream's first failed write, else 0
  bool bTemporary = false;
  bool bStdout = false;
  bool bCopyOut = false;    // the target cannot seek: the file is copied to it when complete
  int nTemporarySlot = -1;  // where a signal handler finds the temporary file
};

// True when both paths name one existing file (device and inode: links and
// other spellings of a path included). An in of "-" is standard input, as
// "< f.dcx" opened it; an out of "-" (standard output) names none.
bool NamesSameFile(const std::string& out, const std::string& in);

// Takes the writers' exclusive lock on an existing regular file at target, so
// that no writer of the library holds it while it is replaced; waits up to
// nWaitSeconds for one that does. *pfdHeld is the locked descriptor to close
// after the rename, or -1 when there is nothing to hold. Returns an empty
// string or the error line.
std::string HoldAgainstWriters(const std::string& target, int nWaitSeconds, int* pfdHeld);

// Prepares the output: a new temporary file beside the target (with the
// owner, group and mode of a file it replaces, as far as the process may
// set them); or, for "-" (standard output) and for an existing pipe,
// terminal or other device, which cannot seek and which a rename would
// replace, a new temporary file in the temporary folder ($TMPDIR, else
// /tmp), copied to the target when complete. With bOpenStream, pOut->pFile is open for writing;
// else the caller writes to pOut->writePath by name. Returns an empty string or the error line.
std::string BeginOutput(const std::string& target, bool bOpenStream, OutputFile* pOut);

// Closes the stream, checking that every byte arrived, and puts the file in
// place, by a rename or by copying it to a target that cannot seek. On failure the temporary file
// is gone. Returns an empty string or the error line.
std::string CommitOutput(OutputFile* pOut);

// The system's reason for the first write to output's stream that failed
// (": No space left on device"), or an empty string.
std::string WriteFailureText(const OutputFile& output);

// Puts a complete file, written by name, in place only when nothing is at the
// target yet (a link, which never replaces): *pbPlaced tells whether it was.
// Either way the temporary name is gone. Returns an empty string or the error
// line.
std::string CommitNewOutput(OutputFile* pOut, bool* pbPlaced);

// Closes and removes what a failed command made.
void AbandonOutput(OutputFile* pOut);

// An append works in place, in a file the library has begun: until it ends,
// the signals above cut the file back to the size it has
// now (the size before the append, which begins without changing a byte), so
// that the pages it wrote are not left unlisted after the old ones. Returns
// an empty string or the error line.
std::string GuardAppend(const std::string& path);

// Removes every temporary file and cuts an unfinished append back at once, as
// a signal would, for a command that cannot go on (out of memory).
void DropUnfinishedOutputs();

// Ends the file the library has open (QUIRE_EndMultipageFile) with the signals
// held, then drops the guard; returns the end's status.
int EndGuardedAppend();

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_SAFE_OUTPUT_H
