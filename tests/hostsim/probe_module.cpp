// SPDX-License-Identifier: Apache-2.0
// A minimal loadable module for the stand-in host's tests: its entry points
// call host services from inside a dlopen()ed library, the way a decoder
// module does, so the tests see whether the process exports them.
#include <cstdio>

#include "host/tavo_records.h"
#include "host/tavo_result.h"
#include "host/tavo_services.h"

// Optional in the host: when absent its address is null.
extern "C" __attribute__((weak)) void RUV_debug_v2(uint32_t level, const char *file, uint32_t line,
                                                   const char *format, ...);

namespace {

struct ProbeInstance {
  tavo_module_t base;
  void *block;
};

uint32_t ProbeEnd(tavo_module_t *pif) {
  auto *instance = reinterpret_cast<ProbeInstance *>(pif);
  kelto_memory_free(instance->block);
  instance->block = nullptr;
  return RESULT_OK;
}

const tavo_vtbl_t kProbeTable = {nullptr, ProbeEnd, nullptr, nullptr, nullptr, nullptr};

void ProbeLog(uint32_t level, uint32_t value) {
  if (&RUV_debug_v2 != nullptr) {
    RUV_debug_v2(level, "probe_module.cpp", 1, "probe %u", static_cast<unsigned>(value));
    return;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "probe %u", static_cast<unsigned>(value));
  RUV_debug(text, level, "probe_module.cpp", 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t tavo_alac_dec_get_static_properties(
    prop_list_t *init_props, prop_list_t *static_props) {
  static_cast<void>(init_props);
  uint8_t record[24] = {};
  record[0] = sizeof(ProbeInstance);
  return tavo_cmn_get_basic_properties(static_props, record);
}

extern "C" __attribute__((visibility("default"))) uint32_t tavo_alac_dec_init(
    tavo_module_t *pif, prop_list_t *init_props) {
  auto *instance = reinterpret_cast<ProbeInstance *>(pif);
  heap_id_t heap_id = 0;
  event_cb_info_t cb_info{};
  const uint32_t result = tavo_cmn_set_basic_properties(init_props, &heap_id, &cb_info, 1);
  if (result != RESULT_OK) return result;
  instance->block = kelto_memory_malloc(64, heap_id);
  if (instance->block == nullptr) return RESULT_NO_MEMORY;
  instance->base.vtbl = &kProbeTable;
  ProbeLog(2, heap_id);
  return tavo_cmn_update_kpps_event(&cb_info, 50000);
}
