// SPDX-License-Identifier: Apache-2.0
// Stand-in host: the basic-property services, the output-media-format query
// and the client PCM output validation.
#include <cstddef>
#include <cstring>

#include "alac/byte_order.h"
#include "host/tavo_result.h"
#include "host/tavo_services.h"
#include "hostsim/hostsim.h"
#include "hostsim/hostsim_state.h"

namespace {

using hostsim::SetBasicPropsCall;

// Where each basic property's answer lives in the module's record.
struct RecordField {
  uint32_t id;
  // Byte distance from the start of basic_prop_record_t, so AnswerBasicEntry can copy any field
  // without knowing its type.
  uint32_t offset;
  // Serves three purposes: the room the caller must offer, the bytes copied and the length
  // reported back.
  uint32_t size;
};
// An id missing from this table is left for the module to answer. The algorithm delay has to stay
// last, because the assertion below picks it by index 4; a new row in front of it would shift that
// index.
constexpr RecordField kRecordFields[] = {
    {PROP_ID_INSTANCE_SIZE, offsetof(basic_prop_record_t, instance_size), 4},
    {PROP_ID_STACK_SIZE, offsetof(basic_prop_record_t, stack_size), 4},
    {PROP_ID_MAX_PORTS, offsetof(basic_prop_record_t, max_input_ports), 8},
    {PROP_ID_MODULE_FLAGS, offsetof(basic_prop_record_t, in_place), 2},
    {PROP_ID_ALGORITHM_DELAY, offsetof(basic_prop_record_t, algorithm_delay), 4},
};
// A member added to the record after algorithm_delay stops the build here until the table covers
// it.
static_assert(kRecordFields[4].offset + kRecordFields[4].size == sizeof(basic_prop_record_t),
              "the record ends with the algorithm delay");

// Copies a set-property payload of exactly `size` bytes, refusing a short one.
uint32_t ReadPayload(const prop_entry_t &entry, void *value, uint32_t size) {
  // A longer payload is accepted and its tail ignored: 12 bytes for the port counts still fill
  // both counts from the first 8. On refusal the destination keeps its old value.
  if (entry.payload.data_ptr == nullptr || entry.payload.actual_data_len < size) {
    return RESULT_BAD_PARAM;
  }
  std::memcpy(value, entry.payload.data_ptr, size);
  return RESULT_OK;
}

// Heap id and event callback go to the caller's pointers, port counts and stream id into the call
// record. A null heap_id or cb_info is an error only when the list holds the matching entry.
uint32_t ApplyBasicEntry(const prop_entry_t &entry, heap_id_t *heap_id, event_cb_info_t *cb_info,
                         SetBasicPropsCall &call) {
  switch (entry.id) {
    case PROP_ID_HEAP_ID:
      if (heap_id == nullptr) return RESULT_BAD_PARAM;
      return ReadPayload(entry, heap_id, sizeof(*heap_id));
    case PROP_ID_EVENT_CALLBACK:
      if (cb_info == nullptr) return RESULT_BAD_PARAM;
      return ReadPayload(entry, cb_info, sizeof(*cb_info));
    case PROP_ID_PORT_COUNTS: {
      // Read into a local array first, so that a short payload leaves the counts in the call
      // record as they were.
      uint32_t counts[2] = {0, 0};
      const uint32_t result = ReadPayload(entry, counts, sizeof(counts));
      if (result == RESULT_OK) {
        call.port_counts_seen = true;
        call.input_ports = counts[0];
        call.output_ports = counts[1];
      }
      return result;
    }
    case PROP_ID_STREAM_ID: {
      const uint32_t result = ReadPayload(entry, &call.stream_id, sizeof(call.stream_id));
      // Assigned rather than only set, so with duplicate entries the flag follows the last one.
      call.stream_id_seen = result == RESULT_OK;
      return result;
    }
    // Has to count as success: the same list also carries ids that the module handles itself, and
    // an error here would fail the whole call.
    default: return RESULT_OK;  // the module's own property
  }
}

uint32_t ApplyBasicProperties(prop_list_t *props, heap_id_t *heap_id, event_cb_info_t *cb_info,
                              SetBasicPropsCall &call) {
  // An empty list may come without an entry array; only a nonzero count needs one.
  if (props == nullptr || (props->count != 0 && props->entries == nullptr)) {
    return RESULT_BAD_PARAM;
  }
  uint32_t result = RESULT_OK;
  for (uint32_t i = 0; i < props->count; i++) {
    // Results are combined as bits and the loop goes on, so a short heap id followed by a good
    // stream id still records the stream id, while the call returns RESULT_BAD_PARAM.
    result |= ApplyBasicEntry(props->entries[i], heap_id, cb_info, call);
  }
  return result;
}

const RecordField *FindRecordField(uint32_t id) {
  for (const RecordField &field : kRecordFields) {
    if (field.id == id) return &field;
  }
  return nullptr;
}

uint32_t AnswerBasicEntry(prop_entry_t &entry, const uint8_t *record) {
  const RecordField *field = FindRecordField(entry.id);
  // The entry stays untouched here, its length included, so the module finds it as the caller left
  // it.
  if (field == nullptr) return RESULT_OK;  // the module answers it
  if (entry.payload.data_ptr == nullptr) {
    entry.payload.actual_data_len = 0;
    return RESULT_BAD_PARAM;
  }
  // A short buffer gets no partial answer: PROP_ID_MAX_PORTS with room for 7 bytes instead of 8
  // reports length 0 and RESULT_NEED_MORE.
  if (entry.payload.max_data_len < field->size) {
    entry.payload.actual_data_len = 0;
    return RESULT_NEED_MORE;
  }
  std::memcpy(entry.payload.data_ptr, record + field->offset, field->size);
  entry.payload.actual_data_len = field->size;
  return RESULT_OK;
}

// Reads an s16 field of the little-endian client block, aligned or not.
int16_t ClientField(const void *block, size_t offset) {
  // The cast restores the sign: bytes FE FF load as 65534 and become -2, a value that both checks
  // below accept.
  return static_cast<int16_t>(alac::LoadLE16(static_cast<const uint8_t *>(block) + offset));
}

bool IsAcceptedBitsPerSample(int16_t bits) {
  // Besides the two real widths, the negative values -1 and -2 pass; a width such as 32 is
  // refused.
  return bits == 16 || bits == 24 || bits == -1 || bits == -2;
}

bool IsAcceptedChannelCount(int16_t channels) {
  // The range is continuous, so 0 passes along with -1 and -2, while -3 is refused.
  return channels >= -2 && channels <= OUT_MEDIA_FMT_MAX_CHANNELS;
}

}  // namespace

extern "C" {

uint32_t tavo_cmn_set_basic_properties(prop_list_t *props, heap_id_t *heap_id,
                                       event_cb_info_t *cb_info, uint32_t flag) {
  hostsim::detail::State &state = hostsim::detail::GetState();
  // The initializers are positional and must keep the member order of SetBasicPropsCall. The flag
  // is only recorded; it does not affect how the list is applied.
  SetBasicPropsCall call{flag, RESULT_OK, false, 0, 0, false, 0};
  // An injected failure refuses the whole list, as a host that cannot apply
  // it would: nothing is filled in.
  call.result = state.failures.set_basic != 0 ? state.failures.set_basic
                                              : ApplyBasicProperties(props, heap_id, cb_info, call);
  // Recorded after the result is known and for refused calls too, so the log holds failures as
  // well as successes.
  state.records.set_basic_calls.push_back(call);
  return call.result;
}

uint32_t tavo_cmn_get_basic_properties(prop_list_t *props, void *basic_record) {
  hostsim::detail::State &state = hostsim::detail::GetState();
  // Counted before the injected failure and the argument checks, so refused queries are included.
  state.records.get_basic_calls++;
  if (state.failures.get_basic != 0) return state.failures.get_basic;
  if (props == nullptr || basic_record == nullptr ||
      (props->count != 0 && props->entries == nullptr)) {
    return RESULT_BAD_PARAM;
  }
  const uint8_t *record = static_cast<const uint8_t *>(basic_record);
  uint32_t result = RESULT_OK;
  for (uint32_t i = 0; i < props->count; i++) {
    result |= AnswerBasicEntry(props->entries[i], record);
  }
  return result;
}

// Looks at neither the entry's id nor its port; the caller must have checked both. The format is
// copied whole or not at all.
uint32_t tavo_cmn_handle_get_output_media_fmt_v2(prop_entry_t *entry,
                                                 out_media_fmt_t *out_media_fmt) {
  if (entry == nullptr || out_media_fmt == nullptr || entry->payload.data_ptr == nullptr) {
    return RESULT_BAD_PARAM;
  }
  if (entry->payload.max_data_len < sizeof(out_media_fmt_t)) {
    entry->payload.actual_data_len = 0;
    return RESULT_NEED_MORE;
  }
  std::memcpy(entry->payload.data_ptr, out_media_fmt, sizeof(out_media_fmt_t));
  entry->payload.actual_data_len = sizeof(out_media_fmt_t);
  return RESULT_OK;
}

uint32_t tavo_cmn_validate_client_pcm_output_cfg(const void *client_block) {
  // The injected result comes first and is returned even for a null block.
  const uint32_t injected = hostsim::detail::GetState().failures.validate_pcm;
  if (injected != 0) return injected;
  if (client_block == nullptr) return RESULT_BAD_PARAM;
  // Only these two fields are examined. The block carries no length, so the caller must make sure
  // that it reaches past both of them.
  if (!IsAcceptedBitsPerSample(
          ClientField(client_block, offsetof(pcm_client_cfg_t, bits_per_sample))) ||
      !IsAcceptedChannelCount(
          ClientField(client_block, offsetof(pcm_client_cfg_t, num_channels)))) {
    return RESULT_BAD_PARAM;
  }
  return RESULT_OK;
}

}  // extern "C"
