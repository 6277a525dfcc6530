// SPDX-License-Identifier: Apache-2.0
// The module's instance record and the internal interfaces of its workers.
#ifndef MODULE_ALAC_DEC_INSTANCE_H_
#define MODULE_ALAC_DEC_INSTANCE_H_

#include <cstdint>

#include "alac/alac_decoder.h"
#include "host/tavo_records.h"
#include "host/tavo_result.h"
#include "module/pcm_width.h"
#include "module/tavo_alac_dec_api.h"

constexpr uint32_t kPcmChannelMapCapacity = 32;  // like out_media_fmt_t.channel_type

// The client's PCM output configuration as last set: its client block (the
// reserved field stays 0) and its channel map.
struct pcm_output_cfg_t {
  pcm_client_cfg_t client;
  uint16_t channel_map[kPcmChannelMapCapacity];
};

constexpr uint32_t kWorkArraySamples = alac::kAlacMaxFrameSamples;
constexpr uint32_t kWorkBlockBytes = 3 * kWorkArraySamples * sizeof(int32_t);  // 49152

struct tavo_alac_dec_t {
  const tavo_vtbl_t *vtbl;  // first, so that a tavo_module_t* reaches it
  alac::CAlacDecoder *decoder;
  event_cb_info_t cb_info;
  out_media_fmt_t out_media_fmt;
  pcm_output_cfg_t pcm_output_cfg;
  uint32_t channel_layout_tag;
  int32_t *mix_buf_u;
  int32_t *mix_buf_v;
  int32_t *residual_buf;
  heap_id_t heap_id;
  uint16_t *low_bits_buf;
  uint32_t initial_silence;
  uint32_t trailing_silence;
  metadata_handler_t metadata_handler;
  uint32_t md_state;
  uint32_t process_status;
  // Set when an input media format arrived in the initial property list,
  // before the decoder object existed: pending_cfg holds it until
  // construction copies it into the object, whose configuration is the one
  // the module and the engine read from then on.
  uint32_t media_fmt_pending;
  alac::AlacConfig pending_cfg;
};

static_assert(offsetof(tavo_alac_dec_t, vtbl) == 0, "the operation table comes first");

inline tavo_alac_dec_t *AsInstance(tavo_module_t *pif) {
  return reinterpret_cast<tavo_alac_dec_t *>(pif);
}

// The stream configuration: the decoder object's, the one copy there is. All
// zero until an input media format is accepted, so the channel count is 0.
inline const alac::AlacConfig &StreamConfig(const tavo_alac_dec_t *me) {
  return me->decoder->config;
}

// Bytes per sample of the PCM the decoder writes: the stream's width.
inline uint32_t StreamSampleBytes(const tavo_alac_dec_t *me) {
  return PcmWidthOf(StreamConfig(me).bitDepth).bytes;
}

// Bytes per sample of the PCM the client gets, from the width the output
// media format reports.
inline uint32_t OutputSampleBytes(const tavo_alac_dec_t *me) {
  return PcmWidthOf(me->out_media_fmt.bits_per_sample).bytes;
}

// Bytes per sample that a frame takes in the output buffer: the decoder
// writes the stream's width there before it is converted to the client's.
inline uint32_t WidestSampleBytes(const tavo_alac_dec_t *me) {
  const uint32_t stream = StreamSampleBytes(me);
  const uint32_t output = OutputSampleBytes(me);
  return stream > output ? stream : output;
}

// Port thresholds are sized for a full frame of the work arrays, whatever the
// stream's frame length.
constexpr uint32_t kThresholdSamples = kWorkArraySamples;

// The output buffer a frame needs: the stream's channels (the decoder yields
// them whatever channel count the client asked for) at the wider of the two
// widths. 0 before an input media format is accepted.
inline uint32_t OutputThresholdBytes(const tavo_alac_dec_t *me) {
  const uint32_t channels = StreamConfig(me).numChannels;
  return channels == 0 ? 0u : kThresholdSamples * channels * WidestSampleBytes(me);
}

// Workers, each in its own source file; the entry points in tavo_alac_dec.cpp
// check their arguments and call them.
uint32_t alac_dec_construct(tavo_alac_dec_t *me,
                            prop_list_t *init_props);  // alac_dec_lifecycle.cpp
void alac_dec_release(tavo_alac_dec_t *me);            // alac_dec_lifecycle.cpp
uint32_t alac_dec_process(tavo_alac_dec_t *me, stream_data_t *input[], stream_data_t *output[]);
uint32_t alac_dec_set_param(tavo_alac_dec_t *me, uint32_t param_id, const data_buf_t *params);
uint32_t alac_dec_get_param(uint32_t param_id, const data_buf_t *params);
uint32_t alac_dec_set_prop(tavo_alac_dec_t *me, prop_list_t *props);
uint32_t alac_dec_get_prop(tavo_alac_dec_t *me, prop_list_t *props);
// The input media format (alac_dec_media_fmt.cpp).
void alac_dec_set_input_media_fmt(tavo_alac_dec_t *me, const data_buf_t *payload,
                                  uint32_t *list_result);
void alac_dec_apply_media_fmt(tavo_alac_dec_t *me, const alac::AlacConfig &accepted,
                              uint32_t *list_result);
void alac_dec_init_out_media_fmt(out_media_fmt_t *fmt);

#endif  // MODULE_ALAC_DEC_INSTANCE_H_
