// The x86 forms of the row codec, and the choice among them by what the
// processor has.
#ifndef QUIRE_PCX_X86_CODEC_SELECT_H
#define QUIRE_PCX_X86_CODEC_SELECT_H

#include <cstdint>

#include "pcx/pcx_arch.h"

// The x86-64 forms are built by compilers of GCC's kind that target x86-64
// (an i686 build holds none of them), and the AVX-512 ones by those that know
// AVX-512 VBMI2 (GCC 8 and clang 8 on).
#if defined(__GNUC__) && defined(__x86_64__) && !defined(QUIRE_PORTABLE_CODEC)
#define QUIRE_PCX_AVX2_FORMS 1
#if defined(__clang__) ? __clang_major__ >= 8 : __GNUC__ >= 8
#define QUIRE_PCX_AVX512_FORMS 1
#endif
#endif

namespace quire {

#ifdef QUIRE_PCX_AVX2_FORMS
// The AVX2 form (pcx_rle_avx2.cpp): its encoder builds keep masks with pdep,
// or with shifts where pdep is slow.
const PcxArchCodec& PcxAvx2Codec(bool bFastPdep);
#endif
#ifdef QUIRE_PCX_AVX512_FORMS
// The AVX-512 form (pcx_rle_avx512.cpp).
const PcxArchCodec& PcxAvx512Codec();
#endif

// The form this build holds for a processor of nFeatures (cpu_features.h),
// or null when the portable core is the one to run.
const PcxArchCodec* PcxX86CodecFor(uint32_t nFeatures);

}  // namespace quire

#endif  // QUIRE_PCX_X86_CODEC_SELECT_H
