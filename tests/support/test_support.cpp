/*
 * Supplies what the tests stand on: a captured log, scratch directories, DIBs built from pictures
 * and read back, and streams that work or fail at a chosen byte. PackedDib and BlankDib lay out
 * bytes in memory, HandleFor copies them into a block, and PictureOf turns a block into rows
 * again, so that input and output can be compared. Streams that fail after a set number of bytes
 * keep their state in a heap object, which their close callback frees.
 */
#include "tests/support/test_support.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace quire_test {
namespace {

std::vector<std::string>& CapturedLines() {
  static std::vector<std::string> lines;
  return lines;
}

void CaptureLine(const char* pszLine) {
  CapturedLines().emplace_back(pszLine);
}

// Widened to 64 bits before multiplying, so large widths do not overflow int. 19 pixels of 1 bit
// give (19 + 31) / 32 * 4 = 4 bytes; 8 pixels of 24 bits give 223 / 32 * 4 = 24.
int64_t StrideOf(int nBits, int nWidth) {
  return (int64_t{nBits} * nWidth + 31) / 32 * 4;
}

#ifndef _WIN32
struct FailingSink {
  size_t nLeft;
  Bytes* pSink;
};

ssize_t WriteUntilFull(void* pCookie, const char* pData, size_t nSize) {
  auto* pState = static_cast<FailingSink*>(pCookie);
  // With 10 bytes left, two writes of 8 take 8 and then 2, and the next takes 0; pSink, when
  // given, receives exactly the bytes taken.
  size_t nTake = std::min(nSize, pState->nLeft);
  if (pState->pSink != nullptr) {
    pState->pSink->insert(pState->pSink->end(), pData, pData + nTake);
  }
  pState->nLeft -= nTake;
  // A cookie write reports failure by taking 0 bytes: glibc's fwrite would
  // count a negative result as every item written.
  return static_cast<ssize_t>(nTake);
}

int CloseSink(void* pCookie) {
  delete static_cast<FailingSink*>(pCookie);
  return 0;
}

ssize_t FailRead(void*, char*, size_t) {
  return -1;
}

struct BytesThenFailure {
  Bytes bytes;
  size_t nNext;
};

ssize_t ReadThenFail(void* pCookie, char* pData, size_t nSize) {
  auto* pState = static_cast<BytesThenFailure*>(pCookie);
  size_t nTake = std::min(nSize, pState->bytes.size() - pState->nNext);
  if (nTake == 0) {
    // A read callback that returns 0 signals end of file, so running out of bytes has to answer
    // -1.
    return -1;
  }
  std::memcpy(pData, pState->bytes.data() + pState->nNext, nTake);
  pState->nNext += nTake;
  return static_cast<ssize_t>(nTake);
}

int CloseBytesThenFailure(void* pCookie) {
  delete static_cast<BytesThenFailure*>(pCookie);
  return 0;
}
#endif

}  // namespace

LogCapture::LogCapture() {
  QUIRE_SetLogHandler(CaptureLine);
  // Cleared after the handler is installed, because lines logged by the installation itself must
  // go too.
  clear();
}
const std::vector<std::string>& LogCapture::lines() const {
  return CapturedLines();
}
void LogCapture::clear() {
  CapturedLines().clear();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quire-test-XXXXXX").string();
#ifdef _WIN32
  // No mkdtemp: a random name, taken only when no directory has it yet.
  std::random_device random;
  for (int nTry = 0;; ++nTry) {
    std::string name = pattern;
    for (size_t i = name.size() - 6; i < name.size(); ++i) {
      name[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    }
    if (std::filesystem::create_directory(name)) {
      dir_ = name;
      break;
    }
    if (nTry == 100) {
      throw std::runtime_error("no temporary directory");
    }
  }
#else
  // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
  // buffer.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = pattern;
#endif
}
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}
std::string TempDir::path(const std::string& name) const {
  return dir_ + "/" + name;
}

// In one read: the fault and crash tests read a file after every one of
// thousands of runs.
Bytes ReadFileBytes(const std::string& path) {
  // Opened at the end so that tellg gives the size. A missing file and an empty one both yield no
  // bytes; FileExists tells them apart.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    return {};
  }
  std::streamoff nSize = in.tellg();
  if (nSize < 0) {
    return {};
  }
  Bytes bytes(static_cast<size_t>(nSize));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

Picture RandomPicture(int nWidth, int nHeight, uint32_t nSeed) {
  // The sequence of mt19937 is fixed by the standard and no distribution is used, so a seed gives
  // the same picture on every platform.
  std::mt19937 random(nSeed);
  Picture picture{nWidth, nHeight, {}};
  size_t nbRow = static_cast<size_t>((nWidth + 7) / 8);
  for (int r = 0; r < nHeight; ++r) {
    Bytes row(nbRow);
    // Mix runs and noise so that both kinds of code occur.
    for (size_t i = 0; i < nbRow; ++i) {
      uint32_t nPick = random() % 4;
      row[i] = nPick == 0 ? 0x00 : nPick == 1 ? 0xFF : static_cast<uint8_t>(random());
    }
    picture.rows.push_back(std::move(row));
  }
  return picture;
}

Bytes PackedDib(const Picture& picture, bool bTopDown, int nPelsPerMeter, uint8_t nPadFill) {
  int64_t nStride = StrideOf(1, picture.nWidth);
  // The fill covers the whole buffer first; header, table and row bytes then overwrite it, which
  // leaves it in the row padding alone. A header field not set below would hold fill bytes rather
  // than 0.
  Bytes dib(40 + 8 + static_cast<size_t>(nStride * picture.nHeight), nPadFill);
  BITMAPINFOHEADER* pbi = Header(dib);
  pbi->biSize = 40;
  pbi->biWidth = picture.nWidth;
  pbi->biHeight = bTopDown ? -picture.nHeight : picture.nHeight;
  pbi->biPlanes = 1;
  pbi->biBitCount = 1;
  pbi->biCompression = 0;
  pbi->biSizeImage = static_cast<uint32_t>(nStride * picture.nHeight);
  pbi->biXPelsPerMeter = nPelsPerMeter;
  pbi->biYPelsPerMeter = nPelsPerMeter;
  pbi->biClrUsed = 0;
  pbi->biClrImportant = 0;
  const uint8_t table[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(dib.data() + 40, table, sizeof table);
  for (int r = 0; r < picture.nHeight; ++r) {
    int nPlace = bTopDown ? r : picture.nHeight - 1 - r;
    std::memcpy(dib.data() + 48 + nPlace * nStride, picture.rows[r].data(), picture.rows[r].size());
  }
  return dib;
}

Bytes BlankDib(int nBits, int nWidth, int nHeight) {
  // 2^nBits entries of 4 bytes: 1024 bytes for 8 bits, 8 for 1 bit, and no table above 8 bits.
  size_t nTable = nBits <= 8 ? (size_t{4} << nBits) : 0;
  Bytes dib(40 + nTable + static_cast<size_t>(StrideOf(nBits, nWidth) * std::abs(nHeight)));
  BITMAPINFOHEADER* pbi = Header(dib);
  pbi->biSize = 40;
  pbi->biWidth = nWidth;
  pbi->biHeight = nHeight;
  pbi->biPlanes = 1;
  pbi->biBitCount = static_cast<uint16_t>(nBits);
  return dib;
}

DibHandle HandleFor(const Bytes& dib) {
  DibHandle hdib = GlobalAlloc(GMEM_MOVEABLE, dib.size());
  std::memcpy(GlobalLock(hdib), dib.data(), dib.size());
  GlobalUnlock(hdib);
  return hdib;
}

Picture PictureOf(DibHandle hdib) {
  auto* pbi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(hdib));
  Picture picture{pbi->biWidth, std::abs(pbi->biHeight), {}};
  int64_t nStride = StrideOf(pbi->biBitCount, pbi->biWidth);
  size_t nbRow = static_cast<size_t>((int64_t{pbi->biBitCount} * pbi->biWidth + 7) / 8);
  // What stands between header and pixels is decided in this order: 12 bytes of masks for
  // compression 3, then an explicit entry count, then the full table for up to 8 bits.
  size_t nTable = pbi->biCompression == 3 ? 12
                  : pbi->biClrUsed != 0   ? 4 * size_t{pbi->biClrUsed}
                  : pbi->biBitCount <= 8  ? size_t{4} << pbi->biBitCount
                                          : 0;
  const uint8_t* pPixels = reinterpret_cast<const uint8_t*>(pbi) + pbi->biSize + nTable;
  for (int r = 0; r < picture.nHeight; ++r) {
    int nPlace = pbi->biHeight > 0 ? picture.nHeight - 1 - r : r;
    const uint8_t* pRow = pPixels + nPlace * nStride;
    picture.rows.emplace_back(pRow, pRow + nbRow);
  }
  GlobalUnlock(hdib);
  return picture;
}

#ifdef _WIN32
namespace {

// A stream (fopen mode pszMode) on a new file in the temporary folder, with
// the system's access dwAccess to it; the file goes when the stream closes.
// msvcrt's tmpfile would make its file in the root of the drive instead.
FILE* TemporaryFileStream(DWORD dwAccess, int nCrtFlags, const char* pszMode) {
  char szDir[MAX_PATH];
  char szPath[MAX_PATH];
  if (GetTempPathA(MAX_PATH, szDir) == 0 || GetTempFileNameA(szDir, "qrt", 0, szPath) == 0) {
    return nullptr;
  }
  // GetTempFileNameA with a 0 has already created the file, hence OPEN_EXISTING; the flag deletes
  // it once the handle closes.
  HANDLE hFile = CreateFileA(szPath, dwAccess | DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  // From here the descriptor owns hFile, and after _fdopen the stream owns the descriptor, so each
  // failure path closes just the outermost owner.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(hFile), nCrtFlags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(hFile);
    return nullptr;
  }
  FILE* pFile = _fdopen(fd, pszMode);
  if (pFile == nullptr) {
    _close(fd);
  }
  return pFile;
}

}  // namespace

FILE* ScratchStream() {
  return TemporaryFileStream(GENERIC_READ | GENERIC_WRITE, _O_RDWR, "w+b");
}

// The handle beneath is opened for writing only: the system refuses every
// read, and the stream sets its error indicator.
FILE* ReadStreamAlwaysFailing() {
  return TemporaryFileStream(GENERIC_WRITE, _O_RDONLY, "rb");
}
#else
FILE* ScratchStream() {
  return std::tmpfile();
}

FILE* WriteStreamFailingAfter(size_t nAccept, Bytes* pSink) {
  cookie_io_functions_t functions{};
  functions.write = WriteUntilFull;
  functions.close = CloseSink;
  FILE* pFile = fopencookie(new FailingSink{nAccept, pSink}, "wb", functions);
  setvbuf(pFile, nullptr, _IONBF, 0);
  return pFile;
}

FILE* ReadStreamAlwaysFailing() {
  cookie_io_functions_t functions{};
  functions.read = FailRead;
  return fopencookie(nullptr, "rb", functions);
}

FILE* ReadStreamFailingAfter(const Bytes& bytes) {
  cookie_io_functions_t functions{};
  functions.read = ReadThenFail;
  functions.close = CloseBytesThenFailure;
  // The state holds its own copy, so the stream may outlive the argument. Closing the stream frees
  // it; if no stream came about, it is deleted here.
  auto* pState = new BytesThenFailure{bytes, 0};
  FILE* pFile = fopencookie(pState, "rb", functions);
  if (pFile == nullptr) {
    delete pState;
  }
  return pFile;
}

#endif

FILE* ReadStreamOver(const Bytes& bytes) {
  FILE* pFile = ScratchStream();
  if (pFile == nullptr) {
    return nullptr;
  }
  if (!bytes.empty()) {
    std::fwrite(bytes.data(), 1, bytes.size(), pFile);
  }
  // C requires a repositioning between writing and reading on one stream; rewind does this and
  // puts reading at the first byte.
  std::rewind(pFile);
  return pFile;
}

Bytes DcxTable(const std::vector<uint32_t>& slots) {
  // 4 bytes of id and 1024 slots of 4. A 1025th slot would start at offset 4100, where PutLe32
  // throws.
  Bytes table(4100, 0);
  PutLe32(table, 0, 987654321);
  for (size_t i = 0; i < slots.size(); ++i) {
    PutLe32(table, 4 + 4 * i, slots[i]);
  }
  return table;
}

uint32_t DcxSlot(const Bytes& bytes, int nSlot) {
  return Le32(bytes, 4 + 4 * static_cast<size_t>(nSlot));
}

#ifndef _WIN32
FileSizeLimit::FileSizeLimit(uint64_t nBytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
    throw std::runtime_error("getrlimit failed");
  }
  nOldLimit_ = limit.rlim_cur;
  // Ignored before the limit drops, because SIGXFSZ by default ends the process before the write
  // could return EFBIG.
  pfnOldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  // The soft limit alone is lowered; the hard limit stays, so that the old value can be set again.
  limit.rlim_cur = nBytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    // A constructor that throws gets no destructor call, so the handler is restored by hand.
    std::signal(SIGXFSZ, pfnOldHandler_);
    throw std::runtime_error("setrlimit failed");
  }
}
FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = nOldLimit_;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, pfnOldHandler_);
}
#endif

uint16_t Le16(const Bytes& bytes, size_t nOffset) {
  // at() throws on an offset past the end. The bytes 0x34, 0x12 give 0x1234.
  return static_cast<uint16_t>(bytes.at(nOffset) | bytes.at(nOffset + 1) << 8);
}
uint32_t Le32(const Bytes& bytes, size_t nOffset) {
  // The high half is widened before the shift, since a uint16_t would be promoted to int, where
  // 0x8000 << 16 does not fit.
  return Le16(bytes, nOffset) | uint32_t{Le16(bytes, nOffset + 2)} << 16;
}
void PutLe16(Bytes& bytes, size_t nOffset, uint16_t nValue) {
  bytes.at(nOffset) = static_cast<uint8_t>(nValue);
  bytes.at(nOffset + 1) = static_cast<uint8_t>(nValue >> 8);
}
void PutLe32(Bytes& bytes, size_t nOffset, uint32_t nValue) {
  PutLe16(bytes, nOffset, static_cast<uint16_t>(nValue));
  PutLe16(bytes, nOffset + 2, static_cast<uint16_t>(nValue >> 16));
}

}  // namespace quire_test
