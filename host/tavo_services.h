// SPDX-License-Identifier: Apache-2.0
/* The host framework's common, memory and debug services that a module calls.
 * A module resolves them at load time from the process that loads it. */
#ifndef HOST_TAVO_SERVICES_H_
#define HOST_TAVO_SERVICES_H_

#include "host/tavo_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
// Both indexes count from 1: RUV_debug_v2 passes 4 and 5 because its format is the fourth
// parameter and the variadic arguments start at the fifth.
#define TAVO_PRINTF_LIKE(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define TAVO_PRINTF_LIKE(fmt_index, first_arg)
#endif

// The heap id and callback filled in here are what kelto_memory_malloc and the event services
// take, so apply the properties before using either.
uint32_t tavo_cmn_set_basic_properties(prop_list_t *props, heap_id_t *heap_id,
                                       event_cb_info_t *cb_info, uint32_t flag);
uint32_t tavo_cmn_get_basic_properties(prop_list_t *props,
                                       void *basic_record /* the 24-byte record */);
uint32_t tavo_cmn_update_kpps_event(event_cb_info_t *cb_info, uint32_t kpps);
uint32_t tavo_cmn_update_bandwidth_event(event_cb_info_t *cb_info, uint32_t code_bw,
                                         uint32_t data_bw);
uint32_t tavo_cmn_update_port_data_threshold_event(event_cb_info_t *cb_info, uint32_t threshold,
                                                   uint32_t is_input, uint32_t port_index);
uint32_t tavo_cmn_output_media_fmt_event_v2(event_cb_info_t *cb_info,
                                            out_media_fmt_t *out_media_fmt, uint32_t is_input,
                                            uint32_t port_index);
uint32_t tavo_cmn_handle_get_output_media_fmt_v2(prop_entry_t *entry,
                                                 out_media_fmt_t *out_media_fmt);
// Takes the pcm_client_cfg_t at byte 12 of the payload, not the payload's start. No length is
// passed, so the caller must first make sure all 16 bytes are there.
uint32_t tavo_cmn_validate_client_pcm_output_cfg(const void *client_block);
uint32_t tavo_cmn_gapless_remove_zeroes(uint32_t *bytes_per_channel, out_media_fmt_t *out_media_fmt,
                                        stream_data_t *output[], uint32_t initial,
                                        void *metadata_list);
uint32_t tavo_cmn_dec_update_buffer_end_md(stream_data_t *input, stream_data_t *output,
                                           uint32_t *status, uint8_t *flag, uint32_t reserved);
uint32_t tavo_cmn_dec_handle_metadata(stream_data_t *input, stream_data_t *output,
                                      metadata_handler_t *handler, uint32_t *md_state,
                                      uint32_t *input_lengths, out_media_fmt_t *out_media_fmt,
                                      uint32_t reserved, uint32_t result);
void *kelto_memory_malloc(uint32_t size, heap_id_t heap_id);
void kelto_memory_free(void *ptr);
/* Optional: a platform may not provide it; modules test its address first. */
void RUV_debug_v2(uint32_t level, const char *file, uint32_t line, const char *format, ...)
    TAVO_PRINTF_LIKE(4, 5);
void RUV_debug(const char *text, uint32_t level, const char *file, uint32_t line);
// Returns the bytes copied, so a result below src_size means truncation: 12 bytes into 8 gives 8.
uint32_t memscpy(void *dst, uint32_t dst_size, const void *src, uint32_t src_size);

#ifdef __cplusplus
}
#endif

#endif /* HOST_TAVO_SERVICES_H_ */
