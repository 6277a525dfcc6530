// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: every compile-time switch of the engine, decided here
// once from what the compiler says of the target. Code tests each one as a
// constexpr bool with `if constexpr`, where a missing include fails to
// compile rather than reading as false. The few places that can only compile
// with a target's intrinsics test the ALAC_ macro of the same name with
// `#if`; the build's -Wundef (an error in CI) makes a missing include fail
// there too.
#ifndef ALAC_BUILD_SWITCHES_H
#define ALAC_BUILD_SWITCHES_H

// x86-64 has the AVX2 kernels of the filter and of the unmixing, chosen at
// run time (cpu_features.h). A 32-bit x86 build has eight vector registers:
// the kernels' state would spill into stack frames that break the module's
// 1 KiB stack budget, and their code its 32 KiB code budget. It runs the
// portable loops, as the 32-bit DSP does.
#if defined(__x86_64__)
#define ALAC_AVX2_KERNELS 1
#else
#define ALAC_AVX2_KERNELS 0
#endif

// 32-bit ARM's saturating instructions (SSAT/USAT), through arm_acle.h.
#if defined(__ARM_FEATURE_SAT)
#define ALAC_ARM_SATURATION 1
#else
#define ALAC_ARM_SATURATION 0
#endif

// 32-bit ARM's packed 16-bit arithmetic (SSUB16, SADD16), through
// arm_acle.h: two wrapped 16-bit coefficients move in one instruction.
#if defined(__ARM_FEATURE_SIMD32) && defined(__ARMEL__)
#define ALAC_ARM_SIMD32 1
#else
#define ALAC_ARM_SIMD32 0
#endif

namespace alac {

// The AVX2 kernels (and the processor query that picks them) are built.
constexpr bool kAvx2Kernels = ALAC_AVX2_KERNELS != 0;

// 32-bit ARM, whose register file and flags some loops are tuned for.
#if defined(__arm__)
constexpr bool kArm32 = true;
#else
constexpr bool kArm32 = false;
#endif

// The compiler vectorises plain loops of 32-bit products (x86's SSE2, ARM's
// NEON); without it (i386's baseline, armhf's VFP-only build) other loop
// shapes win.
#if defined(__SSE2__) || defined(__ARM_NEON)
constexpr bool kVectorisedLoops = true;
#else
constexpr bool kVectorisedLoops = false;
#endif

// A little-endian target, whose stores of a value's own bytes are the
// output's byte order.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

constexpr bool kArmSaturation = ALAC_ARM_SATURATION != 0;
constexpr bool kArmSimd32 = ALAC_ARM_SIMD32 != 0;

}  // namespace alac

#endif  // ALAC_BUILD_SWITCHES_H
