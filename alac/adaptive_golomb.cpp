// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: adaptive Golomb-Rice decoder. Decodes straight from the
// reader's bytes through 32-bit big-endian windows, keeps the bit position in a
// local and moves the reader once at the end.
#include "alac/adaptive_golomb.h"

#include "alac/adaptive_golomb_steps.h"
#include "alac/alac_decoder.h"
#include "alac/bit_reader.h"

namespace alac {

namespace {

// No other work beside the decoder's steps.
struct NothingBeside {
  void operator()(uint32_t /*decoded*/) {}
};

}  // namespace

void AdaptiveGolombSetParams(AdaptiveGolombParams* params, uint32_t mean, uint32_t historyMult,
                             uint32_t maxK) {
  params->mean = mean;
  params->historyMult = historyMult;
  params->maxK = maxK;
  // A shift of 32 or more would be undefined; such a bound masks nothing.
  params->maxKMask = maxK >= 32 ? 0xFFFFFFFFu : (1u << maxK) - 1u;
}

int32_t AdaptiveGolombDecode(const AdaptiveGolombParams* params, AlacBitReader* reader,
                             int32_t* out, uint32_t numSamples, uint32_t sampleBits) {
  if (reader == nullptr || out == nullptr || params == nullptr) return ALAC_PARAM_ERROR;
  if (numSamples == 0) return BitReaderPastEnd(reader) ? ALAC_PARAM_ERROR : 0;
  golomb::BlockDecode block = golomb::StartBlock(*params, *reader, sampleBits);
  NothingBeside nothing;
  golomb::DecodeUntil(block, out, numSamples, numSamples, nothing);
  return golomb::FinishBlock(block, reader);
}

}  // namespace alac
