// SPDX-License-Identifier: Apache-2.0
// ALAC encoder: forward form of the decoder's adaptive prediction filter.
#ifndef TOOLS_ENCODER_PREDICTION_H
#define TOOLS_ENCODER_PREDICTION_H

#include <cstdint>

namespace alacenc {

// The fixed-meaning predictor orders.
constexpr uint32_t kOrderCopy = 0;         // residuals are the samples
constexpr uint32_t kOrderRunningSum = 31;  // residuals are first differences
constexpr uint32_t kMaxAdaptiveOrder = 30;

// Computes the residuals from which the decoder's filter rebuilds `samples`
// exactly: it runs the same prediction and coefficient adaptation on the
// known samples. Every sample must fit in sampleBits bits (1 to 32). coefs
// holds `order` quantised coefficients (newest sample first) and is adapted
// in place just as the decoder adapts its copy. `residuals` must not alias
// `samples`.
void PredictorEncode(const int32_t* samples, int32_t* residuals, uint32_t num, int16_t* coefs,
                     uint32_t order, uint32_t sampleBits, uint32_t quantShift);

// The first stage of the two-pass prediction mode: turns the residuals of
// the adaptive filter into first differences, which the decoder's running
// sum (order 31) turns back. Works in place.
void RunningSumEncode(int32_t* values, uint32_t num, uint32_t sampleBits);

}  // namespace alacenc

#endif  // TOOLS_ENCODER_PREDICTION_H
