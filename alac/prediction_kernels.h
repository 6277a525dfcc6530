// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the prediction filter's loops and kernels behind
// PredictorDecode, by family: the bounded blocks' unwrapped loops
// (prediction_filter_bounded.cpp), the windowed loops of any block
// (prediction_filter_windowed.cpp) and the x86-64 AVX2 kernels
// (prediction_filter_x86.cpp); the chooser, its table and the general loop
// are in prediction_filter.cpp. Each runs samples first .. last - 1 of a
// block whose earlier samples are already decoded, and leaves the adapted
// coefficients in coefs. The fast loops are exact only where the chooser has
// checked the block's range.
#ifndef ALAC_PREDICTION_KERNELS_H
#define ALAC_PREDICTION_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "alac/adaptive_golomb.h"
#include "alac/bit_reader.h"
#include "alac/build_switches.h"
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

// The orders that the plain unwrapped loop takes, where it beats the windows
// below: on targets whose compiler does not vectorise the windows' dot
// product (i386's baseline, armhf without NEON), up to order 12, with fewer
// products than a whole window. Where it does (SSE2, NEON), the windows win
// at these orders (measured at orders 5, 6 and 12: 1.4x-1.9x either way); the
// unrolled orders 4 and 8 win everywhere.
constexpr uint32_t kUnwrappedMaxOrder = 12;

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
// The plain loop of the other orders up to kUnwrappedMaxOrder, in place from
// sample order + 2 on, on a block clear of the coefficients' wrap as a whole.
void PredictUnwrappedPlain(const PredictorChannel& c, int32_t num);

// The windowed loop of orders up to kWindowSize (16 or 32) from sample
// windowStart on, exact for every block (prediction_filter_windowed.cpp).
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
