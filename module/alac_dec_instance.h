// The module's instance record and the internal interfaces of its workers.
#ifndef MODULE_ALAC_DEC_INSTANCE_H_
#define MODULE_ALAC_DEC_INSTANCE_H_

#include <cstdint>
#include <cstring>

#include "alac/alac_decoder.h"
#include "host/tavo_records.h"
#include "host/tavo_result.h"
#include "module/tavo_alac_dec.h"

constexpr uint32_t kPcmChannelMapCapacity = 32;  // like out_media_fmt_t.channel_type

// The client's PCM output configuration as last set.
struct pcm_output_cfg_t {
  int16_t opt0;
  int16_t opt1;
  int16_t bits_per_sample;
  int16_t opt3;
  int16_t opt4;
  int16_t opt5;
  int16_t num_channels;
  uint16_t channel_map[kPcmChannelMapCapacity];
};

constexpr uint32_t kWorkArraySamples = kAlacMaxFrameSamples;
constexpr uint32_t kWorkBlockBytes = 3 * kWorkArraySamples * sizeof(int32_t);  // 49152

struct tavo_alac_dec_t {
  const tavo_vtbl_t *vtbl;  // first, so that a tavo_module_t* reaches it
  CAlacDecoder *decoder;
  event_cb_info_t cb_info;
  out_media_fmt_t out_media_fmt;
  pcm_output_cfg_t pcm_output_cfg;
  AlacConfig alac_cfg;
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
  // before the decoder object existed: construction applies it once the
  // object is there. pending_frame_length keeps its frame length across the
  // constructor's reset of alac_cfg.frameLength.
  uint32_t media_fmt_pending;
  uint32_t pending_frame_length;
};

static_assert(offsetof(tavo_alac_dec_t, vtbl) == 0, "the operation table comes first");

inline tavo_alac_dec_t *AsInstance(tavo_module_t *pif) {
  return reinterpret_cast<tavo_alac_dec_t *>(pif);
}

// Little-endian loads and stores on payload bytes, which may be unaligned.
inline uint32_t LoadU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t LoadU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline int16_t LoadS16(const uint8_t *p) {
  int16_t v;
  uint16_t u = LoadU16(p);
  std::memcpy(&v, &u, sizeof v);
  return v;
}
inline void StoreU32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Workers (each in its own source file).
uint32_t alac_dec_set_prop(tavo_alac_dec_t *me, prop_list_t *props);
uint32_t alac_dec_get_prop(tavo_alac_dec_t *me, prop_list_t *props);
void alac_dec_set_input_media_fmt(tavo_alac_dec_t *me, const data_buf_t *payload,
                                  uint32_t *list_result);
void alac_dec_apply_media_fmt(tavo_alac_dec_t *me, uint32_t *list_result);
void alac_dec_init_out_media_fmt(out_media_fmt_t *fmt);

extern "C" {
uint32_t tavo_alac_dec_process(tavo_module_t *_pif, stream_data_t *input[],
                               stream_data_t *output[]);
uint32_t tavo_alac_dec_end(tavo_module_t *_pif);
uint32_t tavo_alac_dec_set_param(tavo_module_t *_pif, uint32_t param_id,
                                 const port_info_t *port_info, data_buf_t *params_ptr);
uint32_t tavo_alac_dec_get_param(tavo_module_t *_pif, uint32_t param_id,
                                 const port_info_t *port_info, data_buf_t *params_ptr);
uint32_t tavo_alac_dec_set_properties(tavo_module_t *_pif, prop_list_t *props);
uint32_t tavo_alac_dec_get_properties(tavo_module_t *_pif, prop_list_t *props);
}

#endif  // MODULE_ALAC_DEC_INSTANCE_H_
