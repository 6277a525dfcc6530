// SPDX-License-Identifier: Apache-2.0
// ALAC encoder: adaptive Golomb-Rice coder for one channel's residual block,
// the exact inverse of the decoder's adaptive Golomb-Rice reader.
#ifndef TOOLS_ENCODER_GOLOMB_ENCODER_H
#define TOOLS_ENCODER_GOLOMB_ENCODER_H

#include <cstdint>

#include "tools/encoder/bit_writer.h"

namespace alacenc {

// The entropy coder's parameters for one channel: the same three values the
// decoder derives from the stream configuration and the channel header.
struct GolombTuning {
  uint32_t initialMean;  // configuration's initial mean (mb)
  uint32_t historyMult;  // (adaptation factor * mean multiplier (pb)) >> 2
  uint32_t maxK;         // configuration's Rice limit (kb), 1 to 31
};

// Counts bits instead of storing them; used to compare candidate encodings.
// The start alignment matters for very wide Rice codes, so it is tracked too.
class BitCounter {
 public:
  explicit BitCounter(uint64_t startBit = 0) : bitCount_(startBit) {}
  void Write(uint32_t /*value*/, uint32_t count) { bitCount_ += count; }
  void WriteOnes(uint32_t count) { bitCount_ += count; }
  void WriteZeros(uint32_t count) { bitCount_ += count; }
  uint64_t BitCount() const { return bitCount_; }

 private:
  uint64_t bitCount_;
};

// Codes `count` residuals. Each residual must fit in sampleBits bits (1 to 32),
// and a residual of 0 may not be coded where the decoder expects the value
// after a zero run; runs are formed here, so that holds for any input.
// Returns false, leaving a partly written sink, when the block cannot be
// coded (a residual too wide, INT32_MIN, which the decoder reads back as 0,
// a zero maxK, or a running mean for which the decoder's run code is not
// defined); the caller then stores the samples uncompressed instead.
bool EncodeResiduals(BitWriter& sink, const int32_t* residuals, uint32_t count, uint32_t sampleBits,
                     const GolombTuning& tuning);
bool EncodeResiduals(BitCounter& sink, const int32_t* residuals, uint32_t count,
                     uint32_t sampleBits, const GolombTuning& tuning);

// A quick estimate of the bits EncodeResiduals would write for the block,
// from the magnitudes of its residuals in short runs (the coder's running
// mean adapts within a few dozen samples): enough to rank candidate
// predictors, at a fraction of the cost of coding each of them.
uint64_t EstimateResidualBits(const int32_t* residuals, uint32_t count);

}  // namespace alacenc

#endif  // TOOLS_ENCODER_GOLOMB_ENCODER_H
