// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: adaptive Golomb-Rice decoder for one channel's residual block.
#ifndef ALAC_ADAPTIVE_GOLOMB_H
#define ALAC_ADAPTIVE_GOLOMB_H

#include <cstdint>

#include "alac/bit_reader.h"

namespace alac {

struct AdaptiveGolombParams {
  uint32_t mean;         // starting value of the running mean
  uint32_t historyMult;  // adaptation multiplier of the running mean
  uint32_t maxK;         // upper bound of the Rice parameter
  uint32_t maxKMask;     // (1 << maxK) - 1; all ones for maxK >= 32
};

void AdaptiveGolombSetParams(AdaptiveGolombParams* params, uint32_t mean, uint32_t historyMult,
                             uint32_t maxK);

// Decodes numSamples residuals into out, reading the reader's bytes directly,
// and then advances the reader past everything consumed. Returns 0, or
// ALAC_PARAM_ERROR when the input ran out, a zero run was too long, or the
// reader ended beyond its buffer. sampleBits is the width of escaped values:
// 0 gives escaped values of 0, and widths above 32 are read as 32.
[[nodiscard]] int32_t AdaptiveGolombDecode(const AdaptiveGolombParams* params,
                                           AlacBitReader* reader, int32_t* out, uint32_t numSamples,
                                           uint32_t sampleBits);

// A bound on the magnitude of every residual AdaptiveGolombDecode gives with
// a largest Rice parameter maxK and escaped values of sampleBits bits: each
// is below it. At least 2^31 (returned as 2^31) bounds nothing.
uint32_t AdaptiveGolombResidualBound(uint32_t maxK, uint32_t sampleBits);

// The same decode through the general loop alone, which checks every load:
// the exact twin of AdaptiveGolombDecode's fast loop, for the tests and the
// differential fuzz target.
[[nodiscard]] int32_t AdaptiveGolombDecodeExact(const AdaptiveGolombParams* params,
                                                AlacBitReader* reader, int32_t* out,
                                                uint32_t numSamples, uint32_t sampleBits);

}  // namespace alac

#endif  // ALAC_ADAPTIVE_GOLOMB_H
