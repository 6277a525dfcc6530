// SPDX-License-Identifier: Apache-2.0
/* A minimal host built against an installed prefix (see CMakeLists.txt here
 * and check_install in .ci/run): it packs an input media format with the
 * installed payload library, loads the installed module as a framework host
 * does (RTLD_NOW: every service it needs must be here), reads its static
 * properties, constructs an instance, gives it the packed format and reads
 * the output media format back. ALAC_MODULE_PATH is the module's path, as
 * the package gives it. Exit status 0 when every answer is the expected one. */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/tavo_services.h"
#include "module/tavo_alac_dec_api.h"

#ifndef ALAC_MODULE_PATH
#error "ALAC_MODULE_PATH must name the installed module"
#endif

typedef uint32_t (*get_static_properties_fn)(prop_list_t *, prop_list_t *);
typedef uint32_t (*init_fn)(tavo_module_t *, prop_list_t *);

static out_media_fmt_t last_output_format;
static int output_format_events;

/* The host's services: what a framework provides, reduced to what this
 * check needs (no events are delivered anywhere, memory is malloc's). */
uint32_t tavo_cmn_set_basic_properties(prop_list_t *props, heap_id_t *heap_id,
                                       event_cb_info_t *cb_info, uint32_t flag) {
  (void)props, (void)heap_id, (void)cb_info, (void)flag;
  return RESULT_OK;
}

/* Answers the instance size from the module's record; the rest is the
 * module's to answer. */
uint32_t tavo_cmn_get_basic_properties(prop_list_t *props, void *basic_record) {
  const basic_prop_record_t *record = (const basic_prop_record_t *)basic_record;
  for (uint32_t i = 0; i < props->count; i++) {
    prop_entry_t *entry = &props->entries[i];
    if (entry->id != PROP_ID_INSTANCE_SIZE) continue;
    if (entry->payload.max_data_len < 4) return RESULT_NEED_MORE;
    memcpy(entry->payload.data_ptr, &record->instance_size, 4);
    entry->payload.actual_data_len = 4;
  }
  return RESULT_OK;
}

uint32_t tavo_cmn_update_kpps_event(event_cb_info_t *cb_info, uint32_t kpps) {
  (void)cb_info, (void)kpps;
  return RESULT_OK;
}

uint32_t tavo_cmn_update_bandwidth_event(event_cb_info_t *cb_info, uint32_t code_bw,
                                         uint32_t data_bw) {
  (void)cb_info, (void)code_bw, (void)data_bw;
  return RESULT_OK;
}

uint32_t tavo_cmn_update_port_data_threshold_event(event_cb_info_t *cb_info, uint32_t threshold,
                                                   uint32_t is_input, uint32_t port_index) {
  (void)cb_info, (void)threshold, (void)is_input, (void)port_index;
  return RESULT_OK;
}

uint32_t tavo_cmn_output_media_fmt_event_v2(event_cb_info_t *cb_info,
                                            out_media_fmt_t *out_media_fmt, uint32_t is_input,
                                            uint32_t port_index) {
  (void)cb_info, (void)is_input, (void)port_index;
  last_output_format = *out_media_fmt;
  output_format_events++;
  return RESULT_OK;
}

uint32_t tavo_cmn_handle_get_output_media_fmt_v2(prop_entry_t *entry,
                                                 out_media_fmt_t *out_media_fmt) {
  if (entry->payload.max_data_len < sizeof(*out_media_fmt)) return RESULT_NEED_MORE;
  memcpy(entry->payload.data_ptr, out_media_fmt, sizeof(*out_media_fmt));
  entry->payload.actual_data_len = sizeof(*out_media_fmt);
  return RESULT_OK;
}

uint32_t tavo_cmn_validate_client_pcm_output_cfg(const void *client_block) {
  (void)client_block;
  return RESULT_OK;
}

uint32_t tavo_cmn_gapless_remove_zeroes(uint32_t *bytes_per_channel, out_media_fmt_t *out_media_fmt,
                                        stream_data_t *output[], uint32_t initial,
                                        void *metadata_list) {
  (void)bytes_per_channel, (void)out_media_fmt, (void)output, (void)initial, (void)metadata_list;
  return RESULT_OK;
}

uint32_t tavo_cmn_dec_update_buffer_end_md(stream_data_t *input, stream_data_t *output,
                                           uint32_t *status, uint8_t *flag, uint32_t reserved) {
  (void)input, (void)output, (void)status, (void)flag, (void)reserved;
  return RESULT_OK;
}

uint32_t tavo_cmn_dec_handle_metadata(stream_data_t *input, stream_data_t *output,
                                      metadata_handler_t *handler, uint32_t *md_state,
                                      uint32_t *input_lengths, out_media_fmt_t *out_media_fmt,
                                      uint32_t reserved, uint32_t result) {
  (void)input, (void)output, (void)handler, (void)md_state, (void)input_lengths;
  (void)out_media_fmt, (void)reserved;
  return result;
}

void *kelto_memory_malloc(uint32_t size, heap_id_t heap_id) {
  (void)heap_id;
  return malloc(size);
}

void kelto_memory_free(void *ptr) { free(ptr); }

/* Refusals and failures (level 3) only, not the progress messages. */
void RUV_debug(const char *text, uint32_t level, const char *file, uint32_t line) {
  if (level < 3) return;
  fprintf(stderr, "module (level %u, %s:%u): %s\n", (unsigned)level, file, (unsigned)line, text);
}

uint32_t memscpy(void *dst, uint32_t dst_size, const void *src, uint32_t src_size) {
  const uint32_t n = dst_size < src_size ? dst_size : src_size;
  memmove(dst, src, n);
  return n;
}

static int fail(const char *what) {
  fprintf(stderr, "module_host: %s\n", what);
  return 1;
}

static prop_entry_t u32_entry(uint32_t id, uint32_t *value) {
  prop_entry_t entry;
  memset(&entry, 0, sizeof entry);
  entry.id = id;
  entry.payload.data_ptr = (uint8_t *)value;
  entry.payload.max_data_len = sizeof *value;
  return entry;
}

int main(void) {
  alac_media_fmt_t fmt, back;
  memset(&fmt, 0, sizeof fmt);
  fmt.data_format = ALAC_MEDIA_FMT_DATA_FORMAT;
  fmt.frame_length = 4096;
  fmt.bit_depth = 16;
  fmt.mean_multiplier = 40;
  fmt.initial_mean = 10;
  fmt.rice_limit = 14;
  fmt.num_channels = 2;
  fmt.max_run = 255;
  fmt.sample_rate = 44100;
  uint8_t payload[ALAC_MEDIA_FMT_SIZE];
  alac_media_fmt_pack(&fmt, payload);
  alac_media_fmt_unpack(payload, sizeof payload, &back);
  /* Little-endian whatever the host: frame length 4096 is 00 10 00 00. */
  if (payload[8] != 0x00 || payload[9] != 0x10 || memcmp(&fmt, &back, sizeof fmt) != 0) {
    return fail("the payload library packs or unpacks wrongly");
  }

  void *library = dlopen(ALAC_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return fail(dlerror());
  get_static_properties_fn get_static_properties =
      (get_static_properties_fn)dlsym(library, "tavo_alac_dec_get_static_properties");
  init_fn init = (init_fn)dlsym(library, "tavo_alac_dec_init");
  if (get_static_properties == NULL || init == NULL) return fail("an entry point is missing");

  uint32_t instance_size = 0, stack_alignment = 0;
  prop_entry_t queries[2] = {u32_entry(PROP_ID_INSTANCE_SIZE, &instance_size),
                             u32_entry(PROP_ID_STACK_ALIGNMENT_VALUE, &stack_alignment)};
  prop_list_t static_list = {2, queries};
  if (get_static_properties(NULL, &static_list) != RESULT_OK) {
    return fail("the static query failed");
  }
  if (instance_size < sizeof(tavo_module_t) || stack_alignment != 32) {
    return fail("the static query answered wrongly");
  }

  tavo_module_t *instance = (tavo_module_t *)calloc(1, instance_size);
  prop_list_t no_props = {0, NULL};
  if (instance == NULL || init(instance, &no_props) != RESULT_OK) return fail("init failed");
  prop_entry_t format_entry;
  memset(&format_entry, 0, sizeof format_entry);
  format_entry.id = PROP_ID_INPUT_MEDIA_FORMAT;
  format_entry.payload.data_ptr = payload;
  format_entry.payload.actual_data_len = sizeof payload;
  format_entry.payload.max_data_len = sizeof payload;
  prop_list_t format_list = {1, &format_entry};
  if (instance->vtbl->set_properties(instance, &format_list) != RESULT_OK) {
    return fail("the packed input media format was refused");
  }
  out_media_fmt_t out;
  memset(&out, 0, sizeof out);
  prop_entry_t out_entry;
  memset(&out_entry, 0, sizeof out_entry);
  out_entry.id = PROP_ID_OUTPUT_MEDIA_FORMAT;
  out_entry.payload.data_ptr = (uint8_t *)&out;
  out_entry.payload.max_data_len = sizeof out;
  prop_list_t out_list = {1, &out_entry};
  if (instance->vtbl->get_properties(instance, &out_list) != RESULT_OK) {
    return fail("the output media format query failed");
  }
  if (output_format_events != 1 || memcmp(&out, &last_output_format, sizeof out) != 0 ||
      out.num_channels != 2 || out.bits_per_sample != 16 || out.sample_rate != 44100) {
    return fail("the output media format does not follow the input");
  }
  if (instance->vtbl->end(instance) != RESULT_OK) return fail("end failed");
  free(instance);
  dlclose(library);
  printf("module_host: %s: instance %u bytes; 2 channels, 16-bit, 44100 Hz accepted\n",
         ALAC_MODULE_PATH, (unsigned)instance_size);
  return 0;
}
