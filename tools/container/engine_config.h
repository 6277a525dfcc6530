// SPDX-License-Identifier: Apache-2.0
// Container tools: the stream configuration a file carries, as the module's
// input media format and, through it, as the decoding engine's AlacConfig.
#ifndef TOOLS_CONTAINER_ENGINE_CONFIG_H
#define TOOLS_CONTAINER_ENGINE_CONFIG_H

#include "alac/alac_config.h"
#include "module/alac_media_fmt.h"
#include "tools/container/alac_cookie.h"

namespace alacio {

// The cookie's fields with the data format and the channel layout tag; the
// media format id is 0.
inline alac_media_fmt_t ToMediaFormat(const AlacStreamConfig& c, uint32_t channelLayoutTag = 0) {
  alac_media_fmt_t f{};
  f.data_format = ALAC_MEDIA_FMT_DATA_FORMAT;
  f.frame_length = c.frameLength;
  f.compatible_version = c.compatibleVersion;
  f.bit_depth = c.bitDepth;
  f.mean_multiplier = c.meanMultiplier;
  f.initial_mean = c.initialMean;
  f.rice_limit = c.riceLimit;
  f.num_channels = c.numChannels;
  f.max_run = c.maxRun;
  f.max_frame_bytes = c.maxFrameBytes;
  f.avg_bit_rate = c.avgBitRate;
  f.sample_rate = c.sampleRate;
  f.channel_layout_tag = channelLayoutTag;
  return f;
}

inline alac::AlacConfig ToEngineConfig(const AlacStreamConfig& c) {
  return ToAlacConfig(ToMediaFormat(c));
}

}  // namespace alacio

#endif  // TOOLS_CONTAINER_ENGINE_CONFIG_H
