// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: which SIMD kernels this processor can run.
// On x86 the choice is made at run time, so one build runs on any x86-64 or
// i686; on ARM, NEON is used when the compiler targets it.
#ifndef ALAC_CPU_FEATURES_H
#define ALAC_CPU_FEATURES_H

#include <cstdint>

namespace alac {

enum class SimdLevel : uint32_t {
  kPortable = 0,  // plain C++ only
  kSse41 = 1,     // x86 SSE4.1
  kAvx2 = 2,      // x86 AVX2
  kNeon = 3,      // ARM NEON, chosen at compile time
};

// The best level this processor and operating system support. On x86 it asks
// the processor (CPUID and, for AVX2, whether the OS saves the YMM registers),
// which is slow under a hypervisor: call it once per decoder, not per frame.
SimdLevel DetectSimdLevel();

// True when kernels of `level` can run here (kPortable always can).
bool SimdLevelSupported(SimdLevel level);

const char* SimdLevelName(SimdLevel level);

}  // namespace alac

#endif  // ALAC_CPU_FEATURES_H
