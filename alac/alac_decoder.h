// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the decoder object over its work arrays and the frame
// decoding entry point. The configuration it holds is in alac/alac_config.h.
#ifndef ALAC_ALAC_DECODER_H
#define ALAC_ALAC_DECODER_H

#include <cstdint>
#include <type_traits>

#include "alac/alac_config.h"
#include "alac/bit_reader.h"
#include "alac/cpu_features.h"
#include "alac/frame_decoder.h"

namespace alac {

// Decodes frames with the configuration in `config` into caller-owned work
// arrays of kAlacMaxFrameSamples entries each. lowBitsBuffer shares the
// storage of residualBuffer (2 * kAlacMaxFrameSamples 16-bit entries).
// Constructed by placement new over host memory; owns and frees nothing.
class CAlacDecoder {
 public:
  CAlacDecoder(int32_t* mixBufferU, int32_t* mixBufferV, int32_t* residualBuffer,
               uint16_t* lowBitsBuffer);

  // Decodes one frame from reader into sampleBuffer, in channel blocks of
  // 2 (16-bit) or 3 (24-bit) bytes per sample, and reports the samples per
  // channel. maxSamples is how many samples per channel sampleBuffer holds;
  // it is capped at kAlacMaxFrameSamples. A frame length or element sample
  // count above that cap is refused before anything is written.
  // Returns 0 or ALAC_PARAM_ERROR.
  [[nodiscard]] int32_t Process(AlacBitReader* reader, uint8_t* sampleBuffer, uint32_t numSamples,
                                uint32_t numChannels, uint32_t* outNumSamples,
                                uint32_t maxSamples = kAlacMaxFrameSamples);

  // The one live copy of the stream configuration: the module writes an
  // accepted media format here whole and reads its frame length and channel
  // count back from here (module/alac_dec_media_fmt.cpp).
  AlacConfig config;
  // The filter coefficients of the element being decoded (two for a channel
  // pair), adapted in place. Scratch that lives here rather than on the
  // stack, which a host's audio thread has little of.
  int16_t coefs[2][kAlacMaxCoefs];
  // What the prediction filter ran (schedule and loops) for the last
  // compressed element that Process decoded: what the tests and tools read
  // to see which loops a stream takes. One store per element.
  FilterRun lastFilterRun;
  // The filter's arguments of the element being decoded (FrameContext).
  FilterCall filterCall;
  // What the frame decoder works with: the configuration above, the work
  // arrays, the coefficients and the SIMD level found once. Fixed at
  // construction, so that Process hands it on without building it on the
  // stack of every call.
  const FrameContext frame;
};

static_assert(std::is_standard_layout<CAlacDecoder>::value, "placed over host memory");
static_assert(std::is_trivially_destructible<CAlacDecoder>::value, "no clean-up runs");

}  // namespace alac

#endif  // ALAC_ALAC_DECODER_H
