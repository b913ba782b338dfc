/*
 * Finds which instruction sets the codec may use: what CPUID reports and the system's saved
 * register state allows, less what an environment variable masks. CpuFeatures reads the mask
 * first, then clears its bits from the result of ProcessorFeatures, which is 0 in builds without
 * CPUID. Nothing is cached, so each call queries both again.
 */
#include "pcx/x86/cpu_features.h"

#include <cstdlib>
#include <cstring>

#include "log/log.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define QUIRE_HAVE_CPUID 1
#endif

namespace quire {
namespace {

struct FeatureName {
  const char* pszName;
  uint32_t nFeature;
};
constexpr FeatureName kFeatureNames[] = {
    {"sse2", CPU_SSE2},   {"ssse3", CPU_SSSE3},        {"avx2", CPU_AVX2},
    {"bmi1", CPU_BMI1},   {"bmi2", CPU_BMI2},          {"popcnt", CPU_POPCNT},
    {"lzcnt", CPU_LZCNT}, {"fastpdep", CPU_FAST_PDEP}, {"avx512", CPU_AVX512},
    {"all", ~0u},
};

// CPUID leaf 7's AVX-512 bits (ebx, then ecx), named here as older
// compilers' <cpuid.h> lack some of them.
constexpr unsigned kLeaf7BitAvx512F = 1u << 16;
constexpr unsigned kLeaf7BitAvx512BW = 1u << 30;
constexpr unsigned kLeaf7BitAvx512VL = 1u << 31;
constexpr unsigned kLeaf7BitAvx512VBMI = 1u << 1;
constexpr unsigned kLeaf7BitAvx512VBMI2 = 1u << 6;
// The register state the system saves: SSE, AVX, and AVX-512's mask
// registers, upper halves of zmm0-15 and zmm16-31.
constexpr uint64_t kAvxState = 0x06;
// Contains the bits of kAvxState as well as the three AVX-512 ones.
constexpr uint64_t kAvx512State = 0xE6;

#ifdef QUIRE_HAVE_CPUID
// The register state the system saves (XCR0).
uint64_t SavedRegisterState() {
  uint32_t nLow;
  uint32_t nHigh;
  // xgetbv faults unless the system has enabled it, so the caller tests OSXSAVE first.
  __asm__("xgetbv" : "=a"(nLow), "=d"(nHigh) : "c"(0));
  return (uint64_t{nHigh} << 32) | nLow;
}

// AMD's processors and Hygon's (Zen's licensed copy) microcode pdep before
// Zen 3, family 0x19.
bool MicrocodesPdep(unsigned nSignature) {
  unsigned a;
  unsigned b;
  unsigned c;
  unsigned d;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) {
    return false;
  }
  char szVendor[13] = {};
  // CPUID leaf 0 spells the vendor in the order ebx, edx, ecx; the 13th byte stays 0 and ends the
  // string.
  std::memcpy(szVendor, &b, 4);
  std::memcpy(szVendor + 4, &d, 4);
  std::memcpy(szVendor + 8, &c, 4);
  bool bZenVendor =
      std::strcmp(szVendor, "AuthenticAMD") == 0 || std::strcmp(szVendor, "HygonGenuine") == 0;
  unsigned nFamily = (nSignature >> 8) & 0xF;
  // The extended family counts only when the base field is full: 0xF + 0x8 gives 0x17, below the
  // limit, and 0xF + 0xA gives 0x19, which is not.
  if (nFamily == 0xF) {
    nFamily += (nSignature >> 20) & 0xFF;
  }
  return bZenVendor && nFamily < 0x19;
}

uint32_t ProcessorFeatures() {
  unsigned a;
  unsigned b;
  unsigned c;
  unsigned d;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
    return 0;
  }
  // Kept now, as the leaf 7 query overwrites a.
  unsigned nSignature = a;
  uint32_t nFeatures = 0;
  nFeatures |= (d & bit_SSE2) != 0 ? CPU_SSE2 : 0u;
  nFeatures |= (c & bit_SSSE3) != 0 ? CPU_SSSE3 : 0u;
  nFeatures |= (c & bit_POPCNT) != 0 ? CPU_POPCNT : 0u;
  uint64_t nSaved = (c & bit_OSXSAVE) != 0 ? SavedRegisterState() : 0;
  bool bAvxSaved = (c & bit_AVX) != 0 && (nSaved & kAvxState) == kAvxState;
  bool bAvx512Saved = bAvxSaved && (nSaved & kAvx512State) == kAvx512State;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
    nFeatures |= (b & bit_AVX2) != 0 && bAvxSaved ? CPU_AVX2 : 0u;
    if (bAvx512Saved) {
      nFeatures |= (b & kLeaf7BitAvx512F) != 0 ? CPU_AVX512F : 0u;
      nFeatures |= (b & kLeaf7BitAvx512BW) != 0 ? CPU_AVX512BW : 0u;
      nFeatures |= (b & kLeaf7BitAvx512VL) != 0 ? CPU_AVX512VL : 0u;
      nFeatures |= (c & kLeaf7BitAvx512VBMI) != 0 ? CPU_AVX512VBMI : 0u;
      nFeatures |= (c & kLeaf7BitAvx512VBMI2) != 0 ? CPU_AVX512VBMI2 : 0u;
    }
    // BMI works on general registers, so it needs no test of saved vector state.
    nFeatures |= (b & bit_BMI) != 0 ? CPU_BMI1 : 0u;
    nFeatures |= (b & bit_BMI2) != 0 ? CPU_BMI2 : 0u;
    nFeatures |= (nFeatures & CPU_BMI2) != 0 && !MicrocodesPdep(nSignature) ? CPU_FAST_PDEP : 0u;
  }
  // Without LZCNT the same encoding runs as bsr, giving other results and no fault, so the bit
  // must be tested.
  if (__get_cpuid(0x80000001, &a, &b, &c, &d) != 0) {
    nFeatures |= (c & bit_LZCNT) != 0 ? CPU_LZCNT : 0u;
  }
  return nFeatures;
}
#else
uint32_t ProcessorFeatures() {
  return 0;
}
#endif

}  // namespace

uint32_t CpuFeaturesNamed(const char* pszList, std::string* pUnknown) {
  pUnknown->clear();
  uint32_t nNamed = 0;
  const char* p = pszList;
  while (p != nullptr && *p != '\0') {
    // A leading separator gives length 0, which matches no name and leaves *pUnknown empty, so it
    // is skipped.
    size_t nLength = std::strcspn(p, ", ");
    bool bKnown = false;
    for (const FeatureName& name : kFeatureNames) {
      // The lengths must agree too, or "avx" would match the start of "avx2".
      if (std::strlen(name.pszName) == nLength && std::strncmp(p, name.pszName, nLength) == 0) {
        nNamed |= name.nFeature;
        bKnown = true;
      }
    }
    if (!bKnown && pUnknown->empty()) {
      pUnknown->assign(p, nLength);
    }
    p += nLength;
    p += std::strspn(p, ", ");
  }
  return pUnknown->empty() ? nNamed : ~0u;
}

uint32_t CpuFeatures() {
  std::string unknown;
  uint32_t nMasked = CpuFeaturesNamed(std::getenv("QUIRE_DISABLE_CPU_FEATURES"), &unknown);
  if (!unknown.empty()) {
    LogPrintf("QUIRE_DISABLE_CPU_FEATURES: no feature is named \"%.40s\"; every one is masked",
              unknown.c_str());
  }
  // After an unknown name nMasked is ~0u, so this returns 0 and PcxX86CodecFor picks no x86 form.
  return ProcessorFeatures() & ~nMasked;
}

}  // namespace quire
