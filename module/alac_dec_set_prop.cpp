// SPDX-License-Identifier: Apache-2.0
// The set-properties worker: applies one property list to an instance.
#include "host/tavo_services.h"
#include "module/alac_dec_instance.h"
#include "module/alac_dec_log.h"
#include "module/alac_dec_prop_list.h"

namespace {

// Basic properties: the host's basic-property service has taken them from
// the whole list already.
bool IsBasicProperty(uint32_t id) {
  return id == PROP_ID_HEAP_ID || id == PROP_ID_EVENT_CALLBACK || id == PROP_ID_PORT_COUNTS ||
         id == PROP_ID_STREAM_ID;
}

}  // namespace

uint32_t alac_dec_set_prop(tavo_alac_dec_t *me, prop_list_t *props) {
  const uint32_t basic = tavo_cmn_set_basic_properties(props, &me->heap_id, &me->cb_info, 1);
  uint32_t result = RESULT_OK;
  for (prop_entry_t &entry : alac_dec_prop_entries(props, basic, PropWorker::kSet, &result)) {
    const uint32_t id = entry.id;
    ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: Set property called for 0x%x", id);
    if (id == PROP_ID_INPUT_MEDIA_FORMAT) {
      alac_dec_set_input_media_fmt(me, &entry.payload, &result);
    } else if (!IsBasicProperty(id)) {
      ALAC_DEC_LOG(kLogProgress, "TAVOv2 ALAC_DEC: Set property for 0x%x. Not supported.", id);
      entry.payload.actual_data_len = 0;
      result |= RESULT_UNSUPPORTED;
    }
    ALAC_DEC_LOG(kLogProgress, "TAVOv2 ALAC_DEC: Set property for 0x%x done", id);
  }
  return result;
}
