/*
 * Drives a table of function pointers with faulty, unusual and sound 1-bit DIBs and compares
 * status codes, log lines and file bytes with the expected ones. One entry point walks a list of
 * images to refuse and then some to take; the other calls the exports from a log handler while a
 * page is being written. Handlers receive just a line of text, so recorded lines and the pending
 * call live in function-local statics, which are cleared or rearmed before the calls they check.
 */
#include "tests/support/refusals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quire_test {
namespace {

using Lines = std::vector<std::string>;

Lines& Recorded() {
  static Lines lines;
  return lines;
}
void Record(const char* pszLine) {
  Recorded().emplace_back(pszLine);
}

// A new block of nBlock bytes that holds the first of dib's bytes, the rest
// zero: with fewer bytes than dib, a block shorter than its DIB.
DibHandle BlockOf(const Exports& api, const Bytes& dib, size_t nBlock) {
  DibHandle hdib = api.Alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, nBlock);
  // The smaller size bounds the copy on both sides: a 20-byte block takes 20 of the 68 bytes of a
  // 24 x 5 picture's DIB.
  std::memcpy(api.Lock(hdib), dib.data(), std::min(nBlock, dib.size()));
  api.Unlock(hdib);
  return hdib;
}

// The rows of the 1-bit DIB in hdib, top row first, (width + 7) / 8 bytes
// each; the block is released.
std::vector<Bytes> RowsAndFree(const Exports& api, DibHandle hdib) {
  auto* pbi = static_cast<const BITMAPINFOHEADER*>(api.Lock(hdib));
  int nRows = pbi->biHeight < 0 ? -pbi->biHeight : pbi->biHeight;
  // Rows are padded to whole 32-bit words, but just the bytes that hold pixels are returned: 19
  // pixels give a stride of 4 with 3 bytes kept, 40 pixels a stride of 8 with 5 kept.
  size_t nStride = (static_cast<size_t>(pbi->biWidth) + 31) / 32 * 4;
  size_t nbRow = (static_cast<size_t>(pbi->biWidth) + 7) / 8;
  // A biClrUsed of 0 stands for the full table of a 1-bit DIB, two entries of 4 bytes.
  size_t nTable = pbi->biClrUsed != 0 ? 4 * size_t{pbi->biClrUsed} : 8;
  const uint8_t* pPixels = reinterpret_cast<const uint8_t*>(pbi) + pbi->biSize + nTable;
  std::vector<Bytes> rows;
  for (int r = 0; r < nRows; ++r) {
    // A bottom-up DIB stores the top row last: with 5 rows of stride 4, row 0 starts 16 bytes into
    // the pixels.
    const uint8_t* pRow =
        pPixels + nStride * static_cast<size_t>(pbi->biHeight > 0 ? nRows - 1 - r : r);
    rows.emplace_back(pRow, pRow + nbRow);
  }
  api.Unlock(hdib);
  api.Free(hdib);
  return rows;
}

// The picture of base (a PackedDib: 40 header bytes, 8 of table, the rows)
// behind a header of nHeader bytes and a table of nTable bytes, whose
// contents do not matter to a page.
Bytes WithLayout(const Bytes& base, uint32_t nHeader, size_t nTable) {
  Bytes dib(base.begin(), base.begin() + 40);
  // Of the header, just biSize follows the new layout here; a caller whose table is not the
  // default 8 bytes also has to edit the field that describes it.
  Header(dib)->biSize = nHeader;
  dib.resize(nHeader, 0);
  dib.insert(dib.end(), nTable, 0x5A);
  dib.insert(dib.end(), base.begin() + 48, base.end());
  return dib;
}

Bytes Edited(const Bytes& base, const std::function<void(BITMAPINFOHEADER*)>& edit) {
  Bytes dib = base;
  edit(Header(dib));
  return dib;
}

// One case with the exact log line it must cause. By address nBlock plays no part, since a pointer
// carries no block size.
struct RefusedImage {
  const char* pszName;
  Bytes dib;
  size_t nBlock;  // bytes of the handle's block; 0: the DIB's own size
  const char* pszLine;
};

const char kHeaderShort[] = "DCX image header too short (biSize below 40)";
const char kNotBinary[] = "DCX image not binary";
const char kTableLarge[] = "DCX image colour table too large (biClrUsed above 256)";
const char kBadSize[] = "DCX image size not in 1..65536";
const char kBeyondBlock[] = "DCX image larger than its memory block";

// The picture of every image: 24 pixels (a row of 4 bytes) by 5 rows.
std::vector<RefusedImage> RefusedImages(const Bytes& base) {
  // Where nBlock is 0 the block is as long as the bytes: a biClrUsed of 256 then calls for 40 +
  // 1024 + 20 = 1084 bytes and finds 68. The header with 65537 rows still has pixels for 5, so its
  // refusal has to come before the rows are read.
  return {
      {"biSize 0", Edited(base, [](auto* pbi) { pbi->biSize = 0; }), 0, kHeaderShort},
      {"biSize 12, a core header", Edited(base, [](auto* pbi) { pbi->biSize = 12; }), 0,
       kHeaderShort},
      {"biSize 39", Edited(base, [](auto* pbi) { pbi->biSize = 39; }), 0, kHeaderShort},
      {"8 bits", BlankDib(8, 8, 4), 0, kNotBinary},
      {"24 bits", BlankDib(24, 8, 8), 0, kNotBinary},
      {"RLE8", Edited(base, [](auto* pbi) { pbi->biCompression = 1; }), 0,
       "DCX image compressed (biCompression=1)"},
      {"RLE4", Edited(base, [](auto* pbi) { pbi->biCompression = 2; }), 0,
       "DCX image compressed (biCompression=2)"},
      {"JPEG", Edited(base, [](auto* pbi) { pbi->biCompression = 4; }), 0,
       "DCX image compressed (biCompression=4)"},
      {"PNG", Edited(base, [](auto* pbi) { pbi->biCompression = 5; }), 0,
       "DCX image compressed (biCompression=5)"},
      {"biClrUsed 0xFFFFFFFF", Edited(base, [](auto* pbi) { pbi->biClrUsed = 0xFFFFFFFF; }), 0,
       kTableLarge},
      {"biClrUsed 0x40000000", Edited(base, [](auto* pbi) { pbi->biClrUsed = 0x40000000; }), 0,
       kTableLarge},
      {"biClrUsed 257", Edited(base, [](auto* pbi) { pbi->biClrUsed = 257; }), 0, kTableLarge},
      {"width 0", Edited(base, [](auto* pbi) { pbi->biWidth = 0; }), 0, kBadSize},
      {"65537 rows", Edited(base, [](auto* pbi) { pbi->biHeight = -65537; }), 0, kBadSize},
      {"negative width", Edited(base, [](auto* pbi) { pbi->biWidth = -24; }), 0, kBadSize},
      // Blocks shorter than their DIB, which only a handle can show.
      {"64-byte block, 1000 x 1000 header",
       Edited(base,
              [](auto* pbi) {
                // A stride of 128 bytes over 1000 rows needs 128000 bytes of pixels, far beyond
                // the 64-byte block. Both sizes lie within 1..65536, so the block is what decides.
                pbi->biWidth = 1000;
                pbi->biHeight = 1000;
              }),
       64, kBeyondBlock},
      {"block one byte short", base, base.size() - 1, kBeyondBlock},
      {"block shorter than a header", base, 20, kBeyondBlock},
      {"biSize beyond the block", Edited(base, [](auto* pbi) { pbi->biSize = 4096; }), 0,
       kBeyondBlock},
      {"256 entries beyond the block", Edited(base, [](auto* pbi) { pbi->biClrUsed = 256; }), 0,
       kBeyondBlock},
  };
}

// By address a writer could not learn the real length and would read past the vector, so these
// cases run by handle alone.
bool OnlyByHandle(const RefusedImage& image) {
  return std::strcmp(image.pszLine, kBeyondBlock) == 0;
}

DibHandle HandleOf(const Exports& api, const RefusedImage& image) {
  return BlockOf(api, image.dib, image.nBlock != 0 ? image.nBlock : image.dib.size());
}

// Writes dibs as the pages of a new file at path.
void WritePagesOf(const Exports& api, const std::string& path, std::vector<Bytes> dibs) {
  ASSERT_EQ(api.BeginMultipageFile(path.c_str()), 0);
  for (Bytes& dib : dibs) {
    ASSERT_EQ(api.BmiWritePage(Header(dib)), 0);
  }
  ASSERT_EQ(api.EndMultipageFile(), 0);
}

void ExpectPageOf(const Exports& api, const std::string& path, int nPage, const Picture& picture) {
  SCOPED_TRACE("page " + std::to_string(nPage));
  // The page is chosen beforehand because DibFromFile has no page argument. The handler test ends
  // a round on page 1 and reads page 0 in the next without selecting it, so it relies on this
  // choice not lasting.
  api.SelectPageToRead(nPage);
  DibHandle hdib = api.DibFromFile(path.c_str());
  ASSERT_NE(hdib, nullptr);
  EXPECT_EQ(RowsAndFree(api, hdib), picture.rows);
}

}  // namespace

// Filled by position, so the order must be that of the fields of Exports; where two functions have
// the same type, the compiler cannot notice a swap.
Exports LinkedExports() {
  return {QUIRE_BmiWriteToFile,
          QUIRE_DibWriteToFile,
          QUIRE_DibFromFile,
          QUIRE_BeginMultipageFile,
          QUIRE_DibWritePage,
          QUIRE_BmiWritePage,
          QUIRE_EndMultipageFile,
          QUIRE_Version,
          QUIRE_SelectPageToRead,
          QUIRE_CountPagesInFile,
          QUIRE_SetAppendFlag,
          QUIRE_GetAppendFlag,
          QUIRE_SetLogHandler,
          QUIRE_CountPagesInBuffer,
          GlobalAlloc,
          GlobalLock,
          GlobalUnlock,
          GlobalFree};
}

void ExpectImageRefusals(const Exports& api) {
  TempDir dir;
  api.SetLogHandler(Record);
  Picture picture = RandomPicture(24, 5, 7);
  Bytes base = PackedDib(picture);
  std::string existing = dir.path("two.dcx");
  WritePagesOf(api, existing, {PackedDib(RandomPicture(16, 3, 1)), base});
  const Bytes existingBytes = ReadFileBytes(existing);
  const std::string missing = dir.path("missing.dcx");
  // A multipage file the host holds open meanwhile: the one-call writers'
  // refusals leave it open, the page writers' add nothing to it.
  std::string open = dir.path("open.dcx");
  // Opened after WritePagesOf has ended its own file, because the page writers take no file
  // argument and write to whichever file is open.
  ASSERT_EQ(api.BeginMultipageFile(open.c_str()), 0);

  for (RefusedImage& image : RefusedImages(base)) {
    for (bool bByHandle : {false, true}) {
      if (!bByHandle && OnlyByHandle(image)) {
        continue;
      }
      SCOPED_TRACE(std::string(image.pszName) + (bByHandle ? ", by handle" : ""));
      auto WriteToFile = [&](const std::string& path) {
        if (!bByHandle) {
          return api.BmiWriteToFile(Header(image.dib), path.c_str());
        }
        DibHandle hdib = HandleOf(api, image);
        int nResult = api.DibWriteToFile(hdib, path.c_str());
        api.Free(hdib);
        return nResult;
      };
      // The append flag belongs to the library rather than to one call, so it is set before the
      // writes and put back to 0 for the page writers and the next image.
      for (int bAppend : {0, 1}) {
        api.SetAppendFlag(bAppend);
        for (const std::string& path : {existing, missing}) {
          SCOPED_TRACE(path + (bAppend ? ", appending" : ""));
          Recorded().clear();
          EXPECT_EQ(WriteToFile(path), -3);
          EXPECT_EQ(Recorded(), Lines{image.pszLine});
          EXPECT_EQ(ReadFileBytes(existing), existingBytes);
          EXPECT_FALSE(FileExists(missing));
        }
      }
      api.SetAppendFlag(0);
      Recorded().clear();
      if (bByHandle) {
        DibHandle hdib = HandleOf(api, image);
        EXPECT_EQ(api.DibWritePage(hdib), -3);
        api.Free(hdib);
      } else {
        EXPECT_EQ(api.BmiWritePage(Header(image.dib)), -3);
      }
      // The page writers wrap the refusal in progress lines, where the one-call writers log it
      // alone. The parentheses keep the commas of the braced list from splitting the macro's
      // arguments.
      EXPECT_EQ(Recorded(), (Lines{"BmiWritePage...", "  BmiWritePCX...", image.pszLine,
                                   "  BmiWritePCX => -3"}));
    }
  }
  Recorded().clear();
  // The file opened before the loop still takes a page and ends up with exactly one, so no refused
  // call closed it or added to it.
  ASSERT_EQ(api.BmiWritePage(Header(base)), 0);
  ASSERT_EQ(api.EndMultipageFile(), 0);
  EXPECT_EQ(api.CountPagesInFile(open.c_str()), 1);
  ExpectPageOf(api, open, 0, picture);

  // Taken as they are: the bits become the page, whatever the header says of
  // planes and colours, and wherever the table puts the rows.
  Bytes whiteBlack = base;
  // Swaps the two 4-byte entries, black at 40 and white at 44; the pixel bits are left alone.
  std::swap_ranges(whiteBlack.begin() + 40, whiteBlack.begin() + 44, whiteBlack.begin() + 44);
  struct Kept {
    const char* pszName;
    Bytes dib;
  };
  // Table sizes and header fields change together: 256 entries take 1024 bytes, one entry 4, the
  // masks 12. All must give the same file, so rows read from a wrong offset would show.
  std::vector<Kept> kept = {
      {"BI_BITFIELDS, 12 bytes of masks",
       Edited(WithLayout(base, 40, 12), [](auto* pbi) { pbi->biCompression = 3; })},
      {"biPlanes 0", Edited(base, [](auto* pbi) { pbi->biPlanes = 0; })},
      {"biPlanes 7", Edited(base, [](auto* pbi) { pbi->biPlanes = 7; })},
      {"white, black table", whiteBlack},
      {"256 entries", Edited(WithLayout(base, 40, 1024), [](auto* pbi) { pbi->biClrUsed = 256; })},
      {"1 entry", Edited(WithLayout(base, 40, 4), [](auto* pbi) { pbi->biClrUsed = 1; })},
      {"a 124-byte header", WithLayout(base, 124, 8)},
  };
  const Bytes page = ReadFileBytes(open);
  for (Kept& k : kept) {
    SCOPED_TRACE(k.pszName);
    std::string byAddress = dir.path("address.dcx");
    std::string byHandle = dir.path("handle.dcx");
    EXPECT_EQ(api.BmiWriteToFile(Header(k.dib), byAddress.c_str()), 0);
    DibHandle hdib = BlockOf(api, k.dib, k.dib.size());
    EXPECT_EQ(api.DibWriteToFile(hdib, byHandle.c_str()), 0);
    api.Free(hdib);
    EXPECT_EQ(ReadFileBytes(byAddress), page);
    EXPECT_EQ(ReadFileBytes(byHandle), page);
  }
}

namespace {

// What the handler calls, once, on the first line of the first page's writer.
struct HandlerWork {
  const std::function<intptr_t()>* pCall = nullptr;
  bool bCalled = false;
  intptr_t nResult = 0;
};
HandlerWork& Work() {
  static HandlerWork work;
  return work;
}
void CallingHandler(const char* pszLine) {
  Record(pszLine);
  HandlerWork& work = Work();
  // This line is logged once a page has been started and before its result, so the call arrives
  // with the file open and the page unfinished.
  if (work.pCall != nullptr && !work.bCalled && std::strcmp(pszLine, "  BmiWritePCX...") == 0) {
    // Set before the call: should the inner call log the same line, the handler would otherwise
    // enter it again without end.
    work.bCalled = true;
    work.nResult = (*work.pCall)();
  }
}

// Kept apart from Recorded so that a handler swap that took effect can be told from one that was
// ignored.
Lines& OtherLines() {
  static Lines lines;
  return lines;
}
void OtherHandler(const char* pszLine) {
  OtherLines().emplace_back(pszLine);
}

}  // namespace

void ExpectCallsFromTheHandlerRefused(const Exports& api) {
  TempDir dir;
  const std::string other = dir.path("other.dcx");
  const std::string existing = dir.path("existing.dcx");
  Picture first = RandomPicture(40, 6, 1);
  Picture second = RandomPicture(19, 4, 2);
  Bytes firstDib = PackedDib(first);
  Bytes secondDib = PackedDib(second);
  api.SetLogHandler(Record);
  WritePagesOf(api, existing, {firstDib});
  const Bytes existingBytes = ReadFileBytes(existing);
  DibHandle hSecond = BlockOf(api, secondDib, secondDib.size());

  struct Case {
    const char* pszName;
    std::function<intptr_t()> call;
    intptr_t nExpected;
  };
  // Turns a null handle into the expected 0; a block returned after all is freed here, and its
  // non-zero value makes the case fail.
  auto Handle = [&api](DibHandle hdib) {
    intptr_t nValue = reinterpret_cast<intptr_t>(hdib);
    if (hdib != nullptr) {
      api.Free(hdib);
    }
    return nValue;
  };
  const Case cases[] = {
      {"BeginMultipageFile", [&] { return api.BeginMultipageFile(other.c_str()); }, -2},
      {"EndMultipageFile", [&] { return api.EndMultipageFile(); }, -5},
      {"BmiWritePage", [&] { return api.BmiWritePage(Header(firstDib)); }, -5},
      {"DibWritePage", [&] { return api.DibWritePage(hSecond); }, -5},
      {"BmiWriteToFile", [&] { return api.BmiWriteToFile(Header(firstDib), other.c_str()); }, -2},
      {"DibWriteToFile", [&] { return api.DibWriteToFile(hSecond, other.c_str()); }, -2},
      {"DibFromFile", [&] { return Handle(api.DibFromFile(existing.c_str())); }, 0},
      {"CountPagesInFile", [&] { return api.CountPagesInFile(existing.c_str()); }, -1},
      {"CountPagesInBuffer",
       [&] {
         return api.CountPagesInBuffer(existingBytes.data(),
                                       static_cast<unsigned>(existingBytes.size()));
       },
       -1},
      {"SetAppendFlag", [&] { return api.SetAppendFlag(1); }, 0},
      {"SelectPageToRead", [&] { return api.SelectPageToRead(1); }, 0},
      {"SetLogHandler",
       [&] {
         // The constant 0 returned below proves nothing by itself; the test is that OtherLines
         // stays empty and Recorded stays complete.
         api.SetLogHandler(OtherHandler);
         return 0;
       },
       0},
      {"Version", [&] { return api.Version(); }, 113},
      {"GetAppendFlag", [&] { return api.GetAppendFlag(); }, 0},
  };
  // The log of two undisturbed pages. A line added by the inner call, or lost to a replaced
  // handler, breaks the match.
  const Lines twoPages = {"BeginMultipageFile", "BmiWritePage...",  "  BmiWritePCX...",
                          "  BmiWritePCX => 0", "BmiWritePage...",  "  BmiWritePCX...",
                          "  BmiWritePCX => 0", "EndMultipageFile", " => 0"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::string path = dir.path("pages.dcx");
    api.SetLogHandler(CallingHandler);
    Recorded().clear();
    OtherLines().clear();
    // Assigning a new object also resets bCalled and nResult from the round before.
    Work() = HandlerWork{&c.call};
    EXPECT_EQ(api.BeginMultipageFile(path.c_str()), 0);
    EXPECT_EQ(api.BmiWritePage(Header(firstDib)), 0);
    EXPECT_EQ(api.DibWritePage(hSecond), 0);
    EXPECT_EQ(api.EndMultipageFile(), 0);
    // Disarms the handler while bCalled and nResult stay readable for the checks.
    Work().pCall = nullptr;
    EXPECT_TRUE(Work().bCalled);
    EXPECT_EQ(Work().nResult, c.nExpected);
    EXPECT_EQ(Recorded(), twoPages);
    EXPECT_EQ(OtherLines(), Lines{});
    EXPECT_FALSE(FileExists(other));
    EXPECT_EQ(ReadFileBytes(existing), existingBytes);
    EXPECT_EQ(api.GetAppendFlag(), 0);
    EXPECT_EQ(api.CountPagesInFile(path.c_str()), 2);
    // Page 0 still selected: a selection from the handler would read page 1.
    DibHandle hdib = api.DibFromFile(path.c_str());
    ASSERT_NE(hdib, nullptr);
    EXPECT_EQ(RowsAndFree(api, hdib), first.rows);
    ExpectPageOf(api, path, 1, second);
  }
  api.Free(hSecond);
}

}  // namespace quire_test
