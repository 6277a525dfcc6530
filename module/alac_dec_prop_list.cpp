// SPDX-License-Identifier: Apache-2.0
// The walk over a property list that the set and get workers share.
#include "module/alac_dec_prop_list.h"

#include "host/tavo_result.h"
#include "module/alac_dec_log.h"

PropEntries alac_dec_prop_entries(prop_list_t *props, uint32_t basic, PropWorker worker,
                                  uint32_t *result) {
  const bool set = worker == PropWorker::kSet;
  if (basic != 0) {
    if (set) {
      ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: Set basic properties failed with result %lu",
                   static_cast<unsigned long>(basic));
    } else {
      ALAC_DEC_LOG(kLogError, "TAVOv2 ALAC_DEC: Get common basic properties failed with result %lu",
                   static_cast<unsigned long>(basic));
    }
    *result = basic;
    return PropEntries{nullptr, nullptr};
  }
  if (props->count != 0 && props->entries == nullptr) {
    ALAC_DEC_LOG(kLogError, "TAVO ALAC_DEC: %s property list of %lu entries has no entries",
                 set ? "Set" : "Get", static_cast<unsigned long>(props->count));
    *result |= RESULT_BAD_PARAM;
    return PropEntries{nullptr, nullptr};
  }
  return PropEntries{props->entries, props->entries + props->count};
}
