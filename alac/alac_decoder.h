// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the decoder object, its stream configuration and the
// frame decoding entry point.
#ifndef ALAC_ALAC_DECODER_H
#define ALAC_ALAC_DECODER_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "alac/bit_reader.h"
#include "alac/cpu_features.h"

namespace alac {

// The engine's only error status.
constexpr int32_t ALAC_PARAM_ERROR = -50;

// Coefficients of one channel's filter, at most order 31.
constexpr uint32_t kAlacMaxCoefs = 32;

// Capacity of each work array, in samples per channel.
constexpr uint32_t kAlacMaxFrameSamples = 4096;

// The stream configuration; same fields, order and widths as bytes 8 to 31 of
// the input media-format payload, so it can be copied as one block.
struct AlacConfig {
  uint32_t frameLength;
  uint8_t compatibleVersion;
  uint8_t bitDepth;
  uint8_t meanMultiplier;
  uint8_t initialMean;
  uint8_t riceLimit;
  uint8_t numChannels;
  uint16_t maxRun;
  uint32_t maxFrameBytes;
  uint32_t avgBitRate;
  uint32_t sampleRate;
};

static_assert(sizeof(AlacConfig) == 24, "AlacConfig mirrors 24 payload bytes");
static_assert(offsetof(AlacConfig, frameLength) == 0, "AlacConfig layout");
static_assert(offsetof(AlacConfig, compatibleVersion) == 4, "AlacConfig layout");
static_assert(offsetof(AlacConfig, bitDepth) == 5, "AlacConfig layout");
static_assert(offsetof(AlacConfig, meanMultiplier) == 6, "AlacConfig layout");
static_assert(offsetof(AlacConfig, initialMean) == 7, "AlacConfig layout");
static_assert(offsetof(AlacConfig, riceLimit) == 8, "AlacConfig layout");
static_assert(offsetof(AlacConfig, numChannels) == 9, "AlacConfig layout");
static_assert(offsetof(AlacConfig, maxRun) == 10, "AlacConfig layout");
static_assert(offsetof(AlacConfig, maxFrameBytes) == 12, "AlacConfig layout");
static_assert(offsetof(AlacConfig, avgBitRate) == 16, "AlacConfig layout");
static_assert(offsetof(AlacConfig, sampleRate) == 20, "AlacConfig layout");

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

  AlacConfig config;  // must stay the first member: the module copies over it
  int32_t* mixBufferU;
  int32_t* mixBufferV;
  int32_t* residualBuffer;
  uint16_t* lowBitsBuffer;
  // The SIMD kernels this processor runs, found once at construction.
  SimdLevel simd;
  // The filter coefficients of the element being decoded (two for a channel
  // pair), adapted in place. Scratch that lives here rather than on the
  // stack, which a host's audio thread has little of.
  int16_t coefs[2][kAlacMaxCoefs];
};

static_assert(std::is_standard_layout<CAlacDecoder>::value, "placed over host memory");
static_assert(std::is_trivially_destructible<CAlacDecoder>::value, "no clean-up runs");
static_assert(offsetof(CAlacDecoder, config) == 0, "the configuration is copied over offset 0");

}  // namespace alac

#endif  // ALAC_ALAC_DECODER_H
