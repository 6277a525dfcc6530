// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the prediction filter's loops that are exact for
// every block (kWindow16, kWindow32 and kWrapped in the chooser's table at
// the head of prediction_filter.cpp): the coefficients wrap to 16 bits at
// each update, as in the general loop, and every sum wraps. The windows have a
// dot product of fixed length, which vectorises; kWrapped is the loop of any
// order (prediction_filter_any_order.h) with its coefficients wrapped.
#include <cstdint>

#include "alac/compiler.h"
#include "alac/prediction_filter_any_order.h"
#include "alac/prediction_kernels.h"
#include "alac/wrap_arith.h"

namespace alac::detail {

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

template void PredictWindowed<16>(const int32_t* in, int32_t* out, int32_t windowStart, int32_t num,
                                  int16_t* coefs, uint32_t order, uint32_t wrapShift,
                                  uint32_t quantShift);
template void PredictWindowed<32>(const int32_t* in, int32_t* out, int32_t windowStart, int32_t num,
                                  int16_t* coefs, uint32_t order, uint32_t wrapShift,
                                  uint32_t quantShift);

ALAC_NOINLINE void PredictAnyOrderWrapped(const PredictorChannel& c, int32_t num) {
  AnyOrderLoop<false, false>(c, num);
}
ALAC_NOINLINE void PredictAnyOrderWrappedEveryTap(const PredictorChannel& c, int32_t num) {
  AnyOrderLoop<false, true>(c, num);
}
ALAC_NOINLINE void PredictAnyOrderWrappedBelowPeak(const PredictorChannel& c, int32_t num) {
  if constexpr (kEveryTapBelowPeak) {
    AnyOrderLoop<false, true, true>(c, num);
  } else {
    AnyOrderLoop<false, true>(c, num);
  }
}

}  // namespace alac::detail
