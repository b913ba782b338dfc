// The choice of the row codec's form: the features QUIRE_DISABLE_CPU_FEATURES
// names, and a choice made once per process that those names steer. Each case
// runs in a process of its own, so that its first use of the codec chooses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pcx/pcx.h"
#include "pcx/x86/cpu_features.h"
#include "tests/support/test_support.h"

namespace {

TEST(CpuFeatures, NamesInTheMask) {
  const struct {
    const char* pszList;
    uint32_t nNamed;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"avx2", quire::CPU_AVX2},
      {"avx2,bmi2", quire::CPU_AVX2 | quire::CPU_BMI2},
      {" sse2 , lzcnt,,popcnt ", quire::CPU_SSE2 | quire::CPU_LZCNT | quire::CPU_POPCNT},
      {"ssse3 bmi1", quire::CPU_SSSE3 | quire::CPU_BMI1},
      {"fastpdep", quire::CPU_FAST_PDEP},
      {"avx,avx22,AVX2,bmi", 0},  // names match whole and exactly
      {"all", ~0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszList != nullptr ? c.pszList : "(unset)");
    EXPECT_EQ(quire::CpuFeaturesNamed(c.pszList), c.nNamed);
  }
}

// Codes a few rows long enough for every form and decodes them back.
void ExpectRoundTrip() {
  quire_test::Bytes codes;
  std::vector<quire_test::Bytes> rows;
  for (int n = 1; n <= 400; n += 37) {
    quire_test::Bytes row(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
      row[static_cast<size_t>(k)] = static_cast<uint8_t>(k % 7 == 0 ? k : (k / 9) * 0x31);
    }
    quire_test::Bytes coded(2 * row.size());
    coded.resize(static_cast<size_t>(quire::PcxEncodeRow(row.data(), coded.data(), n)));
    codes.insert(codes.end(), coded.begin(), coded.end());
    rows.push_back(row);
  }
  FILE* pFile = quire_test::ReadStreamOver(codes);
  auto pDecoder = std::make_unique<quire::PcxDecoder>();
  quire::PcxDecoderBegin(pDecoder.get(), pFile);
  for (const quire_test::Bytes& row : rows) {
    quire_test::Bytes decoded(row.size());
    int nb = static_cast<int>(row.size());
    ASSERT_EQ(quire::PcxDecodeRow(pDecoder.get(), decoded.data(), nb, nb), nb);
    ASSERT_EQ(decoded, row);
  }
  std::fclose(pFile);
}

bool HasAvx2Codec() {
  return (quire::CpuFeatures() & quire::CPU_FOR_AVX2_CODEC) == quire::CPU_FOR_AVX2_CODEC;
}

// Either AVX2 form: "avx2", or "avx2-shifts".
bool IsAvx2Form(const std::string& name) {
  return name.rfind("avx2", 0) == 0;
}

TEST(CodecChoice, MaskingAFeatureTheAvx2CodecNeedsLeavesIt) {
  ASSERT_EQ(setenv("QUIRE_DISABLE_CPU_FEATURES", "bmi2", 1), 0);
  EXPECT_FALSE(IsAvx2Form(quire::PcxCodecName()));
  ExpectRoundTrip();
}

TEST(CodecChoice, MaskingFastPdepKeepsAvx2WithMasksByShifts) {
  ASSERT_EQ(setenv("QUIRE_DISABLE_CPU_FEATURES", "fastpdep", 1), 0);
  std::string name = quire::PcxCodecName();
  if (HasAvx2Codec()) {
    EXPECT_TRUE(name == "avx2-shifts" || name == "portable") << name;
  }
  ExpectRoundTrip();
}

TEST(CodecChoice, TheChoiceStandsForTheProcess) {
  std::string first = quire::PcxCodecName();
  ExpectRoundTrip();
  ASSERT_EQ(setenv("QUIRE_DISABLE_CPU_FEATURES", "all", 1), 0);
  EXPECT_EQ(quire::PcxCodecName(), first);
}

TEST(CodecChoice, AvailableFeaturesAreUsed) {
  ASSERT_EQ(unsetenv("QUIRE_DISABLE_CPU_FEATURES"), 0);
  std::string name = quire::PcxCodecName();
  bool bFastPdep = (quire::CpuFeatures() & quire::CPU_FAST_PDEP) != 0;
  if (HasAvx2Codec()) {
    std::string avx2 = bFastPdep ? "avx2" : "avx2-shifts";
    EXPECT_TRUE(name == avx2 || name == "portable") << name;  // portable: a build of words alone
  } else {
    EXPECT_FALSE(IsAvx2Form(name)) << name;
  }
}

}  // namespace
