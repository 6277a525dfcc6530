// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the prediction filter's loops of bounded blocks
// (kUnwrapped4, kUnwrapped8 and kUnwrappedPlain in the chooser's table at the
// head of prediction_filter.cpp), which hold the coefficients unwrapped in
// 32-bit registers or locals and test the adaptation's exit on the sign bit:
// exact only on the blocks whose range the chooser has checked. The loop of
// any order behind kUnwrappedPlain is in prediction_filter_any_order.h.
#include <cstddef>
#include <cstdint>

#include "alac/build_switches.h"
#include "alac/compiler.h"
#include "alac/prediction_filter_any_order.h"
#include "alac/prediction_kernels.h"
#include "alac/wrap_arith.h"

namespace alac::detail {

namespace {

// Where the positive residual's taps test first whether the share is 0 (the
// difference within (-2^quantShift, 2^quantShift), as on most samples), and
// take the sign in SignAboveMin's form: x86 (i386 stereo music 234.5 -> 228.2,
// 8 channels 232.3 -> 225.3 per sample). On 32-bit ARM the test's two
// constants spill, and the loops there lose (music 150.4 -> 154.7).
constexpr bool kSkipZeroShares = !kArm32;

// Sign(x) for x above INT32_MIN (every difference of a bounded block), in
// fewer x86 instructions than the comparisons.
inline int32_t SignAboveMin(int32_t x) { return (x >> 31) - (WrapSub(0, x) >> 31); }

// One tap of the adaptation in the loops of bounded blocks, whose
// coefficients are held in 32 bits, unwrapped: nudges the coefficient against
// the sign of its difference to top, follows it in coefSum, and takes the
// tap's weighted share off the residual. Returns false once the residual has
// changed sign (or reached 0), ending the adaptation. A positive residual d is
// held as left = d - 1 and the exit taken when left turns negative, a negative
// one as it is and the exit taken when it turns non-negative: both tests read
// the sign bit of the subtraction (ARM's flags), exact because the steps
// cannot wrap. |diff| is diff times its sign. With kSkipZeroShares a
// positive residual's tap whose share is 0 returns before the step.
template <bool kPositive>
inline bool AdaptTapUnwrapped(int32_t& coef, uint32_t& coefSum, int32_t diff, int32_t weight,
                              uint32_t quantShift, int32_t& left) {
  if constexpr (kPositive && kSkipZeroShares) {
    const int32_t sign = SignAboveMin(diff);
    coef -= sign;
    coefSum -= ToUnsigned32(sign);
    // diff within (-2^quantShift, 2^quantShift): a share of 0, left stays.
    // Tested on the share itself, which needs no constants of its own (i386
    // 8 channels 224.7 -> 220.0, stereo music 238.9 -> 233.5 per sample).
    const int32_t share = ToSigned32(ToUnsigned32(diff) * ToUnsigned32(sign)) >> quantShift;
    if (share != 0) left = WrapSub(left, WrapMul(weight, share));
    return left >= 0;
  }
  const int32_t sign = kSkipZeroShares ? SignAboveMin(diff) : Sign(diff);
  const uint32_t magnitude = ToUnsigned32(diff) * ToUnsigned32(sign);
  // kPositive: |diff| >> quantShift; otherwise (-|diff|) >> quantShift, the
  // share rounded up.
  const int32_t share = ToSigned32(kPositive ? magnitude : 0u - magnitude) >> quantShift;
  coef = kPositive ? coef - sign : coef + sign;
  coefSum = kPositive ? coefSum - ToUnsigned32(sign) : coefSum + ToUnsigned32(sign);
  left = WrapSub(left, WrapMul(weight, share));
  return kPositive ? left >= 0 : left < 0;
}

// sum(c[i] * history[-i]) over the kOrder taps, wrapped, unrolled.
template <size_t kOrder>
inline uint32_t DotProduct(const int32_t* c, const int32_t* history) {
  uint32_t dot = 0;
#pragma GCC unroll 32
  for (int32_t i = 0; i < static_cast<int32_t>(kOrder); ++i) {
    dot += ToUnsigned32(c[i]) * ToUnsigned32(history[-i]);
  }
  return dot;
}

// The adaptation for a residual of sign kPositive: the taps from the oldest
// (weight 1) on while it keeps its sign; unrolled like DotProduct. left is the
// residual less 1 when positive (see AdaptTapUnwrapped).
template <size_t kOrder, bool kPositive>
inline void Adapt(int32_t* c, uint32_t& coefSum, const int32_t* history, int32_t top,
                  uint32_t quantShift, int32_t left) {
  constexpr auto N = static_cast<int32_t>(kOrder);
#pragma GCC unroll 32
  for (int32_t t = 0; t < N; ++t) {
    const int32_t i = N - 1 - t;
    if (!AdaptTapUnwrapped<kPositive>(c[i], coefSum, WrapSub(top, history[-i]), t + 1, quantShift,
                                      left)) {
      return;
    }
  }
}

// The loop of the bounded blocks, of n taps, from sample n + 2 on (see
// FirstUnwrapped), in place (out holds the residuals), no coefficient
// reaching the wrap within it: the coefficients are held in 32-bit locals,
// unwrapped, and written back once, also when the block is too short for the
// main loop to run. A run that starts later passes out moved on by its start
// less n + 2 (see PredictUnwrappedRuns): a start and an end as parameters
// cost ARMv7 7 instructions per sample more at order 8, in registers.
// The order kOrder is fixed: the loops are unrolled.
// The prediction's sum of c * (out - top) is taken as sum(c * out) minus
// top * sum(c), equal modulo 2^32: the products then take the samples
// straight from out, and the differences to top are formed only for the taps
// that the adaptation visits. With few registers (i386) that halves the work
// per tap. A kWrapShift other than 0 fixes the samples' wrap at compile time
// (see kFixedWrapLoops); 0 takes the channel's.
template <size_t kOrder, uint32_t kWrapShift = 0>
inline void UnwrappedLoop(const PredictorChannel& ch, int32_t* out, int32_t num) {
  constexpr auto n = static_cast<int32_t>(kOrder);
  const uint32_t wrapShift = kWrapShift != 0 ? kWrapShift : ch.wrapShift;
  const uint32_t quantShift = ch.quantShift;
  int32_t c[kOrder];
  // The copies in and out are unrolled, which lets the compiler hold c in
  // registers and fixed stack slots rather than as an array: 3 instructions
  // per sample fewer at order 8.
  uint32_t coefSum = 0;
#pragma GCC unroll 8
  for (int32_t i = 0; i < n; ++i) {
    c[i] = ch.coefs[i];
    coefSum += ToUnsigned32(c[i]);
  }
  const uint32_t bias = ToUnsigned32(RoundingBias(quantShift));
  // Sample j is next[0], over its residual; history[-i] = out[j - 1 - i].
  for (int32_t* next = out + n + 2; next < out + num; ++next) {
    const int32_t* history = next - 1;
    const int32_t top = history[-n];
    const uint32_t dot = DotProduct<kOrder>(c, history);
    const int32_t pred = ToSigned32(dot - ToUnsigned32(top) * coefSum + bias) >> quantShift;
    const int32_t d = *next;
    *next = SignExtendShift(WrapAdd(WrapAdd(d, top), pred), wrapShift);
    // The adaptation reads the history again rather than keeping the values
    // the products loaded: with the coefficients, they would not all fit in
    // 32-bit ARM's registers, and spilling them costs more than the loads
    // (ARMv7: 11 instructions per sample at order 8).
    ALAC_COMPILER_BARRIER();
    if (d > 0) {
      Adapt<kOrder, true>(c, coefSum, history, top, quantShift, d - 1);
    } else if (d < 0) {
      Adapt<kOrder, false>(c, coefSum, history, top, quantShift, d);
    }
  }
#pragma GCC unroll 8
  for (int32_t i = 0; i < n; ++i) ch.coefs[i] = static_cast<int16_t>(c[i]);
}

// On 32-bit ARM the unrolled loops are also built with the wrap of 16-bit
// samples (single channels) and of 17-bit ones (channel pairs) fixed: one
// bit-field extract then wraps a sample, where a variable width takes two
// shifts and a register (ARMv7: 2.3 instructions per sample fewer at order 8
// on 16-bit content). i386 has no room for the copies in the module's 32 KiB
// of code; x86-64 takes the AVX2 kernels for pairs.
constexpr bool kFixedWrapLoops = kArm32;

// The unrolled loops of orders 4 and 8. Not inlined: the kernels' frames
// then do not add up in their caller's.
template <size_t kOrder>
ALAC_NOINLINE void PredictUnwrapped(const PredictorChannel& c, int32_t* out, int32_t num) {
  if constexpr (kFixedWrapLoops) {
    if (c.wrapShift == 32 - 16) return UnwrappedLoop<kOrder, 32 - 16>(c, out, num);
    if (c.wrapShift == 32 - 17) return UnwrappedLoop<kOrder, 32 - 17>(c, out, num);
  }
  UnwrappedLoop<kOrder>(c, out, num);
}

}  // namespace

// The unrolled loops of orders 4 and 8 from sample first, after the warm-up,
// in runs that no coefficient can reach the 16-bit wrap within, its headroom
// checked again before each. Returns the sample from which the exact loop
// must take the rest: num, or the first sample at which the headroom is
// shorter than both kMinUnwrappedRun and the rest of the block. Not inlined,
// the warm-up and the exact rest called from RunLoop, out handed to the loops
// as a pointer rather than in a moved channel: i386's frames from the process
// call down to the loops then stay within 1 KiB. The plain loop, whose frame
// is larger, runs only blocks clear of the wrap as a whole, from RunLoop.
ALAC_NOINLINE int32_t PredictUnwrappedRuns(const PredictorChannel& c, int32_t first, int32_t num) {
  int32_t j = first;
  ResidualsInPlace(c, first, num);
  while (j < num) {
    const int32_t headroom = CoefHeadroom(c.coefs, c.order);
    const int32_t rest = num - j;
    if (headroom < rest && headroom < kMinUnwrappedRun) return j;
    const int32_t end = rest <= headroom ? num : j + headroom;
    // The run's samples j .. end - 1 as samples n + 2 on of a moved channel.
    const int32_t moved = j - first;
    if (c.order == 4) {
      PredictUnwrapped<4>(c, c.out + moved, end - moved);
    } else {
      PredictUnwrapped<8>(c, c.out + moved, end - moved);
    }
    j = end;
  }
  return num;
}

ALAC_NOINLINE void PredictUnwrappedUnrolled(const PredictorChannel& c, int32_t num) {
  // From the loop of any order's first sample, as samples n + 2 on of a
  // moved channel.
  const int32_t moved = AnyOrderFirstSample(c.order) - static_cast<int32_t>(c.order) - 2;
  int32_t* const out = c.out + moved;
  if constexpr (UnrolledOrder(2)) {
    if (c.order == 2) return UnwrappedLoop<2>(c, out, num - moved);
  }
  if constexpr (UnrolledOrder(6)) {
    if (c.order == 6) return UnwrappedLoop<6>(c, out, num - moved);
  }
  if constexpr (UnrolledOrder(12)) {
    if (c.order == 12) return UnwrappedLoop<12>(c, out, num - moved);
  }
  if constexpr (UnrolledOrder(16)) {
    if (c.order == 16) return UnwrappedLoop<16>(c, out, num - moved);
  }
  UnwrappedLoop<1>(c, out, num - moved);
}

// Not inlined: each copy has its own registers (ARMv7, order 6, shift 9: 207
// -> 202 per sample).
ALAC_NOINLINE void PredictAnyOrderUnwrapped(const PredictorChannel& c, int32_t num) {
  AnyOrderLoop<true, false>(c, num);
}
ALAC_NOINLINE void PredictAnyOrderUnwrappedEveryTap(const PredictorChannel& c, int32_t num) {
  AnyOrderLoop<true, true>(c, num);
}

}  // namespace alac::detail
