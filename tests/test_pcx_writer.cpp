// The PCX page writer: exact page bytes, what does not reach the page, the
// images it refuses and the writes that fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pcx/pcx.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using quire_test::Bytes;
using quire_test::Picture;
using Lines = std::vector<std::string>;

struct Written {
  int nResult;
  Bytes page;
  Lines lines;
};

// Writes the packed DIB to a stream that takes nAccept bytes.
Written WritePage(Bytes dib, size_t nAccept = SIZE_MAX) {
  quire_test::LogCapture log;
  Written written{};
  FILE* pFile = quire_test::WriteStreamFailingAfter(nAccept, &written.page);
  EXPECT_NE(pFile, nullptr);
  written.nResult = quire::BmiWritePCX(quire_test::Header(dib), pFile);
  std::fclose(pFile);
  written.lines = log.lines();
  return written;
}

Bytes PageHeader(uint16_t nXmax, uint16_t nYmax, uint16_t nHDpi, uint16_t nVDpi,
                 uint16_t nBytesPerLine) {
  Bytes header(128, 0);
  header[0] = 10;
  header[1] = 2;
  header[2] = 1;
  header[3] = 1;
  quire_test::PutLe16(header, 8, nXmax);
  quire_test::PutLe16(header, 10, nYmax);
  quire_test::PutLe16(header, 12, nHDpi);
  quire_test::PutLe16(header, 14, nVDpi);
  header[65] = 1;
  quire_test::PutLe16(header, 66, nBytesPerLine);
  return header;
}

Bytes Concat(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Bytes EncodeRows(const Picture& picture) {
  Bytes codes;
  for (const Bytes& row : picture.rows) {
    Bytes coded(2 * row.size());
    coded.resize(static_cast<size_t>(
        quire::PcxEncodeRow(row.data(), coded.data(), static_cast<int>(row.size()))));
    codes = Concat(codes, coded);
  }
  return codes;
}

const Lines kWritten = {"  BmiWritePCX...", "  BmiWritePCX => 0"};

TEST(PcxWriter, WritesExactPages) {
  const struct {
    const char* pszName;
    Picture picture;
    Bytes page;
  } cases[] = {
      {"100 x 2, all 0",
       {100, 2, {Bytes(13, 0x00), Bytes(13, 0x00)}},
       Concat(PageHeader(99, 1, 300, 300, 13), {0xCD, 0x00, 0xCD, 0x00})},
      {"8 x 1, all 1", {8, 1, {{0xFF}}}, Concat(PageHeader(7, 0, 300, 300, 1), {0xC1, 0xFF})},
      {"9 x 3, bits beyond the width kept",
       {9, 3, {{0x12, 0x7F}, {0x00, 0x00}, {0xC0, 0x3F}}},
       Concat(PageHeader(8, 2, 300, 300, 2), {0x12, 0xC1, 0x7F, 0xC2, 0x00, 0xC1, 0xC0, 0x3F})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    Written written = WritePage(quire_test::PackedDib(c.picture));
    EXPECT_EQ(written.nResult, 0);
    EXPECT_EQ(written.page, c.page);
    EXPECT_EQ(written.lines, kWritten);
  }
}

TEST(PcxWriter, ResolutionIsRoundedToDotsPerInch) {
  const struct {
    int nXPelsPerMeter, nYPelsPerMeter;
    uint16_t nHDpi, nVDpi;
  } cases[] = {{11811, 3780, 300, 96}, {2835, 0, 72, 0}, {19, 20, 0, 1}, {7874, 39370, 200, 1000}};
  for (const auto& c : cases) {
    Bytes dib = quire_test::PackedDib({8, 1, {{0x00}}}, false, c.nXPelsPerMeter);
    quire_test::Header(dib)->biYPelsPerMeter = c.nYPelsPerMeter;
    Written written = WritePage(dib);
    ASSERT_EQ(written.nResult, 0);
    EXPECT_EQ(quire_test::Le16(written.page, 12), c.nHDpi) << c.nXPelsPerMeter;
    EXPECT_EQ(quire_test::Le16(written.page, 14), c.nVDpi) << c.nYPelsPerMeter;
  }
}

// Only the picture reaches the page: not the row order in memory, not the
// bytes that pad rows to 4, not the colours of the table.
TEST(PcxWriter, PageDependsOnThePictureAlone) {
  Picture picture = quire_test::RandomPicture(45, 7, 99);
  Bytes expected = Concat(PageHeader(44, 6, 300, 300, 6), EncodeRows(picture));
  Bytes swappedTable = quire_test::PackedDib(picture);
  std::swap_ranges(swappedTable.begin() + 40, swappedTable.begin() + 44, swappedTable.begin() + 44);
  const struct {
    const char* pszName;
    Bytes dib;
  } variants[] = {
      {"bottom-up", quire_test::PackedDib(picture)},
      {"top-down", quire_test::PackedDib(picture, true)},
      {"padding set", quire_test::PackedDib(picture, false, 11811, 0xA5)},
      {"top-down, padding set", quire_test::PackedDib(picture, true, 11811, 0xFF)},
      {"table swapped", swappedTable},
  };
  for (const auto& v : variants) {
    Written written = WritePage(v.dib);
    EXPECT_EQ(written.nResult, 0) << v.pszName;
    EXPECT_EQ(written.page, expected) << v.pszName;
  }
}

TEST(PcxWriter, WritesTheLargestSizesAHeaderHolds) {
  const struct {
    int nWidth, nHeight;
    uint16_t nXmax, nYmax, nBytesPerLine;
    size_t nPageBytes;
  } cases[] = {
      {65536, 1, 65535, 0, 8192, 128 + 130 * 2 + 2},  // 8,192 zero bytes: 130 runs of 63, one of 2
      {1, 65536, 0, 65535, 1, 128 + 65536},
      {1, -65536, 0, 65535, 1, 128 + 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nWidth << " x " << c.nHeight);
    Written written = WritePage(quire_test::BlankDib(1, c.nWidth, c.nHeight));
    EXPECT_EQ(written.nResult, 0);
    ASSERT_EQ(written.page.size(), c.nPageBytes);
    EXPECT_EQ(Bytes(written.page.begin(), written.page.begin() + 128),
              PageHeader(c.nXmax, c.nYmax, 0, 0, c.nBytesPerLine));
  }
}

TEST(PcxWriter, RefusesImagesItCannotWrite) {
  const Lines notBinary = {"  BmiWritePCX...", "DCX image not binary", "  BmiWritePCX => -3"};
  const Lines badSize = {"  BmiWritePCX...", "DCX image size not in 1..65536",
                         "  BmiWritePCX => -3"};
  const struct {
    int nBits, nWidth, nHeight;
    const Lines& lines;
  } cases[] = {
      {4, 8, 2, notBinary},    {8, 8, 2, notBinary},  {16, 8, 2, notBinary},
      {24, 3, 2, notBinary},   {32, 8, 2, notBinary}, {0, 8, 2, notBinary},
      {1, 0, 2, badSize},      {1, -1, 2, badSize},   {1, -33, 2, badSize},
      {1, 65537, 1, badSize},  {1, 8, 0, badSize},    {1, 1, 65537, badSize},
      {1, 1, -65537, badSize}, {24, 0, 0, notBinary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nBits << " bits " << c.nWidth << " x " << c.nHeight);
    Written written = WritePage(quire_test::BlankDib(c.nBits, c.nWidth, c.nHeight));
    EXPECT_EQ(written.nResult, -3);
    EXPECT_EQ(written.lines, c.lines);
    EXPECT_TRUE(written.page.empty());
  }
}

// The stream takes the first nAccept bytes of the page and refuses the rest;
// the row buffer must be freed on every path (the sanitizer build's leak
// check sees it).
TEST(PcxWriter, FailedWritesGiveMinus4) {
  Picture picture = quire_test::RandomPicture(100, 4, 5);
  Bytes page = Concat(PageHeader(99, 3, 300, 300, 13), EncodeRows(picture));
  Bytes firstRow = EncodeRows({100, 1, {picture.rows[0]}});
  const size_t accepts[] = {0,
                            1,
                            127,  // the header is cut short
                            128,  // the stream refuses the first row
                            128 + 1,
                            128 + firstRow.size(),
                            128 + firstRow.size() + 1,
                            page.size() - 1};
  for (size_t nAccept : accepts) {
    SCOPED_TRACE(testing::Message() << "stream takes " << nAccept << " bytes");
    Written written = WritePage(quire_test::PackedDib(picture), nAccept);
    EXPECT_EQ(written.nResult, -4);
    EXPECT_EQ(written.lines, (Lines{"  BmiWritePCX...", "DCX write err", "  BmiWritePCX => -4"}));
    EXPECT_EQ(written.page, Bytes(page.begin(), page.begin() + static_cast<ptrdiff_t>(nAccept)));
  }
  EXPECT_EQ(WritePage(quire_test::PackedDib(picture), page.size()).nResult, 0);
}

// A page larger than the writer's block leaves it in pieces cut where the
// file offset is a multiple of 256 KiB; wherever the page starts, even with
// such a point inside its header or right after it, the file holds the page
// exactly. Where the position cannot be told, the page's start counts as
// such a point, and a write refused at or next to one is still reported.
TEST(PcxWriter, LargePagesAreExactWhereverTheyStart) {
  constexpr int64_t kPoint = 256 * 1024;
  Picture picture = quire_test::RandomPicture(4000, 1400, 17);
  Bytes page = Concat(PageHeader(3999, 1399, 300, 300, 500), EncodeRows(picture));
  ASSERT_GT(page.size(), static_cast<size_t>(2 * kPoint));
  Bytes dib = quire_test::PackedDib(picture);
  const int64_t starts[] = {0,          1,           kPoint - 128,    kPoint - 5,
                            kPoint - 1, kPoint + 77, 3 * kPoint - 600};
  for (int64_t nStart : starts) {
    SCOPED_TRACE(testing::Message() << "page at " << nStart);
    FILE* pFile = quire_test::ScratchStream();
    ASSERT_NE(pFile, nullptr);
    ASSERT_TRUE(quire::FileSeekTo(pFile, nStart));
    EXPECT_EQ(quire::BmiWritePCX(quire_test::Header(dib), pFile), 0);
    EXPECT_EQ(quire::FileTell(pFile), nStart + static_cast<int64_t>(page.size()));
    Bytes written(page.size() + 1);
    ASSERT_TRUE(quire::FileSeekTo(pFile, nStart));
    written.resize(std::fread(written.data(), 1, written.size(), pFile));
    std::fclose(pFile);
    EXPECT_EQ(written, page);
  }
  const size_t accepts[] = {kPoint - 1, kPoint, kPoint + 1, 2 * kPoint, page.size() - 1};
  for (size_t nAccept : accepts) {
    SCOPED_TRACE(testing::Message() << "stream takes " << nAccept << " bytes");
    Written written = WritePage(dib, nAccept);
    EXPECT_EQ(written.nResult, -4);
    EXPECT_EQ(written.page, Bytes(page.begin(), page.begin() + static_cast<ptrdiff_t>(nAccept)));
  }
}

}  // namespace
