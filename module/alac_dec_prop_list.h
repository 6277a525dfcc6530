// SPDX-License-Identifier: Apache-2.0
// The walk over a property list that the set and get workers share, after
// the host's basic-property service has taken the list.
#ifndef MODULE_ALAC_DEC_PROP_LIST_H_
#define MODULE_ALAC_DEC_PROP_LIST_H_

#include <cstdint>

#include "host/tavo_records.h"

enum class PropWorker { kSet, kGet };

// The entries of a property list, for a range-for.
struct PropEntries {
  prop_entry_t *first;
  prop_entry_t *last;
  prop_entry_t *begin() const { return first; }
  prop_entry_t *end() const { return last; }
};

// The entries the worker walks, given what the basic-property service
// returned for the list. There are none when the service failed (its code,
// logged, becomes *result), none for an empty list, and none for a count
// without an entry array, which is logged and refused with RESULT_BAD_PARAM.
PropEntries alac_dec_prop_entries(prop_list_t *props, uint32_t basic, PropWorker worker,
                                  uint32_t *result);

#endif  // MODULE_ALAC_DEC_PROP_LIST_H_
