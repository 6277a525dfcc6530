// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: which SIMD kernels this processor can run.
// On x86-64 the choice is made at run time, so one build runs on any x86-64.
// Every other target runs the portable loops: the 32-bit DSP the module ships
// to has no vector unit, and the loops are written for it.
#ifndef ALAC_CPU_FEATURES_H
#define ALAC_CPU_FEATURES_H

#include <cstdint>

namespace alac {

enum class SimdLevel : uint32_t {
  kPortable = 0,  // plain C++ only
  kAvx2 = 2,      // x86 AVX2
};

// The best level this processor and operating system support. On x86-64 it asks
// the processor (CPUID and, for AVX2, whether the OS saves the YMM registers),
// which is slow under a hypervisor: call it once per decoder, not per frame.
SimdLevel DetectSimdLevel();

// True when kernels of `level` can run here (kPortable always can).
bool SimdLevelSupported(SimdLevel level);

const char* SimdLevelName(SimdLevel level);

}  // namespace alac

#endif  // ALAC_CPU_FEATURES_H
