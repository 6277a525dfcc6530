// ALAC decoding engine: adaptive prediction filter, with orders 4 and 8 unrolled
// (coefficients and history in locals) and a general loop for the other orders.
#include "alac/prediction_filter.h"

#include <cstddef>
#include <cstring>

#include "alac/wrap_arith.h"

namespace {

using alac::SignExtendShift;
using alac::WrapAdd;
using alac::WrapMul;
using alac::WrapSub;
using alac::WrapTo16;

constexpr uint32_t kOrderRunningSum = 31;

inline int32_t Sign(int32_t x) { return (x > 0) - (x < 0); }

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
inline bool AdaptTap(int16_t& coef, int32_t diff, int32_t weight, uint32_t quantShift,
                     int32_t& d, bool positive) {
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

// Orders 1 to 30 with any order: coefficients are adapted in the array.
void PredictGeneral(const int32_t* in, int32_t* out, int32_t num, int16_t* coefs,
                    uint32_t order, uint32_t wrapShift, uint32_t quantShift) {
  const auto n = static_cast<int32_t>(order);
  RunningSum(in, out, n, wrapShift);
  const int32_t bias = RoundingBias(quantShift);
  for (int32_t j = n + 1; j < num; ++j) {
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

// A fixed order N with the loops unrolled by the compiler, the coefficients and
// the N + 1 history samples held in locals. The coefficients are written back
// once, also when the block is too short for the main loop to run.
template <size_t kOrder>
void PredictFixed(const int32_t* in, int32_t* out, int32_t num, int16_t* coefs,
                  uint32_t wrapShift, uint32_t quantShift) {
  constexpr auto N = static_cast<int32_t>(kOrder);
  RunningSum(in, out, N, wrapShift);
  int16_t c[kOrder];
  int32_t history[kOrder + 1];  // history[i] = out[j - 1 - i]; history[N] is the anchor
#pragma GCC unroll 32
  for (int32_t i = 0; i < N; ++i) c[i] = coefs[i];
#pragma GCC unroll 32
  for (int32_t i = 0; i <= N; ++i) history[i] = out[N - i];

  const int32_t bias = RoundingBias(quantShift);
  for (int32_t j = N + 1; j < num; ++j) {
    const int32_t top = history[N];
    int32_t diff[kOrder];  // top - out[j - 1 - i]
    int32_t sum = 0;
#pragma GCC unroll 32
    for (int32_t i = 0; i < N; ++i) {
      diff[i] = WrapSub(top, history[i]);
      sum = WrapSub(sum, WrapMul(c[i], diff[i]));  // c * (out - top) == -(c * diff)
    }
    const int32_t pred = WrapAdd(sum, bias) >> quantShift;
    int32_t d = in[j];
    const int32_t sample = SignExtendShift(WrapAdd(WrapAdd(d, top), pred), wrapShift);
    out[j] = sample;
#pragma GCC unroll 32
    for (int32_t i = N; i > 0; --i) history[i] = history[i - 1];
    history[0] = sample;
    if (d == 0) continue;
    const bool positive = d > 0;
#pragma GCC unroll 32
    for (int32_t t = 0; t < N; ++t) {
      if (!AdaptTap(c[N - 1 - t], diff[N - 1 - t], t + 1, quantShift, d, positive)) break;
    }
  }
#pragma GCC unroll 32
  for (int32_t i = 0; i < N; ++i) coefs[i] = c[i];
}

void CopyResiduals(const int32_t* in, int32_t* out, int32_t num) {
  if (in == out || num <= 1) return;
  std::memmove(out + 1, in + 1, static_cast<size_t>(num - 1) * sizeof(int32_t));
}

}  // namespace

void PredictorDecode(const int32_t* in, int32_t* out, int32_t num, int16_t* coefs, uint32_t order,
                     uint32_t sampleBits, uint32_t quantShift) {
  out[0] = in[0];  // the first sample is taken as it is, never wrapped
  const uint32_t wrapShift = WrapShiftFor(sampleBits);
  const uint32_t shift = quantShift < 31 ? quantShift : 31u;
  if (order == 0) {
    CopyResiduals(in, out, num);
  } else if (order >= kOrderRunningSum) {
    if (num > 1) RunningSum(in, out, num - 1, wrapShift);
  } else if (order == 4) {
    PredictFixed<4>(in, out, num, coefs, wrapShift, shift);
  } else if (order == 8) {
    PredictFixed<8>(in, out, num, coefs, wrapShift, shift);
  } else {
    PredictGeneral(in, out, num, coefs, order, wrapShift, shift);
  }
}
