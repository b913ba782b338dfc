// What an x86 processor can run, as the codec needs to know it.
#ifndef QUIRE_PCX_X86_CPU_FEATURES_H
#define QUIRE_PCX_X86_CPU_FEATURES_H

#include <cstdint>
#include <string>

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
// AVX-512's parts, each with the system saving the 512-bit registers and
// the mask registers.
constexpr uint32_t CPU_AVX512F = 1u << 8;
constexpr uint32_t CPU_AVX512BW = 1u << 9;
constexpr uint32_t CPU_AVX512VL = 1u << 10;
constexpr uint32_t CPU_AVX512VBMI = 1u << 11;
constexpr uint32_t CPU_AVX512VBMI2 = 1u << 12;
constexpr uint32_t CPU_AVX512 =
    CPU_AVX512F | CPU_AVX512BW | CPU_AVX512VL | CPU_AVX512VBMI | CPU_AVX512VBMI2;
// What the AVX2 codec needs, every one of them.
constexpr uint32_t CPU_FOR_AVX2_CODEC =
    CPU_SSE2 | CPU_SSSE3 | CPU_AVX2 | CPU_BMI1 | CPU_BMI2 | CPU_POPCNT | CPU_LZCNT;
// What the AVX-512 codec needs: it classifies codes with pext and codes rows
// with the AVX2 encoder.
constexpr uint32_t CPU_FOR_AVX512_CODEC = CPU_FOR_AVX2_CODEC | CPU_FAST_PDEP | CPU_AVX512;

// The features of this processor (CPUID, and XGETBV for what the system
// saves), less those that the environment variable QUIRE_DISABLE_CPU_FEATURES
// names (a list such as "avx512,fastpdep"; "all" names every one), for tests
// and for diagnosing a fault. 0 on other processors. A name that is none of
// the features' masks every feature, after one line in the log that names it:
// a misspelt mask must not quietly leave the feature it meant in use.
uint32_t CpuFeatures();

// Features named in a QUIRE_DISABLE_CPU_FEATURES value. An unknown name makes
// it every feature, and is put in *pUnknown (the first such name; else empty).
uint32_t CpuFeaturesNamed(const char* pszList, std::string* pUnknown);

}  // namespace quire

#endif  // QUIRE_PCX_X86_CPU_FEATURES_H
