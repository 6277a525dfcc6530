// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: run-time detection of the SIMD level on x86, the
// compile-time choice elsewhere.
#include "alac/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define ALAC_X86 1
#endif

namespace alac {

namespace {

#if defined(ALAC_X86)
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
  // The leaf 1 flags are copied out here because the leaf 7 query below overwrites the same four
  // registers.
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  if (!sse41) return SimdLevel::kPortable;
  // The order matters: && stops before xgetbv when osxsave is clear, and ebx holds leaf 7 flags
  // only once that query has succeeded.
  if (osxsave && avx && OsSavesYmm() && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 &&
      (ebx & bit_AVX2) != 0) {
    return SimdLevel::kAvx2;
  }
  return SimdLevel::kSse41;
}
#endif

}  // namespace

SimdLevel DetectSimdLevel() {
#if defined(ALAC_X86)
  return DetectX86();
#elif defined(__ARM_NEON)
  return SimdLevel::kNeon;
#else
  return SimdLevel::kPortable;
#endif
}

bool SimdLevelSupported(SimdLevel level) {
  const SimdLevel best = DetectSimdLevel();
  switch (level) {
    case SimdLevel::kPortable: return true;
    // An AVX2 result implies SSE4.1, since DetectX86 tests sse41 before it can return kAvx2.
    case SimdLevel::kSse41: return best == SimdLevel::kSse41 || best == SimdLevel::kAvx2;
    case SimdLevel::kAvx2: return best == SimdLevel::kAvx2;
    case SimdLevel::kNeon: return best == SimdLevel::kNeon;
  }
  return false;
}

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kPortable: return "portable";
    case SimdLevel::kSse41: return "sse4.1";
    case SimdLevel::kAvx2: return "avx2";
    case SimdLevel::kNeon: return "neon";
  }
  // Reached only by a value cast from outside the enumerators.
  return "unknown";
}

}  // namespace alac
