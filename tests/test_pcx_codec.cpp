// The tuned row coder and page reader against the straightforward ones of
// pcx_reference.cpp: the same codes for every row, the same rows, results,
// log lines and code ends for every stream of codes, whole, cut short,
// failing or followed by other bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dib/dib.h"
#include "pcx/pcx.h"
#include "tests/support/pages.h"
#include "tests/support/pcx_reference.h"
#include "tests/support/test_support.h"

namespace {

using quire_test::Bytes;
using quire_test::LogCapture;

// (Appending a byte at a time keeps GCC 12's -Warray-bounds quiet about
// vector::insert into short vectors.)
void Append(Bytes& bytes, const Bytes& more) {
  for (uint8_t b : more) {
    bytes.push_back(b);
  }
}

// Each row is coded from a heap block of exactly its length into one of
// exactly 2 * nbRow bytes, so the sanitizer build sees any access outside.
void ExpectSameCodes(const Bytes& row) {
  auto nbRow = static_cast<int>(row.size());
  auto pRow = std::make_unique<uint8_t[]>(row.size());
  std::copy(row.begin(), row.end(), pRow.get());
  auto pOut = std::make_unique<uint8_t[]>(2 * row.size());
  int nCoded = quire::PcxEncodeRow(pRow.get(), pOut.get(), nbRow);
  Bytes codes(pOut.get(), pOut.get() + std::max(nCoded, 0));
  ASSERT_EQ(codes, quire_reference::EncodeRow(row.data(), nbRow)) << "row of " << nbRow << " bytes";
}

// Noise, runs of every length, and values on both sides of 0x40 and 0xC0.
Bytes RandomRow(size_t nLength, std::mt19937& random) {
  static const uint8_t kEdges[] = {0x00, 0x3F, 0x40, 0x41, 0xBF, 0xC0, 0xC1, 0xFE, 0xFF};
  int nStyle = static_cast<int>(random() % 4);
  Bytes row;
  while (row.size() < nLength) {
    uint8_t v = nStyle == 1 ? kEdges[random() % std::size(kEdges)] : static_cast<uint8_t>(random());
    size_t nRun = 1;
    if (nStyle == 2 || (nStyle == 3 && random() % 3 == 0)) {
      nRun = 1 + random() % 140;
    }
    row.insert(row.end(), std::min(nRun, nLength - row.size()), v);
  }
  return row;
}

std::vector<quire_bench::Page> PageKinds() {
  std::vector<quire_bench::Page> pages;
  for (auto kind : {quire_bench::PageKind::Text, quire_bench::PageKind::Halftone,
                    quire_bench::PageKind::Blank}) {
    pages.push_back(quire_bench::MakePage(kind));
  }
  return pages;
}

TEST(PcxCodec, EncoderMatchesReferenceOnRandomRowsOfEveryLength) {
  std::mt19937 random(9);
  for (size_t nLength = 0; nLength <= 600; ++nLength) {
    for (int k = 0; k < 8; ++k) {
      ExpectSameCodes(RandomRow(nLength, random));
    }
  }
}

// Rows that code to two bytes a byte, of every length: the codes fill the
// whole 2 * nbRow, so a store past the codes' end shows in the sanitizer
// build, as does one into the room before the last few bytes are coded.
TEST(PcxCodec, EncoderStaysWithinTwiceTheRowOnWorstCaseRows) {
  for (size_t nLength = 1; nLength <= 300; ++nLength) {
    for (uint8_t high : {uint8_t{0x40}, uint8_t{0xC0}, uint8_t{0xFE}}) {
      Bytes row(nLength);
      for (size_t i = 0; i < nLength; ++i) {
        row[i] = static_cast<uint8_t>(high + i % 2);
      }
      ExpectSameCodes(row);
    }
  }
}

// A run of every length 1 to 200 of every byte value: the whole row, and
// between bytes of other values.
TEST(PcxCodec, EncoderMatchesReferenceOnRunsOfEveryLengthAndValue) {
  for (int v = 0; v < 256; ++v) {
    auto value = static_cast<uint8_t>(v);
    auto other = static_cast<uint8_t>(v ^ 0x01);
    for (size_t nRun = 1; nRun <= 200; ++nRun) {
      Bytes run(nRun, value);
      ExpectSameCodes(run);
      Bytes framed = {other};
      Append(framed, run);
      Append(framed, {other, static_cast<uint8_t>(v ^ 0x80), value});
      ExpectSameCodes(framed);
    }
  }
}

TEST(PcxCodec, EncoderMatchesReferenceOnThePageKinds) {
  for (const quire_bench::Page& page : PageKinds()) {
    for (int i = 0; i < page.nHeight; ++i) {
      ExpectSameCodes(Bytes(page.Row(i), page.Row(i) + page.nbRow));
    }
  }
}

// One step of decoding: a row of nb bytes, or nb bytes dropped.
struct Span {
  int nb;
  bool bSkip;
};

// Decodes the spans from two streams over the same bytes, one with each
// decoder, and compares every result and every byte placed.
void ExpectSameDecoding(FILE* pTuned, FILE* pReference, const std::vector<Span>& spans) {
  ASSERT_NE(pTuned, nullptr);
  ASSERT_NE(pReference, nullptr);
  auto pDecoder = std::make_unique<quire::PcxDecoder>();
  quire::PcxDecoderBegin(pDecoder.get(), pTuned);
  quire_reference::Decoder reference{pReference};
  for (size_t k = 0; k < spans.size(); ++k) {
    const Span& span = spans[k];
    size_t nbRow = static_cast<size_t>(std::max(span.nb, 0));
    int nTuned;
    int nReference;
    Bytes tuned(nbRow, 0x5A);
    Bytes expected(nbRow, 0x5A);
    if (span.bSkip) {
      nTuned = quire::PcxSkipDecoded(pDecoder.get(), span.nb);
      nReference = quire_reference::DecodeSpan(reference, nullptr, span.nb);
    } else {
      nTuned = quire::PcxDecodeRow(pDecoder.get(), tuned.data(), span.nb, span.nb);
      nReference = quire_reference::DecodeSpan(reference, expected.data(), span.nb);
    }
    ASSERT_EQ(nTuned, nReference) << "span " << k << " of " << span.nb << " bytes";
    ASSERT_EQ(tuned, expected) << "span " << k << " of " << span.nb << " bytes";
    ASSERT_EQ(quire::PcxDecoderPastEnd(*pDecoder),
              std::feof(pReference) != 0 && std::ferror(pReference) == 0)
        << "span " << k;
  }
  std::fclose(pTuned);
  std::fclose(pReference);
}

void ExpectSameDecoding(const Bytes& codes, const std::vector<Span>& spans) {
  ExpectSameDecoding(quire_test::ReadStreamOver(codes), quire_test::ReadStreamOver(codes), spans);
  ExpectSameDecoding(quire_test::ReadStreamFailingAfter(codes),
                     quire_test::ReadStreamFailingAfter(codes), spans);
}

// Codes as no encoder makes them: counts of 0, runs longer than the rows,
// counts without their value at the end.
Bytes RandomCodes(size_t nb, std::mt19937& random) {
  Bytes codes;
  while (codes.size() < nb) {
    switch (random() % 5) {
      case 0:
        codes.push_back(static_cast<uint8_t>(0xC0 + random() % 64));
        codes.push_back(static_cast<uint8_t>(random()));
        break;
      case 1:
        codes.push_back(0xC0);
        codes.push_back(static_cast<uint8_t>(random()));
        break;
      default:
        codes.push_back(static_cast<uint8_t>(random() % 0xC0));
        break;
    }
  }
  codes.resize(nb);
  return codes;
}

std::vector<Span> RandomSpans(size_t nSpans, std::mt19937& random) {
  std::vector<Span> spans;
  for (size_t k = 0; k < nSpans; ++k) {
    int nb = static_cast<int>(random() % 200);
    if (random() % 10 == 0) {
      nb = random() % 2 == 0 ? 0 : -static_cast<int>(random() % 5);
    }
    spans.push_back({nb, random() % 6 == 0});
  }
  return spans;
}

TEST(PcxCodec, DecoderMatchesReferenceOnCodedRowsOfEveryLength) {
  std::mt19937 random(31);
  for (size_t nLength = 0; nLength <= 600; nLength += 1) {
    Bytes codes;
    std::vector<Span> spans;
    for (int k = 0; k < 6; ++k) {
      Bytes row = RandomRow(nLength, random);
      Bytes coded = quire_reference::EncodeRow(row.data(), static_cast<int>(row.size()));
      Append(codes, coded);
      spans.push_back({static_cast<int>(nLength), false});
    }
    spans.push_back({static_cast<int>(nLength), false});  // past the end
    ExpectSameDecoding(codes, spans);
  }
}

TEST(PcxCodec, DecoderMatchesReferenceOnRunsOfEveryLengthAndValue) {
  for (int v = 0; v < 256; ++v) {
    Bytes codes;
    std::vector<Span> spans;
    for (int nRun = 1; nRun <= 200; ++nRun) {
      Bytes row(static_cast<size_t>(nRun), static_cast<uint8_t>(v));
      row.push_back(static_cast<uint8_t>(v ^ 0x01));
      Bytes coded = quire_reference::EncodeRow(row.data(), static_cast<int>(row.size()));
      Append(codes, coded);
      spans.push_back({nRun + 1, false});
    }
    ExpectSameDecoding(codes, spans);
  }
}

// Runs crossing rows and padding, zero counts, empty and negative rows, and
// the stream ending or failing anywhere.
TEST(PcxCodec, DecoderMatchesReferenceOnHostileCodes) {
  std::mt19937 random(77);
  for (int nTrial = 0; nTrial < 300; ++nTrial) {
    Bytes codes = RandomCodes(random() % 3000, random);
    ExpectSameDecoding(codes, RandomSpans(40, random));
  }
  // Long stretches of literals, then the stream's end inside a stretch.
  for (int nTrial = 0; nTrial < 50; ++nTrial) {
    Bytes codes;
    while (codes.size() < 5000) {
      codes.push_back(static_cast<uint8_t>(random() % 0xC0));
    }
    ExpectSameDecoding(codes, RandomSpans(40, random));
  }
}

// Rows far longer than the codes a decoder looks ahead at and the bytes it
// places at once (a few KiB), and streams longer than the blocks it reads
// (64 KiB), so that rows end, runs carry and codes are classified anew at
// every place relative to those.
TEST(PcxCodec, DecoderMatchesReferenceOnLongRowsAndStreams) {
  std::mt19937 random(5);
  const struct {
    const char* pszName;
    int nMinRow;
    int nMaxRow;
    int nRows;  // enough to reach the stream's end, about
  } kinds[] = {
      {"rows of any length", 0, 9000, 200},
      {"rows about as long as a piece", 2040, 2056, 500},
      {"rows of 64 KiB", 65536, 65536, 16},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.pszName);
    for (int nTrial = 0; nTrial < 4; ++nTrial) {
      Bytes codes = RandomCodes(200000 + random() % 1000, random);
      std::vector<Span> spans;
      for (int k = 0; k < kind.nRows; ++k) {
        int nb = kind.nMinRow + static_cast<int>(random() % (kind.nMaxRow - kind.nMinRow + 1));
        spans.push_back({nb, random() % 8 == 0});
      }
      ExpectSameDecoding(codes, spans);
    }
  }
}

// A page is a header followed by codes; junk may stand before and after it.
Bytes PageHeader(int nBitsPerPixel, int nPlanes, int nWidth, int nHeight, int nBytesPerLine) {
  Bytes header(128, 0);
  header[0] = 10;
  header[1] = 5;
  header[2] = 1;
  header[3] = static_cast<uint8_t>(nBitsPerPixel);
  quire_test::PutLe16(header, 8, static_cast<uint16_t>(nWidth - 1));
  quire_test::PutLe16(header, 10, static_cast<uint16_t>(nHeight - 1));
  quire_test::PutLe16(header, 12, 300);
  quire_test::PutLe16(header, 14, 200);
  header[65] = static_cast<uint8_t>(nPlanes);
  quire_test::PutLe16(header, 66, static_cast<uint16_t>(nBytesPerLine));
  return header;
}

struct FreeDib {
  void operator()(void* hdib) const { GlobalFree(hdib); }
};

// Reads the page at nOffset of stream with the library's reader, in the
// reference's terms.
quire_reference::PageRead ReadWithLibrary(FILE* pFile, long nOffset) {
  quire_reference::PageRead read;
  LogCapture log;
  EXPECT_EQ(std::fseek(pFile, nOffset, SEEK_SET), 0);
  quire::PcxReadReport report{-7, true};
  std::unique_ptr<void, FreeDib> dib(quire::DibFromPCXReport(pFile, &report));
  read.lines = log.lines();
  read.nCodesEnd = report.nCodesEnd - nOffset;
  read.bComplete = report.bComplete;
  if (dib == nullptr) {
    return read;
  }
  read.bDib = true;
  auto* pbi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib.get()));
  read.nBitCount = pbi->biBitCount;
  read.nWidth = pbi->biWidth;
  read.nHeight = pbi->biHeight;
  read.nXPelsPerMeter = pbi->biXPelsPerMeter;
  read.nYPelsPerMeter = pbi->biYPelsPerMeter;
  int64_t nbStride = quire::DibRowBytes(pbi->biBitCount, pbi->biWidth);
  for (int i = 0; i < quire::BmiRowCount(pbi); ++i) {
    const uint8_t* pRow = quire::BmiRowPtr(pbi, i);
    read.rows.emplace_back(pRow, pRow + nbStride);
  }
  GlobalUnlock(dib.get());
  return read;
}

void ExpectSamePage(FILE* pTuned, FILE* pReference, long nOffset,
                    const quire_reference::Layout& layout) {
  ASSERT_NE(pTuned, nullptr);
  ASSERT_NE(pReference, nullptr);
  quire_reference::PageRead tuned = ReadWithLibrary(pTuned, nOffset);
  ASSERT_EQ(std::fseek(pReference, nOffset, SEEK_SET), 0);
  quire_reference::PageRead expected = quire_reference::ReadPage(pReference, layout);
  std::fclose(pTuned);
  std::fclose(pReference);
  EXPECT_EQ(tuned.lines, expected.lines);
  ASSERT_EQ(tuned.bDib, expected.bDib);
  EXPECT_EQ(tuned.nBitCount, expected.nBitCount);
  EXPECT_EQ(tuned.nWidth, expected.nWidth);
  EXPECT_EQ(tuned.nHeight, expected.nHeight);
  EXPECT_EQ(tuned.nXPelsPerMeter, expected.nXPelsPerMeter);
  EXPECT_EQ(tuned.nYPelsPerMeter, expected.nYPelsPerMeter);
  ASSERT_EQ(tuned.rows.size(), expected.rows.size());
  for (size_t i = 0; i < tuned.rows.size(); ++i) {
    ASSERT_EQ(tuned.rows[i], expected.rows[i]) << "row " << i;
  }
  EXPECT_EQ(tuned.nCodesEnd, expected.bDib ? expected.nCodesEnd : 0);
  EXPECT_EQ(tuned.bComplete, expected.bComplete);
}

// The page whole, cut at each of the given lengths, failing there, and
// followed by other bytes; before it stands a prefix of other bytes.
void ExpectSamePageEveryWay(const Bytes& page, const std::vector<size_t>& cuts,
                            const quire_reference::Layout& layout) {
  const Bytes prefix(37, 0xC7);
  Bytes whole = prefix;
  Append(whole, page);
  Bytes followed = whole;
  Append(followed, {0x0A, 0x05, 0x01, 0xC3, 0x11, 0x22});
  auto nOffset = static_cast<long>(prefix.size());
  {
    SCOPED_TRACE("whole");
    ExpectSamePage(quire_test::ReadStreamOver(whole), quire_test::ReadStreamOver(whole), nOffset,
                   layout);
  }
  {
    SCOPED_TRACE("followed by other bytes");
    ExpectSamePage(quire_test::ReadStreamOver(followed), quire_test::ReadStreamOver(followed),
                   nOffset, layout);
  }
  for (size_t nCut : cuts) {
    SCOPED_TRACE(testing::Message() << "cut after " << nCut << " of " << page.size() << " bytes");
    Bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(prefix.size() + nCut));
    ExpectSamePage(quire_test::ReadStreamOver(cut), quire_test::ReadStreamOver(cut), nOffset,
                   layout);
    ExpectSamePage(quire_reference::StreamOver(cut, true), quire_reference::StreamOver(cut, true),
                   nOffset, layout);
  }
}

Bytes CodedPage(const quire_bench::Page& picture) {
  Bytes page = PageHeader(1, 1, picture.nWidth, picture.nHeight, picture.nbRow);
  for (int i = 0; i < picture.nHeight; ++i) {
    Bytes coded = quire_reference::EncodeRow(picture.Row(i), picture.nbRow);
    Append(page, coded);
  }
  return page;
}

TEST(PcxCodec, ReaderMatchesReferenceOnThePageKinds) {
  for (const quire_bench::Page& picture : PageKinds()) {
    Bytes page = CodedPage(picture);
    size_t n = page.size();
    ExpectSamePageEveryWay(page, {129, n / 2 + 1, n - 1}, quire_reference::Unpadded(picture.nbRow));
  }
}

// Pages whose rows the reader fills a batch of codes at a time where the
// processor has such a decoder: codes as no encoder makes them, codes over
// several blocks, a long stretch of counts of 0 (no row ends in a whole
// block), rows wider than a block; each cut or failing at places the batches
// reach at different stages, near the stream's end above all.
TEST(PcxCodec, ReaderMatchesReferenceOnPagesOfManyRows) {
  std::mt19937 random(12);
  auto zeroCounts = [](size_t nb) {
    Bytes codes;
    while (codes.size() < nb) {
      codes.push_back(0xC0);
      codes.push_back(0x5A);
    }
    return codes;
  };
  const struct {
    const char* pszName;
    int nBitsPerPixel, nPlanes, nWidth, nHeight;
    int nCodes;  // 0: rows coded by the encoder
    bool bZeroCountsInside;
  } cases[] = {
      {"64-byte rows, hostile codes", 1, 1, 512, 700, 60000, false},
      {"65-byte rows, hostile codes", 1, 1, 513, 40, 3000, false},
      {"fax rows, hostile codes over blocks", 1, 1, 1728, 3000, 200000, false},
      {"310-byte rows, coded", 1, 1, 2480, 600, 0, false},
      {"1000-byte rows, coded, counts of 0 between", 1, 1, 8000, 150, 0, true},
      {"rows of 24 bits wider than a block", 8, 3, 30000, 4, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    int nbRow = (c.nWidth * c.nBitsPerPixel + 7) / 8 * c.nPlanes;
    Bytes page = PageHeader(c.nBitsPerPixel, c.nPlanes, c.nWidth, c.nHeight, nbRow / c.nPlanes);
    if (c.nCodes > 0) {
      Append(page, RandomCodes(static_cast<size_t>(c.nCodes), random));
    } else {
      for (int i = 0; i < c.nHeight; ++i) {
        if (c.bZeroCountsInside && i == c.nHeight / 2) {
          Append(page, zeroCounts(3 * static_cast<size_t>(quire::PCX_READ_BLOCK)));
        }
        Bytes row = RandomRow(static_cast<size_t>(nbRow), random);
        Append(page, quire_reference::EncodeRow(row.data(), nbRow));
      }
    }
    size_t n = page.size();
    std::vector<size_t> cuts = {129, 128 + 513, n - 1, n - 2, n - 64, n - 513, n - 514, n - 3000};
    for (int k = 0; k < 4; ++k) {
      cuts.push_back(128 + random() % (n - 128));
    }
    ExpectSamePageEveryWay(page, cuts, quire_reference::Unpadded(nbRow));
  }
}

// Each header with the layout worked out by hand: lines are padded when
// BytesPerLine holds a plane line and the planes' lines together differ from
// the packed row, which is then decoded as one line.
TEST(PcxCodec, ReaderMatchesReferenceOnEveryLayout) {
  const struct {
    int nBitsPerPixel, nPlanes, nWidth, nBytesPerLine;
    quire_reference::Layout layout;  // padded, plane bytes, pad, line bytes, DIB row bytes
  } cases[] = {
      {1, 1, 9, 2, {false, 0, 0, 2, 2}},       // BytesPerLine the row
      {1, 1, 9, 4, {true, 2, 2, 4, 2}},        // two bytes of padding
      {1, 1, 9, 1, {false, 0, 0, 2, 2}},       // BytesPerLine too short: the row
      {1, 1, 517, 64, {false, 0, 0, 65, 65}},  // the same, wider
      {1, 1, 100, 13, {false, 0, 0, 13, 13}},
      {1, 1, 100, 14, {true, 13, 1, 14, 13}},  // padded to an even length
      {1, 4, 7, 1, {false, 0, 0, 4, 4}},       // four plane lines the packed row's length
      {1, 4, 7, 2, {true, 1, 1, 8, 4}},
      {1, 3, 9, 2, {true, 2, 0, 6, 6}},   // planes apart, no padding
      {2, 1, 1, 0, {false, 0, 0, 1, 1}},  // BytesPerLine 0
      {8, 1, 7, 0, {false, 0, 0, 7, 7}},
      {8, 1, 1, 400, {true, 1, 399, 400, 1}},  // a long skip per line
      {4, 1, 517, 259, {false, 0, 0, 259, 259}},
      {4, 1, 517, 266, {true, 259, 7, 266, 259}},
      {8, 3, 33, 33, {false, 0, 0, 99, 99}},
      {8, 3, 33, 34, {true, 33, 1, 102, 99}},
      {8, 4, 7, 7, {false, 0, 0, 28, 28}},
      {16, 2, 9, 18, {false, 0, 0, 36, 36}},  // 32 bits
      {16, 2, 9, 20, {true, 18, 2, 40, 36}},
      {25, 1, 7, 22, {false, 0, 0, 22, 22}},  // a depth that is refused
  };
  std::mt19937 random(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nBitsPerPixel << " x " << c.nPlanes << ", width "
                                    << c.nWidth << ", BytesPerLine " << c.nBytesPerLine);
    for (int nTrial = 0; nTrial < 4; ++nTrial) {
      int nHeight = 1 + static_cast<int>(random() % 12);
      Bytes page = PageHeader(c.nBitsPerPixel, c.nPlanes, c.nWidth, nHeight, c.nBytesPerLine);
      size_t nbCodes = static_cast<size_t>(c.layout.nbLine + c.layout.nbDibRow) * nHeight;
      Bytes codes = nTrial % 2 == 0 ? RandomCodes(nbCodes, random) : [&] {
        Bytes data = RandomRow(nbCodes, random);
        return quire_reference::EncodeRow(data.data(), static_cast<int>(data.size()));
      }();
      Append(page, codes);
      size_t n = page.size();
      ExpectSamePageEveryWay(page, {128, 129 + random() % (n - 128), n - 1}, c.layout);
    }
  }
}

// The header with its image window set: Xmin, Ymin, Xmax, Ymax.
Bytes WithWindow(Bytes header, uint16_t nXmin, uint16_t nYmin, uint16_t nXmax, uint16_t nYmax) {
  quire_test::PutLe16(header, 4, nXmin);
  quire_test::PutLe16(header, 6, nYmin);
  quire_test::PutLe16(header, 8, nXmax);
  quire_test::PutLe16(header, 10, nYmax);
  return header;
}

// Headers at the edges: no rows, width 0, a negative width, the largest
// width and height, a long skip per line.
TEST(PcxCodec, ReaderMatchesReferenceOnOddHeaders) {
  std::mt19937 random(8);
  Bytes codes = RandomCodes(400, random);
  const struct {
    Bytes page;
    quire_reference::Layout layout;
  } cases[] = {
      {WithWindow(PageHeader(1, 1, 16, 1, 2), 0, 1, 15, 0), {false, 0, 0, 2, 2}},  // no rows
      {WithWindow(PageHeader(1, 1, 1, 5, 0), 1, 0, 0, 4), {false, 0, 0, 0, 0}},    // width 0
      // Width -99: (-99 + 7) / 8 bytes, rounded towards zero.
      {WithWindow(PageHeader(1, 1, 1, 3, 0), 200, 0, 100, 2), {false, 0, 0, -11, -11}},
      {PageHeader(1, 1, 16, 65536, 2), {false, 0, 0, 2, 2}},       // 65536 rows
      {PageHeader(1, 1, 65536, 5, 0), {false, 0, 0, 8192, 8192}},  // width 65536
      {PageHeader(8, 1, 1, 300, 400), {true, 1, 399, 400, 1}},     // long padding
  };
  for (const auto& c : cases) {
    Bytes page = c.page;
    Append(page, codes);
    ExpectSamePageEveryWay(page, {128, 130, 200}, c.layout);
  }
}

}  // namespace
