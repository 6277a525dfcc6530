// SPDX-License-Identifier: Apache-2.0
// The input media-format payload: its packer, its unpacker and its conversion
// to the engine's stream configuration. Linked into the module (not exported)
// and into every host of this project that builds or reads a payload.
#include "module/alac_media_fmt.h"

#include <cstddef>
#include <cstring>

#include "alac/byte_order.h"

namespace {

// Where each field lies in the payload: the record mirrors it (its layout is
// checked in the public header). The fields are written and read byte by
// byte, so the payload is little-endian whatever the host's byte order.
constexpr uint32_t kDataFormatAt = offsetof(alac_media_fmt_t, data_format);
constexpr uint32_t kFmtIdAt = offsetof(alac_media_fmt_t, fmt_id);
constexpr uint32_t kFrameLengthAt = offsetof(alac_media_fmt_t, frame_length);
constexpr uint32_t kCompatibleVersionAt = offsetof(alac_media_fmt_t, compatible_version);
constexpr uint32_t kBitDepthAt = offsetof(alac_media_fmt_t, bit_depth);
constexpr uint32_t kMeanMultiplierAt = offsetof(alac_media_fmt_t, mean_multiplier);
constexpr uint32_t kInitialMeanAt = offsetof(alac_media_fmt_t, initial_mean);
constexpr uint32_t kRiceLimitAt = offsetof(alac_media_fmt_t, rice_limit);
constexpr uint32_t kNumChannelsAt = offsetof(alac_media_fmt_t, num_channels);
constexpr uint32_t kMaxRunAt = offsetof(alac_media_fmt_t, max_run);
constexpr uint32_t kMaxFrameBytesAt = offsetof(alac_media_fmt_t, max_frame_bytes);
constexpr uint32_t kAvgBitRateAt = offsetof(alac_media_fmt_t, avg_bit_rate);
constexpr uint32_t kSampleRateAt = offsetof(alac_media_fmt_t, sample_rate);
constexpr uint32_t kChannelLayoutTagAt = offsetof(alac_media_fmt_t, channel_layout_tag);

}  // namespace

extern "C" void alac_media_fmt_pack(const alac_media_fmt_t *fmt, uint8_t out[ALAC_MEDIA_FMT_SIZE]) {
  alac::StoreLE32(out + kDataFormatAt, fmt->data_format);
  alac::StoreLE32(out + kFmtIdAt, fmt->fmt_id);
  alac::StoreLE32(out + kFrameLengthAt, fmt->frame_length);
  out[kCompatibleVersionAt] = fmt->compatible_version;
  out[kBitDepthAt] = fmt->bit_depth;
  out[kMeanMultiplierAt] = fmt->mean_multiplier;
  out[kInitialMeanAt] = fmt->initial_mean;
  out[kRiceLimitAt] = fmt->rice_limit;
  out[kNumChannelsAt] = fmt->num_channels;
  alac::StoreLE16(out + kMaxRunAt, fmt->max_run);
  alac::StoreLE32(out + kMaxFrameBytesAt, fmt->max_frame_bytes);
  alac::StoreLE32(out + kAvgBitRateAt, fmt->avg_bit_rate);
  alac::StoreLE32(out + kSampleRateAt, fmt->sample_rate);
  alac::StoreLE32(out + kChannelLayoutTagAt, fmt->channel_layout_tag);
}

extern "C" void alac_media_fmt_unpack(const uint8_t *bytes, uint32_t len, alac_media_fmt_t *fmt) {
  uint8_t p[ALAC_MEDIA_FMT_SIZE] = {};
  if (bytes != nullptr)
    std::memcpy(p, bytes, len < ALAC_MEDIA_FMT_SIZE ? len : ALAC_MEDIA_FMT_SIZE);
  fmt->data_format = alac::LoadLE32(p + kDataFormatAt);
  fmt->fmt_id = alac::LoadLE32(p + kFmtIdAt);
  fmt->frame_length = alac::LoadLE32(p + kFrameLengthAt);
  fmt->compatible_version = p[kCompatibleVersionAt];
  fmt->bit_depth = p[kBitDepthAt];
  fmt->mean_multiplier = p[kMeanMultiplierAt];
  fmt->initial_mean = p[kInitialMeanAt];
  fmt->rice_limit = p[kRiceLimitAt];
  fmt->num_channels = p[kNumChannelsAt];
  fmt->max_run = alac::LoadLE16(p + kMaxRunAt);
  fmt->max_frame_bytes = alac::LoadLE32(p + kMaxFrameBytesAt);
  fmt->avg_bit_rate = alac::LoadLE32(p + kAvgBitRateAt);
  fmt->sample_rate = alac::LoadLE32(p + kSampleRateAt);
  fmt->channel_layout_tag = alac::LoadLE32(p + kChannelLayoutTagAt);
}

alac::AlacConfig ToAlacConfig(const alac_media_fmt_t &fmt) {
  alac::AlacConfig cfg{};
  cfg.frameLength = fmt.frame_length;
  cfg.compatibleVersion = fmt.compatible_version;
  cfg.bitDepth = fmt.bit_depth;
  cfg.meanMultiplier = fmt.mean_multiplier;
  cfg.initialMean = fmt.initial_mean;
  cfg.riceLimit = fmt.rice_limit;
  cfg.numChannels = fmt.num_channels;
  cfg.maxRun = fmt.max_run;
  cfg.maxFrameBytes = fmt.max_frame_bytes;
  cfg.avgBitRate = fmt.avg_bit_rate;
  cfg.sampleRate = fmt.sample_rate;
  return cfg;
}
