// SPDX-License-Identifier: Apache-2.0
/* The ALAC decoder module's binary interface: its two exported entry points,
 * the property and parameter ids it answers, and the input media-format
 * payload with its one packer and unpacker. A host loads the module, asks for
 * its static properties, gives it instance memory of the reported size and
 * constructs it; from then on it calls the operation table. */
#ifndef MODULE_TAVO_ALAC_DEC_API_H_
#define MODULE_TAVO_ALAC_DEC_API_H_

#include "host/tavo_records.h"
#include "host/tavo_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TAVO_ALAC_DEC_EXPORT __attribute__((visibility("default")))
#else
#define TAVO_ALAC_DEC_EXPORT
#endif

TAVO_ALAC_DEC_EXPORT uint32_t tavo_alac_dec_get_static_properties(prop_list_t *init_props,
                                                                  prop_list_t *static_props);
TAVO_ALAC_DEC_EXPORT uint32_t tavo_alac_dec_init(tavo_module_t *_pif, prop_list_t *init_props);

/* Property ids. */
#define PROP_ID_INPUT_MEDIA_FORMAT 0x10008u
#define PROP_ID_INTF_EXTN_LIST 7u
#define PROP_ID_PORT_DATA_THRESHOLD 0x30002u
#define PROP_ID_STACK_ALIGNMENT_VALUE 0x30003u
#define PROP_ID_OUTPUT_MEDIA_FORMAT 0x40003u

/* Parameter ids. */
#define PARAM_ID_PCM_OUTPUT_FORMAT_CFG 0x08001008u
#define PARAM_ID_REMOVE_INITIAL_SILENCE 0x0800114Bu
#define PARAM_ID_REMOVE_TRAILING_SILENCE 0x0800115Du
#define INTF_EXTN_PARAM_ID_METADATA_HANDLER 0x0A001020u
#define INTF_EXTN_METADATA 0x0A00101Fu
#define PCM_VALUE_UNCHANGED (-2)
#define PCM_VALUE_INVALID (-1)

/* Input media-format payload: 36 bytes, every multi-byte field little-endian.
 * Bytes 8 to 31 are the stream configuration; channel_layout_tag is the
 * container's channel layout tag, which the module keeps but does not use:
 * the channel order of the output is fixed by the channel count. */
#define ALAC_MEDIA_FMT_DATA_FORMAT 2u
#define ALAC_MEDIA_FMT_SIZE 36u
typedef struct {
  uint32_t data_format;
  uint32_t fmt_id;
  uint32_t frame_length;
  uint8_t compatible_version;
  uint8_t bit_depth;
  uint8_t mean_multiplier;
  uint8_t initial_mean;
  uint8_t rice_limit;
  uint8_t num_channels;
  uint16_t max_run;
  uint32_t max_frame_bytes;
  uint32_t avg_bit_rate;
  uint32_t sample_rate;
  uint32_t channel_layout_tag;
} alac_media_fmt_t;

TAVO_STATIC_ASSERT(sizeof(alac_media_fmt_t) == 36, "alac_media_fmt_t is 36 bytes");
TAVO_STATIC_ASSERT(offsetof(alac_media_fmt_t, frame_length) == 8, "alac_media_fmt_t.frame_length");
TAVO_STATIC_ASSERT(offsetof(alac_media_fmt_t, max_run) == 18, "alac_media_fmt_t.max_run");
TAVO_STATIC_ASSERT(offsetof(alac_media_fmt_t, sample_rate) == 28, "alac_media_fmt_t.sample_rate");
TAVO_STATIC_ASSERT(offsetof(alac_media_fmt_t, channel_layout_tag) == 32,
                   "alac_media_fmt_t.channel_layout_tag");

/* The one way this project writes and reads the payload. Neither is exported
 * from the module: a host links them from the alac_media_fmt library.
 * alac_media_fmt_pack writes the 36 bytes of `fmt`. alac_media_fmt_unpack
 * reads the fields from the first `len` bytes at `bytes` (null only with len
 * 0): bytes that `len` does not cover read as zero, so that a short payload
 * still yields the fields it holds, and bytes after the first 36 are not
 * read. */
void alac_media_fmt_pack(const alac_media_fmt_t *fmt, uint8_t out[ALAC_MEDIA_FMT_SIZE]);
void alac_media_fmt_unpack(const uint8_t *bytes, uint32_t len, alac_media_fmt_t *fmt);

#ifdef __cplusplus
}
#endif

#endif /* MODULE_TAVO_ALAC_DEC_API_H_ */
