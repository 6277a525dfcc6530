// ALAC decoding engine: x86 SIMD kernels of the prediction filter for orders 1
// to 8, with the history window, the coefficients and the adaptation in vector
// registers. Compiled for the baseline target; each kernel enables its
// instruction set with a target attribute and is only called after the
// processor was found to support it.
#include "alac/prediction_kernels.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include "alac/wrap_arith.h"

namespace alac::detail {

namespace {

#define ALAC_TARGET_AVX2 __attribute__((target("avx2")))
#define ALAC_TARGET_SSE41 __attribute__((target("sse4.1")))

// Lane k of the window holds out[j - 8 + k]; the filter of order n uses lanes
// 8 - n to 7, the oldest tap (lane 8 - n) first in the adaptation. Lanes below
// are kept at coefficient 0 and never adapted.
struct LaneSetup {
  alignas(32) int32_t coef[8];
  alignas(32) int32_t weight[8];
  alignas(32) int32_t live[8];
};

LaneSetup SetUpLanes(const int16_t* coefs, uint32_t order) {
  LaneSetup s{};
  const auto n = static_cast<int32_t>(order);
  for (int32_t k = 8 - n; k < 8; ++k) {
    s.coef[k] = coefs[7 - k];
    s.weight[k] = k - (8 - n) + 1;
    s.live[k] = -1;
  }
  return s;
}

void StoreCoefs(const int32_t* lanes, int16_t* coefs, uint32_t order) {
  const auto n = static_cast<int32_t>(order);
  for (int32_t k = 8 - n; k < 8; ++k) coefs[7 - k] = static_cast<int16_t>(lanes[k]);
}

// ---- AVX2: the window in one register ----

// Sum of the lanes below each lane.
ALAC_TARGET_AVX2 inline __m256i ExclusivePrefixSum(__m256i v) {
  __m256i x = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
  x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
  // Carry the low half's total into every lane of the high half.
  const __m256i lowTotal = _mm256_shuffle_epi32(x, 0xFF);
  x = _mm256_add_epi32(x, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
  return _mm256_sub_epi32(x, v);
}

// One channel's filter state, all in vector registers.
struct Avx2Channel {
  const int32_t* in;
  int32_t* out;
  int32_t anchorLag;  // order + 1: the anchor of sample j is out[j - anchorLag]
  __m256i coef;
  __m256i weight;     // 1 .. order from the oldest tap; 0 in unused lanes
  __m256i live;       // all ones in the lanes of the taps in use
  __m256i window;     // out[j - 8 .. j - 1]
  __m128i quantShift;
  __m128i wrapShift;
  __m128i bias;       // 2^(quantShift - 1) in every lane, 0 for quantShift 0
  __m256i rounding;   // 2^quantShift - 1: the rounding of a negative residual's steps
};

ALAC_TARGET_AVX2 Avx2Channel SetUpAvx2(const PredictorChannel& p, int32_t first) {
  const int32_t* in = p.in;
  int32_t* out = p.out;
  const uint32_t order = p.order;
  const uint32_t wrapShift = p.wrapShift;
  const uint32_t quantShift = p.quantShift;
  const LaneSetup lanes = SetUpLanes(p.coefs, order);
  Avx2Channel c;
  c.in = in;
  c.out = out;
  c.anchorLag = static_cast<int32_t>(order) + 1;
  c.coef = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.coef));
  c.weight = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.weight));
  c.live = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.live));
  c.window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + first - 8));
  c.quantShift = _mm_cvtsi32_si128(static_cast<int>(quantShift));
  c.wrapShift = _mm_cvtsi32_si128(static_cast<int>(wrapShift));
  c.bias = _mm_set1_epi32(quantShift == 0 ? 0 : static_cast<int32_t>(1u << (quantShift - 1u)));
  c.rounding = _mm256_set1_epi32(static_cast<int32_t>((1u << quantShift) - 1u));
  return c;
}

// Sample j of one channel. The sample is computed in the vector unit, so it
// goes into the window without a round trip through a general register.
ALAC_TARGET_AVX2 inline void StepAvx2(Avx2Channel& c, const __m256i rotate, int32_t j) {
  const __m256i anchor = _mm256_set1_epi32(c.out[j - c.anchorLag]);
  const __m256i residual = _mm256_set1_epi32(c.in[j]);
  const __m256i diff = _mm256_sub_epi32(c.window, anchor);  // out - anchor
  const __m256i products = _mm256_mullo_epi32(c.coef, diff);

  // The wrapped sum of the products, in every lane.
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(products),
                              _mm256_extracti128_si256(products, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  const __m128i pred = _mm_sra_epi32(_mm_add_epi32(sum, c.bias), c.quantShift);
  __m128i sample = _mm_add_epi32(pred, _mm256_castsi256_si128(_mm256_add_epi32(residual, anchor)));
  sample = _mm_sra_epi32(_mm_sll_epi32(sample, c.wrapShift), c.wrapShift);
  c.out[j] = _mm_cvtsi128_si32(sample);

  // Each tap's step takes |diff| / 2^quantShift (rounded away from zero for a
  // negative residual) times its weight off |residual|; the taps adapted are
  // those before which the steps have not yet used it up. A positive residual
  // moves each coefficient towards the sign of its (out - anchor), a negative
  // one away from it.
  const __m256i negative = _mm256_srai_epi32(residual, 31);
  const __m256i magnitude =
      _mm256_add_epi32(_mm256_abs_epi32(diff), _mm256_and_si256(negative, c.rounding));
  const __m256i step = _mm256_mullo_epi32(_mm256_srl_epi32(magnitude, c.quantShift), c.weight);
  const __m256i adapt = _mm256_and_si256(
      _mm256_cmpgt_epi32(_mm256_abs_epi32(residual), ExclusivePrefixSum(step)), c.live);
  const __m256i nudge = _mm256_sign_epi32(_mm256_or_si256(negative, _mm256_set1_epi32(1)), diff);
  c.coef = _mm256_add_epi32(c.coef, _mm256_and_si256(nudge, adapt));

  c.window = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c.window, rotate),
                                _mm256_broadcastd_epi32(sample), 0x80);
}

ALAC_TARGET_AVX2 void StoreCoefsAvx2(const Avx2Channel& c, int16_t* coefs, uint32_t order) {
  alignas(32) int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), c.coef);
  StoreCoefs(lanes, coefs, order);
}

}  // namespace

ALAC_TARGET_AVX2 void PredictUpTo8Avx2(const PredictorChannel& p, int32_t first, int32_t last) {
  const __m256i rotate = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0);
  Avx2Channel c = SetUpAvx2(p, first);
  for (int32_t j = first; j < last; ++j) StepAvx2(c, rotate, j);
  StoreCoefsAvx2(c, p.coefs, p.order);
}

ALAC_TARGET_AVX2 void PredictPairUpTo8Avx2(const PredictorChannel& a, const PredictorChannel& b,
                                           int32_t first, int32_t last) {
  const __m256i rotate = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0);
  Avx2Channel x = SetUpAvx2(a, first);
  Avx2Channel y = SetUpAvx2(b, first);
  // The two channels are independent: stepping them together lets each
  // one's chain of dependent operations overlap the other's.
  for (int32_t j = first; j < last; ++j) {
    StepAvx2(x, rotate, j);
    StepAvx2(y, rotate, j);
  }
  StoreCoefsAvx2(x, a.coefs, a.order);
  StoreCoefsAvx2(y, b.coefs, b.order);
}

}  // namespace alac::detail

#endif  // x86
