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

// The rounding added to |diff| before the shift: nothing for a positive
// residual (the step is |diff| >> quantShift), 2^quantShift - 1 for a negative
// one (the step is |diff| / 2^quantShift rounded up).
inline uint32_t StepRounding(int32_t d, uint32_t quantShift) {
  return d < 0 ? (1u << quantShift) - 1u : 0u;
}

inline int32_t Magnitude(int32_t d) { return d < 0 ? WrapSub(0, d) : d; }

// ---- AVX2: the window in one register ----

ALAC_TARGET_AVX2 inline int32_t HorizontalSum(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

// Sum of the lanes below each lane.
ALAC_TARGET_AVX2 inline __m256i ExclusivePrefixSum(__m256i v) {
  __m256i x = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
  x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
  // Carry the low half's total into every lane of the high half.
  const __m256i lowTotal = _mm256_shuffle_epi32(x, 0xFF);
  x = _mm256_add_epi32(x, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
  return _mm256_sub_epi32(x, v);
}

}  // namespace

ALAC_TARGET_AVX2 void PredictUpTo8Avx2(const int32_t* in, int32_t* out, int32_t first,
                                       int32_t last, int16_t* coefs, uint32_t order,
                                       uint32_t wrapShift, uint32_t quantShift) {
  const auto n = static_cast<int32_t>(order);
  LaneSetup lanes = SetUpLanes(coefs, order);
  __m256i coef = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.coef));
  const __m256i weight = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.weight));
  const __m256i live = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.live));
  const __m256i rotate = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0);
  const __m128i shiftCount = _mm_cvtsi32_si128(static_cast<int>(quantShift));
  const uint32_t bias = quantShift == 0 ? 0u : 1u << (quantShift - 1u);
  __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + first - 8));

  for (int32_t j = first; j < last; ++j) {
    const int32_t top = out[j - n - 1];
    const __m256i diff = _mm256_sub_epi32(window, _mm256_set1_epi32(top));  // out - top
    const int32_t sum = HorizontalSum(_mm256_mullo_epi32(coef, diff));
    const int32_t pred = ToSigned32(ToUnsigned32(sum) + bias) >> quantShift;
    const int32_t d = in[j];
    const int32_t sample = SignExtendShift(WrapAdd(WrapAdd(d, top), pred), wrapShift);
    out[j] = sample;

    // Each tap's step takes |diff| / 2^quantShift (rounded towards the
    // residual's sign) times its weight off |d|; the taps adapted are those
    // before which the steps have not yet used |d| up.
    const __m256i magnitude = _mm256_add_epi32(_mm256_abs_epi32(diff),
                                               _mm256_set1_epi32(static_cast<int32_t>(StepRounding(d, quantShift))));
    const __m256i step =
        _mm256_and_si256(_mm256_mullo_epi32(_mm256_srl_epi32(magnitude, shiftCount), weight), live);
    const __m256i adapt = _mm256_and_si256(
        _mm256_cmpgt_epi32(_mm256_set1_epi32(Magnitude(d)), ExclusivePrefixSum(step)), live);
    // A positive residual moves each coefficient towards the sign of its
    // (out - top), a negative one away from it.
    const __m256i nudge = _mm256_sign_epi32(_mm256_set1_epi32(d < 0 ? -1 : 1), diff);
    coef = _mm256_add_epi32(coef, _mm256_and_si256(nudge, adapt));

    window = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(window, rotate),
                                _mm256_set1_epi32(sample), 0x80);
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.coef), coef);
  StoreCoefs(lanes.coef, coefs, order);
}

}  // namespace alac::detail

#endif  // x86
