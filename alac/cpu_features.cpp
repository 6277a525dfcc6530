// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: run-time detection of the SIMD level on x86.
#include "alac/cpu_features.h"

#include "alac/build_switches.h"

// Only the builds with the AVX2 kernels have a level to choose.
#if ALAC_AVX2_KERNELS
#include <cpuid.h>
#endif

namespace alac {

namespace {

#if ALAC_AVX2_KERNELS
// XCR0 bits 1 and 2: the OS saves and restores the SSE and AVX (YMM) state.
bool OsSavesYmm() {
  uint32_t lo = 0;
  uint32_t hi = 0;
  // Raises an invalid-opcode fault unless the OS has set OSXSAVE, so callers must test that flag
  // first.
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  (void)hi;
  // Both bits are required: a low half of 7 passes, while 3 (SSE state without YMM state) fails.
  return (lo & 6u) == 6u;
}

SimdLevel DetectX86() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return SimdLevel::kPortable;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  if (osxsave && avx && OsSavesYmm() && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 &&
      (ebx & bit_AVX2) != 0) {
    return SimdLevel::kAvx2;
  }
  return SimdLevel::kPortable;
}
#endif

}  // namespace

SimdLevel DetectSimdLevel() {
#if ALAC_AVX2_KERNELS
  return DetectX86();
#else
  return SimdLevel::kPortable;
#endif
}

bool SimdLevelSupported(SimdLevel level) {
  const SimdLevel best = DetectSimdLevel();
  switch (level) {
    case SimdLevel::kPortable: return true;
    case SimdLevel::kAvx2: return best == SimdLevel::kAvx2;
  }
  return false;
}

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kPortable: return "portable";
    case SimdLevel::kAvx2: return "avx2";
  }
  return "unknown";
}

}  // namespace alac
