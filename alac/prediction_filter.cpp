// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: adaptive prediction filter. Blocks whose coefficients
// cannot reach the 16-bit wrap (nearly all) run loops that hold them in 32
// bits: orders 4 and 8 unrolled, and on targets without vector units orders
// up to 12 in a plain loop. The other orders and blocks take windowed loops of
// 16 or 32 taps whose dot product vectorises, and which wrap the coefficients
// exactly.
#include "alac/prediction_filter.h"

#include <cstddef>
#include <cstring>

#include "alac/compiler.h"
#include "alac/prediction_kernels.h"
#include "alac/wrap_arith.h"

namespace alac {

namespace {

constexpr uint32_t kOrderRunningSum = 31;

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
void PredictGeneral(const int32_t* in, int32_t* out, int32_t first, int32_t last, int16_t* coefs,
                    uint32_t order, uint32_t wrapShift, uint32_t quantShift) {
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
  int32_t c[kWindowSize] = {};
  for (int32_t k = oldest; k < kWindow; ++k) c[k] = coefs[kWindow - 1 - k];

  const uint32_t bias = ToUnsigned32(RoundingBias(quantShift));
  for (int32_t j = windowStart; j < num; ++j) {
    const int32_t* window = out + (j - kWindow);
    const int32_t top = out[j - n - 1];
    // The sum of c * (out - top), wrapped: kept in uint32_t so it vectorises.
    uint32_t sum = 0;
    for (int32_t k = 0; k < kWindow; ++k) {
      sum += ToUnsigned32(c[k]) * (ToUnsigned32(window[k]) - ToUnsigned32(top));
    }
    const int32_t pred = ToSigned32(sum + bias) >> quantShift;
    int32_t d = in[j];
    out[j] = SignExtendShift(WrapAdd(WrapAdd(d, top), pred), wrapShift);
    if (d == 0) continue;
    const bool positive = d > 0;
    for (int32_t k = oldest, weight = 1; k < kWindow; ++k, ++weight) {
      int16_t coef = static_cast<int16_t>(c[k]);
      const bool goOn = AdaptTap(coef, WrapSub(top, window[k]), weight, quantShift, d, positive);
      c[k] = coef;
      if (!goOn) break;
    }
  }
  for (int32_t k = oldest; k < kWindow; ++k) coefs[kWindow - 1 - k] = static_cast<int16_t>(c[k]);
}

// One tap of the adaptation in the loops whose coefficients are held in 32
// bits, unwrapped (the block cannot move them to the 16-bit wrap), for a
// residual d of sign kPositive: nudges the coefficient against the sign of its
// difference to top, follows it in coefSum, and takes the tap's weighted share
// off d. Returns false once d has changed sign (or reached 0), ending the
// adaptation. |diff| is formed from its sign bits rather than by multiplying
// by the sign; both give the same wrapped value, also for the most negative
// diff.
template <bool kPositive>
inline bool AdaptTapUnwrapped(int32_t& coef, uint32_t& coefSum, int32_t diff, int32_t weight,
                              uint32_t quantShift, int32_t& d) {
  const uint32_t u = ToUnsigned32(diff);
  const uint32_t negative = ToUnsigned32(diff >> 31);  // all ones when diff < 0
  const int32_t sign = ToSigned32(negative | ((0u - u) >> 31));
  const uint32_t magnitude = (u ^ negative) - negative;
  // kPositive: |diff| >> quantShift; otherwise (-|diff|) >> quantShift, the
  // share rounded up.
  const int32_t share = ToSigned32(kPositive ? magnitude : 0u - magnitude) >> quantShift;
  coef = kPositive ? coef - sign : coef + sign;
  coefSum = kPositive ? coefSum - ToUnsigned32(sign) : coefSum + ToUnsigned32(sign);
  d = WrapSub(d, WrapMul(weight, share));
  return kPositive ? d > 0 : d < 0;
}

// True when no coefficient can reach the 16-bit wrap within the block: each
// moves by at most 1 per sample.
bool CoefsStayIn16Bits(const int16_t* coefs, uint32_t order, int32_t num) {
  int32_t maxCoef = 0;
  for (uint32_t i = 0; i < order; ++i) {
    const int32_t c = coefs[i] < 0 ? -coefs[i] : coefs[i];
    maxCoef = c > maxCoef ? c : maxCoef;
  }
  return maxCoef + num <= 32767;
}

// The orders that PredictUnwrapped takes at run time (its kOrder 0), where
// its plain loops beat the windows below: on targets whose compiler does not
// vectorise the windows' dot product (i386's baseline, armhf without NEON),
// up to order 12, with fewer products than a whole window. Where it does
// (SSE2, NEON), the windows win at these orders (measured at orders 5, 6 and
// 12: 1.4x-1.9x either way); the unrolled orders 4 and 8 win everywhere.
constexpr uint32_t kUnwrappedMaxOrder = 12;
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

// The adaptation for a residual d of sign kPositive: the taps from the oldest
// (weight 1) on while d keeps its sign; unrolled like DotProduct.
template <size_t kOrder, bool kPositive>
inline void Adapt(int32_t* c, uint32_t& coefSum, const int32_t* history, int32_t top,
                  uint32_t quantShift, int32_t d, int32_t n) {
  if constexpr (kOrder != 0) {
    constexpr auto N = static_cast<int32_t>(kOrder);
#pragma GCC unroll 32
    for (int32_t t = 0; t < N; ++t) {
      const int32_t i = N - 1 - t;
      if (!AdaptTapUnwrapped<kPositive>(c[i], coefSum, WrapSub(top, history[-i]), t + 1, quantShift,
                                        d)) {
        return;
      }
    }
  } else {
    for (int32_t i = n - 1, weight = 1; i >= 0; --i, ++weight) {
      if (!AdaptTapUnwrapped<kPositive>(c[i], coefSum, WrapSub(top, history[-i]), weight,
                                        quantShift, d)) {
        return;
      }
    }
  }
}

// The filter for blocks where CoefsStayIn16Bits holds: the coefficients are
// held in 32-bit locals, unwrapped, and written back once, also when the
// block is too short for the main loop to run. A fixed order kOrder (4 and 8,
// what real streams use) has its loops unrolled; kOrder 0 takes `order`, up
// to kUnwrappedMaxOrder, in plain loops.
// The prediction's sum of c * (out - top) is taken as sum(c * out) minus
// top * sum(c), equal modulo 2^32: the products then take the samples straight
// from out, and the differences to top are formed only for the taps that the
// adaptation visits. With few registers (i386) that halves the work per tap.
template <size_t kOrder>
ALAC_NOINLINE void PredictUnwrapped(const int32_t* in, int32_t* out, int32_t num, int16_t* coefs,
                                    uint32_t order, uint32_t wrapShift, uint32_t quantShift) {
  const auto n = static_cast<int32_t>(kOrder != 0 ? kOrder : order);
  RunningSum(in, out, n, wrapShift);
  int32_t c[kOrder != 0 ? kOrder : kUnwrappedMaxOrder];
  // The copies in and out are unrolled (12: kUnwrappedMaxOrder), which lets
  // the compiler hold c in registers and fixed stack slots rather than as an
  // array: 3 instructions per sample fewer at order 8, 20 at order 6.
  uint32_t coefSum = 0;
#pragma GCC unroll 12
  for (int32_t i = 0; i < n; ++i) {
    c[i] = coefs[i];
    coefSum += ToUnsigned32(c[i]);
  }
  const uint32_t bias = ToUnsigned32(RoundingBias(quantShift));
  for (int32_t j = n + 1; j < num; ++j) {
    const int32_t* history = out + (j - 1);  // history[-i] = out[j - 1 - i]
    const int32_t top = history[-n];
    const uint32_t dot = DotProduct<kOrder>(c, history, n);
    const int32_t pred = ToSigned32(dot - ToUnsigned32(top) * coefSum + bias) >> quantShift;
    const int32_t d = in[j];
    out[j] = SignExtendShift(WrapAdd(WrapAdd(d, top), pred), wrapShift);
    if (d > 0) {
      Adapt<kOrder, true>(c, coefSum, history, top, quantShift, d, n);
    } else if (d < 0) {
      Adapt<kOrder, false>(c, coefSum, history, top, quantShift, d, n);
    }
  }
#pragma GCC unroll 12
  for (int32_t i = 0; i < n; ++i) coefs[i] = static_cast<int16_t>(c[i]);
}

// One pass over a block's residuals: whether all are zero, and a bound on
// their magnitudes (|x| <= bound), both from ORs that the compiler vectorises.
struct ResidualSummary {
  bool allZero;
  uint32_t magnitudeBound;
};

ResidualSummary SummariseResiduals(const int32_t* in, int32_t num, SimdLevel simd) {
  detail::ResidualBits bits{0, 0};
#if ALAC_AVX2_KERNELS
  if (simd == SimdLevel::kAvx2) bits = detail::SummariseAvx2(in, num);
#endif
  if (simd != SimdLevel::kAvx2 || !ALAC_AVX2_KERNELS) {
    for (int32_t j = 0; j < num; ++j) {
      bits.any |= ToUnsigned32(in[j]);
      bits.folded |= ToUnsigned32(in[j] ^ (in[j] >> 31));
    }
  }
  return {bits.any == 0, bits.folded + 1u};
}

// True when the SIMD kernels give exactly the portable loops' results on a
// block whose residuals from the kernel's first sample on are bounded by
// magnitudeBound. The kernels sum the taps' adaptation steps without wrapping
// and move the coefficients without the 16-bit wrap, so both must be
// impossible: every coefficient moves by at most 1 per sample, and a step is
// at most weight * ceil(|diff| / 2^quantShift) with |diff| below 2^sampleBits,
// the samples being wrapped to sampleBits.
bool SimdExact(uint32_t magnitudeBound, int32_t num, const int16_t* coefs, uint32_t order,
               uint32_t sampleBits, uint32_t quantShift) {
  if (sampleBits < 1 || sampleBits > 30) return false;
  if (!CoefsStayIn16Bits(coefs, order, num)) return false;
  const uint64_t weights = uint64_t{order} * (order + 1u) / 2u;
  const uint64_t steps = weights * (((uint64_t{1} << sampleBits) >> quantShift) + 1u);
  return uint64_t{magnitudeBound} + steps < (uint64_t{1} << 31);
}

using detail::SimdFirstSample;

#if ALAC_AVX2_KERNELS
// The samples before a SIMD kernel's first: the running-sum warm-up and the
// general loop.
ALAC_NOINLINE void WarmUpForSimd(const detail::PredictorChannel& c, int32_t first) {
  RunningSum(c.in, c.out, static_cast<int32_t>(c.order), c.wrapShift);
  PredictGeneral(c.in, c.out, static_cast<int32_t>(c.order) + 1, first, c.coefs, c.order,
                 c.wrapShift, c.quantShift);
}
#endif

enum class Path { kZero, kAvx2, kPortable };

// Decided once per block from one pass over its residuals.
Path ChoosePath(const detail::PredictorChannel& c, int32_t num, uint32_t sampleBits,
                SimdLevel simd) {
  if (num <= static_cast<int32_t>(c.order)) return Path::kPortable;
  const ResidualSummary r = SummariseResiduals(c.in, num, simd);
  // All residuals zero: the samples stay at the zero history and the
  // coefficients do not move (a zero residual adapts nothing).
  if (r.allZero) return Path::kZero;
  if (ALAC_AVX2_KERNELS && simd == SimdLevel::kAvx2 && c.order <= detail::kAvx2MaxOrder &&
      num > SimdFirstSample(c.order) &&
      SimdExact(r.magnitudeBound, num, c.coefs, c.order, sampleBits, c.quantShift)) {
    return Path::kAvx2;
  }
  return Path::kPortable;
}

void PredictPortable(const detail::PredictorChannel& c, int32_t num) {
  const uint32_t order = c.order;
  const bool unwrapped = CoefsStayIn16Bits(c.coefs, order, num);
  if (order == 4 && unwrapped) {
    PredictUnwrapped<4>(c.in, c.out, num, c.coefs, order, c.wrapShift, c.quantShift);
  } else if (order == 8 && unwrapped) {
    PredictUnwrapped<8>(c.in, c.out, num, c.coefs, order, c.wrapShift, c.quantShift);
  } else if (kPlainLoopsForOtherOrders && unwrapped && order <= kUnwrappedMaxOrder) {
    PredictUnwrapped<0>(c.in, c.out, num, c.coefs, order, c.wrapShift, c.quantShift);
  } else {
    // Higher orders, which real streams rarely use, share two windows; so
    // do blocks whose coefficients may wrap.
    const int32_t window = order <= 16 ? 16 : 32;
    const auto n = static_cast<int32_t>(order);
    const int32_t windowStart = n + 1 > window ? n + 1 : window;
    RunningSum(c.in, c.out, n, c.wrapShift);
    PredictGeneral(c.in, c.out, n + 1, num < windowStart ? num : windowStart, c.coefs, order,
                   c.wrapShift, c.quantShift);
    if (num <= windowStart) return;
    if (window == 16) {
      PredictWindowed<16>(c.in, c.out, windowStart, num, c.coefs, order, c.wrapShift, c.quantShift);
    } else {
      PredictWindowed<32>(c.in, c.out, windowStart, num, c.coefs, order, c.wrapShift, c.quantShift);
    }
  }
}

void CopyResiduals(const int32_t* in, int32_t* out, int32_t num) {
  if (in == out || num <= 1) return;
  std::memmove(out + 1, in + 1, static_cast<size_t>(num - 1) * sizeof(int32_t));
}

void Predict(const detail::PredictorChannel& c, int32_t num, Path path) {
  switch (path) {
    case Path::kZero: std::memset(c.out, 0, static_cast<size_t>(num) * sizeof(int32_t)); return;
    case Path::kAvx2:
#if ALAC_AVX2_KERNELS
      WarmUpForSimd(c, SimdFirstSample(c.order));
      detail::PredictAvx2(c, SimdFirstSample(c.order), num);
      return;
#endif
      [[fallthrough]];
    case Path::kPortable: PredictPortable(c, num); return;
  }
}

detail::PredictorChannel ChannelOf(const PredictorPass& p) {
  return {p.in,
          p.out,
          p.coefs,
          p.order,
          WrapShiftFor(p.sampleBits),
          p.quantShift < 31 ? p.quantShift : 31u};
}

// The path of a channel filtered on its own, from the one ChoosePath gives:
// at order 4 or 8 the unrolled portable loop beats the single-channel AVX2
// kernel, whose chain from one sample to the next is longer (mono speech:
// 11 % faster). Pairs keep the pair kernel.
Path PathAlone(Path path, uint32_t order) {
  return path == Path::kAvx2 && (order == 4 || order == 8) ? Path::kPortable : path;
}

// The first sample, which is taken as it is (never wrapped), and the orders
// without a filter: 0 copies, 31 and above sum. Returns false for the
// filtered orders 1 to 30, whose first sample alone is then written.
bool DecodeUnfiltered(const int32_t* in, int32_t* out, int32_t num, uint32_t order,
                      uint32_t sampleBits) {
  out[0] = in[0];
  if (order == 0) {
    CopyResiduals(in, out, num);
    return true;
  }
  if (order >= kOrderRunningSum) {
    if (num > 1) RunningSum(in, out, num - 1, WrapShiftFor(sampleBits));
    return true;
  }
  return false;
}

}  // namespace

// Not inlined into PredictorDecodePair, whose frame would then add to the
// kernels' on the 32-bit stack.
ALAC_NOINLINE void PredictorDecode(const int32_t* in, int32_t* out, int32_t num, int16_t* coefs,
                                   uint32_t order, uint32_t sampleBits, uint32_t quantShift,
                                   SimdLevel simd) {
  if (DecodeUnfiltered(in, out, num, order, sampleBits)) return;
  const detail::PredictorChannel c = ChannelOf({in, out, coefs, order, sampleBits, quantShift});
  Predict(c, num, PathAlone(ChoosePath(c, num, sampleBits, simd), order));
}

void PredictorDecodeExact(const int32_t* in, int32_t* out, int32_t num, int16_t* coefs,
                          uint32_t order, uint32_t sampleBits, uint32_t quantShift) {
  if (DecodeUnfiltered(in, out, num, order, sampleBits)) return;
  const detail::PredictorChannel c = ChannelOf({in, out, coefs, order, sampleBits, quantShift});
  const auto n = static_cast<int32_t>(order);
  RunningSum(in, out, n, c.wrapShift);
  PredictGeneral(in, out, n + 1, num, coefs, order, c.wrapShift, c.quantShift);
}

void PredictorDecodePair(const PredictorPass& first, const PredictorPass& second, int32_t num,
                         SimdLevel simd) {
#if ALAC_AVX2_KERNELS
  const detail::PredictorChannel a = ChannelOf(first);
  const detail::PredictorChannel b = ChannelOf(second);
  const auto filtered = [](uint32_t order) { return order >= 1 && order < kOrderRunningSum; };
  if (filtered(a.order) && filtered(b.order)) {
    const Path pathA = ChoosePath(a, num, first.sampleBits, simd);
    const Path pathB = ChoosePath(b, num, second.sampleBits, simd);
    a.out[0] = a.in[0];
    b.out[0] = b.in[0];
    if (pathA == Path::kAvx2 && pathB == Path::kAvx2) {
      const int32_t start = SimdFirstSample(a.order > b.order ? a.order : b.order);
      WarmUpForSimd(a, start);
      WarmUpForSimd(b, start);
      detail::PredictPairAvx2(a, b, start, num);
    } else {
      // Each on its own, on the paths already chosen.
      Predict(a, num, PathAlone(pathA, a.order));
      Predict(b, num, PathAlone(pathB, b.order));
    }
    return;
  }
#endif
  PredictorDecode(first.in, first.out, num, first.coefs, first.order, first.sampleBits,
                  first.quantShift, simd);
  PredictorDecode(second.in, second.out, num, second.coefs, second.order, second.sampleBits,
                  second.quantShift, simd);
}

}  // namespace alac
