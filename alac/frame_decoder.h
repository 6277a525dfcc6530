// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the walk over a frame's elements, behind
// CAlacDecoder::Process (alac/alac_decoder.h), and its helpers.
#ifndef ALAC_FRAME_DECODER_H
#define ALAC_FRAME_DECODER_H

#include <cstdint>

#include "alac/alac_config.h"
#include "alac/bit_reader.h"
#include "alac/compiler.h"
#include "alac/cpu_features.h"
#include "alac/prediction_filter.h"

namespace alac {

// What an element's channels are filtered with: their passes and the
// residual decoder's parameters of the channel decoded beside the filters.
// Scratch that the decoder object holds rather than each element's frame:
// the stack of a host's audio thread is small (i386's 1 KiB budget).
struct FilterCall {
  PredictorPass passes[2];
  AdaptiveGolombParams params;
};

// What the elements of one frame are decoded with: the stream configuration
// and the work arrays and scratch that the decoder object lends for the call.
// Read afresh for every frame, so a configuration copied in between two frames
// takes effect with the next one.
struct FrameContext {
  const AlacConfig* config;
  int32_t* mixBufferU;
  int32_t* mixBufferV;
  int32_t* residualBuffer;
  uint16_t* lowBitsBuffer;          // shares the storage of residualBuffer
  int16_t (*coefs)[kAlacMaxCoefs];  // two channels' coefficients, adapted in place
  SimdLevel simd;
  FilterCall* filterCall;
  FilterRun* filterRun;  // what the filter ran for the last element it took
};

// Skips a data stream element whose tag has been read. Returns ALAC_PARAM_ERROR
// when its data ends beyond the end of the input (ending exactly there is fine).
[[nodiscard]] int32_t SkipDataStream(AlacBitReader* reader);

// Skips a fill element whose tag has been read; fails like SkipDataStream.
[[nodiscard]] int32_t SkipFillElement(AlacBitReader* reader);

// Decodes the elements of one frame into `out` for CAlacDecoder::Process,
// which has checked the arguments; capacity is the samples per channel the
// work arrays and `out` hold.
[[nodiscard]] ALAC_INTERNAL int32_t DecodeFrame(const FrameContext& context, AlacBitReader* reader,
                                                uint8_t* out, uint32_t numSamples,
                                                uint32_t numChannels, uint32_t capacity,
                                                uint32_t* outNumSamples);

}  // namespace alac

#endif  // ALAC_FRAME_DECODER_H
