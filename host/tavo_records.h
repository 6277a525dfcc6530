// SPDX-License-Identifier: Apache-2.0
/* Records of the host framework's module interface: buffers, property lists,
 * stream records, the output media format, the basic properties, the PCM
 * output-format payload and the six-slot operation table.
 * Plain C so that any host built against these declarations can load a module. */
#ifndef HOST_TAVO_RECORDS_H_
#define HOST_TAVO_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint8_t *data_ptr;
  uint32_t actual_data_len;
  uint32_t max_data_len;
} data_buf_t;
typedef struct {
  uint8_t is_valid;
  uint8_t is_input_port;
  uint8_t reserved[2];
  uint32_t port_index;
} port_info_t;
typedef struct {
  uint32_t id;
  data_buf_t payload;
  port_info_t port_info;
} prop_entry_t;
typedef struct {
  uint32_t count;
  prop_entry_t *entries;
} prop_list_t;

/* Stream record flags. */
#define STREAM_FLAG_TIMESTAMP_VALID 1u /* output record: timestamp is valid */
#define STREAM_FLAG_END_OF_FRAME 2u    /* input record: the buffer ends a frame */
#define STREAM_FLAG_END_OF_STREAM 4u   /* input record: the stream ends here */

/* The explicit reserved word keeps the timestamp at offset 8 on 32-bit x86,
 * where a 64-bit field inside a struct is only 4-byte aligned. */
typedef struct {
  uint32_t flags;
  uint32_t reserved;
  int64_t timestamp; /* microseconds */
  data_buf_t *bufs;
  uint32_t bufs_num;
  void *metadata_list;
} stream_data_t;

typedef struct {
  uint32_t word[2];
} event_cb_info_t; /* the host's event callback */
typedef uint32_t heap_id_t;
typedef struct {
  uint8_t bytes[32];
} metadata_handler_t;

#define OUT_MEDIA_FMT_MAX_CHANNELS 32
#define MEDIA_FMT_ID_PCM 0x09001000u

/* The PCM that a decoder produces, as the host sees it. */
typedef struct {
  uint32_t data_format;
  uint32_t reserved;
  uint32_t fmt_id;
  uint32_t num_channels;
  uint32_t bits_per_sample;
  uint32_t q_factor;
  uint32_t sample_rate;
  uint32_t is_signed;
  uint32_t interleaving;
  uint16_t channel_type[OUT_MEDIA_FMT_MAX_CHANNELS];
} out_media_fmt_t;

/* Basic properties: the host's basic-property service applies the set ids
 * from a property list and answers the get ids from a module's
 * basic_prop_record_t; a module passes whole lists to the service. */
#define PROP_ID_HEAP_ID 0x10001u        /* set: u32 heap id */
#define PROP_ID_EVENT_CALLBACK 0x10002u /* set: event_cb_info_t */
#define PROP_ID_PORT_COUNTS 0x10003u    /* set: u32 input ports, u32 output ports */
#define PROP_ID_STREAM_ID 0x20001u      /* set: u32 host stream id */
#define PROP_ID_INSTANCE_SIZE 0u        /* get: instance_size */
#define PROP_ID_STACK_SIZE 1u           /* get: stack_size */
#define PROP_ID_MAX_PORTS 2u            /* get: max_input_ports, max_output_ports */
#define PROP_ID_MODULE_FLAGS 3u         /* get: in_place, needs_data_buffering */
#define PROP_ID_ALGORITHM_DELAY 4u      /* get: algorithm_delay */

/* The 24-byte record a module hands to tavo_cmn_get_basic_properties. */
typedef struct {
  uint32_t instance_size; /* bytes of instance memory the host provides */
  uint32_t stack_size;    /* bytes of stack the module's operations need */
  uint32_t max_input_ports;
  uint32_t max_output_ports;
  uint8_t in_place;             /* 1: output may share the input's buffer */
  uint8_t needs_data_buffering; /* 1: the host buffers input up to a threshold */
  uint8_t reserved[2];
  uint32_t algorithm_delay; /* samples */
} basic_prop_record_t;

/* The client block of the PCM output-format parameter: eight s16 fields that
 * tavo_cmn_validate_client_pcm_output_cfg checks. */
typedef struct {
  int16_t opt0;
  int16_t opt1;
  int16_t bits_per_sample;
  int16_t opt3;
  int16_t opt4;
  int16_t opt5;
  int16_t reserved;
  int16_t num_channels; /* also the number of channel-map bytes */
} pcm_client_cfg_t;

/* The PCM output-format payload: a 12-byte header holding the media format
 * id, the client block, then num_channels channel-map bytes. */
#define PCM_OUTPUT_CFG_FMT_ID_OFFSET 4u
#define PCM_OUTPUT_CFG_HEADER_SIZE 12u
#define PCM_OUTPUT_CFG_CLIENT_OFFSET 12u
#define PCM_OUTPUT_CFG_MAP_OFFSET 28u

typedef struct tavo_vtbl_t tavo_vtbl_t;
typedef struct {
  const tavo_vtbl_t *vtbl;
} tavo_module_t; /* every instance starts with this */
struct tavo_vtbl_t {
  uint32_t (*process)(tavo_module_t *_pif, stream_data_t *input[], stream_data_t *output[]);
  uint32_t (*end)(tavo_module_t *_pif);
  uint32_t (*set_param)(tavo_module_t *_pif, uint32_t param_id, const port_info_t *port_info,
                        data_buf_t *params_ptr);
  uint32_t (*get_param)(tavo_module_t *_pif, uint32_t param_id, const port_info_t *port_info,
                        data_buf_t *params_ptr);
  uint32_t (*set_properties)(tavo_module_t *_pif, prop_list_t *props);
  uint32_t (*get_properties)(tavo_module_t *_pif, prop_list_t *props);
};

/* Layouts the target's 32-bit hosts rely on. */
#if defined(__cplusplus)
#define TAVO_STATIC_ASSERT static_assert
#else
#define TAVO_STATIC_ASSERT _Static_assert
#endif
TAVO_STATIC_ASSERT(sizeof(port_info_t) == 8, "port_info_t is 8 bytes");
TAVO_STATIC_ASSERT(offsetof(port_info_t, port_index) == 4, "port_info_t.port_index");
TAVO_STATIC_ASSERT(sizeof(out_media_fmt_t) == 100, "out_media_fmt_t is 100 bytes");
TAVO_STATIC_ASSERT(offsetof(out_media_fmt_t, channel_type) == 36, "out_media_fmt_t.channel_type");
TAVO_STATIC_ASSERT(sizeof(metadata_handler_t) == 32, "metadata_handler_t is 32 bytes");
TAVO_STATIC_ASSERT(offsetof(stream_data_t, flags) == 0, "stream_data_t.flags");
TAVO_STATIC_ASSERT(offsetof(stream_data_t, timestamp) == 8, "stream_data_t.timestamp");
TAVO_STATIC_ASSERT(sizeof(basic_prop_record_t) == 24, "basic_prop_record_t is 24 bytes");
TAVO_STATIC_ASSERT(offsetof(basic_prop_record_t, max_output_ports) == 12,
                   "basic_prop_record_t.max_output_ports");
TAVO_STATIC_ASSERT(offsetof(basic_prop_record_t, in_place) == 16, "basic_prop_record_t.in_place");
TAVO_STATIC_ASSERT(offsetof(basic_prop_record_t, algorithm_delay) == 20,
                   "basic_prop_record_t.algorithm_delay");
TAVO_STATIC_ASSERT(sizeof(pcm_client_cfg_t) == 16, "pcm_client_cfg_t is 16 bytes");
TAVO_STATIC_ASSERT(PCM_OUTPUT_CFG_CLIENT_OFFSET + sizeof(pcm_client_cfg_t) ==
                       PCM_OUTPUT_CFG_MAP_OFFSET,
                   "the channel map follows the client block");
#if UINTPTR_MAX == 0xFFFFFFFFu
TAVO_STATIC_ASSERT(sizeof(data_buf_t) == 12, "data_buf_t is 12 bytes");
TAVO_STATIC_ASSERT(offsetof(data_buf_t, actual_data_len) == 4, "data_buf_t.actual_data_len");
TAVO_STATIC_ASSERT(offsetof(data_buf_t, max_data_len) == 8, "data_buf_t.max_data_len");
TAVO_STATIC_ASSERT(sizeof(prop_entry_t) == 24, "prop_entry_t is 24 bytes");
TAVO_STATIC_ASSERT(offsetof(prop_entry_t, payload) == 4, "prop_entry_t.payload");
TAVO_STATIC_ASSERT(offsetof(prop_entry_t, port_info) == 16, "prop_entry_t.port_info");
TAVO_STATIC_ASSERT(sizeof(prop_list_t) == 8, "prop_list_t is 8 bytes");
TAVO_STATIC_ASSERT(offsetof(prop_list_t, entries) == 4, "prop_list_t.entries");
TAVO_STATIC_ASSERT(offsetof(stream_data_t, bufs) == 16, "stream_data_t.bufs");
TAVO_STATIC_ASSERT(offsetof(stream_data_t, bufs_num) == 20, "stream_data_t.bufs_num");
TAVO_STATIC_ASSERT(offsetof(stream_data_t, metadata_list) == 24, "stream_data_t.metadata_list");
/* The fields end at byte 28. The total size is 28 where int64_t is 4-byte
 * aligned (i386) and 32 where it is 8-byte aligned (ARM EABI); the tail
 * padding is harmless because hosts pass arrays of pointers to records,
 * never arrays of records. */
TAVO_STATIC_ASSERT(offsetof(stream_data_t, metadata_list) +
                           sizeof(((stream_data_t *)0)->metadata_list) ==
                       28,
                   "stream_data_t fields end at byte 28");
#endif

#ifdef __cplusplus
}
#endif

#endif /* HOST_TAVO_RECORDS_H_ */
