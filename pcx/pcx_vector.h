// The few vector operations the run-length codec is built on, in two forms:
// 16-byte SSE2 registers where the compiler targets SSE2 (every x86-64
// build), else a 64-bit machine word, which any processor has. Building with
// QUIRE_PORTABLE_CODEC takes the word form everywhere, so that it is tested
// on the machines that would otherwise never run it.
#ifndef QUIRE_PCX_VECTOR_H
#define QUIRE_PCX_VECTOR_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(QUIRE_PORTABLE_CODEC)
#include <emmintrin.h>
#define QUIRE_PCX_VECTOR_SSE2 1
#endif

namespace quire::pcx_vector {

#ifdef QUIRE_PCX_VECTOR_SSE2

constexpr const char* kName = "sse2";
constexpr int kVectorBytes = 16;
using Vector = __m128i;

// 16 copies of every byte value, so that splatting a byte is one load.
struct alignas(16) ByteVectors {
  uint8_t bytes[256][16];
};
inline constexpr ByteVectors kByteVectors = [] {
  ByteVectors vectors{};
  for (int v = 0; v < 256; ++v) {
    for (int k = 0; k < 16; ++k) {
      vectors.bytes[v][k] = static_cast<uint8_t>(v);
    }
  }
  return vectors;
}();

inline Vector Splat(uint8_t v) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kByteVectors.bytes[v]));
}

inline void StoreVector(uint8_t* p, Vector value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), value);
}

// Bit k set where pA[k] equals pB[k], k from 0 to kVectorBytes - 1.
inline unsigned EqualBytes(const uint8_t* pA, const uint8_t* pB) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pA));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pB));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
}

// Bit k set where p[k] has both top bits set (is a count when it begins a
// code), k from 0 to kVectorBytes - 1.
inline unsigned CountFlagBytes(const uint8_t* p) {
  __m128i flag = _mm_set1_epi8(static_cast<char>(0xC0));
  __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(codes, flag), flag)));
}

#else

constexpr const char* kName = "portable";
constexpr int kVectorBytes = 8;
using Vector = uint64_t;

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline uint64_t LoadWord(const uint8_t* p) {
  uint64_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}

// The high bit of each byte of n that is not zero.
inline uint64_t NonzeroBytes(uint64_t n) {
  constexpr uint64_t kLowBits = ~kHighBits;
  return (n | ((n & kLowBits) + kLowBits)) & kHighBits;
}

// The high bits of the 8 bytes of n (the only bits set) as bits 0 to 7.
inline unsigned GatherHighBits(uint64_t n) {
  return static_cast<unsigned>(((n >> 7) * 0x0102040810204080ull) >> 56);
}

inline Vector Splat(uint8_t v) {
  return v * kEveryByte;
}

inline void StoreVector(uint8_t* p, Vector value) {
  std::memcpy(p, &value, sizeof value);
}

inline unsigned EqualBytes(const uint8_t* pA, const uint8_t* pB) {
  return GatherHighBits(~NonzeroBytes(LoadWord(pA) ^ LoadWord(pB)) & kHighBits);
}

inline unsigned CountFlagBytes(const uint8_t* p) {
  uint64_t codes = LoadWord(p);
  // Bit 7 of each byte of codes << 1 is that byte's bit 6.
  return GatherHighBits(codes & (codes << 1) & kHighBits);
}

#endif

}  // namespace quire::pcx_vector

#endif  // QUIRE_PCX_VECTOR_H
