// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: adaptive prediction filter that turns residuals into samples.
#ifndef ALAC_PREDICTION_FILTER_H
#define ALAC_PREDICTION_FILTER_H

#include <cstdint>

#include "alac/cpu_features.h"

namespace alac {

// Reconstructs num samples from the residuals in `in` into `out` (which may be
// the same array) and leaves the adapted coefficients in coefs.
// order 0 copies, order 31 is a running sum, orders 1 to 30 run the adaptive
// predictor with `order` coefficients (coefs may be null for 0 and 31).
// Both arrays must hold at least max(num, order + 1) entries: the warm-up
// always fills entries 1 to order. Results are wrapped to sampleBits bits; a
// width outside 1 to 32 wraps nothing, like 32. Orders above 31 act as 31 and
// quantShift values above 31 as 31.
// `simd` selects the kernels; every level gives the same results. A SIMD
// kernel runs only on blocks whose values keep it exact (no coefficient can
// reach the 16-bit wrap, no adaptation step can overflow); other blocks take
// the portable loops. The portable loops themselves hold the coefficients
// unwrapped in 32 bits on blocks where none can reach the 16-bit wrap.
// The level must be supported by the processor.
void PredictorDecode(const int32_t* in, int32_t* out, int32_t num, int16_t* coefs, uint32_t order,
                     uint32_t sampleBits, uint32_t quantShift,
                     SimdLevel simd = SimdLevel::kPortable);

// One channel's pass for PredictorDecodePair, with PredictorDecode's arguments.
struct PredictorPass {
  const int32_t* in;
  int32_t* out;
  int16_t* coefs;
  uint32_t order;
  uint32_t sampleBits;
  uint32_t quantShift;
};

// Two independent channels of num samples each, with the results of two
// PredictorDecode calls; where a SIMD kernel can take both, it steps them
// together so that their dependency chains overlap.
void PredictorDecodePair(const PredictorPass& first, const PredictorPass& second, int32_t num,
                         SimdLevel simd = SimdLevel::kPortable);

// PredictorDecode through the one loop that follows the filter's definition
// step by step (16-bit coefficient wrap at every update), with no fast path:
// the exact twin that tests and fuzzing compare the fast paths with.
void PredictorDecodeExact(const int32_t* in, int32_t* out, int32_t num, int16_t* coefs,
                          uint32_t order, uint32_t sampleBits, uint32_t quantShift);

}  // namespace alac

#endif  // ALAC_PREDICTION_FILTER_H
