// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: adaptive prediction filter. ChooseFilterLoop picks
// one loop per block from one pass over its residuals:
//
// clang-format off
// loop            condition                               builds         compared with the reference by
// kCopy           order 0                                 all            EachLoopMatchesTheReference
// kRunningSum     order 31 and above                      all            EachLoopMatchesTheReference
// kZeroResiduals  orders 1-30, every residual 0           all            EachLoopMatchesTheReference
// kAvx2           AVX2, orders 1-16, bounded, more than   x86-64         EachLoopMatchesTheReference,
//                 SimdFirstSample; alone not 4 and 8                     PairMatchesTheReference, fuzz
// kUnwrapped4     order 4, bounded                        all            EachLoopMatchesTheReference, fuzz,
//                                                                        CoefficientsNearTheWrap
// kUnwrapped8     order 8, bounded                        all            EachLoopMatchesTheReference, fuzz,
//                                                                        CoefficientsNearTheWrap
// kUnwrappedPlain orders 1-12 but 4 and 8, bounded        no SSE2/NEON   EachLoopMatchesTheReference, fuzz
// kWindow16       the other blocks of orders 1-16         all            EachLoopMatchesTheReference, fuzz
// kWindow32       the other blocks of orders 17-30        all            EachLoopMatchesTheReference, fuzz
// clang-format on
//
// Why each exists: kCopy and kRunningSum are the orders without a filter.
// kZeroResiduals is digital silence, a memset. kAvx2 holds the taps in
// vector registers; a pair whose channels both choose it steps them together,
// which overlaps their chains (alone, the unrolled loops win at 4 and 8).
// kUnwrapped4 and kUnwrapped8 are the orders real streams carry, unrolled,
// with the coefficients in 32-bit registers; the portable product path. On
// 32-bit ARM each has copies with the wrap of 16- and 17-bit samples fixed
// (kFixedWrapLoops), picked by width inside the loop; the tests' blocks of
// either loop take both widths among others.
// kUnwrappedPlain has fewer products than a window where the windows' dot
// product does not vectorise (i386's baseline, armhf). kWindow16 and
// kWindow32 are exact for every block (16-bit wrap at each update), with a
// dot product of fixed length.
//
// Bounded: the samples are at most 30 bits wide, no sum of a sample's
// adaptation steps can leave 31 bits (the residuals' size taken from the
// pass's residualBound where that suffices, else from one scan of the
// block), and no coefficient can reach the 16-bit wrap (each moves by at most
// 1 per sample) within the block (kAvx2,
// kUnwrappedPlain) or within the first kMinUnwrappedRun samples (kUnwrapped4
// and kUnwrapped8, which check again before each run and give the rest to the
// general loop once the coefficients come that near the wrap:
// CoefficientsNearTheWrap). The fast loops
// hold the coefficients unwrapped and test the adaptation's exit on the sign
// bit, exact only there; they start at sample order + 2, the first whose
// anchor is a wrapped sample (out[0] is not), after the general loop
// (HugeFirstSampleAsTheAnchorStopsTheAdaptation). Blocks of at most `order`
// samples run only the warm-up, in the windowed loops' general part. The
// tests are in tests/engine/fast_path_test.cpp; ChooserPicksEachLoopForItsBlocks
// asserts the choice for a table of blocks, EachLoopWritesApartAsInPlace
// runs each loop with out apart from in. The fuzz target fuzz_fast_paths
// compares PredictorDecode and PredictorDecodePair with the reference model.
//
// A channel without a running sum comes through
// PredictorDecodeBesideResiduals, and a pair without one in its second
// channel through PredictorDecodePairBesideResiduals, before those residuals
// are decoded; ChooseChannelSchedule and ChoosePairSchedule pick the schedule:
//
// clang-format off
// schedule         condition                                  builds   compared with the reference by
// kAvx2Beside      AVX2; the decoded channel of order 1-8,    x86-64   ChannelBesideResidualsMatchesTheReference,
//                  in place, of more than                              PairBesideResidualsMatchesTheReference,
//                  SimdFirstSample(8) + 2 * kBesideLag                 fuzz
//                  samples, bounded for every residual its
//                  decoder can give; a pair's first channel
//                  of order up to 8, choosing kAvx2 paired
// kResidualsFirst  the others: the decoded channel's          all      the same, PairMatchesTheReference
//                  residuals, then the filters
// clang-format on
//
// kAvx2Beside steps the filters beside the decoded channel's entropy decoder,
// one sample each per step of the decoder, kBesideLag samples behind it, so
// that the processor overlaps the decoder's serial bit-reading chain with the
// filters' chains: x86-64 stereo music 0.60x -> 0.8x of libFLAC's throughput,
// mono speech 0.43x -> 0.53x. The decoded channel's filter starts before its
// residuals are known, so its range check takes the largest residual the
// decoder's parameters allow (AdaptiveGolombResidualBound). A lone channel
// whose first residuals are all 0 is only decoded there and then takes its
// own loop, so that silence stays a memset. ChooserPicksEachSchedule asserts
// the choice for a table of channels and pairs.
#include "alac/prediction_filter.h"

#include <cstddef>
#include <cstring>

#include "alac/compiler.h"
#include "alac/prediction_kernels.h"
#include "alac/wrap_arith.h"

namespace alac {

namespace {

constexpr uint32_t kOrderRunningSum = 31;

// Makes the compiler load again what it read from memory before.
#if defined(__GNUC__) || defined(__clang__)
#define ALAC_COMPILER_BARRIER() __asm__ volatile("" ::: "memory")
#else
#define ALAC_COMPILER_BARRIER()
#endif

// Left-then-arithmetic-right shift count that wraps a value to sampleBits bits.
inline uint32_t WrapShiftFor(uint32_t sampleBits) {
  return sampleBits >= 1 && sampleBits <= 32 ? 32u - sampleBits : 0u;
}

inline int32_t RoundingBias(uint32_t quantShift) {
  return quantShift == 0 ? 0 : static_cast<int32_t>(1u << (quantShift - 1u));
}

// out[j] = wrap(out[j - 1] + in[j]) for j = 1 .. last, in increasing order.
void RunningSum(const int32_t* in, int32_t* out, int32_t last, uint32_t wrapShift) {
  for (int32_t j = 1; j <= last; ++j) {
    out[j] = SignExtendShift(WrapAdd(out[j - 1], in[j]), wrapShift);
  }
}

// One tap of the coefficient adaptation: nudges the coefficient against the
// sign of the tap's difference and takes the tap's weighted share off d.
// Returns false once d has changed sign (or reached 0), ending the adaptation.
inline bool AdaptTap(int16_t& coef, int32_t diff, int32_t weight, uint32_t quantShift, int32_t& d,
                     bool positive) {
  const int32_t sign = Sign(diff);
  if (positive) {
    coef = WrapTo16(WrapSub(coef, sign));
    // |diff| >> quantShift, the quotient taken downwards.
    d = WrapSub(d, WrapMul(weight, WrapMul(sign, diff) >> quantShift));
    return d > 0;
  }
  coef = WrapTo16(WrapAdd(coef, sign));
  // (-|diff|) >> quantShift: subtracting it adds |diff| / 2^quantShift rounded up.
  d = WrapSub(d, WrapMul(weight, WrapMul(-sign, diff) >> quantShift));
  return d < 0;
}

// Samples first .. last - 1 of any order from 1 to 30, with the coefficients
// adapted in the array; the warm-up must already have run.
ALAC_NOINLINE void PredictGeneral(const int32_t* in, int32_t* out, int32_t first, int32_t last,
                                  int16_t* coefs, uint32_t order, uint32_t wrapShift,
                                  uint32_t quantShift) {
  const auto n = static_cast<int32_t>(order);
  const int32_t bias = RoundingBias(quantShift);
  for (int32_t j = first; j < last; ++j) {
    const int32_t top = out[j - n - 1];
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
      sum = WrapAdd(sum, WrapMul(coefs[i], WrapSub(out[j - 1 - i], top)));
    }
    const int32_t pred = WrapAdd(sum, bias) >> quantShift;
    int32_t d = in[j];
    out[j] = SignExtendShift(WrapAdd(WrapAdd(d, top), pred), wrapShift);
    if (d == 0) continue;
    const bool positive = d > 0;
    for (int32_t i = n - 1, weight = 1; i >= 0; --i, ++weight) {
      if (!AdaptTap(coefs[i], WrapSub(top, out[j - 1 - i]), weight, quantShift, d, positive)) {
        break;
      }
    }
  }
}

// Orders up to kWindow, with a dot product of constant length kWindow that the
// compiler unrolls and vectorises. The coefficients are held oldest tap first
// in a local array padded at the old end with zeros, so the window of the
// kWindow newest samples can be read straight from out: the extra, older
// samples are weighed by 0 and leave the sum unchanged, and the adaptation
// never visits them. It starts at sample windowStart, from WindowStart: the
// samples before, whose window would reach before out[0], take the general
// loop first. The coefficients are written back once.
// Not inlined: the kernels' frames then do not add up in their caller's.
template <uint32_t kWindowSize>
ALAC_NOINLINE void PredictWindowed(const int32_t* in, int32_t* out, int32_t windowStart,
                                   int32_t num, int16_t* coefs, uint32_t order, uint32_t wrapShift,
                                   uint32_t quantShift) {
  constexpr auto kWindow = static_cast<int32_t>(kWindowSize);
  const auto n = static_cast<int32_t>(order);

  // c[k] weighs out[j - kWindow + k]; the taps in use are k = oldest .. kWindow - 1.
  const int32_t oldest = kWindow - n;
  // 16-bit, as the coefficients are: the frame of the window of 32 then
  // keeps i386's stack from the process call down within 1 KiB.
  int16_t c[kWindowSize] = {};
  for (int32_t k = oldest; k < kWindow; ++k) c[k] = coefs[kWindow - 1 - k];

  const uint32_t bias = ToUnsigned32(RoundingBias(quantShift));
  for (int32_t j = windowStart; j < num; ++j) {
    const int32_t* window = out + (j - kWindow);
    const int32_t top = out[j - n - 1];
    // The sum of c * (out - top), wrapped: kept in uint32_t so it vectorises.
    uint32_t sum = 0;
    for (int32_t k = 0; k < kWindow; ++k) {
      sum += ToUnsigned32(int32_t{c[k]}) * (ToUnsigned32(window[k]) - ToUnsigned32(top));
    }
    const int32_t pred = ToSigned32(sum + bias) >> quantShift;
    int32_t d = in[j];
    out[j] = SignExtendShift(WrapAdd(WrapAdd(d, top), pred), wrapShift);
    if (d == 0) continue;
    const bool positive = d > 0;
    for (int32_t k = oldest, weight = 1; k < kWindow; ++k, ++weight) {
      if (!AdaptTap(c[k], WrapSub(top, window[k]), weight, quantShift, d, positive)) break;
    }
  }
  for (int32_t k = oldest; k < kWindow; ++k) coefs[kWindow - 1 - k] = c[k];
}

// Where the positive residual's taps test first whether the share is 0 (the
// difference within (-2^quantShift, 2^quantShift), as on most samples), and
// take the sign in SignAboveMin's form: x86 (i386 stereo music 234.5 -> 228.2,
// 8 channels 232.3 -> 225.3 per sample). On 32-bit ARM the test's two
// constants spill, and the loops there lose (music 150.4 -> 154.7).
#if defined(__arm__)
constexpr bool kSkipZeroShares = false;
#else
constexpr bool kSkipZeroShares = true;
#endif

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

// The samples that no coefficient can reach the 16-bit wrap within: each
// moves by at most 1 per sample. Negative when one is -32768.
int32_t CoefHeadroom(const int16_t* coefs, uint32_t order) {
  int32_t maxCoef = 0;
  for (uint32_t i = 0; i < order; ++i) {
    const int32_t c = coefs[i] < 0 ? -coefs[i] : coefs[i];
    maxCoef = c > maxCoef ? c : maxCoef;
  }
  return 32767 - maxCoef;
}

// The shortest stretch the unwrapped loops take between two checks of the
// coefficients' headroom. Closer to the wrap the block's remaining samples
// take the general loop; a run this long keeps the re-entry's cost per sample
// small.
constexpr int32_t kMinUnwrappedRun = 256;

// The orders that the plain unwrapped loop takes, where it beats the windows
// below: on targets whose compiler does not vectorise the windows' dot
// product (i386's baseline, armhf without NEON), up to order 12, with fewer
// products than a whole window. Where it does (SSE2, NEON), the windows win
// at these orders (measured at orders 5, 6 and 12: 1.4x-1.9x either way); the
// unrolled orders 4 and 8 win everywhere.
constexpr uint32_t kUnwrappedMaxOrder = 12;

// The first sample of the unwrapped loops: sample order + 1 is anchored on
// out[0], which is not wrapped, so its steps are not bounded by the sample
// width; it takes the general loop in the warm-up. At most num.
inline int32_t FirstUnwrapped(uint32_t order, int32_t num) {
  const int32_t first = static_cast<int32_t>(order) + 2;
  return num < first ? num : first;
}
#if defined(__SSE2__) || defined(__ARM_NEON)
constexpr bool kPlainLoopsForOtherOrders = false;
#else
constexpr bool kPlainLoopsForOtherOrders = true;
#endif

// sum(c[i] * history[-i]) over the n taps, wrapped: unrolled for a fixed
// order kOrder, a loop for kOrder 0.
template <size_t kOrder>
inline uint32_t DotProduct(const int32_t* c, const int32_t* history, int32_t n) {
  uint32_t dot = 0;
  if constexpr (kOrder != 0) {
#pragma GCC unroll 32
    for (int32_t i = 0; i < static_cast<int32_t>(kOrder); ++i) {
      dot += ToUnsigned32(c[i]) * ToUnsigned32(history[-i]);
    }
  } else {
    for (int32_t i = 0; i < n; ++i) dot += ToUnsigned32(c[i]) * ToUnsigned32(history[-i]);
  }
  return dot;
}

// The adaptation for a residual of sign kPositive: the taps from the oldest
// (weight 1) on while it keeps its sign; unrolled like DotProduct. left is the
// residual less 1 when positive (see AdaptTapUnwrapped).
template <size_t kOrder, bool kPositive>
inline void Adapt(int32_t* c, uint32_t& coefSum, const int32_t* history, int32_t top,
                  uint32_t quantShift, int32_t left, int32_t n) {
  if constexpr (kOrder != 0) {
    constexpr auto N = static_cast<int32_t>(kOrder);
#pragma GCC unroll 32
    for (int32_t t = 0; t < N; ++t) {
      const int32_t i = N - 1 - t;
      if (!AdaptTapUnwrapped<kPositive>(c[i], coefSum, WrapSub(top, history[-i]), t + 1, quantShift,
                                        left)) {
        return;
      }
    }
  } else {
    // Kept rolled: the compiler would otherwise unroll it to the array's
    // 12 taps, 1.7 KiB of i386 code.
#pragma GCC unroll 1
    for (int32_t i = n - 1, weight = 1; i >= 0; --i, ++weight) {
      if (!AdaptTapUnwrapped<kPositive>(c[i], coefSum, WrapSub(top, history[-i]), weight,
                                        quantShift, left)) {
        return;
      }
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
// A fixed order kOrder has its loops unrolled; kOrder 0 takes n, up to
// kUnwrappedMaxOrder, in plain loops.
// The prediction's sum of c * (out - top) is taken as sum(c * out) minus
// top * sum(c), equal modulo 2^32: the products then take the samples
// straight from out, and the differences to top are formed only for the taps
// that the adaptation visits. With few registers (i386) that halves the work
// per tap. A kWrapShift other than 0 fixes the samples' wrap at compile time
// (see kFixedWrapLoops); 0 takes the channel's.
template <size_t kOrder, uint32_t kWrapShift = 0>
inline void UnwrappedLoop(const detail::PredictorChannel& ch, int32_t* out, int32_t num,
                          int32_t n) {
  const uint32_t wrapShift = kWrapShift != 0 ? kWrapShift : ch.wrapShift;
  const uint32_t quantShift = ch.quantShift;
  int32_t c[kOrder != 0 ? kOrder : kUnwrappedMaxOrder];
  // The copies in and out are unrolled (12: kUnwrappedMaxOrder), which lets
  // the compiler hold c in registers and fixed stack slots rather than as an
  // array: 3 instructions per sample fewer at order 8, 20 at order 6.
  uint32_t coefSum = 0;
#pragma GCC unroll 12
  for (int32_t i = 0; i < n; ++i) {
    c[i] = ch.coefs[i];
    coefSum += ToUnsigned32(c[i]);
  }
  const uint32_t bias = ToUnsigned32(RoundingBias(quantShift));
  // Sample j is next[0], over its residual; history[-i] = out[j - 1 - i].
  for (int32_t* next = out + n + 2; next < out + num; ++next) {
    const int32_t* history = next - 1;
    const int32_t top = history[-n];
    const uint32_t dot = DotProduct<kOrder>(c, history, n);
    const int32_t pred = ToSigned32(dot - ToUnsigned32(top) * coefSum + bias) >> quantShift;
    const int32_t d = *next;
    *next = SignExtendShift(WrapAdd(WrapAdd(d, top), pred), wrapShift);
    // The adaptation reads the history again rather than keeping the values
    // the products loaded: with the coefficients, they would not all fit in
    // 32-bit ARM's registers, and spilling them costs more than the loads
    // (ARMv7: 11 instructions per sample at order 8).
    if constexpr (kOrder != 0) ALAC_COMPILER_BARRIER();
    if (d > 0) {
      Adapt<kOrder, true>(c, coefSum, history, top, quantShift, d - 1, n);
    } else if (d < 0) {
      Adapt<kOrder, false>(c, coefSum, history, top, quantShift, d, n);
    }
  }
#pragma GCC unroll 12
  for (int32_t i = 0; i < n; ++i) ch.coefs[i] = static_cast<int16_t>(c[i]);
}

// On 32-bit ARM the unrolled loops are also built with the wrap of 16-bit
// samples (single channels) and of 17-bit ones (channel pairs) fixed: one
// bit-field extract then wraps a sample, where a variable width takes two
// shifts and a register (ARMv7: 2.3 instructions per sample fewer at order 8
// on 16-bit content). i386 has no room for the copies in the module's 32 KiB
// of code; x86-64 takes the AVX2 kernels for pairs.
#if defined(__arm__)
constexpr bool kFixedWrapLoops = true;
#else
constexpr bool kFixedWrapLoops = false;
#endif

// The unrolled loops of orders 4 and 8. Not inlined: the kernels' frames
// then do not add up in their caller's.
template <size_t kOrder>
ALAC_NOINLINE void PredictUnwrapped(const detail::PredictorChannel& c, int32_t* out, int32_t num) {
  constexpr auto kN = static_cast<int32_t>(kOrder);
  if constexpr (kFixedWrapLoops) {
    if (c.wrapShift == 32 - 16) return UnwrappedLoop<kOrder, 32 - 16>(c, out, num, kN);
    if (c.wrapShift == 32 - 17) return UnwrappedLoop<kOrder, 32 - 17>(c, out, num, kN);
  }
  UnwrappedLoop<kOrder>(c, out, num, kN);
}

// The plain loop of the other orders up to kUnwrappedMaxOrder.
ALAC_NOINLINE void PredictUnwrappedPlain(const detail::PredictorChannel& c, int32_t num) {
  UnwrappedLoop<0>(c, c.out, num, static_cast<int32_t>(c.order));
}

// The windowed loops, exact for every block: the warm-up, then the general
// loop for the samples whose window would reach before out[0], then the
// window of kWindow taps.
template <uint32_t kWindow>
void PredictWindowedBlock(const detail::PredictorChannel& c, int32_t num) {
  const auto n = static_cast<int32_t>(c.order);
  constexpr auto kTaps = static_cast<int32_t>(kWindow);
  const int32_t windowStart = n + 1 > kTaps ? n + 1 : kTaps;
  WarmUp(c, num < windowStart ? num : windowStart);
  if (num <= windowStart) return;
  PredictWindowed<kWindow>(c.in, c.out, windowStart, num, c.coefs, c.order, c.wrapShift,
                           c.quantShift);
}

// The unwrapped loops run in place: the residual of a sample is read where
// the sample goes, which frees a register (ARMv7: 2.4 instructions per sample
// at order 8). Copies residuals first .. num - 1 to out unless they are there;
// the frame decoder filters channel pairs in place already.
inline void ResidualsInPlace(const detail::PredictorChannel& c, int32_t first, int32_t num) {
  if (c.in != c.out && first < num) {
    std::memmove(c.out + first, c.in + first, static_cast<size_t>(num - first) * sizeof(int32_t));
  }
}

// The unrolled loops of orders 4 and 8 from sample first, after the warm-up,
// in runs that no coefficient can reach the 16-bit wrap within, its headroom
// checked again before each. Returns the sample from which the exact loop
// must take the rest: num, or the first sample at which the headroom is
// shorter than both kMinUnwrappedRun and the rest of the block. Not inlined,
// the warm-up and the exact rest called from RunLoop, out handed to the loops
// as a pointer rather than in a moved channel: i386's frames from the process
// call down to the loops then stay within 1 KiB. The plain loop, whose frame
// is larger, runs only blocks clear of the wrap as a whole, from RunLoop.
ALAC_NOINLINE int32_t PredictUnwrappedRuns(FilterLoop loop, const detail::PredictorChannel& c,
                                           int32_t first, int32_t num) {
  int32_t j = first;
  ResidualsInPlace(c, first, num);
  while (j < num) {
    const int32_t headroom = CoefHeadroom(c.coefs, c.order);
    const int32_t rest = num - j;
    if (headroom < rest && headroom < kMinUnwrappedRun) return j;
    const int32_t end = rest <= headroom ? num : j + headroom;
    // The run's samples j .. end - 1 as samples n + 2 on of a moved channel.
    const int32_t moved = j - first;
    if (loop == FilterLoop::kUnwrapped4) {
      PredictUnwrapped<4>(c, c.out + moved, end - moved);
    } else {
      PredictUnwrapped<8>(c, c.out + moved, end - moved);
    }
    j = end;
  }
  return num;
}

// One pass over a block's residuals: whether all are zero, and a bound on
// their magnitudes (|x| <= bound), from an OR of each folded to x ^ (x >> 31)
// (|x| for x >= 0, |x| - 1 below) that the compiler vectorises. A fold of 0
// leaves only 0 and -1, which a second pass tells apart.
struct ResidualSummary {
  bool allZero;
  uint32_t magnitudeBound;
};

ALAC_NOINLINE ResidualSummary SummariseResiduals(const int32_t* in, int32_t num, SimdLevel simd) {
  uint32_t folded = 0;
#if ALAC_AVX2_KERNELS
  if (simd == SimdLevel::kAvx2) folded = detail::SummariseAvx2(in, num).folded;
#endif
  if (simd != SimdLevel::kAvx2 || !ALAC_AVX2_KERNELS) {
    // Eight at a time: the loop's count and test then cost a quarter of an
    // instruction per residual, not two (ARMv7: 5.0 -> 2.9 instructions per
    // residual, i386: 6.5 -> 4.8).
    const auto fold = [](int32_t x) { return ToUnsigned32(x ^ (x >> 31)); };
    int32_t j = 0;
    for (; j + 8 <= num; j += 8) {
      folded |= ((fold(in[j]) | fold(in[j + 1])) | (fold(in[j + 2]) | fold(in[j + 3]))) |
                ((fold(in[j + 4]) | fold(in[j + 5])) | (fold(in[j + 6]) | fold(in[j + 7])));
    }
    for (; j < num; ++j) folded |= fold(in[j]);
  }
  return {folded == 0 && detail::AllZero(in, num), folded + 1u};
}

// True when the block's steps are bounded (see the table; the coefficients'
// headroom is checked apart): the fast loops then give exactly the windowed
// loops' results. The residuals are bounded by
// magnitudeBound; a step is at most weight * ceil(|diff| / 2^quantShift) with
// |diff| below 2^sampleBits, the samples being wrapped to sampleBits. The
// SIMD kernels sum the steps without wrapping, the portable loops test the
// exit on the sign bit of the residual less 1.
// Not inlined: its 64-bit arithmetic is long on 32-bit cores.
ALAC_NOINLINE bool StepsBounded(uint32_t magnitudeBound, uint32_t order, uint32_t sampleBits,
                                uint32_t quantShift) {
  if (sampleBits < 1 || sampleBits > 30) return false;
  const uint64_t weights = uint64_t{order} * (order + 1u) / 2u;
  const uint64_t steps = weights * (((uint64_t{1} << sampleBits) >> quantShift) + 1u);
  return uint64_t{magnitudeBound} + steps < (uint64_t{1} << 31);
}

using detail::SimdFirstSample;
using detail::WarmUp;

detail::PredictorChannel ChannelOf(const PredictorPass& p) {
  return {p.in,
          p.out,
          p.coefs,
          p.order >= kOrderRunningSum ? kOrderRunningSum : p.order,
          WrapShiftFor(p.sampleBits),
          p.quantShift < 31 ? p.quantShift : 31u};
}

// Every loop but the AVX2 pair kernel, on the whole block. The first sample
// is taken as it is (never wrapped).
ALAC_NOINLINE void RunLoop(FilterLoop loop, const detail::PredictorChannel& c, int32_t num) {
  c.out[0] = c.in[0];
  switch (loop) {
    case FilterLoop::kCopy:
      if (c.in != c.out && num > 1) {
        std::memmove(c.out + 1, c.in + 1, static_cast<size_t>(num - 1) * sizeof(int32_t));
      }
      return;
    case FilterLoop::kRunningSum:
      if (num > 1) RunningSum(c.in, c.out, num - 1, c.wrapShift);
      return;
    case FilterLoop::kZeroResiduals:
      std::memset(c.out, 0, static_cast<size_t>(num) * sizeof(int32_t));
      return;
    case FilterLoop::kAvx2:
#if ALAC_AVX2_KERNELS
      WarmUp(c, SimdFirstSample(c.order));
      detail::PredictAvx2(c, SimdFirstSample(c.order), num);
#endif
      return;
    case FilterLoop::kUnwrapped4:
    case FilterLoop::kUnwrapped8: {
      const int32_t first = FirstUnwrapped(c.order, num);
      WarmUp(c, first);
      // The rest of a block whose coefficients came too near the wrap: the
      // general loop, exact (and rare).
      const int32_t exactFrom = PredictUnwrappedRuns(loop, c, first, num);
      if (exactFrom < num) {
        PredictGeneral(c.in, c.out, exactFrom, num, c.coefs, c.order, c.wrapShift, c.quantShift);
      }
      return;
    }
    case FilterLoop::kUnwrappedPlain: {
      const int32_t first = FirstUnwrapped(c.order, num);
      WarmUp(c, first);
      ResidualsInPlace(c, first, num);
      PredictUnwrappedPlain(c, num);
      return;
    }
    case FilterLoop::kWindow16: PredictWindowedBlock<16>(c, num); return;
    case FilterLoop::kWindow32: PredictWindowedBlock<32>(c, num); return;
  }
}

// The whole choice of ChooseFilterLoop, on a channel with its shifts derived.
ALAC_NOINLINE FilterLoop Choose(const PredictorPass& p, int32_t num, SimdLevel simd, bool paired) {
  const detail::PredictorChannel c = ChannelOf(p);
  const uint32_t sampleBits = p.sampleBits;
  const uint32_t residualBound = p.residualBound;
  const uint32_t order = c.order;
  if (order == 0) return FilterLoop::kCopy;
  if (order >= kOrderRunningSum) return FilterLoop::kRunningSum;
  const FilterLoop exact = order <= 16 ? FilterLoop::kWindow16 : FilterLoop::kWindow32;
  if (num <= static_cast<int32_t>(order)) return exact;  // the warm-up alone
  // A bound given with the block that already keeps its steps bounded
  // leaves only the zero test, which the first nonzero residual ends.
  const bool boundGiven =
      residualBound != 0 && StepsBounded(residualBound, order, sampleBits, c.quantShift);
  const ResidualSummary r = boundGiven ? ResidualSummary{detail::AllZero(c.in, num), residualBound}
                                       : SummariseResiduals(c.in, num, simd);
  // The samples stay at the zero history and a zero residual adapts nothing.
  if (r.allZero) return FilterLoop::kZeroResiduals;
  if (!boundGiven && !StepsBounded(r.magnitudeBound, order, sampleBits, c.quantShift)) {
    return exact;
  }
  // The AVX2 kernels need the whole block clear of the coefficients' wrap,
  // the unwrapped loops the first of their runs (see PredictUnwrappedRuns).
  const int32_t headroom = CoefHeadroom(c.coefs, order);
  const bool wholeBlockClear = headroom >= num;
  if (!wholeBlockClear && headroom < kMinUnwrappedRun) return exact;
  // Alone, the unrolled loops of orders 4 and 8 beat the single-channel AVX2
  // kernel, whose chain from one sample to the next is longer (mono speech:
  // 11 % faster).
  const bool unrolled = order == 4 || order == 8;
  if (ALAC_AVX2_KERNELS && simd == SimdLevel::kAvx2 && order <= detail::kAvx2MaxOrder &&
      num > SimdFirstSample(order) && (paired || !unrolled) && wholeBlockClear) {
    return FilterLoop::kAvx2;
  }
  if (order == 4) return FilterLoop::kUnwrapped4;
  if (order == 8) return FilterLoop::kUnwrapped8;
  // The plain loop runs the whole block at once (see PredictUnwrappedRuns).
  if (kPlainLoopsForOtherOrders && order <= kUnwrappedMaxOrder && wholeBlockClear) {
    return FilterLoop::kUnwrappedPlain;
  }
  return exact;
}

// The conditions of kAvx2Beside on the channel whose residuals its filter
// steps beside (see the table): the kernel filters in place with one
// register of taps, needs the decoder well ahead of the filter, and holds the
// coefficients unwrapped for the whole block, as kAvx2 does, bounded for
// every residual the decoder can give.
bool FitsBesideItsDecoder(const detail::PredictorChannel& c, int32_t num, uint32_t sampleBits,
                          uint32_t maxK) {
  if (c.in != c.out || c.order < 1 || c.order > 8) return false;
  if (num <= SimdFirstSample(8) + 2 * detail::kBesideLag) return false;
  return StepsBounded(AdaptiveGolombResidualBound(maxK, sampleBits), c.order, sampleBits,
                      c.quantShift) &&
         CoefHeadroom(c.coefs, c.order) >= num;
}

// The whole choice of ChooseChannelSchedule, on the channel with its shifts
// derived.
ResidualSchedule ChooseAloneSchedule(const detail::PredictorChannel& c, int32_t num,
                                     uint32_t sampleBits, SimdLevel simd, uint32_t maxK) {
  if (!ALAC_AVX2_KERNELS || simd != SimdLevel::kAvx2) return ResidualSchedule::kResidualsFirst;
  return FitsBesideItsDecoder(c, num, sampleBits, maxK) ? ResidualSchedule::kAvx2Beside
                                                        : ResidualSchedule::kResidualsFirst;
}

// The whole choice of ChoosePairSchedule, on the second channel with its shifts
// derived; the first channel's residuals are decoded, the second's not yet.
ALAC_NOINLINE ResidualSchedule ChooseSchedule(const PredictorPass& firstPass,
                                              const detail::PredictorChannel& b, int32_t num,
                                              SimdLevel simd, uint32_t maxK) {
  if (!ALAC_AVX2_KERNELS || simd != SimdLevel::kAvx2) return ResidualSchedule::kResidualsFirst;
  if (firstPass.in != firstPass.out || firstPass.order > 8) {
    return ResidualSchedule::kResidualsFirst;
  }
  if (!FitsBesideItsDecoder(b, num, firstPass.sampleBits, maxK)) {
    return ResidualSchedule::kResidualsFirst;
  }
  return Choose(firstPass, num, simd, true) == FilterLoop::kAvx2
             ? ResidualSchedule::kAvx2Beside
             : ResidualSchedule::kResidualsFirst;
}

#if ALAC_AVX2_KERNELS
// A pair channel that chose kAvx2 but runs alone: orders 4 and 8 then take
// their unrolled loops, as Choose gives alone (the block is bounded).
FilterLoop Alone(FilterLoop loop, uint32_t order) {
  if (loop != FilterLoop::kAvx2) return loop;
  if (order == 4) return FilterLoop::kUnwrapped4;
  if (order == 8) return FilterLoop::kUnwrapped8;
  return loop;
}
#endif

// One channel filtered on its own. Inlined into both entry points, so that
// the 32-bit stack holds one frame between the frame decoder and the loop.
inline void DecodeAlone(const PredictorPass& p, int32_t num, SimdLevel simd) {
  const detail::PredictorChannel c = ChannelOf(p);
  RunLoop(Choose(p, num, simd, false), c, num);
}

}  // namespace

namespace detail {

// Eight at a time, as SummariseResiduals. Not inlined: the chooser calls it
// once a block, the kernels once at the start of one.
ALAC_NOINLINE bool AllZero(const int32_t* in, int32_t num) {
  int32_t j = 0;
  for (; j + 8 <= num; j += 8) {
    const uint32_t any = ((ToUnsigned32(in[j]) | ToUnsigned32(in[j + 1])) |
                          (ToUnsigned32(in[j + 2]) | ToUnsigned32(in[j + 3]))) |
                         ((ToUnsigned32(in[j + 4]) | ToUnsigned32(in[j + 5])) |
                          (ToUnsigned32(in[j + 6]) | ToUnsigned32(in[j + 7])));
    if (any != 0) return false;
  }
  for (; j < num; ++j) {
    if (in[j] != 0) return false;
  }
  return true;
}

// Every filtered loop starts with it. Not inlined: the loops' frames and its
// own then never add up.
ALAC_NOINLINE void WarmUp(const PredictorChannel& c, int32_t last) {
  const auto n = static_cast<int32_t>(c.order);
  RunningSum(c.in, c.out, n, c.wrapShift);
  PredictGeneral(c.in, c.out, n + 1, last, c.coefs, c.order, c.wrapShift, c.quantShift);
}

}  // namespace detail

const char* FilterLoopName(FilterLoop loop) {
  switch (loop) {
    case FilterLoop::kCopy: return "copy";
    case FilterLoop::kRunningSum: return "running sum";
    case FilterLoop::kZeroResiduals: return "zero residuals";
    case FilterLoop::kAvx2: return "avx2";
    case FilterLoop::kUnwrapped4: return "unwrapped order 4";
    case FilterLoop::kUnwrapped8: return "unwrapped order 8";
    case FilterLoop::kUnwrappedPlain: return "unwrapped plain";
    case FilterLoop::kWindow16: return "window 16";
    case FilterLoop::kWindow32: return "window 32";
  }
  return "unknown";
}

bool FilterLoopBuilt(FilterLoop loop) {
  if (loop == FilterLoop::kAvx2) return ALAC_AVX2_KERNELS != 0;
  if (loop == FilterLoop::kUnwrappedPlain) return kPlainLoopsForOtherOrders;
  return true;
}

FilterLoop ChooseFilterLoop(const PredictorPass& block, int32_t num, SimdLevel simd, bool paired) {
  return Choose(block, num, simd, paired);
}

void PredictorDecodeWith(FilterLoop loop, const PredictorPass& block, int32_t num) {
  RunLoop(loop, ChannelOf(block), num);
}

void PredictorDecode(const int32_t* in, int32_t* out, int32_t num, int16_t* coefs, uint32_t order,
                     uint32_t sampleBits, uint32_t quantShift, SimdLevel simd) {
  DecodeAlone({in, out, coefs, order, sampleBits, quantShift}, num, simd);
}

void PredictorDecode(const PredictorPass& block, int32_t num, SimdLevel simd) {
  DecodeAlone(block, num, simd);
}

void PredictorRunningSum(int32_t* samples, int32_t num, uint32_t sampleBits) {
  if (num > 1) RunningSum(samples, samples, num - 1, WrapShiftFor(sampleBits));
}

void PredictorDecodePair(const PredictorPass& first, const PredictorPass& second, int32_t num,
                         SimdLevel simd) {
#if ALAC_AVX2_KERNELS
  const detail::PredictorChannel a = ChannelOf(first);
  const detail::PredictorChannel b = ChannelOf(second);
  const FilterLoop loopA = Choose(first, num, simd, true);
  const FilterLoop loopB = Choose(second, num, simd, true);
  if (loopA == FilterLoop::kAvx2 && loopB == FilterLoop::kAvx2) {
    const int32_t start = SimdFirstSample(a.order > b.order ? a.order : b.order);
    a.out[0] = a.in[0];
    b.out[0] = b.in[0];
    WarmUp(a, start);
    WarmUp(b, start);
    detail::PredictPairAvx2(a, b, start, num);
    return;
  }
  RunLoop(Alone(loopA, a.order), a, num);
  RunLoop(Alone(loopB, b.order), b, num);
#else
  // Without the pair kernel a channel's choice in a pair is its choice alone.
  DecodeAlone(first, num, simd);
  DecodeAlone(second, num, simd);
#endif
}

const char* ResidualScheduleName(ResidualSchedule schedule) {
  switch (schedule) {
    case ResidualSchedule::kResidualsFirst: return "residuals first";
    case ResidualSchedule::kAvx2Beside: return "avx2 beside the residuals";
  }
  return "unknown";
}

ResidualSchedule ChooseChannelSchedule(const PredictorPass& block, int32_t num, SimdLevel simd,
                                       uint32_t maxK) {
  return ChooseAloneSchedule(ChannelOf(block), num, block.sampleBits, simd, maxK);
}

int32_t PredictorDecodeBesideResiduals(const PredictorPass& block, int32_t num, SimdLevel simd,
                                       const CodedResiduals& residuals) {
  // The residuals are the decoder's, whatever the pass says of them.
  PredictorPass decoded = block;
  decoded.residualBound = AdaptiveGolombResidualBound(residuals.params->maxK, block.sampleBits);
#if ALAC_AVX2_KERNELS
  const detail::PredictorChannel c = ChannelOf(decoded);
  if (ChooseAloneSchedule(c, num, block.sampleBits, simd, residuals.params->maxK) ==
      ResidualSchedule::kAvx2Beside) {
    bool filtered = false;
    const int32_t status = detail::PredictAvx2BesideResiduals(
        c, SimdFirstSample(8), num,
        {residuals.params, residuals.reader, static_cast<uint32_t>(num), block.sampleBits},
        filtered);
    // A block that starts with zero residuals is only decoded there: it
    // takes its own loop, a silent one none.
    if (status != 0 || filtered) return status;
    DecodeAlone(decoded, num, simd);
    return 0;
  }
#endif
  const int32_t status = AdaptiveGolombDecode(residuals.params, residuals.reader, block.out,
                                              static_cast<uint32_t>(num), block.sampleBits);
  if (status != 0) return status;
  DecodeAlone(decoded, num, simd);
  return 0;
}

ResidualSchedule ChoosePairSchedule(const PredictorPass& first, const PredictorPass& second,
                                    int32_t num, SimdLevel simd, uint32_t maxK) {
  if (first.sampleBits != second.sampleBits) return ResidualSchedule::kResidualsFirst;
  return ChooseSchedule(first, ChannelOf(second), num, simd, maxK);
}

int32_t PredictorDecodePairBesideResiduals(const PredictorPass& first, const PredictorPass& second,
                                           int32_t num, SimdLevel simd,
                                           const CodedResiduals& residuals) {
#if ALAC_AVX2_KERNELS
  const detail::PredictorChannel a = ChannelOf(first);
  const detail::PredictorChannel b = ChannelOf(second);
  if (first.sampleBits == second.sampleBits &&
      ChooseSchedule(first, b, num, simd, residuals.params->maxK) ==
          ResidualSchedule::kAvx2Beside) {
    const int32_t start = SimdFirstSample(8);
    a.out[0] = a.in[0];
    WarmUp(a, start);
    return detail::PredictPairAvx2BesideResiduals(
        a, b, start, num,
        {residuals.params, residuals.reader, static_cast<uint32_t>(num), first.sampleBits});
  }
#endif
  const int32_t status = AdaptiveGolombDecode(residuals.params, residuals.reader, second.out,
                                              static_cast<uint32_t>(num), first.sampleBits);
  if (status != 0) return status;
  PredictorPass decoded = second;
  decoded.residualBound = AdaptiveGolombResidualBound(residuals.params->maxK, first.sampleBits);
  PredictorDecodePair(first, decoded, num, simd);
  return 0;
}

}  // namespace alac
