// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: adaptive prediction filter. ChooseFilterLoop picks
// one loop per block from one pass over its residuals. The coefficient shift
// and the prediction mode choose no loop of their own: a shift only moves the
// bounds below (and, in the loop of any order, which of its copies runs), and
// a block of a nonzero mode takes its running sum (PredictorRunningSum) and
// then the same loop as a block of mode 0.
//
// clang-format off
// loop            condition                               builds         compared with the reference by
// kCopy           order 0                                 all            EachLoopMatchesTheReference
// kRunningSum     order 31 and above                      all            EachLoopMatchesTheReference
// kZeroResiduals  orders 1-30, every residual 0           all            EachLoopMatchesTheReference
// kAvx2           AVX2, orders 1-30, any shift, bounded   x86-64         EachLoopMatchesTheReference, fuzz,
//                 steps, more than SimdFirstSample;                      PairRunsTheChosenLoops,
//                 alone not 4 and 8 whose runs are                       CoefficientsNearTheWrap
//                 clear of the wrap
// kUnwrapped4     order 4, bounded                        all            EachLoopMatchesTheReference, fuzz,
//                                                                        CoefficientsNearTheWrap
// kUnwrapped8     order 8, bounded                        all            EachLoopMatchesTheReference, fuzz,
//                                                                        CoefficientsNearTheWrap
// kUnwrappedPlain orders 1-30 but 4 and 8, bounded for    no SSE2/NEON   EachLoopMatchesTheReference,
//                 the whole block                         (i386, armhf)  EveryOrderAndShiftMatchesTheReference,
//                                                                        fuzz
// kWrapped        the other blocks of orders 1-30         no SSE2/NEON   the same, CoefficientsNearTheWrap,
//                                                         (i386, armhf)  fuzz_fast_paths by name on every
//                                                                        block (the i386 and armhf runners)
// kWindow16       the other blocks of orders 1-16         SSE2/NEON      EachLoopMatchesTheReference, fuzz
// kWindow32       the other blocks of orders 17-30        SSE2/NEON      EachLoopMatchesTheReference, fuzz
// clang-format on
//
// A channel of a nonzero mode takes its running sum first and then the same
// choice, on the scanned residuals. The coefficient shift only enters
// through the bound on the steps: 24-bit channels of high orders at the
// lowest shifts (order 30 at shift 0) take the exact windows.
//
// Why each exists: kCopy and kRunningSum are the orders without a filter.
// kZeroResiduals is digital silence, a memset. kAvx2 holds the taps in
// vector registers (four taps of 128 bits up to order 4, then one to four
// registers of eight) and adapts them all at once, so that its cost does not
// depend on the coefficient shift (the exact loops visit every tap when the
// shift makes the steps 0). Where the coefficients may reach the 16-bit wrap
// (high shifts give the newest taps coefficients near it) it runs clear of
// the wrap for as long as their headroom allows, checking again after each
// run, and then wraps them at each update, in the newest register alone
// where the older taps stay clear. A pair whose channels
// both choose it steps them together, which overlaps their chains (alone,
// the unrolled loops win at 4 and 8).
// kUnwrapped4 and kUnwrapped8 are the orders real streams carry, unrolled,
// with the coefficients in 32-bit registers; the portable product path. On
// 32-bit ARM each has copies with the wrap of 16- and 17-bit samples fixed
// (kFixedWrapLoops), picked by width inside the loop; the tests' blocks of
// either loop take both widths among others.
// kUnwrappedPlain and kWrapped are the loop of any order
// (prediction_filter_any_order.h) where the windows' dot product does not
// vectorise: the taps in groups of four, padded at the old end, with the
// coefficients unwrapped (kUnwrappedPlain; order 1 and, on ARM, orders 2, 6,
// 12 and 16, on i386 2 and 16, unrolled: PredictUnwrappedUnrolled) or wrapped
// to 16 bits at each store (kWrapped, exact for every block: coefficients at
// the 16-bit limit, as an encoder that clamps them writes at the larger
// shifts, steps that may wrap, 31- and 32-bit samples). On ARM their dot
// product starts at the oldest tap, one product a tap (DotNewest), and where
// a residual passes every tap the adaptation moves the 16-bit coefficients
// two at a time with a packed subtract and makes the next sample's dot
// product as it goes (AdaptEveryTapDotNext; the unwrapped loop's copy with
// that test holds its coefficients in 16 bits for it); for the larger shifts
// of wide samples the wrapped loop's copy with that test takes the bound
// from the peak of the samples it has made (PredictAnyOrderWrappedBelowPeak),
// not from their width.
// A residual too large for any sum of the steps before the newest tap to
// change its sign (EveryTapResiduals, which the larger shifts make common)
// only moves every coefficient, without the steps: the adaptation's cost then
// no longer grows with the shift (ARMv7, order 30, shift 15: 676 -> 527
// instructions per sample). kWindow16 and kWindow32 are exact for every block
// (16-bit wrap at each update), with a dot product of fixed length, which
// vectorises.
//
// This file holds the chooser, the general loop (exact, the reference of the
// fast loops' warm-up and rest) and the loops without a filter; each family
// of loops has its own file beside it, named for what selects it:
// prediction_filter_bounded.cpp the unwrapped loops of bounded blocks
// (kUnwrapped4, kUnwrapped8, kUnwrappedPlain), prediction_filter_exact.cpp
// the loops exact for any block (kWrapped, kWindow16, kWindow32), and
// prediction_filter_x86.cpp the AVX2 kernels (kAvx2, kAvx2Beside);
// prediction_kernels.h declares them, prediction_filter_any_order.h holds
// the loop of any order that kUnwrappedPlain and kWrapped share.
//
// Bounded: the samples are at most 30 bits wide, no sum of a sample's
// adaptation steps can leave 31 bits (the residuals' size taken from the
// pass's residualBound where that suffices, else from one scan of the
// block), and, but for kAvx2, no coefficient can reach the 16-bit wrap (each
// moves by at most 1 per sample) within the block
// (kUnwrappedPlain) or within the first kMinUnwrappedRun samples (kUnwrapped4
// and kUnwrapped8, which check again before each run and give the rest to the
// general loop once the coefficients come that near the wrap:
// CoefficientsNearTheWrap). The fast loops
// hold the coefficients unwrapped and test the adaptation's exit on the sign
// bit, exact only there; they start at sample order + 2, the first whose
// anchor is a wrapped sample (out[0] is not), after the general loop
// (HugeFirstSampleAsTheAnchorStopsTheAdaptation). Blocks of at most `order`
// samples run only the warm-up, in the exact loops' general part. The
// tests are in tests/engine/fast_path_test.cpp; ChooserPicksEachLoopForItsBlocks
// asserts the choice for a table of blocks, EachLoopWritesApartAsInPlace
// runs each loop with out apart from in. The fuzz target fuzz_fast_paths
// compares PredictorDecode and PredictorDecodePair with the reference model.
// Each entry point reports the loops and the schedule it ran (FilterRun),
// named where they run; the tests and the fuzz target hold the report
// against the choosers.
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
//                  decoder can give, coefficients clear of
//                  the wrap; a pair's first channel of order
//                  up to 8, clear of the wrap, choosing kAvx2
//                  paired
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

#include "alac/build_switches.h"
#include "alac/compiler.h"
#include "alac/prediction_kernels.h"
#include "alac/wrap_arith.h"

namespace alac {

namespace {

constexpr uint32_t kOrderRunningSum = 31;

// The windowed loops are built where their dot product vectorises (SSE2,
// NEON); elsewhere the wrapped loop of any order takes their blocks, with
// fewer products and in less code.
constexpr bool kWindowsBuilt = !detail::kPlainLoopsForOtherOrders;

// Left-then-arithmetic-right shift count that wraps a value to sampleBits bits.
inline uint32_t WrapShiftFor(uint32_t sampleBits) {
  return sampleBits >= 1 && sampleBits <= 32 ? 32u - sampleBits : 0u;
}

// out[j] = wrap(out[j - 1] + in[j]) for j = 1 .. last, in increasing order.
void RunningSum(const int32_t* in, int32_t* out, int32_t last, uint32_t wrapShift) {
  for (int32_t j = 1; j <= last; ++j) {
    out[j] = SignExtendShift(WrapAdd(out[j - 1], in[j]), wrapShift);
  }
}

// Samples first .. last - 1 of any order from 1 to 30, with the coefficients
// adapted in the array; the warm-up must already have run.
ALAC_NOINLINE void PredictGeneral(const int32_t* in, int32_t* out, int32_t first, int32_t last,
                                  int16_t* coefs, uint32_t order, uint32_t wrapShift,
                                  uint32_t quantShift) {
  const auto n = static_cast<int32_t>(order);
  const int32_t bias = detail::RoundingBias(quantShift);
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
      if (!detail::AdaptTap(coefs[i], WrapSub(top, out[j - 1 - i]), weight, quantShift, d,
                            positive)) {
        break;
      }
    }
  }
}

// The first sample of the unwrapped loops: sample order + 1 is anchored on
// out[0], which is not wrapped, so its steps are not bounded by the sample
// width; it takes the general loop in the warm-up. At most num.
inline int32_t FirstUnwrapped(uint32_t order, int32_t num) {
  const int32_t first = static_cast<int32_t>(order) + 2;
  return num < first ? num : first;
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
  detail::PredictWindowed<kWindow>(c.in, c.out, windowStart, num, c.coefs, c.order, c.wrapShift,
                                   c.quantShift);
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
  bool summarised = false;
  if constexpr (kAvx2Kernels) {
    if (simd == SimdLevel::kAvx2) {
      folded = detail::SummariseAvx2(in, num).folded;
      summarised = true;
    }
  }
  if (!summarised) {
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

// The exact loop of a block of the order: any block.
inline FilterLoop ExactLoop(uint32_t order) {
  return !kWindowsBuilt ? FilterLoop::kWrapped
         : order <= 16  ? FilterLoop::kWindow16
                        : FilterLoop::kWindow32;
}

// Every loop but the AVX2 pair kernel, on the whole block. The first sample
// is taken as it is (never wrapped). Returns the loop that ran, named where
// it runs: a build without the loop asked for runs the exact one.
ALAC_NOINLINE FilterLoop RunLoop(FilterLoop loop, const detail::PredictorChannel& c, int32_t num) {
  c.out[0] = c.in[0];
  switch (loop) {
    case FilterLoop::kCopy:
      if (c.in != c.out && num > 1) {
        std::memmove(c.out + 1, c.in + 1, static_cast<size_t>(num - 1) * sizeof(int32_t));
      }
      return FilterLoop::kCopy;
    case FilterLoop::kRunningSum:
      if (num > 1) RunningSum(c.in, c.out, num - 1, c.wrapShift);
      return FilterLoop::kRunningSum;
    case FilterLoop::kZeroResiduals:
      std::memset(c.out, 0, static_cast<size_t>(num) * sizeof(int32_t));
      return FilterLoop::kZeroResiduals;
    case FilterLoop::kAvx2:
      if constexpr (kAvx2Kernels) {
        WarmUp(c, SimdFirstSample(c.order));
        detail::PredictAvx2(c, SimdFirstSample(c.order), num);
        return FilterLoop::kAvx2;
      }
      return RunLoop(ExactLoop(c.order), c, num);
    case FilterLoop::kUnwrapped4:
    case FilterLoop::kUnwrapped8: {
      const int32_t first = FirstUnwrapped(c.order, num);
      WarmUp(c, first);
      // The rest of a block whose coefficients came too near the wrap: the
      // general loop, exact (and rare).
      const int32_t exactFrom = detail::PredictUnwrappedRuns(c, first, num);
      if (exactFrom < num) {
        PredictGeneral(c.in, c.out, exactFrom, num, c.coefs, c.order, c.wrapShift, c.quantShift);
      }
      return loop;
    }
    case FilterLoop::kUnwrappedPlain:
    case FilterLoop::kWrapped: {
      if constexpr (!detail::kPlainLoopsForOtherOrders) return RunLoop(ExactLoop(c.order), c, num);
      const int32_t any = detail::AnyOrderFirstSample(c.order);
      const int32_t first = num < any ? num : any;
      WarmUp(c, first);
      detail::ResidualsInPlace(c, first, num);
      // The copy with the test for residuals that pass every tap where the
      // block's shift makes them common (see EveryTapResiduals): for bounded
      // blocks, which mostly predict well, only the largest shifts; always
      // where a loop has only that copy.
      const detail::EveryTapResiduals every =
          detail::EveryTapResidualsOf(c.order, c.wrapShift, c.quantShift);
      if (loop == FilterLoop::kUnwrappedPlain) {
        if (detail::UnrolledOrder(c.order)) {
          detail::PredictUnwrappedUnrolled(c, num);
        } else if (detail::kEveryTapCopies && detail::EveryTapWorthIt(every, 1 << 11)) {
          detail::PredictAnyOrderUnwrappedEveryTap(c, num);
        } else {
          detail::PredictAnyOrderUnwrapped(c, num);
        }
      } else if (!detail::kEveryTapCopies || detail::EveryTapWorthIt(every, 1 << 14)) {
        detail::PredictAnyOrderWrappedEveryTap(c, num);
      } else if (detail::kEveryTapBelowPeak && c.quantShift >= detail::kPeakTestFromShift) {
        detail::PredictAnyOrderWrappedBelowPeak(c, num);
      } else {
        detail::PredictAnyOrderWrapped(c, num);
      }
      return loop;
    }
    case FilterLoop::kWindow16:
      if constexpr (kWindowsBuilt) {
        PredictWindowedBlock<16>(c, num);
        return FilterLoop::kWindow16;
      }
      return RunLoop(ExactLoop(c.order), c, num);
    case FilterLoop::kWindow32:
      if constexpr (kWindowsBuilt) {
        PredictWindowedBlock<32>(c, num);
        return FilterLoop::kWindow32;
      }
      return RunLoop(ExactLoop(c.order), c, num);
  }
  return loop;
}

// The whole choice of ChooseFilterLoop, on a channel with its shifts derived;
// residualBound stands for the pass's (the entry points beside the residuals
// hand the decoder's in without a copy of the pass on i386's stack).
ALAC_NOINLINE FilterLoop Choose(const PredictorPass& p, uint32_t residualBound, int32_t num,
                                SimdLevel simd, bool paired) {
  const detail::PredictorChannel c = ChannelOf(p);
  const uint32_t sampleBits = p.sampleBits;
  const uint32_t order = c.order;
  if (order == 0) return FilterLoop::kCopy;
  if (order >= kOrderRunningSum) return FilterLoop::kRunningSum;
  const FilterLoop exact = ExactLoop(order);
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
  // The unwrapped loops need the whole block clear of the coefficients'
  // wrap, or the first of their runs (see PredictUnwrappedRuns); the AVX2
  // kernels wrap the coefficients where they may reach it.
  const int32_t headroom = detail::CoefHeadroom(c.coefs, order);
  const bool wholeBlockClear = headroom >= num;
  const bool runClear = wholeBlockClear || headroom >= detail::kMinUnwrappedRun;
  // Alone, the unrolled loops of orders 4 and 8 beat the single-channel AVX2
  // kernel, whose chain from one sample to the next is longer (mono speech:
  // 11 % faster).
  const bool unrolled = (order == 4 || order == 8) && runClear;
  if (kAvx2Kernels && simd == SimdLevel::kAvx2 && order <= detail::kAvx2MaxOrder &&
      num > SimdFirstSample(order) && (paired || !unrolled)) {
    return FilterLoop::kAvx2;
  }
  if (!runClear) return exact;
  if (order == 4) return FilterLoop::kUnwrapped4;
  if (order == 8) return FilterLoop::kUnwrapped8;
  // The plain loop runs the whole block at once (see PredictUnwrappedRuns).
  if (detail::kPlainLoopsForOtherOrders && wholeBlockClear) {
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
         detail::CoefHeadroom(c.coefs, c.order) >= num;
}

// The whole choice of ChooseChannelSchedule, on the channel with its shifts
// derived.
ResidualSchedule ChooseAloneSchedule(const detail::PredictorChannel& c, int32_t num,
                                     uint32_t sampleBits, SimdLevel simd, uint32_t maxK) {
  if (!kAvx2Kernels || simd != SimdLevel::kAvx2) return ResidualSchedule::kResidualsFirst;
  return FitsBesideItsDecoder(c, num, sampleBits, maxK) ? ResidualSchedule::kAvx2Beside
                                                        : ResidualSchedule::kResidualsFirst;
}

// The whole choice of ChoosePairSchedule, on the second channel with its shifts
// derived; the first channel's residuals are decoded, the second's not yet.
ALAC_NOINLINE ResidualSchedule ChooseSchedule(const PredictorPass& firstPass,
                                              const detail::PredictorChannel& b, int32_t num,
                                              SimdLevel simd, uint32_t maxK) {
  if (!kAvx2Kernels || simd != SimdLevel::kAvx2) return ResidualSchedule::kResidualsFirst;
  // The kernel beside holds the first channel's coefficients unwrapped too.
  if (firstPass.in != firstPass.out || firstPass.order > 8 ||
      detail::CoefHeadroom(firstPass.coefs, firstPass.order) < num) {
    return ResidualSchedule::kResidualsFirst;
  }
  if (!FitsBesideItsDecoder(b, num, firstPass.sampleBits, maxK)) {
    return ResidualSchedule::kResidualsFirst;
  }
  return Choose(firstPass, firstPass.residualBound, num, simd, true) == FilterLoop::kAvx2
             ? ResidualSchedule::kAvx2Beside
             : ResidualSchedule::kResidualsFirst;
}

// The whole choice of ChoosePairLoops: both channels kAvx2 when both choose
// it paired, otherwise each channel's choice alone (a channel that chose
// kAvx2 paired keeps it alone but at orders 4 and 8, whose unrolled loops
// win alone where their runs are clear).
FilterRun ChooseLoops(const PredictorPass& first, const PredictorPass& second, int32_t num,
                      SimdLevel simd) {
  // Without the pair kernel a channel's choice in a pair is its choice alone.
  if constexpr (!kAvx2Kernels) {
    return {ResidualSchedule::kResidualsFirst, Choose(first, first.residualBound, num, simd, false),
            Choose(second, second.residualBound, num, simd, false)};
  }
  const FilterLoop a = Choose(first, first.residualBound, num, simd, true);
  const FilterLoop b = Choose(second, second.residualBound, num, simd, true);
  if (a == FilterLoop::kAvx2 && b == FilterLoop::kAvx2) {
    return {ResidualSchedule::kResidualsFirst, a, b};
  }
  return {ResidualSchedule::kResidualsFirst,
          a == FilterLoop::kAvx2 ? Choose(first, first.residualBound, num, simd, false) : a,
          b == FilterLoop::kAvx2 ? Choose(second, second.residualBound, num, simd, false) : b};
}

// One channel filtered on its own. Inlined into both entry points, so that
// the 32-bit stack holds one frame between the frame decoder and the loop.
inline FilterLoop DecodeAlone(const PredictorPass& p, uint32_t residualBound, int32_t num,
                              SimdLevel simd) {
  const detail::PredictorChannel c = ChannelOf(p);
  return RunLoop(Choose(p, residualBound, num, simd, false), c, num);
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
    case FilterLoop::kWrapped: return "wrapped";
    case FilterLoop::kWindow16: return "window 16";
    case FilterLoop::kWindow32: return "window 32";
  }
  return "unknown";
}

bool FilterLoopBuilt(FilterLoop loop) {
  if (loop == FilterLoop::kAvx2) return kAvx2Kernels;
  if (loop == FilterLoop::kUnwrappedPlain || loop == FilterLoop::kWrapped) {
    return detail::kPlainLoopsForOtherOrders;
  }
  if (loop == FilterLoop::kWindow16 || loop == FilterLoop::kWindow32) return kWindowsBuilt;
  return true;
}

FilterLoop ChooseFilterLoop(const PredictorPass& block, int32_t num, SimdLevel simd, bool paired) {
  return Choose(block, block.residualBound, num, simd, paired);
}

void PredictorDecodeWith(FilterLoop loop, const PredictorPass& block, int32_t num) {
  RunLoop(loop, ChannelOf(block), num);
}

FilterRun ChoosePairLoops(const PredictorPass& first, const PredictorPass& second, int32_t num,
                          SimdLevel simd) {
  return ChooseLoops(first, second, num, simd);
}

FilterLoop PredictorDecode(const int32_t* in, int32_t* out, int32_t num, int16_t* coefs,
                           uint32_t order, uint32_t sampleBits, uint32_t quantShift,
                           SimdLevel simd) {
  return DecodeAlone({in, out, coefs, order, sampleBits, quantShift}, 0, num, simd);
}

FilterLoop PredictorDecode(const PredictorPass& block, int32_t num, SimdLevel simd) {
  return DecodeAlone(block, block.residualBound, num, simd);
}

void PredictorRunningSum(int32_t* samples, int32_t num, uint32_t sampleBits) {
  if (num > 1) RunningSum(samples, samples, num - 1, WrapShiftFor(sampleBits));
}

namespace {

// PredictorDecodePair, the second channel's residuals bounded by
// secondBound (0: none known), with status 0. Not inlined: the entry beside
// the residuals ends in a call of it that reuses its frame, so that i386's
// stack from the process call down stays within 1 KiB, and the module's code
// holds it once.
ALAC_NOINLINE FilterResult DecodePair(const PredictorPass& first, const PredictorPass& second,
                                      uint32_t secondBound, int32_t num, SimdLevel simd) {
  constexpr ResidualSchedule kFirst = ResidualSchedule::kResidualsFirst;
  if constexpr (!kAvx2Kernels) {
    // One channel at a time: one channel's locals on the 32-bit stack.
    const FilterLoop ranA = DecodeAlone(first, first.residualBound, num, simd);
    return {0, {kFirst, ranA, DecodeAlone(second, secondBound, num, simd)}};
  }
  PredictorPass bounded = second;
  bounded.residualBound = secondBound;
  const FilterRun chosen = ChooseLoops(first, bounded, num, simd);
  const detail::PredictorChannel a = ChannelOf(first);
  const detail::PredictorChannel b = ChannelOf(bounded);
  if constexpr (kAvx2Kernels) {
    if (chosen.first == FilterLoop::kAvx2 && chosen.second == FilterLoop::kAvx2) {
      const int32_t start = SimdFirstSample(a.order > b.order ? a.order : b.order);
      a.out[0] = a.in[0];
      b.out[0] = b.in[0];
      WarmUp(a, start);
      WarmUp(b, start);
      detail::PredictPairAvx2(a, b, start, num);
      return {0, {kFirst, FilterLoop::kAvx2, FilterLoop::kAvx2}};
    }
  }
  const FilterLoop ranA = RunLoop(chosen.first, a, num);
  return {0, {kFirst, ranA, RunLoop(chosen.second, b, num)}};
}

}  // namespace

FilterRun PredictorDecodePair(const PredictorPass& first, const PredictorPass& second, int32_t num,
                              SimdLevel simd) {
  return DecodePair(first, second, second.residualBound, num, simd).ran;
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

FilterResult PredictorDecodeBesideResiduals(const PredictorPass& block, int32_t num, SimdLevel simd,
                                            const CodedResiduals& residuals) {
  // The residuals are the decoder's, whatever the pass says of them; after
  // a running sum they are samples.
  const uint32_t bound =
      residuals.runningSum ? 0u
                           : AdaptiveGolombResidualBound(residuals.params->maxK, block.sampleBits);
  if constexpr (kAvx2Kernels) {
    const detail::PredictorChannel c = ChannelOf(block);
    if (!residuals.runningSum &&
        ChooseAloneSchedule(c, num, block.sampleBits, simd, residuals.params->maxK) ==
            ResidualSchedule::kAvx2Beside) {
      bool filtered = false;
      const int32_t status = detail::PredictAvx2BesideResiduals(
          c, SimdFirstSample(8), num,
          {residuals.params, residuals.reader, static_cast<uint32_t>(num), block.sampleBits},
          filtered);
      constexpr ResidualSchedule kBeside = ResidualSchedule::kAvx2Beside;
      if (status != 0 || filtered) return {status, {kBeside, FilterLoop::kAvx2, FilterLoop::kAvx2}};
      // A block that starts with zero residuals is only decoded there: it
      // takes its own loop, a silent one none.
      const FilterLoop loop = DecodeAlone(block, bound, num, simd);
      return {0, {kBeside, loop, loop}};
    }
  }
  const int32_t status = AdaptiveGolombDecode(residuals.params, residuals.reader, block.out,
                                              static_cast<uint32_t>(num), block.sampleBits);
  constexpr ResidualSchedule kFirst = ResidualSchedule::kResidualsFirst;
  if (status != 0) return {status, {kFirst, FilterLoop::kCopy, FilterLoop::kCopy}};
  if (residuals.runningSum) PredictorRunningSum(block.out, num, block.sampleBits);
  const FilterLoop loop = DecodeAlone(block, bound, num, simd);
  return {0, {kFirst, loop, loop}};
}

ResidualSchedule ChoosePairSchedule(const PredictorPass& first, const PredictorPass& second,
                                    int32_t num, SimdLevel simd, uint32_t maxK) {
  if (first.sampleBits != second.sampleBits) return ResidualSchedule::kResidualsFirst;
  return ChooseSchedule(first, ChannelOf(second), num, simd, maxK);
}

FilterResult PredictorDecodePairBesideResiduals(const PredictorPass& first,
                                                const PredictorPass& second, int32_t num,
                                                SimdLevel simd, const CodedResiduals& residuals) {
  if constexpr (kAvx2Kernels) {
    const detail::PredictorChannel a = ChannelOf(first);
    const detail::PredictorChannel b = ChannelOf(second);
    if (!residuals.runningSum && first.sampleBits == second.sampleBits &&
        ChooseSchedule(first, b, num, simd, residuals.params->maxK) ==
            ResidualSchedule::kAvx2Beside) {
      const int32_t start = SimdFirstSample(8);
      a.out[0] = a.in[0];
      WarmUp(a, start);
      const int32_t status = detail::PredictPairAvx2BesideResiduals(
          a, b, start, num,
          {residuals.params, residuals.reader, static_cast<uint32_t>(num), first.sampleBits});
      return {status, {ResidualSchedule::kAvx2Beside, FilterLoop::kAvx2, FilterLoop::kAvx2}};
    }
  }
  const int32_t status = AdaptiveGolombDecode(residuals.params, residuals.reader, second.out,
                                              static_cast<uint32_t>(num), first.sampleBits);
  constexpr ResidualSchedule kFirst = ResidualSchedule::kResidualsFirst;
  if (status != 0) return {status, {kFirst, FilterLoop::kCopy, FilterLoop::kCopy}};
  if constexpr (!kAvx2Kernels) {
    // Each channel alone, in this frame: i386's stack from the process call
    // down then holds one frame between the frame decoder and the loop.
    uint32_t bound = 0;
    if (residuals.runningSum) {
      PredictorRunningSum(second.out, num, first.sampleBits);
    } else {
      bound = AdaptiveGolombResidualBound(residuals.params->maxK, first.sampleBits);
    }
    const FilterLoop ranA = DecodeAlone(first, first.residualBound, num, simd);
    return {0, {kFirst, ranA, DecodeAlone(second, bound, num, simd)}};
  }
  if (residuals.runningSum) {
    PredictorRunningSum(second.out, num, first.sampleBits);
    return DecodePair(first, second, 0, num, simd);
  }
  return DecodePair(first, second,
                    AdaptiveGolombResidualBound(residuals.params->maxK, first.sampleBits), num,
                    simd);
}

}  // namespace alac
