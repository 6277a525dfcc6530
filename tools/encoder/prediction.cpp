// SPDX-License-Identifier: Apache-2.0
// ALAC encoder: forward form of the decoder's adaptive prediction filter.
#include "tools/encoder/prediction.h"

#include "alac/wrap_arith.h"

// The decoder predicts each sample from the `order` samples before it,
// measured against an anchor (the sample just older than the window), adds
// the residual, wraps the sum to the coded width and then nudges each
// coefficient by the sign of the residual. The encoder knows the samples, so
// it runs the same prediction and picks the residual that the wrap turns
// back into the sample.
namespace alacenc {
namespace {

// The residual d for which wrap(d + base) equals sample.
int32_t ResidualFor(int32_t sample, int32_t base, uint32_t sampleBits) {
  return alac::SignExtend(alac::ToUnsigned32(alac::WrapSub(sample, base)), sampleBits);
}

void FirstDifferences(const int32_t* samples, int32_t* residuals, uint32_t num,
                      uint32_t sampleBits) {
  if (num == 0) return;
  residuals[0] = samples[0];
  for (uint32_t j = 1; j < num; ++j) {
    residuals[j] = ResidualFor(samples[j], samples[j - 1], sampleBits);
  }
}

// The decoder's sign-LMS step after a residual of sign kDirection (+1 or
// -1): it visits the taps from the oldest to the newest, tap i with weight
// w = order - i, moving coefficient i by kDirection * Sign(fromTop[i]) and
// using up w * (kDirection * |fromTop[i]| >> quantShift) of the residual,
// until the residual's sign is used up (that last tap still moves).
template <uint32_t kFixedOrder, int32_t kDirection>
void AdaptCoefficients(int16_t* coefs, const int32_t* fromTop, int32_t residual,
                       uint32_t runtimeOrder, uint32_t quantShift) {
  const uint32_t order = kFixedOrder != 0 ? kFixedOrder : runtimeOrder;
  int32_t d = residual;
  for (uint32_t w = 1; w <= order; ++w) {
    const uint32_t i = order - w;
    const int32_t step = kDirection * alac::Sign(fromTop[i]);
    coefs[i] = alac::WrapTo16(static_cast<int32_t>(coefs[i]) + step);
    d = alac::WrapSub(
        d, alac::WrapMul(static_cast<int32_t>(w), alac::WrapMul(step, fromTop[i]) >> quantShift));
    if (kDirection > 0 ? d <= 0 : d >= 0) break;
  }
}

// One block of the adaptive filter at a given order. The order is a
// template constant for the common orders, so the compiler can unroll and
// vectorise the taps; kFixedOrder 0 takes it from `runtimeOrder`.
template <uint32_t kFixedOrder>
void AdaptiveEncodeLoop(const int32_t* samples, int32_t* residuals, uint32_t num, int16_t* coefs,
                        uint32_t runtimeOrder, uint32_t sampleBits, uint32_t quantShift) {
  const uint32_t order = kFixedOrder != 0 ? kFixedOrder : runtimeOrder;
  const int32_t bias = quantShift == 0 ? 0 : alac::WrapShl(1, quantShift - 1);
  // fromTop[i]: tap i (sample j-1-i) measured from the anchor.
  int32_t fromTop[kMaxAdaptiveOrder];
  for (uint32_t j = order + 1; j < num; ++j) {
    const int32_t top = samples[j - order - 1];
    int32_t sum = 0;
    for (uint32_t i = 0; i < order; ++i) {
      fromTop[i] = alac::WrapSub(samples[j - 1 - i], top);
      sum = alac::WrapAdd(sum, alac::WrapMul(coefs[i], fromTop[i]));
    }
    const int32_t prediction = alac::WrapAdd(sum, bias) >> quantShift;
    const int32_t residual = ResidualFor(samples[j], alac::WrapAdd(top, prediction), sampleBits);
    residuals[j] = residual;
    if (residual > 0) {
      AdaptCoefficients<kFixedOrder, 1>(coefs, fromTop, residual, order, quantShift);
    } else if (residual < 0) {
      AdaptCoefficients<kFixedOrder, -1>(coefs, fromTop, residual, order, quantShift);
    }
  }
}

void AdaptiveEncode(const int32_t* samples, int32_t* residuals, uint32_t num, int16_t* coefs,
                    uint32_t order, uint32_t sampleBits, uint32_t quantShift) {
  // Warm-up: the first order + 1 samples are coded as first differences.
  const uint32_t warmEnd = num < order + 1 ? num : order + 1;
  FirstDifferences(samples, residuals, warmEnd, sampleBits);
  using Loop = void (*)(const int32_t*, int32_t*, uint32_t, int16_t*, uint32_t, uint32_t, uint32_t);
  Loop loop = AdaptiveEncodeLoop<0>;
  // The orders the compression levels search, each with its own unrolled loop.
  constexpr struct {
    uint32_t order;
    Loop loop;
  } kUnrolled[] = {{4, AdaptiveEncodeLoop<4>},   {5, AdaptiveEncodeLoop<5>},
                   {6, AdaptiveEncodeLoop<6>},   {8, AdaptiveEncodeLoop<8>},
                   {10, AdaptiveEncodeLoop<10>}, {12, AdaptiveEncodeLoop<12>},
                   {16, AdaptiveEncodeLoop<16>}, {24, AdaptiveEncodeLoop<24>}};
  for (const auto& u : kUnrolled) {
    if (u.order == order) loop = u.loop;
  }
  loop(samples, residuals, num, coefs, order, sampleBits, quantShift);
}

}  // namespace

void PredictorEncode(const int32_t* samples, int32_t* residuals, uint32_t num, int16_t* coefs,
                     uint32_t order, uint32_t sampleBits, uint32_t quantShift) {
  if (order == kOrderCopy) {
    for (uint32_t j = 0; j < num; ++j) residuals[j] = samples[j];
  } else if (order >= kOrderRunningSum) {
    FirstDifferences(samples, residuals, num, sampleBits);
  } else {
    AdaptiveEncode(samples, residuals, num, coefs, order, sampleBits, quantShift);
  }
}

void RunningSumEncode(int32_t* values, uint32_t num, uint32_t sampleBits) {
  if (num < 2) return;
  int32_t previous = values[0];
  for (uint32_t j = 1; j < num; ++j) {
    const int32_t current = values[j];
    values[j] = ResidualFor(current, previous, sampleBits);
    previous = current;
  }
}

}  // namespace alacenc
