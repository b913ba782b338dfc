// What the exports refuse, checked through whichever functions a host calls:
// the library linked in, or quire.dll's exports found by ordinal. The same
// tables run in both.
#ifndef QUIRE_TEST_REFUSALS_H
#define QUIRE_TEST_REFUSALS_H

#include "quire.h"

namespace quire_test {

// The fourteen exports, as pointers of the types quire.h declares, and the
// memory functions that go with them.
struct Exports {
  decltype(&QUIRE_BmiWriteToFile) BmiWriteToFile;
  decltype(&QUIRE_DibWriteToFile) DibWriteToFile;
  decltype(&QUIRE_DibFromFile) DibFromFile;
  decltype(&QUIRE_BeginMultipageFile) BeginMultipageFile;
  decltype(&QUIRE_DibWritePage) DibWritePage;
  decltype(&QUIRE_BmiWritePage) BmiWritePage;
  decltype(&QUIRE_EndMultipageFile) EndMultipageFile;
  decltype(&QUIRE_Version) Version;
  decltype(&QUIRE_SelectPageToRead) SelectPageToRead;
  decltype(&QUIRE_CountPagesInFile) CountPagesInFile;
  decltype(&QUIRE_SetAppendFlag) SetAppendFlag;
  decltype(&QUIRE_GetAppendFlag) GetAppendFlag;
  decltype(&QUIRE_SetLogHandler) SetLogHandler;
  decltype(&QUIRE_CountPagesInBuffer) CountPagesInBuffer;
  // The movable memory of the library's blocks: the kernel's on Windows,
  // the library's own elsewhere.
  decltype(&GlobalAlloc) Alloc;
  decltype(&GlobalLock) Lock;
  decltype(&GlobalUnlock) Unlock;
  decltype(&GlobalFree) Free;
};

// The library this program links.
Exports LinkedExports();

// Every image the writers refuse (short or missing headers, other bit
// counts, compressed rows, colour tables beyond 256 entries, sizes a page
// cannot hold, blocks shorter than their DIB), by address and by handle,
// through the one-call writers (appending or not) and the page writers: -3,
// the refusal's one line, no file touched, no page added. And the DIBs the
// writers keep taking as they are (BI_BITFIELDS, any biPlanes, a white-black
// table, 256 entries): their bits become the page. Records the log through
// api.SetLogHandler. gtest expectations.
void ExpectImageRefusals(const Exports& api);

// Every export called from inside a log handler, midway through a page:
// refused with its documented status (Version and GetAppendFlag answer),
// nothing done, nothing logged, and the pages around it written whole.
void ExpectCallsFromTheHandlerRefused(const Exports& api);

}  // namespace quire_test

#endif  // QUIRE_TEST_REFUSALS_H
