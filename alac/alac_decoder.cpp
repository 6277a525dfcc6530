// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the decoder object over its work arrays, and the
// checks a frame passes before its elements are decoded.
#include "alac/alac_decoder.h"

#include "alac/frame_decoder.h"

namespace alac {

// The configuration is cleared so that the object never holds indeterminate
// values; the module copies a complete configuration in before decoding.
CAlacDecoder::CAlacDecoder(int32_t* mixU, int32_t* mixV, int32_t* residual, uint16_t* lowBits)
    : config{}, coefs{}, lastFilterRun{}, filterCall{}, frame{&config,
                                                              mixU,
                                                              mixV,
                                                              residual,
                                                              lowBits,
                                                              coefs,
                                                              DetectSimdLevel(),
                                                              &filterCall,
                                                              &lastFilterRun} {}

int32_t CAlacDecoder::Process(AlacBitReader* reader, uint8_t* sampleBuffer, uint32_t numSamples,
                              uint32_t numChannels, uint32_t* outNumSamples, uint32_t maxSamples) {
  if (numChannels == 0 || reader == nullptr || sampleBuffer == nullptr ||
      outNumSamples == nullptr) {
    return ALAC_PARAM_ERROR;
  }
  // Validate before touching anything: no frame may be decoded into more
  // samples per channel than the work arrays and the output hold, and only
  // 16-bit and 24-bit samples can be packed.
  const uint32_t capacity = maxSamples < kAlacMaxFrameSamples ? maxSamples : kAlacMaxFrameSamples;
  if (numSamples > capacity) return ALAC_PARAM_ERROR;
  if (config.bitDepth != 16 && config.bitDepth != 24) return ALAC_PARAM_ERROR;

  *outNumSamples = numSamples;
  return DecodeFrame(frame, reader, sampleBuffer, numSamples, numChannels, capacity, outNumSamples);
}

}  // namespace alac
