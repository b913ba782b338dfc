// What an x86 processor can run, as the codec needs to know it.
#ifndef QUIRE_PCX_X86_CPU_FEATURES_H
#define QUIRE_PCX_X86_CPU_FEATURES_H

#include <cstdint>

namespace quire {

constexpr uint32_t CPU_SSE2 = 1u << 0;
constexpr uint32_t CPU_SSSE3 = 1u << 1;
constexpr uint32_t CPU_AVX2 = 1u << 2;  // with the system saving the 256-bit registers
constexpr uint32_t CPU_BMI1 = 1u << 3;
constexpr uint32_t CPU_BMI2 = 1u << 4;
constexpr uint32_t CPU_POPCNT = 1u << 5;
constexpr uint32_t CPU_LZCNT = 1u << 6;
// BMI2 with pdep and pext in hardware: not the microcode of AMD and Hygon
// processors before Zen 3 (family 0x19), where they take hundreds of cycles.
constexpr uint32_t CPU_FAST_PDEP = 1u << 7;
// What the AVX2 codec needs, every one of them.
constexpr uint32_t CPU_FOR_AVX2_CODEC =
    CPU_SSE2 | CPU_SSSE3 | CPU_AVX2 | CPU_BMI1 | CPU_BMI2 | CPU_POPCNT | CPU_LZCNT;

// The features of this processor (CPUID, and XGETBV for what the system
// saves), less those that the environment variable QUIRE_DISABLE_CPU_FEATURES
// names (a list such as "avx2,fastpdep"; "all" names every one), for tests and
// for diagnosing a fault. 0 on other processors.
uint32_t CpuFeatures();

// Features named in a QUIRE_DISABLE_CPU_FEATURES value; unknown names are
// ignored.
uint32_t CpuFeaturesNamed(const char* pszList);

}  // namespace quire

#endif  // QUIRE_PCX_X86_CPU_FEATURES_H
