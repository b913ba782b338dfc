// The DCX file: a 4100-byte table of page offsets, then the pages, each a
// complete PCX page (pcx/pcx.h). All values are little-endian.
//
//   offset 0      4        8             4096      4100
//          +------+--------+----  ...  --+---------+--------------------
//          | id   | slot 0 | slot 1 ...  | slot1023| PCX page, PCX page ...
//          +------+--------+----  ...  --+---------+--------------------
//   id = 987654321 (B1 68 DE 3A); slot i = file offset of page i.
//
// The first slot holding 0 ends the list, so a file holds at most 1023 pages
// and slot 1023 is always free for the terminator. Pages follow one another
// without gaps, the first at 4100. Offsets are taken as unsigned 32-bit, but
// pages are written only below 2 GiB, where every reader can reach them.
#ifndef QUIRE_DCX_H
#define QUIRE_DCX_H

#include <bit>
#include <cstdint>
#include <cstdio>

#include "pcx/pcx.h"

namespace quire {

constexpr uint32_t DCX_ID = 987654321;
constexpr int DCX_MAX_PAGES = 1023;
constexpr int DCX_SLOTS = 1024;
constexpr int DCX_HEADER_SIZE = 4100;
// Other readers take offsets as signed 32-bit values.
constexpr int64_t DCX_MAX_PAGE_OFFSET = 0x7FFFFFFF;

static_assert(std::endian::native == std::endian::little,
              "file headers are read and written as the host's own memory");

struct DcxHeader {
  uint32_t id;
  uint32_t pageOffset[DCX_SLOTS];
};
static_assert(sizeof(DcxHeader) == DCX_HEADER_SIZE);

// The line BeginMultipageFile logs when another writer holds the file.
constexpr char DCX_IN_USE[] = "DCX file in use by another writer";
// The line it logs when an existing file to append to is not a complete DCX
// file.
constexpr char DCX_NOT_COMPLETE[] = "existing file not DCX";

// The pages listed: nonzero slots before the first zero one, at most nSlots.
int DcxCountPages(const DcxHeader& header, int nSlots);

// Reads the table at the start of pFile into *pHeader. A short file leaves
// the rest of the table zero; only a failed read gives false.
bool DcxReadTable(FILE* pFile, DcxHeader* pHeader);

// The lines the page reader logs when the file it reads shrinks under it (a
// page read from it may hold bytes that were never the page's), and when a
// read of the system fails.
constexpr char DCX_CUT_OFF[] = "DCX file cut off while read";
constexpr char DCX_READ_FAILED[] = "DCX page read error";

// Reads the page at nOffset of pFile, a DCX file open for reading that held
// nFileBytes bytes when its table was read (-1: unknown), into a new DIB. A
// page whose data ends early in the file as it was is read as DibFromPCX
// reads it (the missing bytes 0xFF). Null after logging why: the page is
// refused, a read failed, or the file is shorter now than nFileBytes (it was
// cut short meanwhile). pReport, when not null, is filled as by
// DibFromPCXReport.
DibHandle DcxReadPageAt(FILE* pFile, int64_t nOffset, int64_t nFileBytes, PcxReadReport* pReport);

// The one open multipage file and the reading selection.
struct DcxState {
  DcxHeader dcxHeader;
  FILE* pmpFile;
  int nPagesWritten;  // pages in the open file; index of the next free slot
  int64_t nKeepEnd;   // the end of the last page written, or of the file as it was begun
  int nPageToRead;
  int bAppend;
};
extern DcxState dcx;

}  // namespace quire

#endif  // QUIRE_DCX_H
