// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the stream configuration and the engine's constants,
// shared by the decoder object and the frame decoder.
#ifndef ALAC_ALAC_CONFIG_H
#define ALAC_ALAC_CONFIG_H

#include <cstddef>
#include <cstdint>

namespace alac {

// The engine's only error status.
constexpr int32_t ALAC_PARAM_ERROR = -50;

// Coefficients of one channel's filter, at most order 31.
constexpr uint32_t kAlacMaxCoefs = 32;

// Capacity of each work array, in samples per channel.
constexpr uint32_t kAlacMaxFrameSamples = 4096;

// Sample counts above this fail the element header test (the work arrays
// allow still fewer; see CAlacDecoder::Process).
constexpr uint32_t kAlacMaxElementSamples = 16384;

// Element tags, the first three bits of every element of a frame.
enum AlacElementTag : uint32_t {
  kAlacTagSce = 0,  // single channel
  kAlacTagCpe = 1,  // channel pair
  kAlacTagCce = 2,  // coupling channel, not supported
  kAlacTagLfe = 3,  // low-frequency effects, decoded like a single channel
  kAlacTagDse = 4,  // data stream, skipped
  kAlacTagPce = 5,  // program config, not supported
  kAlacTagFil = 6,  // fill, skipped
  kAlacTagEnd = 7,  // end of frame
};

// The stream configuration: the fields, order and widths of bytes 8 to 31 of
// the input media-format payload. The module converts the payload field by
// field (ToAlacConfig, module/alac_media_fmt.cpp) and the decoder object
// holds the one live copy; the layout is pinned so that the 24 bytes the
// module's bounded copy moves are exactly these fields.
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

}  // namespace alac

#endif  // ALAC_ALAC_CONFIG_H
