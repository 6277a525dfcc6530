// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the prediction filter's loop of any order from 1 to
// 30, shared by its two twins: the unwrapped one of bounded blocks
// (kUnwrappedPlain, prediction_filter_bounded.cpp) and the wrapped one that
// is exact for every block (kWrapped, prediction_filter_exact.cpp).
#ifndef ALAC_PREDICTION_FILTER_ANY_ORDER_H
#define ALAC_PREDICTION_FILTER_ANY_ORDER_H

#include <climits>
#include <cstdint>
#include <type_traits>

#include "alac/prediction_kernels.h"
#include "alac/wrap_arith.h"

#include "alac/build_switches.h"
#include "alac/compiler.h"

#if ALAC_ARM_SATURATION || ALAC_ARM_SIMD32
#include <arm_acle.h>
#endif
#include <cstring>

namespace alac::detail {

// x ^ (x >> 31): |x| for x >= 0, |x| - 1 below.
inline uint32_t Folded(int32_t x) { return ToUnsigned32(x ^ (x >> 31)); }

// -Sign(x), in two ARM instructions.
inline int32_t NegSign(int32_t x) {
#if ALAC_ARM_SATURATION
  return ToSigned32(ToUnsigned32(x) >> 31) - ToSigned32(__usat(x, 1));
#else
  return (x < 0) - (x > 0);
#endif
}

// One tap of AnyOrderLoop's adaptation, for a coefficient held unwrapped
// (int32_t, followed in coefSum; a bounded block, whose left is held and
// tested as in AdaptTapUnwrapped) or wrapped at each store (int16_t; any
// block: left is the residual itself, tested after each wrapping step as the
// general loop tests it). step is the sign the coefficient moves against:
// sign(diff) for a positive residual, -sign(diff) for a negative one, so that
// diff * step is |diff| or -|diff| and the share needs no negation. Returns
// false once the adaptation ends.
template <bool kPositive, bool kUnwrapped, typename Coef>
inline bool AdaptAnyTap(Coef& coef, uint32_t& coefSum, int32_t top, int32_t x, int32_t weight,
                        uint32_t quantShift, int32_t& left) {
  const int32_t diff = WrapSub(top, x);
  const int32_t step = kPositive ? Sign(diff) : NegSign(diff);
  if constexpr (kUnwrapped) {
    coef = static_cast<Coef>(coef - step);
    coefSum -= ToUnsigned32(step);
  } else {
    coef = WrapTo16(coef - step);
  }
  const int32_t share = ToSigned32(ToUnsigned32(diff) * ToUnsigned32(step)) >> quantShift;
  left = WrapSub(left, WrapMul(weight, share));
  if constexpr (kUnwrapped) return kPositive ? left >= 0 : left < 0;
  const bool goesOn = kPositive ? left > 0 : left < 0;
  // Laid out for the next tap, which the shares of the larger shifts (often
  // 0) mostly reach: 1 to 3 % fewer instructions there out of line. Inlined
  // in the unwrapped loop, either hint costs 3 to 5 % at shift 9.
  if constexpr (kWrappedAdaptApart) return ALAC_LIKELY(goesOn);
  return goesOn;
}

// The adaptation of AnyOrderLoop for a residual of sign kPositive, from the
// oldest tap c[pad] on, four taps a round: the first round, of the padded
// group, is entered at its first real tap, and one test a round ends the taps.
template <bool kPositive, bool kUnwrapped, typename Coef>
inline void AdaptAnyOrder(Coef* c, uint32_t& coefSum, const int32_t* win, int32_t top,
                          uint32_t quantShift, int32_t left, int32_t pad, int32_t taps) {
  const int32_t* const end = win + taps;
  int32_t weight = 1 - pad;  // of the round's first tap
  switch (pad) {
    case 0:
      do {
        if (!AdaptAnyTap<kPositive, kUnwrapped>(c[0], coefSum, top, win[0], weight, quantShift,
                                                left))
          return;
        [[fallthrough]];
        case 1:
          if (!AdaptAnyTap<kPositive, kUnwrapped>(c[1], coefSum, top, win[1], weight + 1,
                                                  quantShift, left)) {
            return;
          }
          [[fallthrough]];
        case 2:
          if (!AdaptAnyTap<kPositive, kUnwrapped>(c[2], coefSum, top, win[2], weight + 2,
                                                  quantShift, left)) {
            return;
          }
          [[fallthrough]];
        default:
          if (!AdaptAnyTap<kPositive, kUnwrapped>(c[3], coefSum, top, win[3], weight + 3,
                                                  quantShift, left)) {
            return;
          }
          c += kTapGroup;
          win += kTapGroup;
          weight += kTapGroup;
      } while (win < end);
  }
}

// A block's taps as the adaptation walks them: the coefficients from the
// padded group on, their shift, the padding and the taps with it.
template <typename Coef>
struct AnyOrderTaps {
  Coef* c;
  uint32_t quantShift;
  int32_t pad;
  int32_t taps;
};

// AdaptAnyOrder of the wrapped loop on ARM (kWrappedAdaptApart), out of line
// and with the block's values in one argument: the sample loop then keeps its
// own values in registers, and the adaptation its pointers, where inlined it
// reloaded the window's pointer at each tap. The call costs less (ARMv7,
// 16-bit music, shift 15: order 20 373.4 -> 362.1 instructions per sample,
// order 30 530.4 -> 516.3; 24-bit, order 30 677.7 -> 672.8).
template <bool kPositive>
ALAC_NOINLINE void AdaptAnyOrderApart(const AnyOrderTaps<int16_t>& block, const int32_t* win,
                                      int32_t top, int32_t left) {
  uint32_t coefSum = 0;  // the wrapped loop does not follow it
  AdaptAnyOrder<kPositive, false>(block.c, coefSum, win, top, block.quantShift, left, block.pad,
                                  block.taps);
}

// The adaptation of a residual that keeps its sign through every tap (see
// EveryTapResiduals): each of the n coefficients from the oldest moves
// against the sign of its difference, as AdaptAnyTap moves it.
template <bool kPositive, bool kUnwrapped, typename Coef>
inline void AdaptEveryTap(Coef* c, uint32_t& coefSum, const int32_t* x, int32_t top, int32_t n) {
  for (int32_t t = 0; t < n; ++t) {
    const int32_t diff = WrapSub(top, x[t]);
    const int32_t step = kPositive ? Sign(diff) : NegSign(diff);
    if constexpr (kUnwrapped) {
      c[t] = static_cast<Coef>(c[t] - step);
      coefSum -= ToUnsigned32(step);
    } else {
      c[t] = WrapTo16(c[t] - step);
    }
  }
}

#if ALAC_ARM_SIMD32
// (lo & 0xffff) | (hi << 16) in one instruction, PKHBT: GCC makes the
// expression of two (uxth, orr), and the ARM intrinsics have no name for it
// (ARMv7, 16-bit music, order 30, shift 15: 430.2 -> 417.0 instructions per
// sample).
inline uint32_t PackLowHalves(int32_t lo, int32_t hi) {
  uint32_t packed;
  __asm__("pkhbt %0, %1, %2, lsl #16" : "=r"(packed) : "r"(lo), "r"(hi));
  return packed;
}

// The steps of two neighbouring taps, weighing older and newer, in the lanes
// of one word as the packed subtract takes them. The unwrapped twin, whose
// adaptation is inlined in its sample loop, packs them as C++ does: there
// the instruction the compiler cannot see into costs more than it saves
// (ARMv7, order 3, shift 9: 147.1 -> 154.3 per sample).
template <bool kPositive, bool kUnwrapped>
inline uint32_t PairedSteps(int32_t top, int32_t older, int32_t newer) {
  const int32_t step0 = kPositive ? Sign(WrapSub(top, older)) : NegSign(WrapSub(top, older));
  const int32_t step1 = kPositive ? Sign(WrapSub(top, newer)) : NegSign(WrapSub(top, newer));
  if constexpr (kUnwrapped) return (ToUnsigned32(step0) & 0xffffu) | (ToUnsigned32(step1) << 16);
  return PackLowHalves(step0, step1);
}

// AdaptEveryTap fused with the next sample's dot product, on ARM. The next
// sample's window is this one moved by a sample (its top is win[pad]), so
// each coefficient, once moved, weighs the sample after the one that moved
// it: the sum is DotNewest's for the next sample, term for term (c * x, or
// c * (x - top) for the wrapped twin), and that sample takes it as it stands.
// The coefficients and samples are loaded once for both: ARMv7, 16-bit
// music, order 30, shift 15 465.7 -> 430.3 instructions per sample; 24-bit
// 476.7 -> 447.3; white noise, two passes 472.4 -> 417.2. The coefficients
// move two a packed subtract, which wraps each to 16 bits as the wrapped loop
// stores them (a bounded block's unwrapped ones never come near the wrap),
// from the even one at or before c[pad]. Where pad is odd, the lane before
// the oldest tap weighs win[pad - 1], top itself: its difference is 0, and
// its coefficient (a padding 0) and the sum of the coefficients that the
// unwrapped twin follows stay as they are. The newer lanes' products are a
// chain of their own (1 instruction a pair fewer).
template <bool kPositive, bool kUnwrapped>
inline uint32_t AdaptEveryTapDotNext(int16_t* c, uint32_t& coefSum, const int32_t* win, int32_t top,
                                     int32_t pad, int32_t taps) {
  const uint32_t nextTop = kUnwrapped ? 0u : ToUnsigned32(win[pad]);
  uint32_t dotOlder = 0;
  uint32_t dotNewer = 0;
  int32_t stepSum = 0;
  int16_t* pair = c + (pad & ~1);
  const int32_t* x = win + (pad & ~1);
  const int32_t* const end = win + taps;
  int32_t older = x[0];
  for (; x < end; x += 2, pair += 2) {
    const int32_t newer = x[1];
    const int32_t after = x[2];  // win[taps], the sample just made, at the end
    const uint32_t steps = PairedSteps<kPositive, kUnwrapped>(top, older, newer);
    int16x2_t coefs;
    std::memcpy(&coefs, pair, sizeof coefs);
    coefs = __ssub16(coefs, ToSigned32(steps));
    std::memcpy(pair, &coefs, sizeof coefs);
    if constexpr (kUnwrapped) stepSum = __smlad(ToSigned32(steps), 0x00010001, stepSum);
    const int32_t olderCoef = static_cast<int16_t>(coefs);
    const int32_t newerCoef = coefs >> 16;
    dotOlder += ToUnsigned32(olderCoef) * (ToUnsigned32(newer) - nextTop);
    dotNewer += ToUnsigned32(newerCoef) * (ToUnsigned32(after) - nextTop);
    older = after;
  }
  if constexpr (kUnwrapped) coefSum -= ToUnsigned32(stepSum);
  return dotOlder + dotNewer;
}

// The wrapped twin's AdaptEveryTapDotNext, out of line as its other
// adaptation is (kWrappedAdaptApart): inlined, it cost the sample loop
// registers (ARMv7, order 30, shift 15: 430.3 -> 437.7 per sample; order 4
// 129.4 -> 136.0).
template <bool kPositive>
ALAC_NOINLINE uint32_t AdaptEveryTapDotNextApart(int16_t* c, const int32_t* win, int32_t top,
                                                 int32_t pad, int32_t taps) {
  uint32_t coefSum = 0;  // the wrapped loop does not follow it
  return AdaptEveryTapDotNext<kPositive, false>(c, coefSum, win, top, pad, taps);
}
#endif

// The prediction's dot product over the n newest taps, which end at ce and
// we, entered at the oldest: one product a tap, with neither a test a round
// nor the padding's products. c * x, or c * (x - top) for the wrapped twin.
// ARM only (kDotFromTheOldestTap): ARMv7, 16-bit music, shift 9, order 13
// 302.7 -> 292.8 instructions per sample, order 30 403.9 -> 387.1; 24-bit,
// order 30, shift 15 672.8 -> 646.0. i386 gains as much on the unwrapped
// loop, but its 32 KiB of code have no room for the 600 bytes.
template <bool kUnwrapped, typename Coef>
inline uint32_t DotNewest(const Coef* ce, const int32_t* we, int32_t n, int32_t top) {
  const uint32_t t = kUnwrapped ? 0u : ToUnsigned32(top);
  uint32_t dot = 0;
#define ALAC_DOT_TAP(i) (dot += ToUnsigned32(ce[-(i)]) * (ToUnsigned32(we[-(i)]) - t))
  switch (n) {
    case 30: ALAC_DOT_TAP(30); [[fallthrough]];
    case 29: ALAC_DOT_TAP(29); [[fallthrough]];
    case 28: ALAC_DOT_TAP(28); [[fallthrough]];
    case 27: ALAC_DOT_TAP(27); [[fallthrough]];
    case 26: ALAC_DOT_TAP(26); [[fallthrough]];
    case 25: ALAC_DOT_TAP(25); [[fallthrough]];
    case 24: ALAC_DOT_TAP(24); [[fallthrough]];
    case 23: ALAC_DOT_TAP(23); [[fallthrough]];
    case 22: ALAC_DOT_TAP(22); [[fallthrough]];
    case 21: ALAC_DOT_TAP(21); [[fallthrough]];
    case 20: ALAC_DOT_TAP(20); [[fallthrough]];
    case 19: ALAC_DOT_TAP(19); [[fallthrough]];
    case 18: ALAC_DOT_TAP(18); [[fallthrough]];
    case 17: ALAC_DOT_TAP(17); [[fallthrough]];
    case 16: ALAC_DOT_TAP(16); [[fallthrough]];
    case 15: ALAC_DOT_TAP(15); [[fallthrough]];
    case 14: ALAC_DOT_TAP(14); [[fallthrough]];
    case 13: ALAC_DOT_TAP(13); [[fallthrough]];
    case 12: ALAC_DOT_TAP(12); [[fallthrough]];
    case 11: ALAC_DOT_TAP(11); [[fallthrough]];
    case 10: ALAC_DOT_TAP(10); [[fallthrough]];
    case 9: ALAC_DOT_TAP(9); [[fallthrough]];
    case 8: ALAC_DOT_TAP(8); [[fallthrough]];
    case 7: ALAC_DOT_TAP(7); [[fallthrough]];
    case 6: ALAC_DOT_TAP(6); [[fallthrough]];
    case 5: ALAC_DOT_TAP(5); [[fallthrough]];
    case 4: ALAC_DOT_TAP(4); [[fallthrough]];
    case 3: ALAC_DOT_TAP(3); [[fallthrough]];
    case 2: ALAC_DOT_TAP(2); [[fallthrough]];
    default: ALAC_DOT_TAP(1);
  }
#undef ALAC_DOT_TAP
  return dot;
}

// The adaptation of AnyOrderLoop's residual d, of sign kPositive: every tap
// where kEveryTap and d passes `every` (the bound of its sign), else the
// taps up to the exit. Returns whether it has made the next sample's dot
// product, nextDot (kFusedEveryTap, every tap).
template <bool kPositive, bool kUnwrapped, bool kEveryTap, typename Coef>
inline bool AdaptResidual(Coef* c, uint32_t& coefSum, const int32_t* win, int32_t top, int32_t d,
                          int32_t every, uint32_t quantShift, int32_t pad, int32_t taps,
                          const AnyOrderTaps<Coef>& apart, [[maybe_unused]] uint32_t& nextDot) {
  if (kEveryTap && (kPositive ? d > every : d < every)) {
#if ALAC_ARM_SIMD32
    if constexpr (kEveryTap) {
      static_assert(std::is_same_v<Coef, int16_t>, "the packed subtract moves 16-bit coefficients");
      if constexpr (kUnwrapped) {
        nextDot = AdaptEveryTapDotNext<kPositive, true>(c, coefSum, win, top, pad, taps);
      } else {
        nextDot = AdaptEveryTapDotNextApart<kPositive>(c, win, top, pad, taps);
      }
      return true;
    }
#else
    AdaptEveryTap<kPositive, kUnwrapped>(c + pad, coefSum, win + pad, top, taps - pad);
#endif
  } else if constexpr (!kUnwrapped && kWrappedAdaptApart) {
    AdaptAnyOrderApart<kPositive>(apart, win, top, d);
  } else {
    // The unwrapped loop tests the exit on the sign bit of the residual less
    // 1 (see AdaptAnyTap).
    AdaptAnyOrder<kPositive, kUnwrapped>(c, coefSum, win, top, quantShift,
                                         kUnwrapped && kPositive ? d - 1 : d, pad, taps);
  }
  return false;
}

// The loop of any order from 1 to 30, over the taps in a local array oldest
// first, c[k] weighing win[k] = out[j - n - pad + k]: padded at the old end
// with pad zeros to a multiple of kTapGroup, so that the dot product runs in
// whole groups with no remainder, over samples that the zeros leave out
// (where kDotFromTheOldestTap, it starts at the oldest tap instead and the
// padding is only the adaptation's: its rounds start in the padded group).
// kUnwrapped holds the coefficients unwrapped, for a bounded block that no
// coefficient can take to the 16-bit wrap, and takes the prediction's sum as
// sum(c * win) less top * sum(c), as UnwrappedLoop does (in 32 bits where
// kWideUnwrappedCoefs but for the copy with the every-tap test, else in 16,
// which they fit). Otherwise each coefficient wraps as it is stored in 16
// bits and the sum is sum(c * (win - top)), exact for every block.
// kBelowPeak: the test's bounds follow the peak of the samples made
// (EveryTapResidualsBelowPeak), not the width. kEveryTap: with the test for
// the residuals of EveryTapResiduals, whose adaptation on ARM also makes the
// next sample's dot product (kFusedEveryTap). In place from sample
// AnyOrderFirstSample(n) on; the coefficients are written back once. Always
// inlined into its copies' entries: a call between them costs i386's stack
// of the process call the 4 bytes it has left.
template <bool kUnwrapped, bool kEveryTap, bool kBelowPeak = false>
ALAC_ALWAYS_INLINE void AnyOrderLoop(const PredictorChannel& ch, int32_t num) {
  using Coef =
      std::conditional_t<kUnwrapped && kWideUnwrappedCoefs && !kEveryTap, int32_t, int16_t>;
  const auto n = static_cast<int32_t>(ch.order);
  const int32_t pad = AnyOrderPad(ch.order);
  const int32_t taps = n + pad;
  const uint32_t wrapShift = ch.wrapShift;
  const uint32_t quantShift = ch.quantShift;
  alignas(4) Coef c[kAnyOrderMaxTaps] = {};
  uint32_t coefSum = 0;
  for (int32_t t = 0; t < n; ++t) {
    c[pad + t] = static_cast<Coef>(ch.coefs[n - 1 - t]);
    coefSum += ToUnsigned32(ch.coefs[t]);
  }
  const uint32_t bias = ToUnsigned32(RoundingBias(quantShift));
  [[maybe_unused]] const AnyOrderTaps<Coef> apart = {c, quantShift, pad, taps};
  static_assert(!kBelowPeak || (kEveryTap && !kUnwrapped), "the peak is the wrapped loop's test");
  EveryTapResiduals every = kEveryTapBoundsApart
                                ? EveryTapResidualsApart(ch.order, wrapShift, quantShift)
                                : EveryTapResidualsOf(ch.order, wrapShift, quantShift);
  int32_t* const out = ch.out;
  int32_t* const first = out + AnyOrderFirstSample(ch.order);
  uint32_t peak = 0;
  if constexpr (kBelowPeak) {
    for (const int32_t* s = out; s < first; ++s) peak |= Folded(*s);
    every = EveryTapResidualsBelowPeak(ch.order, peak, quantShift);
  }
  // The dot product of the sample at `at`: sum(c * win), or sum(c * (win -
  // top)) for the wrapped twin. The unwrapped twin takes top * sum(c) off
  // where the sample uses it, after the adaptation before it has moved the
  // sum.
  const auto dotFor = [&](const int32_t* at) {
    uint32_t dot = 0;
    const int32_t* win = at - taps;
    if constexpr (kDotFromTheOldestTap) {
      dot = DotNewest<kUnwrapped>(c + taps, at, n, at[-n - 1]);
    } else {
      const uint32_t t = kUnwrapped ? 0u : ToUnsigned32(at[-n - 1]);
      for (int32_t k = 0; k < taps; k += kTapGroup) {
        dot += ToUnsigned32(c[k]) * (ToUnsigned32(win[k]) - t) +
               ToUnsigned32(c[k + 1]) * (ToUnsigned32(win[k + 1]) - t) +
               ToUnsigned32(c[k + 2]) * (ToUnsigned32(win[k + 2]) - t) +
               ToUnsigned32(c[k + 3]) * (ToUnsigned32(win[k + 3]) - t);
      }
    }
    return dot;
  };
  // The sample at next from its dot product, and the adaptation after it;
  // returns whether the adaptation has made the next sample's dot product.
  const auto sampleAt = [&](int32_t* next, uint32_t& dot) {
    const int32_t* win = next - taps;
    const int32_t top = next[-n - 1];
    const uint32_t sum = kUnwrapped ? dot - ToUnsigned32(top) * coefSum : dot;
    const int32_t pred = ToSigned32(sum + bias) >> quantShift;
    const int32_t d = *next;
    *next = SignExtendShift(WrapAdd(WrapAdd(d, top), pred), wrapShift);
    if constexpr (kBelowPeak) {
      if (ALAC_UNLIKELY(Folded(*next) > peak)) {
        peak = Folded(*next);
        every = EveryTapResidualsBelowPeak(ch.order, peak, quantShift);
      }
    }
    if constexpr (kZeroResidualFirst) {
      if (d == 0) return false;
    }
    if (d > 0) {
      return AdaptResidual<true, kUnwrapped, kEveryTap>(c, coefSum, win, top, d, every.positive,
                                                        quantShift, pad, taps, apart, dot);
    }
    if (kZeroResidualFirst || d < 0) {
      return AdaptResidual<false, kUnwrapped, kEveryTap>(c, coefSum, win, top, d, every.negative,
                                                         quantShift, pad, taps, apart, dot);
    }
    return false;
  };
  int32_t* const end = out + num;
  if constexpr (kFusedEveryTap && (kEveryTap || kUnwrapped)) {
    // A residual that passes every tap makes the next sample's dot product
    // as it adapts; the sample after any other makes its own. The last
    // sample's adaptation may make one for the sample past the block, from
    // the block's own samples, which goes unused. The unwrapped copy without
    // the test also runs this loop, which its compiled code does better with
    // (ARMv7, order 30, shift 9: 387.2 -> 380.0 per sample); the wrapped one
    // runs the other (24-bit 96 kHz music: 159.90 -> 159.85).
    for (int32_t* next = first; next < end;) {
      uint32_t dot = dotFor(next);
      bool dotMade = false;
      do {
        dotMade = sampleAt(next, dot);
        ++next;
      } while (dotMade && next < end);
    }
  } else {
    for (int32_t* next = first; next < end; ++next) {
      uint32_t dot = dotFor(next);
      sampleAt(next, dot);
    }
  }
  for (int32_t t = 0; t < n; ++t) ch.coefs[n - 1 - t] = static_cast<int16_t>(c[pad + t]);
}

}  // namespace alac::detail

#endif  // ALAC_PREDICTION_FILTER_ANY_ORDER_H
