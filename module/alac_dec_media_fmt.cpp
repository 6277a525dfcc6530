// SPDX-License-Identifier: Apache-2.0
// The input media format: checks the stream configuration, hands it whole to
// the decoder object and tells the host what the module will produce.
#include <cstddef>

#include "host/tavo_services.h"
#include "module/alac_dec_instance.h"
#include "module/alac_dec_log.h"
#include "module/alac_media_fmt.h"
#include "module/pcm_width.h"

namespace {

constexpr uint32_t kBandwidthBase = 0x100000;
constexpr uint32_t kBandwidthHighRate = 0x1000000;
constexpr uint32_t kBandwidthMultichannel = 0x700000;
constexpr uint32_t kHighRateAbove = 48000;

// Channel types in the order the stream carries its channels.
constexpr uint16_t kChannelTypes[8][8] = {
    {3},
    {1, 2},
    {3, 1, 2},
    {3, 1, 2, 7},
    {3, 1, 2, 4, 5},
    {3, 1, 2, 4, 5, 6},
    {3, 1, 2, 4, 5, 7, 6},
    {3, 13, 14, 1, 2, 4, 5, 6},
};

uint32_t BandwidthFor(uint32_t sample_rate, uint32_t channels) {
  uint32_t bw = sample_rate > kHighRateAbove ? kBandwidthHighRate : kBandwidthBase;
  if (channels > 2) bw += kBandwidthMultichannel;
  return bw;
}

bool SameStreamFormat(const out_media_fmt_t &a, const out_media_fmt_t &b, uint32_t channels) {
  if (a.bits_per_sample != b.bits_per_sample || a.q_factor != b.q_factor ||
      a.num_channels != b.num_channels || a.sample_rate != b.sample_rate) {
    return false;
  }
  const uint32_t n = channels < OUT_MEDIA_FMT_MAX_CHANNELS ? channels : OUT_MEDIA_FMT_MAX_CHANNELS;
  for (uint32_t i = 0; i < n; ++i) {
    if (a.channel_type[i] != b.channel_type[i]) return false;
  }
  return true;
}

void RefuseCopy(uint32_t *list_result) {
  ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: input format copy failed ");
  *list_result |= RESULT_BAD_PARAM;
}

// Checks the configuration in payload order, logging the first refusal. A
// refused payload changes nothing: the decoder object keeps the last accepted
// configuration whole, and that is the one the module and the engine read.
bool AcceptableConfiguration(const alac::AlacConfig &incoming, uint32_t *list_result) {
  if (incoming.frameLength > kWorkArraySamples) {
    // The work arrays and the requested output buffers hold 4096 samples per
    // channel; a longer frame could not be decoded without overrunning them.
    ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Set: frame length = %lu exceeds the maximum of %lu",
                 static_cast<unsigned long>(incoming.frameLength),
                 static_cast<unsigned long>(kWorkArraySamples));
    *list_result |= RESULT_BAD_PARAM;
    return false;
  }
  if (incoming.bitDepth != 16 && incoming.bitDepth != 24) {
    ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Set: bit depth = %d is unsupported", incoming.bitDepth);
    RefuseCopy(list_result);
    return false;
  }
  if (incoming.numChannels < 1 || incoming.numChannels > 8) {
    ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: Set: num channels = %d", incoming.numChannels);
    RefuseCopy(list_result);
    return false;
  }
  return true;
}

}  // namespace

void alac_dec_init_out_media_fmt(out_media_fmt_t *fmt) {
  fmt->data_format = 0;
  fmt->reserved = 0;
  fmt->fmt_id = MEDIA_FMT_ID_PCM;
  fmt->num_channels = 0xFFFFFFFFu;
  fmt->bits_per_sample = kPcm16.bits_per_sample;
  fmt->q_factor = kPcm16.q_factor;
  fmt->sample_rate = 0xFFFFFFFFu;
  fmt->is_signed = 1;
  fmt->interleaving = 1;
  for (uint16_t &type : fmt->channel_type) type = 0xFFFF;
}

void alac_dec_set_input_media_fmt(tavo_alac_dec_t *me, const data_buf_t *payload,
                                  uint32_t *list_result) {
  const uint32_t len = payload->actual_data_len;
  if (len < 4 || payload->data_ptr == nullptr) {
    ALAC_DEC_LOG(kLogError, "TAVOv2 ALAC_DEC: Set Prop: Bad param size %lu",
                 static_cast<unsigned long>(len));
    *list_result |= RESULT_BAD_PARAM;
    return;
  }
  // A short payload unpacks with zeros past its end; only the fields it holds
  // whole are looked at.
  alac_media_fmt_t fmt;
  alac_media_fmt_unpack(payload->data_ptr, len, &fmt);
  if (fmt.data_format != ALAC_MEDIA_FMT_DATA_FORMAT) {
    ALAC_DEC_LOG(kLogError, "TAVOv2 ALAC_DEC: Set Prop: Unsupported Data Format %lu",
                 static_cast<unsigned long>(fmt.data_format));
    return;
  }
  if (len < offsetof(alac_media_fmt_t, frame_length)) return;
  ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: Set: Media fmt id 0x%lx",
               static_cast<unsigned long>(fmt.fmt_id));
  if (len < ALAC_MEDIA_FMT_SIZE) return;

  const alac::AlacConfig incoming = ToAlacConfig(fmt);
  if (!AcceptableConfiguration(incoming, list_result)) return;
  me->channel_layout_tag = fmt.channel_layout_tag;
  if (me->decoder == nullptr) {
    // Only during construction: the decoder object does not exist yet, so
    // tavo_alac_dec_init applies the held format once it does.
    me->pending_cfg = incoming;
    me->media_fmt_pending = 1;
    return;
  }
  alac_dec_apply_media_fmt(me, incoming, list_result);
}

void alac_dec_apply_media_fmt(tavo_alac_dec_t *me, const alac::AlacConfig &accepted,
                              uint32_t *list_result) {
  memscpy(&me->decoder->config, sizeof(alac::AlacConfig), &accepted, sizeof(alac::AlacConfig));
  ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: media format for alac configured");

  const alac::AlacConfig &cfg = me->decoder->config;
  const uint32_t channels = cfg.numChannels;
  const PcmWidth width = PcmWidthOf(cfg.bitDepth);
  const uint32_t output_threshold = channels * width.bytes * kThresholdSamples;
  if (tavo_cmn_update_port_data_threshold_event(&me->cb_info, output_threshold + channels * 8, 1,
                                                0) != 0) {
    *list_result |= RESULT_FAILED;
  }
  // Any flag of the list so far, this entry's or an earlier entry's, stops here.
  if (*list_result != RESULT_OK) return;
  if (tavo_cmn_update_port_data_threshold_event(&me->cb_info, output_threshold, 0, 0) != 0) {
    *list_result |= RESULT_FAILED;
    return;
  }

  out_media_fmt_t candidate = me->out_media_fmt;
  candidate.interleaving = 1;
  candidate.num_channels = channels;
  candidate.bits_per_sample = width.bits_per_sample;
  candidate.q_factor = width.q_factor;
  candidate.sample_rate = cfg.sampleRate;
  for (uint32_t i = 0; i < channels; ++i)
    candidate.channel_type[i] = kChannelTypes[channels - 1][i];

  if (!SameStreamFormat(candidate, me->out_media_fmt, channels)) {
    me->out_media_fmt = candidate;
    if (tavo_cmn_output_media_fmt_event_v2(&me->cb_info, &me->out_media_fmt, 0, 0) != 0) {
      ALAC_DEC_LOG(kLogError, "TAVOv2 ALAC_DEC: Failed to raise event for out media fmt change");
      *list_result |= RESULT_FAILED;
      return;
    }
    ALAC_DEC_LOG(kLogProgress, "TAVOv2 ALAC_DEC: Raised event for out media fmt change");
  }
  *list_result |=
      tavo_cmn_update_bandwidth_event(&me->cb_info, 0, BandwidthFor(cfg.sampleRate, channels));
}
