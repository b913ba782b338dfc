// The PCX row code: encoder and decoder, the run carried between rows, and
// rows far longer than a 16-bit count could hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "pcx/pcx.h"
#include "pcx/x86/codec_select.h"
#include "pcx/x86/cpu_features.h"
#include "tests/support/test_support.h"

namespace {

using quire_test::Bytes;

// The test command runs the codec's tests once for each form, masking
// processor features, and names the form each run must take: a misspelt or
// stale mask would otherwise quietly test the default form again.
TEST(PcxCodecForm, IsTheOneTheTestCommandExpects) {
  const char* pszExpected = std::getenv("QUIRE_EXPECT_CODEC_FORM");
  if (pszExpected == nullptr) {
    GTEST_SKIP() << "QUIRE_EXPECT_CODEC_FORM is not set: no form is expected";
  }
  EXPECT_EQ(std::string(quire::PcxCodecName()), pszExpected);
}

// Where the processor has AVX-512 (and the mask leaves it), the tests of
// this program run the AVX-512 form; elsewhere the run says they did not.
TEST(PcxCodecForm, Avx512RunsWhereTheProcessorHasIt) {
  if (quire::PcxX86CodecFor(~0u) == nullptr) {
    GTEST_SKIP() << "this build holds no x86-64 form: the avx512 form was not exercised";
  }
  uint32_t nFeatures = quire::CpuFeatures();
  if ((nFeatures & quire::CPU_FOR_AVX512_CODEC) != quire::CPU_FOR_AVX512_CODEC) {
    GTEST_SKIP() << "this processor has no AVX-512 F/BW/VL/VBMI/VBMI2 with fast pdep (or the "
                    "mask takes it): the avx512 form was not exercised";
  }
  EXPECT_EQ(std::string(quire::PcxCodecName()), "avx512");
}

Bytes Encode(const Bytes& row) {
  Bytes out(2 * row.size() + 1);  // one spare byte shows nothing is written beyond 2 * nbRow
  out.back() = 0x5A;
  int n = quire::PcxEncodeRow(row.data(), out.data(), static_cast<int>(row.size()));
  EXPECT_EQ(out.back(), 0x5A);
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(PcxEncodeRow, CodesRowsAsExpected) {
  const struct {
    Bytes row;
    Bytes codes;
  } cases[] = {
      {Bytes(100, 0x00), {0xFF, 0x00, 0xE5, 0x00}},
      {Bytes(64, 0x00), {0xFF, 0x00, 0x00}},
      {Bytes(64, 0xFF), {0xFF, 0xFF, 0xC1, 0xFF}},
      {Bytes(63, 0x3F), {0xFF, 0x3F}},
      {Bytes(126, 0x80), {0xFF, 0x80, 0xFF, 0x80}},
      {{0x00, 0x00}, {0xC2, 0x00}},
      {{0x3F, 0x40}, {0x3F, 0xC1, 0x40}},
      {{0xC0}, {0xC1, 0xC0}},
      {{0xBF, 0x00}, {0xC1, 0xBF, 0x00}},
      {{0xAA, 0x55, 0xAA}, {0xC1, 0xAA, 0xC1, 0x55, 0xC1, 0xAA}},
      {{0x01, 0x02, 0x02, 0x03}, {0x01, 0xC2, 0x02, 0x03}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.row), c.codes) << "row of " << c.row.size() << " bytes";
  }
}

TEST(PcxEncodeRow, NonPositiveLengthCodesNothing) {
  uint8_t row[1] = {0x42};
  uint8_t out[2] = {0x5A, 0x5A};
  EXPECT_EQ(quire::PcxEncodeRow(row, out, 0), 0);
  EXPECT_EQ(quire::PcxEncodeRow(row, out, -7), 0);
  EXPECT_EQ(out[0], 0x5A);
}

TEST(PcxEncodeRow, RunsNeverCrossRows) {
  Bytes codes = Encode({0x11, 0x22});
  Bytes second = Encode({0x22, 0x33});
  codes.insert(codes.end(), second.begin(), second.end());
  EXPECT_EQ(codes, (Bytes{0x11, 0x22, 0x22, 0x33}));
}

// Decodes rows of the given lengths from a stream over codes, as one page;
// results[i] is what PcxDecodeRow gave for row i.
struct Decoded {
  std::vector<Bytes> rows;
  std::vector<int> results;
};
Decoded DecodeRows(FILE* pFile, const std::vector<int>& lengths) {
  Decoded decoded;
  auto pDecoder = std::make_unique<quire::PcxDecoder>();
  quire::PcxDecoderBegin(pDecoder.get(), pFile);
  for (int nbRow : lengths) {
    Bytes row(static_cast<size_t>(std::max(nbRow, 0)), 0x5A);
    decoded.results.push_back(quire::PcxDecodeRow(pDecoder.get(), row.data(), nbRow, nbRow));
    decoded.rows.push_back(std::move(row));
  }
  return decoded;
}

TEST(PcxDecodeRow, DecodesCodesIntoRows) {
  const struct {
    const char* pszName;
    Bytes codes;
    std::vector<int> lengths;
    std::vector<Bytes> rows;
  } cases[] = {
      {"a run carried into the next row",
       {0xC5, 0x11, 0x07},
       {3, 3},
       {{0x11, 0x11, 0x11}, {0x11, 0x11, 0x07}}},
      {"a count of 0 places nothing", {0xC0, 0x55, 0x12}, {1}, {{0x12}}},
      {"count byte values", {0xC1, 0xC0, 0xBF, 0xC2, 0xFF}, {4}, {{0xC0, 0xBF, 0xFF, 0xFF}}},
      {"an empty stream decodes as 0xFF", {}, {5}, {Bytes(5, 0xFF)}},
      {"the data ends inside a row",
       {0xFF, 0x00},
       {50, 20},
       {Bytes(50, 0x00),
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
      {"a missing value byte decodes as 0xFF", {0x05, 0xC3}, {2, 2}, {{0x05, 0xFF}, {0xFF, 0xFF}}},
      // A row of no bytes still reads one code, which begins the next row.
      {"empty rows", {0xC2, 0xAA, 0x33}, {0, 2, -3, 1}, {{}, {0xAA, 0xAA}, {}, {0x33}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    FILE* pFile = quire_test::ReadStreamOver(c.codes);
    Decoded decoded = DecodeRows(pFile, c.lengths);
    std::fclose(pFile);
    EXPECT_EQ(decoded.rows, c.rows);
    std::vector<int> expectedResults;
    for (int nbRow : c.lengths) {
      expectedResults.push_back(std::max(nbRow, 0));
    }
    EXPECT_EQ(decoded.results, expectedResults);
  }
}

// A page begins with no carried run, wherever its stream stands.
TEST(PcxDecodeRow, BeginForgetsTheCarriedRun) {
  FILE* pFile = quire_test::ReadStreamOver({0xC5, 0x11, 0x07, 0x08});
  EXPECT_EQ(DecodeRows(pFile, {3}).rows[0], (Bytes{0x11, 0x11, 0x11}));
  ASSERT_EQ(std::fseek(pFile, 2, SEEK_SET), 0);
  EXPECT_EQ(DecodeRows(pFile, {2}).rows[0], (Bytes{0x07, 0x08}));
  std::fclose(pFile);
}

TEST(PcxDecodeRow, FailedReadsShowAtTheFirstRowEndingWithACode) {
  FILE* pFile = quire_test::ReadStreamAlwaysFailing();
  ASSERT_NE(pFile, nullptr);
  Decoded decoded = DecodeRows(pFile, std::vector<int>(21, 3));
  std::fclose(pFile);
  std::vector<int> expectedResults(20, 3);
  expectedResults.push_back(-1);
  EXPECT_EQ(decoded.results, expectedResults);
  EXPECT_EQ(decoded.rows, std::vector<Bytes>(21, Bytes(3, 0xFF)));
}

// Runs of every length around the 63-byte limit, of values on both sides of
// 0x40 and 0xC0, mixed with noise.
Bytes RandomRow(size_t nLength, std::mt19937& random) {
  Bytes row;
  while (row.size() < nLength) {
    auto nValue = static_cast<uint8_t>(random());
    size_t nRun = random() % 3 == 0 ? 1 + random() % 130 : 1;
    row.insert(row.end(), std::min(nRun, nLength - row.size()), nValue);
  }
  return row;
}

void ExpectRoundTrip(const std::vector<Bytes>& rows) {
  Bytes codes;
  std::vector<int> lengths;
  for (const Bytes& row : rows) {
    Bytes coded = Encode(row);
    ASSERT_LE(coded.size(), 2 * row.size());
    codes.insert(codes.end(), coded.begin(), coded.end());
    lengths.push_back(static_cast<int>(row.size()));
  }
  FILE* pFile = quire_test::ReadStreamOver(codes);
  Decoded decoded = DecodeRows(pFile, lengths);
  std::fclose(pFile);
  EXPECT_EQ(decoded.results, lengths);
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(decoded.rows[i], rows[i]) << "row " << i << " of " << rows[i].size() << " bytes";
  }
}

TEST(PcxRowCode, EveryRowDecodesBackToItself) {
  std::mt19937 random(20240611);
  // Long rows go beyond what a 16-bit count would hold.
  for (size_t nLength :
       {1, 2, 62, 63, 64, 65, 127, 200, 8192, 32767, 32768, 40000, 65535, 65536, 100000}) {
    SCOPED_TRACE(testing::Message() << "row of " << nLength << " bytes");
    ExpectRoundTrip({RandomRow(nLength, random)});
  }
}

TEST(PcxRowCode, SequencesOfRowsDecodeBackAfterOneReset) {
  std::mt19937 random(7);
  for (int nSequence = 0; nSequence < 20; ++nSequence) {
    std::vector<Bytes> rows;
    for (int i = 0; i < 50; ++i) {
      rows.push_back(RandomRow(1 + random() % 300, random));
    }
    rows.push_back(RandomRow(40000, random));
    rows.push_back(RandomRow(7, random));
    ExpectRoundTrip(rows);
  }
}

// The codes of rows cut one way decoded as rows cut another way give the
// same bytes, runs crossing the new rows' ends; rows are decoded into rooms
// of nbRow bytes and a little more, each with a guard after it that no store
// may touch.
TEST(PcxDecodeRow, WritesOnlyTheRoomItIsGiven) {
  constexpr size_t kGuard = 128;
  std::mt19937 random(31);
  for (int nExtra : {0, 1, 7, 15, 63, 64, 200}) {
    SCOPED_TRACE(testing::Message() << nExtra << " bytes of room past the row");
    Bytes bytes;
    Bytes codes;
    while (bytes.size() < 40000) {
      Bytes row = RandomRow(1 + random() % 400, random);
      Bytes coded = Encode(row);
      codes.insert(codes.end(), coded.begin(), coded.end());
      bytes.insert(bytes.end(), row.begin(), row.end());
    }
    FILE* pFile = quire_test::ReadStreamOver(codes);
    auto pDecoder = std::make_unique<quire::PcxDecoder>();
    quire::PcxDecoderBegin(pDecoder.get(), pFile);
    for (size_t nDone = 0; nDone < bytes.size();) {
      int nbRow = static_cast<int>(std::min<size_t>(1 + random() % 300, bytes.size() - nDone));
      size_t nbRoom = static_cast<size_t>(nbRow + nExtra);
      Bytes room(nbRoom + kGuard, 0x5A);
      ASSERT_EQ(
          quire::PcxDecodeRow(pDecoder.get(), room.data(), nbRow, static_cast<int64_t>(nbRoom)),
          nbRow);
      ASSERT_EQ(Bytes(room.begin() + static_cast<std::ptrdiff_t>(nbRoom), room.end()),
                Bytes(kGuard, 0x5A))
          << "a row of " << nbRow << " bytes at " << nDone;
      ASSERT_TRUE(std::equal(room.begin(), room.begin() + nbRow,
                             bytes.begin() + static_cast<std::ptrdiff_t>(nDone)))
          << "a row of " << nbRow << " bytes at " << nDone;
      nDone += static_cast<size_t>(nbRow);
    }
    std::fclose(pFile);
  }
}

// A room smaller than the row is the caller's fault: nothing is read or
// placed, and the decoder goes on as if the call had not been made.
TEST(PcxDecodeRow, RefusesARoomSmallerThanTheRow) {
  FILE* pFile = quire_test::ReadStreamOver({0xC5, 0x11, 0x07});
  auto pDecoder = std::make_unique<quire::PcxDecoder>();
  quire::PcxDecoderBegin(pDecoder.get(), pFile);
  Bytes row(4, 0x5A);
  EXPECT_EQ(quire::PcxDecodeRow(pDecoder.get(), row.data(), 4, 3), -1);
  EXPECT_EQ(row, Bytes(4, 0x5A));
  EXPECT_EQ(quire::PcxDecodeRow(pDecoder.get(), row.data(), 4, 4), 4);
  EXPECT_EQ(row, (Bytes{0x11, 0x11, 0x11, 0x11}));
  EXPECT_EQ(quire::PcxDecodeRow(pDecoder.get(), row.data(), 2, 2), 2);
  EXPECT_EQ(Bytes(row.begin(), row.begin() + 2), (Bytes{0x11, 0x07}));
  std::fclose(pFile);
}

TEST(PcxRowCode, WorstCaseRowOfAlternatingBytes) {
  Bytes row(40001);
  for (size_t i = 0; i < row.size(); ++i) {
    row[i] = i % 2 == 0 ? 0xC7 : 0x40;
  }
  EXPECT_EQ(Encode(row).size(), 2 * row.size());
  ExpectRoundTrip({row});
}

}  // namespace
