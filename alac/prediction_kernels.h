// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the prediction filter's loops and kernels behind
// PredictorDecode, by family: the bounded blocks' unwrapped loops
// (prediction_filter_bounded.cpp), the windowed loops of any block
// (prediction_filter_exact.cpp) and the x86-64 AVX2 kernels
// (prediction_filter_x86.cpp); the chooser, its table and the general loop
// are in prediction_filter.cpp. Each runs samples first .. last - 1 of a
// block whose earlier samples are already decoded, and leaves the adapted
// coefficients in coefs. The fast loops are exact only where the chooser has
// checked the block's range.
#ifndef ALAC_PREDICTION_KERNELS_H
#define ALAC_PREDICTION_KERNELS_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "alac/adaptive_golomb.h"
#include "alac/bit_reader.h"
#include "alac/build_switches.h"
#include "alac/compiler.h"
#include "alac/wrap_arith.h"

namespace alac::detail {

// One channel's block, with the shifts derived: samples are wrapped by a
// left then arithmetic right shift of wrapShift, and quantShift is at most 31.
struct PredictorChannel {
  const int32_t* in;
  int32_t* out;
  int16_t* coefs;
  uint32_t order;
  uint32_t wrapShift;
  uint32_t quantShift;
};

// What the general loop and the loops of every family share.

inline int32_t RoundingBias(uint32_t quantShift) {
  return quantShift == 0 ? 0 : static_cast<int32_t>(1u << (quantShift - 1u));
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

// The samples that no coefficient can reach the 16-bit wrap within: each
// moves by at most 1 per sample. Negative when one is -32768.
inline int32_t CoefHeadroom(const int16_t* coefs, uint32_t order) {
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

// Where the compiler does not vectorise the windowed loops' dot product
// (i386's baseline, armhf without NEON), the loops of any order take the
// orders 1 to 30 but 4 and 8: kUnwrappedPlain the bounded blocks, kWrapped
// the others, with fewer products than a whole window. Where it does (SSE2,
// NEON), the windows win at orders up to 12 (measured at orders 5, 6 and 12:
// 1.4x-1.9x either way) and keep every order there.
constexpr bool kPlainLoopsForOtherOrders = !kVectorisedLoops;

// The unwrapped loops run in place: the residual of a sample is read where
// the sample goes, which frees a register (ARMv7: 2.4 instructions per sample
// at order 8). Copies residuals first .. num - 1 to out unless they are there;
// the frame decoder filters channel pairs in place already.
inline void ResidualsInPlace(const PredictorChannel& c, int32_t first, int32_t num) {
  if (c.in != c.out && first < num) {
    std::memmove(c.out + first, c.in + first, static_cast<size_t>(num - first) * sizeof(int32_t));
  }
}

// The unwrapped loops of bounded blocks (prediction_filter_bounded.cpp).
// PredictUnwrappedRuns runs the unrolled loop of order 4 or 8 (c.order) from
// sample first, after the warm-up, in runs that no coefficient can reach the
// 16-bit wrap within, its headroom checked again before each. Returns the
// sample from which the exact loop must take the rest: num, or the first
// sample at which the headroom is shorter than both kMinUnwrappedRun and the
// rest of the block.
int32_t PredictUnwrappedRuns(const PredictorChannel& c, int32_t first, int32_t num);

// The loops of bounded blocks at any order from 1 to 30
// (prediction_filter_bounded.cpp), in place from sample
// AnyOrderFirstSample(order) on, the taps in groups of kTapGroup padded at the
// old end. PredictAnyOrderUnwrapped holds the coefficients unwrapped (a block
// clear of the wrap as a whole), PredictAnyOrderWrapped wraps them at each
// update (any coefficients).
constexpr int32_t kTapGroup = 4;
// The dot product entered at the oldest tap, one product a tap (DotNewest),
// not in whole groups over the padding.
constexpr bool kDotFromTheOldestTap = kArm32;
constexpr int32_t kAnyOrderMaxTaps = 32;
inline int32_t AnyOrderPad(uint32_t order) {
  return static_cast<int32_t>((0u - order) & static_cast<uint32_t>(kTapGroup - 1));
}
// The first sample whose anchor is wrapped (not out[0]) and whose padded
// window starts at out[0] or later.
inline int32_t AnyOrderFirstSample(uint32_t order) {
  const int32_t padded = static_cast<int32_t>(order) + AnyOrderPad(order);
  const int32_t anchored = static_cast<int32_t>(order) + 2;
  return padded > anchored ? padded : anchored;
}
// The ...EveryTap copies test for the residuals of EveryTapResiduals.
void PredictAnyOrderUnwrapped(const PredictorChannel& c, int32_t num);
void PredictAnyOrderUnwrappedEveryTap(const PredictorChannel& c, int32_t num);
void PredictAnyOrderWrapped(const PredictorChannel& c, int32_t num);
void PredictAnyOrderWrappedEveryTap(const PredictorChannel& c, int32_t num);
void PredictAnyOrderWrappedBelowPeak(const PredictorChannel& c, int32_t num);

// The bounded blocks of order 1, and on ARM of orders 2, 6, 12 and 16 (i386:
// 2 and 16), unrolled, in place from sample AnyOrderFirstSample(order)
// on: the loop of any order would spend a group of four taps and its round's
// entry on one or two (order 1, shift 9: i386 158.3 -> 105.5, ARMv7 113.6 ->
// 71.2 per sample; order 2: ARMv7 127.4 -> 85.6), and its weights in
// registers on orders 6, 12 and 16, which alacenc writes at its default level
// and at -6 to -8 (ARMv7, shift 9: order 6 201.9 -> 137.0, order 12 277.6 ->
// 223.8, order 16 313.6 -> 254.9; a file of alacenc -8 250.6 -> 190.9). ARMv7
// has no room for more orders in the module's 32 KiB of code. i386, with the
// module's control calls compiled for size, has room for orders 2 and 16
// (shift 9: order 2 177.3 -> 124.8, order 16 434.1 -> 333.1; 16 is also the
// 96 kHz files' order), not for 6 and 12 beside them.
void PredictUnwrappedUnrolled(const PredictorChannel& c, int32_t num);
constexpr bool UnrolledOrder(uint32_t order) {
  if (order == 1) return true;
  if (kArm32) return order == 2 || order == 6 || order == 12 || order == 16;
  return kPlainLoopsForOtherOrders && (order == 2 || order == 16);
}

// The unwrapped coefficients of the loop of any order in 32 bits (ARM), or in
// 16 (i386): the 16-bit array keeps the loop's frame, and so the process
// call's stack, within 1 KiB there. On ARM the copy with the every-tap test
// holds them in 16 bits too, for the packed subtract (AdaptEveryTapDotNext):
// ARMv7, white noise, order 30, shift 15, two passes 531.4 -> 476.1
// instructions per sample; the other copy loses 4 % in 16 bits (order 30,
// shift 9: 387.2 -> 402.4).
constexpr bool kWideUnwrappedCoefs = kArm32;

// The residuals that keep their sign through every tap's step, whatever the
// samples: above positive or below negative (for a positive residual, its
// steps before the newest tap's add up to at most W = order (order - 1) / 2
// times the largest share, (2^width - 1) >> quantShift; for a negative one
// W times that share rounded up). Their adaptation visits every tap and only
// moves the coefficients: the steps need not be taken. None for 32-bit
// samples, whose differences wrap.
struct EveryTapResiduals {
  int32_t positive;  // INT32_MAX: none
  int32_t negative;  // INT32_MIN: none
};

// The same for differences of at most widest, below 2^31. In 32 bits: the
// 64-bit form costs the wrapped loop registers (24-bit, order 30, shift 15:
// i386 927.3 -> 942.7 per sample; ARMv7, following the peak, 474.8 -> 506.8).
inline EveryTapResiduals EveryTapResidualsWithin(uint32_t order, uint32_t widest,
                                                 uint32_t quantShift) {
  if (order < 2) return {0, 0};  // no tap before the newest
  const uint32_t weights = order * (order - 1u) / 2u;
  const uint32_t down = widest >> quantShift;
  const uint32_t up =
      (widest >> quantShift) + ((widest & ((1u << quantShift) - 1u)) != 0 ? 1u : 0u);
  const uint32_t most = 0x7FFFFFFFu / weights;
  return {down <= most ? ToSigned32(down * weights) : INT32_MAX,
          up <= most ? -ToSigned32(up * weights) : INT32_MIN};
}

inline EveryTapResiduals EveryTapResidualsOf(uint32_t order, uint32_t wrapShift,
                                             uint32_t quantShift) {
  if (wrapShift == 0) return {INT32_MAX, INT32_MIN};
  return EveryTapResidualsWithin(order, (1u << (32u - wrapShift)) - 1u, quantShift);
}

// EveryTapResidualsOf out of line, for the loops of any order on ARM: inlined,
// its arithmetic takes registers from the loop that follows (ARMv7, white
// noise, order 30, shift 15, two passes: 535.9 -> 547.8 per sample). i386
// inlines it: the call would take its worst stack past 1 KiB.
constexpr bool kEveryTapBoundsApart = kArm32;
ALAC_NOINLINE inline EveryTapResiduals EveryTapResidualsApart(uint32_t order, uint32_t wrapShift,
                                                              uint32_t quantShift) {
  return EveryTapResidualsOf(order, wrapShift, quantShift);
}

// The residuals that keep their sign through every tap of a window whose
// samples, top among them, are all folded (x ^ (x >> 31)) to at most peak:
// a difference is then at most 2 * peak + 2 and wraps nowhere. The wrapped
// loop follows the peak of the samples it has made, which in music stays far
// below the width's: ARMv7, 24-bit music, order 30, shift 15, 22 % of the
// residuals pass every tap by the width, 88 % by the peak.
ALAC_NOINLINE inline EveryTapResiduals EveryTapResidualsBelowPeak(uint32_t order, uint32_t peak,
                                                                  uint32_t quantShift) {
  if (peak >= (1u << 29)) return {INT32_MAX, INT32_MIN};
  return EveryTapResidualsWithin(order, 2u * peak + 2u, quantShift);
}

// On ARM the wrapped loop has a third copy, whose test follows the peak: it
// takes the blocks of the larger shifts whose width makes the fixed test
// rare (24-bit). Following the peak costs the 16-bit blocks that the fixed
// test serves (ARMv7, order 30, shift 15: 465.7 -> 482.8 per sample), and
// i386 has no room for it in its 32 KiB of code.
constexpr bool kEveryTapBelowPeak = kArm32;
constexpr uint32_t kPeakTestFromShift = 13;

// Whether a block's residuals can often be that large, below limit: the copy
// of the loop that tests for them then pays. The test costs ARMv7 registers,
// and so instructions, on every sample of the other residuals (order 6,
// shift 9: 202 -> 225 per sample).
inline bool EveryTapWorthIt(EveryTapResiduals every, int32_t limit) {
  return every.positive < limit || every.negative > -limit;
}

// On ARM each loop of any order has both copies, with and without the test,
// picked per block. i386 has no room in the module's 32 KiB of code: there
// the wrapped loop, which takes the blocks of the largest shifts (whose
// coefficients sit at the 16-bit limit), always tests, and the unwrapped one
// never.
constexpr bool kEveryTapCopies = kArm32;

// On ARM the adaptation of a residual that passes every tap makes the next
// sample's dot product as it moves the coefficients (AdaptEveryTapDotNext).
// i386 would gain as much, but the loop's frame grows by 48 bytes (its
// process call's stack 1,100 of 1,024) and its code by 224 (32,868 bytes).
constexpr bool kFusedEveryTap = kArmSimd32;

// Which test of a residual comes first in the loop of any order: the sign on
// ARM, 0 on i386. Either order is the same test; each build's compiler lays
// out the loop best with its own (ARMv7, order 30, shift 9 with 0 first:
// 380.0 -> 401.9 instructions per sample; i386 with the sign first: 4 more
// bytes of stack, past its 1 KiB, and order 30, shift 9 519.9 -> 535.2).
constexpr bool kZeroResidualFirst = !kArm32;

// On ARM the wrapped loop of any order adapts out of line
// (AdaptAnyOrderApart), which frees registers in its sample loop; the
// unwrapped loop, which needs fewer, loses by it (ARMv7, order 20, shift 9:
// 344 -> 377 per sample) and keeps it inlined. i386 keeps its code as it is.
constexpr bool kWrappedAdaptApart = kArm32;

// The windowed loop of orders up to kWindowSize (16 or 32) from sample
// windowStart on, exact for every block (prediction_filter_exact.cpp).
template <uint32_t kWindowSize>
void PredictWindowed(const int32_t* in, int32_t* out, int32_t windowStart, int32_t num,
                     int16_t* coefs, uint32_t order, uint32_t wrapShift, uint32_t quantShift);

// The largest order the AVX2 kernels take: four registers of eight taps.
constexpr uint32_t kAvx2MaxOrder = 30;

// The registers of eight taps that hold a filter of the order.
inline uint32_t TapRegisters(uint32_t order) { return (order + 7u) / 8u; }

// The OR of a block's residuals, and the OR of each folded to x ^ (x >> 31)
// (|x| for x >= 0, |x| - 1 below).
struct ResidualBits {
  uint32_t any;
  uint32_t folded;
};
ResidualBits SummariseAvx2(const int32_t* in, int32_t num);

// Samples first .. last - 1 of orders 1 to kAvx2MaxOrder; first is at least
// SimdFirstSample(order), and the earlier samples are decoded. The block's
// steps must be bounded; its coefficients may come near the 16-bit wrap (the
// kernel then wraps them at each update).
void PredictAvx2(const PredictorChannel& c, int32_t first, int32_t last);

// Two independent channels stepped together, each as PredictAvx2 (x86-64 only).
void PredictPairAvx2(const PredictorChannel& a, const PredictorChannel& b, int32_t first,
                     int32_t last);

// The samples before a loop's first sample `last`: the running-sum warm-up
// of entries 1 to order, then the general loop (prediction_filter.cpp).
void WarmUp(const PredictorChannel& c, int32_t last);

// True when the first num residuals are all 0 (prediction_filter.cpp).
bool AllZero(const int32_t* in, int32_t num);

// A channel's residual block still to decode, with AdaptiveGolombDecode's
// arguments but the array; numSamples is the block's length.
struct ResidualSource {
  const AdaptiveGolombParams* params;
  AlacBitReader* reader;
  uint32_t numSamples;
  uint32_t sampleBits;
};

// How far a filter stays behind its channel's residual decoder in the
// kernels below: it reads residuals decoded that many steps before, off the
// decoder's chain.
constexpr int32_t kBesideLag = 32;

// A channel pair of orders 1 to 8, each filtered in place (in == out),
// whose first channel's residuals are decoded and whose second channel's are
// decoded here, from `next` into b.out. Each step of the decoder takes one
// sample of each filter beside it, kBesideLag samples behind the decoder, so
// that the processor overlaps the three dependency chains (x86-64 only).
// Samples first .. last - 1 as PredictPairAvx2: those of a before first are
// decoded, those of b are decoded here. last is next.numSamples, more than
// first + kBesideLag. Returns AdaptiveGolombDecode's status; on an error the
// filters stop.
int32_t PredictPairAvx2BesideResiduals(const PredictorChannel& a, const PredictorChannel& b,
                                       int32_t first, int32_t last, const ResidualSource& next);

// One channel of order 1 to 8 filtered in place beside its own residual
// decoder, from `next` into c.out, kBesideLag samples behind it: the decoder's
// chain and the filter's overlap. Samples first .. last - 1 as PredictAvx2,
// with the same conditions and result as PredictPairAvx2BesideResiduals. A
// block whose first first + kBesideLag residuals are all 0 (silence, most
// likely) is only decoded, and `filtered` false: the caller filters it, where
// a zero block takes no filter at all.
int32_t PredictAvx2BesideResiduals(const PredictorChannel& c, int32_t first, int32_t last,
                                   const ResidualSource& next, bool& filtered);

// The first sample a SIMD kernel decodes: its window holds the samples of
// its registers of taps, and out[0], never wrapped, must not be the anchor of
// a sample it decodes.
inline int32_t SimdFirstSample(uint32_t order) {
  const auto window = static_cast<int32_t>(8u * (order <= 8 ? 1u : TapRegisters(order)));
  const auto n = static_cast<int32_t>(order);
  return n + 2 > window ? n + 2 : window;
}

}  // namespace alac::detail

#endif  // ALAC_PREDICTION_KERNELS_H
