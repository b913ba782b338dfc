// The choice of the x86 codec form: the fastest that both this build and the
// processor have.
#include "pcx/x86/codec_select.h"

#include "pcx/x86/cpu_features.h"

#ifdef QUIRE_PCX_ARCH_X86

namespace quire {
namespace {

[[maybe_unused]] bool Has(uint32_t nFeatures, uint32_t nNeeded) {
  return (nFeatures & nNeeded) == nNeeded;
}

}  // namespace

const PcxArchCodec* PcxX86CodecFor(uint32_t nFeatures) {
#ifdef QUIRE_PCX_AVX512_FORMS
  if (Has(nFeatures, CPU_FOR_AVX512_CODEC)) {
    return &PcxAvx512Codec();
  }
#endif
#ifdef QUIRE_PCX_AVX2_FORMS
  if (Has(nFeatures, CPU_FOR_AVX2_CODEC)) {
    return &PcxAvx2Codec(Has(nFeatures, CPU_FAST_PDEP));
  }
#endif
  static_cast<void>(nFeatures);
  return nullptr;
}

const PcxArchCodec* PcxArchCodecChosen() {
  return PcxX86CodecFor(CpuFeatures());
}

}  // namespace quire

#endif
