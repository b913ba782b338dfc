// The DCX table and the one open multipage file: begin, append, end, count.
#include <cerrno>
#include <cstring>

#include "dcx/dcx.h"
#include "log/log.h"
#include "platform/platform.h"
#include "platform/status.h"
#include "quire.h"

namespace quire {

DcxState dcx;

int DcxCountPages(const DcxHeader& header, int nSlots) {
  int nPages = 0;
  while (nPages < nSlots && header.pageOffset[nPages] != 0) {
    ++nPages;
  }
  return nPages;
}

bool DcxReadTable(FILE* pFile, DcxHeader* pHeader) {
  *pHeader = DcxHeader{};
  (void)std::fread(pHeader, 1, DCX_HEADER_SIZE, pFile);
  return std::ferror(pFile) == 0;
}

namespace {

// The multipage stream, opened and locked as this writer's own, or null (errno
// is then kept, and bInUse tells a file another writer holds, which is left as
// it is, whatever was asked, and logged).
//
// The stream has no buffer: everything written to it comes in large pieces
// (the table, the page writer's blocks), which then go to the system straight
// from the writer's memory instead of being copied into a stream buffer
// first. Should the C library keep a buffer all the same, every write is
// still checked and every page flushed.
FILE* MultipageStream(WriterFile file, bool* pbInUse) {
  *pbInUse = file.bInUse;
  FILE* pFile = file.pFile;
  if (pFile == nullptr) {
    if (file.bInUse) {
      LogPrintf(DCX_IN_USE);
    }
    return nullptr;
  }
  (void)std::setvbuf(pFile, nullptr, _IONBF, 0);
  return pFile;
}

FILE* OpenMultipage(const char* pszFile, WriterOpen how, bool* pbInUse) {
  return MultipageStream(FileOpenForWriter(pszFile, how), pbInUse);
}

void StartEmptyTable() {
  std::memset(&dcx.dcxHeader, 0, sizeof dcx.dcxHeader);
  dcx.dcxHeader.id = DCX_ID;
}

int CountPagesOf(const DcxHeader& header) {
  return header.id == DCX_ID ? DcxCountPages(header, DCX_SLOTS) : STATUS_NOT_DCX;
}

// Only a complete table is taken: a shorter file would have its first pages
// overwritten when the table is rewritten at the end.
int ContinueExisting(FILE* pFile) {
  size_t nRead = std::fread(&dcx.dcxHeader, 1, DCX_HEADER_SIZE, pFile);
  if (nRead != DCX_HEADER_SIZE || dcx.dcxHeader.id != DCX_ID) {
    LogPrintf(DCX_NOT_COMPLETE);
    CloseDiscarding(pFile);
    return STATUS_NOT_BEGUN;
  }
  LogPrintf("appending to existing DCX file\n");
  if (!FileSeekToEnd(pFile) || std::fflush(pFile) != 0 || (dcx.nKeepEnd = FileTell(pFile)) < 0) {
    LogPrintf("*dcx seek to end failed");
    CloseDiscarding(pFile);
    return STATUS_NOT_BEGUN;
  }
  dcx.nPagesWritten = DcxCountPages(dcx.dcxHeader, DCX_MAX_PAGES);
  dcx.pmpFile = pFile;
  return STATUS_OK;
}

// pFile: the stream just opened on pszFile to create it, or null.
int CreateNew(const char* pszFile, FILE* pFile) {
  if (pFile == nullptr) {
    return STATUS_NOT_BEGUN;
  }
  StartEmptyTable();
  // Flushed at once: a buffer in the stream would otherwise hold the whole table
  // and a file that cannot take it would pass for begun.
  if (std::fwrite(&dcx.dcxHeader, DCX_HEADER_SIZE, 1, pFile) != 1 || std::fflush(pFile) != 0) {
    LogPrintf("*dcx hdr prewrite?");
    // Only a regular file is left half made; a device such as /dev/full is
    // not the library's to delete.
    bool bRegular = FileIsRegular(pFile);
    CloseDiscarding(pFile);
    if (bRegular && std::remove(pszFile) != 0) {
      LogPrintf("*dcx remove failed");
    }
    return STATUS_NOT_BEGUN;
  }
  dcx.nKeepEnd = DCX_HEADER_SIZE;
  dcx.pmpFile = pFile;
  return STATUS_OK;
}

// An append's missing file, made with its table written and its lock held
// before any other writer can open it, where the system can: another
// appender that opened it empty would take it for no DCX file.
int CreateForAppend(const char* pszFile) {
  StartEmptyTable();
  bool bTableWritten = false;
  bool bInUse = false;
  FILE* pFile = MultipageStream(
      FileCreateForWriter(pszFile, &dcx.dcxHeader, DCX_HEADER_SIZE, &bTableWritten), &bInUse);
  if (!bTableWritten) {
    return CreateNew(pszFile, pFile);
  }
  dcx.nKeepEnd = DCX_HEADER_SIZE;
  dcx.pmpFile = pFile;
  return STATUS_OK;
}

int BeginFile(const char* pszFile) {
  if (pszFile == nullptr) {
    return STATUS_NOT_BEGUN;
  }
  bool bInUse = false;
  if (dcx.bAppend) {
    FILE* pFile = OpenMultipage(pszFile, WriterOpen::kExisting, &bInUse);
    if (pFile != nullptr) {
      return ContinueExisting(pFile);
    }
    if (bInUse) {
      return STATUS_NOT_BEGUN;
    }
    if (errno != ENOENT) {
      // Creating would truncate the very file the host asked to extend.
      LogPrintf("existing file cannot be opened to append\n");
      return STATUS_NOT_BEGUN;
    }
    // Exclusive, so that a file appearing meanwhile is not truncated either.
    return CreateForAppend(pszFile);
  }
  return CreateNew(pszFile, OpenMultipage(pszFile, WriterOpen::kEmptied, &bInUse));
}

// Page bytes may still sit in the stream's buffer: only a successful flush
// and close prove that the pages and the table reached the file. What a
// failed last page left after the pages is cut off; the bytes of the file
// before an append are kept whatever follows them.
int FinishFile() {
  FILE* pFile = dcx.pmpFile;
  dcx.pmpFile = nullptr;
  dcx.dcxHeader.pageOffset[dcx.nPagesWritten] = 0;
  bool bWritten = FileSeekTo(pFile, 0) &&
                  std::fwrite(&dcx.dcxHeader, DCX_HEADER_SIZE, 1, pFile) == 1 &&
                  std::fflush(pFile) == 0;
  if (bWritten && !FileCutTo(pFile, dcx.nKeepEnd)) {
    LogPrintf("*dcx bytes after the last page not cut off");
  }
  bool bClosed = std::fclose(pFile) == 0;
  if (!bWritten || !bClosed) {
    LogPrintf("DCX write error on close");
    return STATUS_WRITE_FAILED;
  }
  return STATUS_OK;
}

}  // namespace
}  // namespace quire

using namespace quire;

extern "C" int QUIRE_BeginMultipageFile(const char* pszFile) {
  if (CalledFromLogHandler()) {
    return STATUS_NOT_BEGUN;
  }
  LogPrintf("BeginMultipageFile");
  if (dcx.pmpFile != nullptr) {
    LogPrintf("** pmpFile left open!\n");
    QUIRE_EndMultipageFile();
  }
  dcx.nPagesWritten = 0;
  return BeginFile(pszFile);
}

extern "C" int QUIRE_EndMultipageFile(void) {
  if (CalledFromLogHandler()) {
    return STATUS_NO_FILE_OR_MEMORY;
  }
  LogPrintf("EndMultipageFile");
  int nResult = dcx.pmpFile != nullptr ? FinishFile() : STATUS_NO_FILE_OR_MEMORY;
  LogPrintf(" => %d\n", nResult);
  return nResult;
}

extern "C" int QUIRE_CountPagesInFile(const char* pszFile) {
  if (CalledFromLogHandler()) {
    return STATUS_NOT_DCX;
  }
  FILE* pFile = pszFile != nullptr ? std::fopen(pszFile, "rb") : nullptr;
  if (pFile == nullptr) {
    return STATUS_NOT_DCX;
  }
  DcxHeader header;
  bool bRead = DcxReadTable(pFile, &header);
  CloseDiscarding(pFile);
  return bRead ? CountPagesOf(header) : STATUS_NOT_DCX;
}

extern "C" int QUIRE_CountPagesInBuffer(const void* pBuffer, unsigned int nBytes) {
  if (CalledFromLogHandler() || pBuffer == nullptr || nBytes < DCX_HEADER_SIZE) {
    return STATUS_NOT_DCX;
  }
  DcxHeader header;
  std::memcpy(&header, pBuffer, DCX_HEADER_SIZE);
  return CountPagesOf(header);
}

extern "C" int QUIRE_Version(void) {
  return QUIRE_VERSION_MAJOR * 100 + QUIRE_VERSION_MINOR;
}

extern "C" int QUIRE_SetAppendFlag(int bFlag) {
  if (CalledFromLogHandler()) {
    return dcx.bAppend;
  }
  dcx.bAppend = bFlag;
  return bFlag;
}

extern "C" int QUIRE_GetAppendFlag(void) {
  return dcx.bAppend;
}
