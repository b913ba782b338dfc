// The PCX page reader: the header tests, pages of other writers (planes,
// padded lines, long rows), cut-off pages, and the pages it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dib/dib.h"
#include "pcx/pcx.h"
#include "tests/support/test_support.h"

namespace {

using quire_test::Bytes;
using Lines = std::vector<std::string>;

struct FreeDib {
  void operator()(void* hdib) const { GlobalFree(hdib); }
};
using Dib = std::unique_ptr<void, FreeDib>;

Dib ReadPage(FILE* pFile) {
  EXPECT_NE(pFile, nullptr);
  Dib dib(quire::DibFromPCX(pFile));
  std::fclose(pFile);
  return dib;
}
Dib ReadPage(const Bytes& page) {
  return ReadPage(quire_test::ReadStreamOver(page));
}

// A copy of the DIB's header and the first nbRow bytes of each row, top row
// first.
struct DibContents {
  BITMAPINFOHEADER header;
  size_t nBlockBytes;
  std::vector<Bytes> rows;
  Bytes table;  // the first 8 bytes behind the header
};
DibContents ContentsOf(const Dib& dib, size_t nbRow) {
  DibContents contents{};
  contents.nBlockBytes = GlobalSize(dib.get());
  auto* pbi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib.get()));
  contents.header = *pbi;
  const uint8_t* pTable = quire::BmiColorTable(pbi);
  contents.table.assign(pTable, pTable + 8);
  for (int i = 0; i < quire::BmiRowCount(pbi); ++i) {
    const uint8_t* pRow = quire::BmiRowPtr(pbi, i);
    contents.rows.emplace_back(pRow, pRow + nbRow);
  }
  GlobalUnlock(dib.get());
  return contents;
}

// How another writer may lay a page out: BytesPerLine bytes per plane line,
// of which the first (BitsPerPixel * width + 7) / 8 hold pixels.
struct Layout {
  int nBitsPerPixel, nPlanes, nWidth, nBytesPerLine;
  int PlaneBytes() const { return (nBitsPerPixel * nWidth + 7) / 8; }
};

Bytes PageHeader(const Layout& layout, int nHeight) {
  Bytes header(128, 0);
  header[0] = 10;
  header[1] = 5;
  header[2] = 1;
  header[3] = static_cast<uint8_t>(layout.nBitsPerPixel);
  quire_test::PutLe16(header, 8, static_cast<uint16_t>(layout.nWidth - 1));
  quire_test::PutLe16(header, 10, static_cast<uint16_t>(nHeight - 1));
  quire_test::PutLe16(header, 12, 300);
  quire_test::PutLe16(header, 14, 200);
  header[65] = static_cast<uint8_t>(layout.nPlanes);
  quire_test::PutLe16(header, 66, static_cast<uint16_t>(layout.nBytesPerLine));
  return header;
}

Bytes Concat(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Bytes Encode(const Bytes& data) {
  Bytes codes(2 * data.size());
  codes.resize(static_cast<size_t>(
      quire::PcxEncodeRow(data.data(), codes.data(), static_cast<int>(data.size()))));
  return codes;
}

// The first nb bytes that codes stand for; past their end every code is a
// run of 63 bytes of 0xFF, a missing value byte 0xFF.
Bytes Expand(const Bytes& codes, size_t nb) {
  Bytes data;
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < codes.size() ? codes[i++] : 0xFF; };
  while (data.size() < nb) {
    uint8_t c = next();
    size_t nRun = 1;
    if (c >= 0xC0) {
      nRun = c & 0x3F;
      c = next();
    }
    data.insert(data.end(), nRun, c);
  }
  data.resize(nb);
  return data;
}

// The DIB rows a page of the layout decodes to when each coded line holds
// BytesPerLine * NPlanes bytes.
std::vector<Bytes> PaddedRows(const Layout& layout, int nHeight, const Bytes& codes) {
  size_t nbLine = static_cast<size_t>(layout.nBytesPerLine) * layout.nPlanes;
  Bytes data = Expand(codes, nbLine * nHeight);
  std::vector<Bytes> rows;
  for (int r = 0; r < nHeight; ++r) {
    Bytes row;
    for (int p = 0; p < layout.nPlanes; ++p) {
      auto pLine = data.begin() + static_cast<ptrdiff_t>(r * nbLine + p * layout.nBytesPerLine);
      row.insert(row.end(), pLine, pLine + layout.PlaneBytes());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Bytes RandomBytes(size_t nb, std::mt19937& random) {
  Bytes bytes;
  while (bytes.size() < nb) {
    size_t nRun = random() % 4 == 0 ? 1 + random() % 80 : 1;
    bytes.insert(bytes.end(), std::min(nRun, nb - bytes.size()), static_cast<uint8_t>(random()));
  }
  return bytes;
}

TEST(PcxReader, ReadsBackAPageThisLibraryWrote) {
  quire_test::LogCapture log;
  FILE* pFile = quire_test::ScratchStream();
  ASSERT_NE(pFile, nullptr);
  Bytes zeros = quire_test::PackedDib({100, 2, {Bytes(13, 0x00), Bytes(13, 0x00)}});
  ASSERT_EQ(quire::BmiWritePCX(quire_test::Header(zeros), pFile), 0);
  std::rewind(pFile);
  log.clear();

  Dib dib = ReadPage(pFile);
  ASSERT_NE(dib, nullptr);
  DibContents contents = ContentsOf(dib, 13);
  EXPECT_EQ(contents.header.biBitCount, 1);
  EXPECT_EQ(contents.header.biWidth, 100);
  EXPECT_EQ(contents.header.biHeight, 2);
  EXPECT_EQ(contents.header.biXPelsPerMeter, 11811);
  EXPECT_EQ(contents.header.biYPelsPerMeter, 11811);
  EXPECT_EQ(contents.table, (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}));
  EXPECT_EQ(contents.rows, std::vector<Bytes>(2, Bytes(13, 0x00)));
  EXPECT_TRUE(log.lines().empty());
}

TEST(PcxReader, WrittenPicturesComeBackUnchanged) {
  const struct {
    int nWidth, nHeight;
    bool bTopDown;
  } cases[] = {{1, 1, false}, {7, 5, true}, {100, 20, false}, {333, 9, true}, {65536, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nWidth << " x " << c.nHeight);
    quire_test::Picture picture = quire_test::RandomPicture(c.nWidth, c.nHeight, 17);
    Bytes dib = quire_test::PackedDib(picture, c.bTopDown, 3780);
    FILE* pFile = quire_test::ScratchStream();
    ASSERT_NE(pFile, nullptr);
    ASSERT_EQ(quire::BmiWritePCX(quire_test::Header(dib), pFile), 0);
    std::rewind(pFile);
    Dib read = ReadPage(pFile);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(quire_test::PictureOf(read.get()).rows, picture.rows);
    EXPECT_EQ(ContentsOf(read, 0).header.biXPelsPerMeter, 3780);
  }
}

TEST(PcxReader, RefusesBadHeaders) {
  const Layout bilevel = {1, 1, 16, 2};
  Bytes good = Concat(PageHeader(bilevel, 2), {0xC4, 0x00});
  Bytes wrongId = good;
  wrongId[0] = 11;
  Bytes noRle = good;
  noRle[2] = 0;
  Bytes otherCode = good;
  otherCode[2] = 2;
  Bytes wrongIdAndCode = noRle;
  wrongIdAndCode[0] = 0;
  const struct {
    const char* pszName;
    Bytes page;
    const char* pszLine;
  } cases[] = {
      {"no bytes", {}, "PCX hdr read"},
      {"127 bytes", Bytes(good.begin(), good.begin() + 127), "PCX hdr read"},
      {"Manufacturer 11", wrongId, "PCX Id wrong"},
      {"Encoding 0", noRle, "*PCX format != 1"},
      {"Encoding 2", otherCode, "*PCX format != 1"},
      {"both wrong", wrongIdAndCode, "PCX Id wrong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    quire_test::LogCapture log;
    EXPECT_EQ(ReadPage(c.page), nullptr);
    EXPECT_EQ(log.lines(), Lines{c.pszLine});
  }
  quire_test::LogCapture log;
  EXPECT_EQ(ReadPage(quire_test::ReadStreamAlwaysFailing()), nullptr);
  EXPECT_EQ(log.lines(), Lines{"PCX hdr read"});
}

TEST(PcxReader, IgnoresTheVersion) {
  const Layout bilevel = {1, 1, 16, 2};
  Bytes page = Concat(PageHeader(bilevel, 2), {0x01, 0x02, 0xC1, 0xC3, 0x04});
  for (int nVersion : {0, 2, 3, 5, 255}) {
    page[1] = static_cast<uint8_t>(nVersion);
    quire_test::LogCapture log;
    Dib dib = ReadPage(page);
    ASSERT_NE(dib, nullptr) << nVersion;
    EXPECT_EQ(ContentsOf(dib, 2).rows, (std::vector<Bytes>{{0x01, 0x02}, {0xC3, 0x04}}));
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(PcxReader, NoRowsWhenYmaxIsBelowYmin) {
  for (uint16_t nYmin : {1, 5, 65535}) {
    Bytes page = Concat(PageHeader({1, 1, 16, 2}, 1), {0x11, 0x22});
    quire_test::PutLe16(page, 6, nYmin);
    quire_test::PutLe16(page, 10, 0);
    quire_test::PutLe16(page, 12, 96);
    quire_test::PutLe16(page, 14, 72);
    quire_test::LogCapture log;
    Dib dib = ReadPage(page);
    ASSERT_NE(dib, nullptr);
    DibContents contents = ContentsOf(dib, 2);
    EXPECT_EQ(contents.header.biHeight, 0);
    EXPECT_EQ(contents.nBlockBytes, 48u);
    EXPECT_EQ(contents.header.biXPelsPerMeter, 3780);
    EXPECT_EQ(contents.header.biYPelsPerMeter, 2835);
    EXPECT_TRUE(log.lines().empty());
  }
}

// Pages of every common layout, their lines exact or padded, their runs
// crossing lines: each DIB row holds the pixel bytes of the row's plane
// lines one after another, and no byte lands outside the DIB (the sanitizer
// build checks).
TEST(PcxReader, DecodesEveryCommonLayout) {
  const struct {
    int nBitsPerPixel, nPlanes, nDibBits;
  } depths[] = {{1, 1, 1}, {1, 2, 4}, {1, 3, 4},  {1, 4, 4}, {2, 1, 4},
                {4, 1, 4}, {8, 1, 8}, {8, 3, 24}, {8, 4, 32}};
  std::mt19937 random(3);
  for (const auto& d : depths) {
    for (int nWidth : {1, 3, 8, 9, 20, 33, 100}) {
      for (int nPadding : {0, 1, 2, 5}) {
        Layout layout{d.nBitsPerPixel, d.nPlanes, nWidth, 0};
        layout.nBytesPerLine = layout.PlaneBytes() + nPadding;
        SCOPED_TRACE(testing::Message()
                     << d.nBitsPerPixel << " bits x " << d.nPlanes << " planes, width " << nWidth
                     << ", BytesPerLine " << layout.nBytesPerLine);
        const int nHeight = 4;
        Bytes codes = Encode(
            RandomBytes(static_cast<size_t>(layout.nBytesPerLine) * d.nPlanes * nHeight, random));
        quire_test::LogCapture log;
        Dib dib = ReadPage(Concat(PageHeader(layout, nHeight), codes));
        ASSERT_NE(dib, nullptr);
        std::vector<Bytes> expected = PaddedRows(layout, nHeight, codes);
        DibContents contents = ContentsOf(dib, expected[0].size());
        EXPECT_EQ(contents.header.biBitCount, d.nDibBits);
        EXPECT_EQ(contents.header.biWidth, nWidth);
        EXPECT_EQ(contents.rows, expected);
        EXPECT_EQ(contents.header.biXPelsPerMeter, 11811);
        EXPECT_EQ(contents.header.biYPelsPerMeter, 7874);
        EXPECT_TRUE(log.lines().empty());
      }
    }
  }
}

// Rows of 32,768 bytes and more decode whole, with no decode error.
TEST(PcxReader, DecodesLongRows) {
  const struct {
    Layout layout;
    int nHeight;
  } cases[] = {
      {{8, 1, 40000, 40000}, 3}, {{8, 1, 32768, 32768}, 2},
      {{8, 1, 65536, 0}, 2},  // BytesPerLine holds the low 16 bits of 65,536
      {{8, 3, 20000, 20000}, 2}, {{8, 3, 20001, 20002}, 2},
      {{1, 1, 65536, 8192}, 2},
  };
  std::mt19937 random(11);
  for (const auto& c : cases) {
    Layout layout = c.layout;
    SCOPED_TRACE(testing::Message() << layout.nBitsPerPixel << " bits x " << layout.nPlanes
                                    << " planes, width " << layout.nWidth);
    size_t nbLine = static_cast<size_t>(layout.PlaneBytes()) * layout.nPlanes;
    if (layout.nBytesPerLine != 0) {
      nbLine = static_cast<size_t>(layout.nBytesPerLine) * layout.nPlanes;
    }
    Bytes codes = Encode(RandomBytes(nbLine * c.nHeight, random));
    quire_test::LogCapture log;
    Dib dib = ReadPage(Concat(PageHeader(layout, c.nHeight), codes));
    ASSERT_NE(dib, nullptr);
    if (layout.nBytesPerLine == 0) {
      layout.nBytesPerLine = layout.PlaneBytes();  // one continuous run of rows
    }
    std::vector<Bytes> expected = PaddedRows(layout, c.nHeight, codes);
    EXPECT_EQ(ContentsOf(dib, expected[0].size()).rows, expected);
    EXPECT_TRUE(log.lines().empty());
  }
}

// Hand-made pages whose runs cross the padding, and pages whose BytesPerLine
// is too small to be a line length, which decode as one continuous sequence
// of rows.
TEST(PcxReader, PaddedAndContinuousLines) {
  const struct {
    const char* pszName;
    Layout layout;
    Bytes codes;
    std::vector<Bytes> rows;
  } cases[] = {
      {"1 bit, lines padded to 4, runs through the padding",
       {1, 1, 20, 4},
       {0x11, 0x12, 0x13, 0xC3, 0x00, 0x14, 0x15, 0xC2, 0x16, 0x17},
       {{0x11, 0x12, 0x13}, {0x00, 0x00, 0x14}, {0x16, 0x16, 0x17}}},
      {"1 bit, one run over two padded lines",
       {1, 1, 20, 4},
       {0xC8, 0xAA, 0x01, 0x02, 0x03, 0xC1, 0xC5},
       {{0xAA, 0xAA, 0xAA}, {0xAA, 0xAA, 0xAA}, {0x01, 0x02, 0x03}}},
      {"8 bits, odd width padded to even",
       {8, 1, 3, 4},
       {0x01, 0x02, 0x03, 0x00, 0xC5, 0x07, 0x08, 0x09, 0xC1, 0xEE},
       {{0x01, 0x02, 0x03}, {0x07, 0x07, 0x07}, {0x07, 0x08, 0x09}}},
      {"8 bits x 3 planes, odd width padded to even",
       {8, 3, 1, 2},
       {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0xC6, 0x04},
       {{0x01, 0x02, 0x03}, {0x04, 0x04, 0x04}, {0xFF, 0xFF, 0xFF}}},
      {"1 bit, BytesPerLine 0",
       {1, 1, 20, 0},
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09},
       {{0x01, 0x02, 0x03}, {0x04, 0x05, 0x06}, {0x07, 0x08, 0x09}}},
      {"1 bit, BytesPerLine below the row",
       {1, 1, 20, 2},
       {0x01, 0x02, 0x03, 0xC4, 0x04, 0x05, 0x06},
       {{0x01, 0x02, 0x03}, {0x04, 0x04, 0x04}, {0x04, 0x05, 0x06}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    quire_test::LogCapture log;
    Dib dib = ReadPage(Concat(PageHeader(c.layout, 3), c.codes));
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(ContentsOf(dib, c.rows[0].size()).rows, c.rows);
    EXPECT_TRUE(log.lines().empty());
  }
}

// A page whose data stops early: the rest is 0xFF, exactly as code by code
// decoding gives it, and no decode error is logged.
TEST(PcxReader, CutOffPagesEndInWhite) {
  std::mt19937 random(21);
  for (const Layout& layout : {Layout{1, 1, 20, 3}, Layout{1, 1, 20, 4}, Layout{8, 3, 5, 6}}) {
    const int nHeight = 9;
    Bytes codes = Encode(
        RandomBytes(static_cast<size_t>(layout.nBytesPerLine) * layout.nPlanes * nHeight, random));
    // A cut right after a count byte leaves a run without its value.
    auto pCountByte = std::find_if(codes.begin(), codes.end(), [](uint8_t c) { return c >= 0xC0; });
    ASSERT_NE(pCountByte, codes.end());
    size_t nCountByte = static_cast<size_t>(pCountByte - codes.begin());
    for (size_t nKept :
         {size_t{0}, size_t{1}, nCountByte + 1, codes.size() / 2, codes.size() - 1, codes.size()}) {
      SCOPED_TRACE(testing::Message() << layout.nBitsPerPixel << " x " << layout.nPlanes
                                      << ", BytesPerLine " << layout.nBytesPerLine << ", " << nKept
                                      << " of " << codes.size() << " code bytes");
      Bytes kept(codes.begin(), codes.begin() + static_cast<ptrdiff_t>(nKept));
      quire_test::LogCapture log;
      Dib dib = ReadPage(Concat(PageHeader(layout, nHeight), kept));
      ASSERT_NE(dib, nullptr);
      std::vector<Bytes> expected = PaddedRows(layout, nHeight, kept);
      EXPECT_EQ(ContentsOf(dib, expected[0].size()).rows, expected);
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

// 200 bytes that announce 65,536 rows of 65,535-byte lines: once the data
// ends, the remaining rows are white without decoding them code by code.
TEST(PcxReader, TinyFileAskingForHugeLines) {
  Bytes codes = {0x12};
  for (int i = 0; i < 35; ++i) {
    codes.insert(codes.end(), {0xC5, 0x00});
  }
  codes.push_back(0x00);
  Bytes page = Concat(PageHeader({1, 1, 8, 65535}, 65536), codes);
  ASSERT_EQ(page.size(), 200u);
  quire_test::LogCapture log;
  Dib dib = ReadPage(page);
  ASSERT_NE(dib, nullptr);
  DibContents contents = ContentsOf(dib, 1);
  EXPECT_EQ(contents.header.biHeight, 65536);
  std::vector<Bytes> expected(65536, Bytes{0xFF});
  expected[0] = {0x12};
  EXPECT_EQ(contents.rows, expected);
  EXPECT_TRUE(log.lines().empty());
}

TEST(PcxReader, RefusesPagesItsDibCannotHold) {
  const struct {
    Layout layout;
    int nHeight;
    const char* pszLine;
  } cases[] = {
      {{25, 1, 4, 13}, 2, "PCX layout not supported (bits=25 planes=1)"},
      // These rows would fit a 24-bit DIB row; the depth alone is refused.
      {{25, 1, 1, 4}, 2, "PCX layout not supported (bits=25 planes=1)"},
      {{25, 1, 2, 7}, 2, "PCX layout not supported (bits=25 planes=1)"},
      {{1, 31, 3, 0}, 2, "PCX layout not supported (bits=1 planes=31)"},
      {{1, 25, 4, 1}, 2, "PCX layout not supported (bits=1 planes=25)"},
      {{1, 31, 64, 8}, 2, "PCX layout not supported (bits=1 planes=31)"},
      {{11, 3, 4, 6}, 2, "PCX layout not supported (bits=11 planes=3)"},
      {{47, 1, 1, 6}, 2, "PCX layout not supported (bits=47 planes=1)"},
      {{49, 1, 1, 7}, 2, "PCX layout not supported (bits=49 planes=1)"},
      {{8, 8, 4, 4}, 2, "PCX layout not supported (bits=8 planes=8)"},
      {{255, 255, 100, 3188}, 2, "PCX layout not supported (bits=255 planes=255)"},
      {{1, 5, 1, 1}, 2, "PCX layout not supported (bits=1 planes=5)"},
      {{1, 5, 2, 1}, 2, "PCX layout not supported (bits=1 planes=5)"},
      {{1, 7, 1, 2}, 2, "PCX layout not supported (bits=1 planes=7)"},
      {{8, 1, 65536, 0}, 32768, "PCX create dib failed"},
      {{8, 1, 65536, 0}, 65536, "PCX create dib failed"},
      {{8, 4, 65536, 0}, 65536, "PCX create dib failed"},
      {{8, 3, 65536, 0}, 16384, "PCX create dib failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszLine);
    quire_test::LogCapture log;
    Dib dib = ReadPage(Concat(PageHeader(c.layout, c.nHeight), {0xC5, 0x00, 0x11}));
    EXPECT_EQ(dib, nullptr);
    EXPECT_EQ(log.lines(), Lines{c.pszLine});
  }
}

#ifndef _WIN32
// A failed read shows at the first row that ends where a code ends; the DIB
// is returned with the rows before it and its resolution.
TEST(PcxReader, FailedReadEndsTheDecoding) {
  quire_test::LogCapture log;
  Dib dib = ReadPage(quire_test::ReadStreamFailingAfter(PageHeader({1, 1, 24, 3}, 30)));
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(log.lines(), Lines{"DibFromPCX: decode err (ret=-1 nbRow=3)"});
  DibContents contents = ContentsOf(dib, 3);
  EXPECT_EQ(contents.header.biHeight, 30);
  EXPECT_EQ(std::vector<Bytes>(contents.rows.begin(), contents.rows.begin() + 21),
            std::vector<Bytes>(21, Bytes(3, 0xFF)));
  EXPECT_EQ(contents.header.biXPelsPerMeter, 11811);
  EXPECT_EQ(contents.header.biYPelsPerMeter, 7874);
}
#endif  // streams that fail after some bytes need fopencookie

TEST(PcxReader, NegativeWidthIsADecodeError) {
  Bytes page = Concat(PageHeader({1, 1, 1, 0}, 2), {0x11, 0x22});
  quire_test::PutLe16(page, 4, 200);  // Xmin 200, Xmax 100: width -99
  quire_test::PutLe16(page, 8, 100);
  quire_test::LogCapture log;
  Dib dib = ReadPage(page);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(log.lines(), Lines{"DibFromPCX: decode err (ret=0 nbRow=-11)"});
  DibContents contents = ContentsOf(dib, 0);
  EXPECT_EQ(contents.header.biWidth, 0);
  EXPECT_EQ(contents.header.biXPelsPerMeter, 11811);
}

}  // namespace

#ifndef _WIN32  // the streams of these tests are made with fopencookie
namespace {

Bytes NoRows(Bytes page) {
  quire_test::PutLe16(page, 6, 1);  // Ymin 1, Ymax 0
  quire_test::PutLe16(page, 10, 0);
  return page;
}

// Where a page's codes end, read from a file in which other bytes stand
// before and after it.
TEST(PcxReader, ReportsWhereThePageCodesEnd) {
  Bytes written;
  {
    FILE* pWrite = quire_test::WriteStreamFailingAfter(SIZE_MAX, &written);
    quire_test::Picture picture = quire_test::RandomPicture(100, 20, 3);
    Bytes dib = quire_test::PackedDib(picture);
    ASSERT_EQ(quire::BmiWritePCX(quire_test::Header(dib), pWrite), 0);
    std::fclose(pWrite);
  }
  const Layout narrow = {1, 1, 16, 2};
  const Bytes junk = {0x0A, 0x05, 0x01, 0xC3, 0x11};
  const struct {
    const char* pszName;
    Bytes page;
    Bytes after;
    int64_t nCodesEnd;  // from the page's start
    bool bComplete;
    bool bDib;
  } cases[] = {
      {"a written page, junk after it", written, junk, static_cast<int64_t>(written.size()), true,
       true},
      {"a written page at the end of the file",
       written,
       {},
       static_cast<int64_t>(written.size()),
       true,
       true},
      {"a written page cut short",
       Bytes(written.begin(), written.end() - 3),
       {},
       static_cast<int64_t>(written.size()) - 3,
       false,
       true},
      {"only the header", Bytes(written.begin(), written.begin() + 128), {}, 128, false, true},
      {"no rows", NoRows(Concat(PageHeader(narrow, 1), {0xC2, 0x11})), {}, 128, true, true},
      // The run of 5 crosses past the last row; it is used all the same.
      {"a run past the last row", Concat(PageHeader(narrow, 1), {0xC5, 0x11}), junk, 130, true,
       true},
      // The code read after a row that ends where a code ends is not the page's.
      {"the next code is not used", Concat(PageHeader(narrow, 1), {0xC2, 0x11, 0x33}), junk, 130,
       true, true},
      {"padded lines", Concat(PageHeader({1, 1, 8, 3}, 2), {0x01, 0xC2, 0x00, 0x02, 0xC2, 0x03}),
       junk, 134, true, true},
      {"a refused header", Concat(Bytes(1, 11), Bytes(127, 0)), junk, 0, false, false},
      {"a short header", Bytes(100, 10), {}, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    Bytes file = Concat(Concat(Bytes(4100, 0x5A), c.page), c.after);
    FILE* pFile = quire_test::ReadStreamOver(file);
    ASSERT_EQ(std::fseek(pFile, 4100, SEEK_SET), 0);
    quire_test::LogCapture log;
    quire::PcxReadReport report{-7, !c.bComplete};
    Dib dib(quire::DibFromPCXReport(pFile, &report));
    std::fclose(pFile);
    EXPECT_EQ(dib != nullptr, c.bDib);
    EXPECT_EQ(report.nCodesEnd, 4100 + c.nCodesEnd);
    EXPECT_EQ(report.bComplete, c.bComplete);
  }
}

// The walk without a DIB takes the pages the reader takes and finds where
// their codes end as the reader does: pages of every layout, whole, cut at
// many lengths, and damaged.
TEST(PcxReader, ScanAgreesWithTheReader) {
  const Layout layouts[] = {{1, 1, 100, 13}, {1, 1, 700, 88}, {8, 3, 40, 41}, {1, 4, 33, 6},
                            {8, 1, 9, 9},    {0, 1, 50, 7},   {1, 0, 50, 7}};
  uint32_t nSeed = 1;
  for (const Layout& layout : layouts) {
    Bytes rows;
    int nbLine = layout.nBytesPerLine * layout.nPlanes;
    for (int i = 0; i < 7 * nbLine; ++i) {
      rows.push_back(static_cast<uint8_t>((nSeed = nSeed * 1103515245 + 12345) >> 24 & 0xC3));
    }
    Bytes page = Concat(PageHeader(layout, 7), Encode(rows));
    Bytes damaged = page;
    damaged[200 % damaged.size()] = 0xC0;
    for (const Bytes& whole : {page, damaged}) {
      for (size_t nCut = 100; nCut <= whole.size() + 1; nCut += 37) {
        SCOPED_TRACE("bits " + std::to_string(layout.nBitsPerPixel) + " planes " +
                     std::to_string(layout.nPlanes) + " cut at " + std::to_string(nCut));
        Bytes file = Concat(Bytes(4100, 0x5A),
                            Bytes(whole.begin(), whole.begin() + std::min(nCut, whole.size())));
        quire_test::LogCapture log;
        FILE* pRead = quire_test::ReadStreamOver(file);
        ASSERT_EQ(std::fseek(pRead, 4100, SEEK_SET), 0);
        quire::PcxReadReport read{};
        Dib dib(quire::DibFromPCXReport(pRead, &read));
        std::fclose(pRead);
        FILE* pScan = quire_test::ReadStreamOver(file);
        ASSERT_EQ(std::fseek(pScan, 4100, SEEK_SET), 0);
        quire::PcxReadReport scanned{};
        quire::PcxPageFacts facts;
        EXPECT_EQ(quire::PcxScanPage(pScan, &facts, &scanned), dib != nullptr);
        std::fclose(pScan);
        EXPECT_EQ(scanned.nCodesEnd, read.nCodesEnd);
        EXPECT_EQ(scanned.bComplete, read.bComplete);
        if (dib != nullptr) {
          auto* pbi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib.get()));
          EXPECT_EQ(facts.nWidth, pbi->biWidth);
          EXPECT_EQ(facts.nHeight, pbi->biHeight);
          EXPECT_EQ(facts.nDibBits, pbi->biBitCount);
          EXPECT_EQ(facts.nXPelsPerMeter, pbi->biXPelsPerMeter);
          GlobalUnlock(dib.get());
        }
      }
    }
  }
}

// A read that fails right after the page's last code still spoils the page:
// the last row ends where a code ends and the next code cannot be read.
TEST(PcxReader, ReportsAFailedReadAsIncomplete) {
  Bytes page = Concat(PageHeader({1, 1, 16, 2}, 2), {0xC2, 0x11, 0xC2, 0x22});
  quire_test::LogCapture log;
  quire::PcxReadReport report{-7, true};
  FILE* pFile = quire_test::ReadStreamFailingAfter(page);
  Dib dib(quire::DibFromPCXReport(pFile, &report));
  std::fclose(pFile);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(log.lines(), Lines{"DibFromPCX: decode err (ret=-1 nbRow=2)"});
  EXPECT_FALSE(report.bComplete);
}

// Rows a decode error leaves undecoded, the planes of the failing row after
// the failing one, and the bytes of each row beyond its pixels are zero: no
// byte of the block is left as the allocator gave it.
TEST(PcxReader, BytesNotDecodedAreZero) {
  // Three plane lines of 3 bytes padded to 4; the read after the second
  // plane's last code fails.
  Bytes page = Concat(PageHeader({8, 3, 3, 4}, 4), {0x21, 0x21, 0x21, 0x21, 0xC3, 0x07});
  quire_test::LogCapture log;
  Dib dib = ReadPage(quire_test::ReadStreamFailingAfter(page));
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(log.lines(), Lines{"DibFromPCX: decode err (ret=-1 nbRow=12)"});
  DibContents contents = ContentsOf(dib, 12);  // 24-bit rows of 3 pixels: 12 bytes
  EXPECT_EQ(contents.rows[0], (Bytes{0x21, 0x21, 0x21, 0x07, 0x07, 0x07, 0, 0, 0, 0, 0, 0}));
  for (size_t i = 1; i < contents.rows.size(); ++i) {
    EXPECT_EQ(contents.rows[i], Bytes(12, 0x00)) << "row " << i;
  }
}

}  // namespace
#endif
