// Fixtures shared by the test programs: captured log lines, temporary files,
// packed DIBs built in memory, and streams that fail on demand.
#ifndef QUIRE_TEST_SUPPORT_H
#define QUIRE_TEST_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "quire.h"

namespace quire_test {

using Bytes = std::vector<uint8_t>;

// Installs a handler that records every line; the banner is dropped so that
// lines() shows only what the code under test logged.
class LogCapture {
 public:
  LogCapture();
  const std::vector<std::string>& lines() const;
  void clear();
};

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const;

 private:
  std::string dir_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);

// A packed 1-bit DIB (header, white-black... table, rows) whose picture is
// given top row first as rows of ceil(width / 8) bytes; bTopDown stores the
// rows top-down (negative biHeight). Padding bytes of each row are set to
// nPadFill so that tests can see they never reach a page.
struct Picture {
  int nWidth = 0;
  int nHeight = 0;
  std::vector<Bytes> rows;  // top row first, (width + 7) / 8 bytes each
};
Picture RandomPicture(int nWidth, int nHeight, uint32_t nSeed);
Bytes PackedDib(const Picture& picture, bool bTopDown = false, int nPelsPerMeter = 11811,
                uint8_t nPadFill = 0);
// A packed DIB of any bit count with zeroed pixels and an empty table.
Bytes BlankDib(int nBits, int nWidth, int nHeight);
inline BITMAPINFOHEADER* Header(Bytes& dib) {
  return reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
}

// Copies a packed DIB into a new movable block (the host's way to hand one in).
DibHandle HandleFor(const Bytes& dib);
// The picture held by a DIB block: top row first, the first nbRow bytes of
// each row, where nbRow = (biBitCount * biWidth + 7) / 8.
Picture PictureOf(DibHandle hdib);

// A stream for reading and writing on a new temporary file, removed when the
// stream closes.
FILE* ScratchStream();
// A read stream whose every read fails.
FILE* ReadStreamAlwaysFailing();
// A read stream over a copy of bytes.
FILE* ReadStreamOver(const Bytes& bytes);

#ifndef _WIN32
// A write stream that takes nAccept bytes and then fails every write. The
// stream is unbuffered, so each fwrite reaches it at once.
FILE* WriteStreamFailingAfter(size_t nAccept, Bytes* pSink);
// A read stream that yields a copy of bytes, then fails every read (the
// stream's error indicator is set, not its end-of-file indicator).
FILE* ReadStreamFailingAfter(const Bytes& bytes);
#endif

// The 4100 bytes of a DCX table: the id, then the given slots, the rest zero.
Bytes DcxTable(const std::vector<uint32_t>& slots);
// The offset held by slot nSlot of the DCX table at the start of bytes.
uint32_t DcxSlot(const Bytes& bytes, int nSlot);

#ifndef _WIN32
// While it lives, no file of this process can grow beyond nBytes: writes past
// that fail with EFBIG (SIGXFSZ is ignored meanwhile). Restores both after.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t nBytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t nOldLimit_;
  void (*pfnOldHandler_)(int);
};
#endif

// Little-endian field access in byte buffers.
uint16_t Le16(const Bytes& bytes, size_t nOffset);
uint32_t Le32(const Bytes& bytes, size_t nOffset);
void PutLe16(Bytes& bytes, size_t nOffset, uint16_t nValue);
void PutLe32(Bytes& bytes, size_t nOffset, uint32_t nValue);

}  // namespace quire_test

#endif  // QUIRE_TEST_SUPPORT_H
