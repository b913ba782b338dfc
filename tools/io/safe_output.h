// Output files that appear whole or not at all: each is written under a
// temporary name in its target's folder and renamed over the target only
// when it is complete, so a failed command leaves no part of a file and
// whatever the target held before. SIGINT, SIGTERM, SIGHUP and SIGPIPE
// remove the temporary files before they end the program; a SIGKILL can
// leave one.
#ifndef QUIRE_TOOLS_IO_SAFE_OUTPUT_H
#define QUIRE_TOOLS_IO_SAFE_OUTPUT_H

#include <cstdio>
#include <string>

namespace quire_cli {

struct OutputFile {
  std::string target;     // as the user named it
  std::string finalPath;  // what the rename replaces: the target, links followed
  std::string writePath;  // the temporary file, or the target when written in place
  FILE* pFile = nullptr;  // the open stream, when one was asked for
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

// Closes and removes what a failed command made.
void AbandonOutput(OutputFile* pOut);

// An append works in place, in a file the library has begun: until it ends,
// SIGINT, SIGTERM, SIGHUP and SIGPIPE cut the file back to the size it has
// now (the size before the append, which begins without changing a byte), so
// that the pages it wrote are not left unlisted after the old ones. Returns
// an empty string or the error line.
std::string GuardAppend(const std::string& path);

// Ends the file the library has open (QUIRE_EndMultipageFile) with the signals
// held, then drops the guard; returns the end's status.
int EndGuardedAppend();

}  // namespace quire_cli

#endif  // QUIRE_TOOLS_IO_SAFE_OUTPUT_H
