// The choice of the row codec's form: the features QUIRE_DISABLE_CPU_FEATURES
// names, the form each set of features gets, and a choice made once per
// process that those names steer. Each case runs in a process of its own, so
// that its first use of the codec chooses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pcx/pcx.h"
#include "pcx/x86/codec_select.h"
#include "pcx/x86/cpu_features.h"
#include "tests/support/test_support.h"

namespace {

using quire::CPU_AVX512;
using quire::CPU_AVX512VBMI2;
using quire::CPU_FAST_PDEP;
using quire::CPU_FOR_AVX2_CODEC;
using quire::CPU_FOR_AVX512_CODEC;

void SetMask(const char* pszList) {
#ifdef _WIN32
  ASSERT_EQ(_putenv_s("QUIRE_DISABLE_CPU_FEATURES", pszList != nullptr ? pszList : ""), 0);
#else
  if (pszList == nullptr) {
    ASSERT_EQ(unsetenv("QUIRE_DISABLE_CPU_FEATURES"), 0);
  } else {
    ASSERT_EQ(setenv("QUIRE_DISABLE_CPU_FEATURES", pszList, 1), 0);
  }
#endif
}

TEST(CpuFeatures, NamesInTheMask) {
  const struct {
    const char* pszList;
    uint32_t nNamed;
    const char* pszUnknown;
  } cases[] = {
      {nullptr, 0, ""},
      {"", 0, ""},
      {"avx2", quire::CPU_AVX2, ""},
      {"avx2,bmi2", quire::CPU_AVX2 | quire::CPU_BMI2, ""},
      {" sse2 , lzcnt,,popcnt ", quire::CPU_SSE2 | quire::CPU_LZCNT | quire::CPU_POPCNT, ""},
      {"ssse3 bmi1", quire::CPU_SSSE3 | quire::CPU_BMI1, ""},
      {"fastpdep", CPU_FAST_PDEP, ""},
      {"avx512", CPU_AVX512, ""},
      {"avx512,fastpdep", CPU_AVX512 | CPU_FAST_PDEP, ""},
      {"all", ~0u, ""},
      // Names match whole and exactly; one that does not masks everything.
      {"avx2,avx22", ~0u, "avx22"},
      {"AVX2", ~0u, "AVX2"},
      {"avx-512 bmi", ~0u, "avx-512"},
      {"avx512f", ~0u, "avx512f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszList != nullptr ? c.pszList : "(unset)");
    std::string unknown = "left over";
    EXPECT_EQ(quire::CpuFeaturesNamed(c.pszList, &unknown), c.nNamed);
    EXPECT_EQ(unknown, c.pszUnknown);
  }
}

std::string FormFor(uint32_t nFeatures) {
  const quire::PcxArchCodec* pForm = quire::PcxX86CodecFor(nFeatures);
  return pForm != nullptr ? pForm->pszName : "core";
}

// Whether this build holds the x86-64 forms: an i686 build or one of the
// portable codec holds none, and gives the core whatever the processor has.
bool BuildHoldsForms() {
  return quire::PcxX86CodecFor(~0u) != nullptr;
}

TEST(CodecChoice, EachSetOfFeaturesGetsItsForm) {
  const struct {
    uint32_t nFeatures;
    const char* pszForm;
  } cases[] = {
      {~0u, "avx512"},
      {CPU_FOR_AVX512_CODEC, "avx512"},
      {CPU_FOR_AVX512_CODEC & ~CPU_AVX512VBMI2, "avx2"},
      {CPU_FOR_AVX512_CODEC & ~quire::CPU_AVX512VL, "avx2"},
      {CPU_FOR_AVX512_CODEC & ~CPU_FAST_PDEP, "avx2-shifts"},  // pext would be microcode
      {CPU_FOR_AVX512_CODEC & ~quire::CPU_AVX2, "core"},
      {CPU_FOR_AVX2_CODEC | CPU_FAST_PDEP, "avx2"},
      {CPU_FOR_AVX2_CODEC, "avx2-shifts"},
      {CPU_FOR_AVX2_CODEC & ~quire::CPU_LZCNT, "core"},
      {0, "core"},
  };
  bool bForms = BuildHoldsForms();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nFeatures);
    EXPECT_EQ(FormFor(c.nFeatures), bForms ? c.pszForm : "core");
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

// The form the processor's features get, with the mask applied.
std::string FormOfThisProcessor() {
  const quire::PcxArchCodec* pForm = quire::PcxX86CodecFor(quire::CpuFeatures());
  return pForm != nullptr ? pForm->pszName : quire::PcxCodecName();
}

TEST(CodecChoice, AvailableFeaturesAreUsed) {
  SetMask(nullptr);
  std::string expected = FormOfThisProcessor();
  EXPECT_EQ(quire::PcxCodecName(), expected);
  ExpectRoundTrip();
}

TEST(CodecChoice, MaskingAvx512LeavesAvx2) {
  SetMask("avx512");
  std::string name = quire::PcxCodecName();
  EXPECT_NE(name, "avx512");
  EXPECT_EQ(name, FormOfThisProcessor());
  ExpectRoundTrip();
}

TEST(CodecChoice, MaskingAFeatureTheAvx2CodecNeedsLeavesTheCore) {
  SetMask("bmi2");
  std::string name = quire::PcxCodecName();
  EXPECT_TRUE(name == "sse2" || name == "portable") << name;
  ExpectRoundTrip();
}

TEST(CodecChoice, MaskingFastPdepKeepsAvx2WithMasksByShifts) {
  SetMask("fastpdep");
  std::string name = quire::PcxCodecName();
  if ((quire::CpuFeatures() & CPU_FOR_AVX2_CODEC) == CPU_FOR_AVX2_CODEC && BuildHoldsForms()) {
    EXPECT_EQ(name, "avx2-shifts");
  }
  ExpectRoundTrip();
}

TEST(CodecChoice, AnUnknownNameIsLoggedAndMasksEveryFeature) {
  SetMask("avx-512");
  quire_test::LogCapture log;
  std::string name = quire::PcxCodecName();
  EXPECT_TRUE(name == "sse2" || name == "portable") << name;
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "QUIRE_DISABLE_CPU_FEATURES: no feature is named \"avx-512\"; every one is masked");
  ExpectRoundTrip();
}

TEST(CodecChoice, TheChoiceStandsForTheProcess) {
  std::string first = quire::PcxCodecName();
  ExpectRoundTrip();
  SetMask("all");
  EXPECT_EQ(quire::PcxCodecName(), first);
}

}  // namespace
