// SPDX-License-Identifier: Apache-2.0
// Compiler hints and bit tricks with a portable branch for compilers without
// the GCC/clang builtins. Used by the engine, the module, the tools and tests.
#ifndef ALAC_COMPILER_H
#define ALAC_COMPILER_H

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
// Rarely taken paths (buffer tails, error exits) kept out of the hot code.
#define ALAC_COLD __attribute__((noinline, cold))
#define ALAC_NOINLINE __attribute__((noinline))
#define ALAC_ALWAYS_INLINE inline __attribute__((always_inline))
#define ALAC_LIKELY(x) __builtin_expect(!!(x), 1)
#define ALAC_UNLIKELY(x) __builtin_expect(!!(x), 0)
// A function of the module's own, declared so to its callers in other files:
// on i386 a call to it then needs no PIC register, and can be a tail call.
#define ALAC_INTERNAL __attribute__((visibility("hidden")))
// Makes the compiler load again what it read from memory before.
#define ALAC_COMPILER_BARRIER() __asm__ volatile("" ::: "memory")
#else
#define ALAC_COLD
#define ALAC_NOINLINE
#define ALAC_ALWAYS_INLINE inline
#define ALAC_LIKELY(x) (x)
#define ALAC_UNLIKELY(x) (x)
#define ALAC_INTERNAL
#define ALAC_COMPILER_BARRIER()
#endif

namespace alac {

// Leading zero bits of x; 32 for x == 0.
inline uint32_t CountLeadingZeros32(uint32_t x) {
#if defined(__GNUC__) || defined(__clang__)
  return x == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(x));
#else
  uint32_t n = 0;
  if (x == 0) return 32;
  while ((x & 0x80000000u) == 0) {
    x <<= 1;
    ++n;
  }
  return n;
#endif
}

// floor(log2(x)) for x > 0 (one instruction where the processor has it).
inline uint32_t FloorLog2(uint32_t x) {
#if defined(__GNUC__) || defined(__clang__)
  return 31u ^ static_cast<uint32_t>(__builtin_clz(x));
#else
  return 31u - CountLeadingZeros32(x);
#endif
}

}  // namespace alac

#endif  // ALAC_COMPILER_H
