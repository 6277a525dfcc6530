// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: x86-64 AVX2 form of 16-bit channel-pair unmixing,
// eight sample pairs per step. Chosen at run time like the filter kernels.
#include "alac/unmix_kernels.h"

#if ALAC_AVX2_KERNELS

#include <immintrin.h>

#include <cstddef>

namespace alac::detail {

namespace {

// The low 16 bits of each of eight 32-bit lanes, in order, in 16 bytes.
__attribute__((target("avx2"))) inline __m128i LowHalves(__m256i v) {
  const __m256i pick = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0,
                                        1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, pick), 0x08);
  return _mm256_castsi256_si128(packed);
}

}  // namespace

__attribute__((target("avx2"))) int32_t UnmixStereo16Avx2(const int32_t* u, const int32_t* v,
                                                          uint8_t* out, int32_t numSamples,
                                                          uint32_t mixShift, int32_t mixWeight) {
  uint8_t* second = out + 2 * static_cast<size_t>(numSamples);
  const __m256i weight = _mm256_set1_epi32(mixWeight);
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(mixShift));
  int32_t i = 0;
  for (; i + 8 <= numSamples; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    // f = u + v - ((v * weight) >> shift), s = f - v, all wrapping.
    const __m256i f = _mm256_sub_epi32(_mm256_add_epi32(a, b),
                                       _mm256_sra_epi32(_mm256_mullo_epi32(b, weight), shift));
    const __m256i s = _mm256_sub_epi32(f, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * static_cast<size_t>(i)), LowHalves(f));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 2 * static_cast<size_t>(i)), LowHalves(s));
  }
  return i;
}

}  // namespace alac::detail

#endif  // ALAC_AVX2_KERNELS
