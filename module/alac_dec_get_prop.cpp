// SPDX-License-Identifier: Apache-2.0
// Property queries: the static query before an instance exists and the
// instance's query, both answered by one worker.
#include "alac/byte_order.h"
#include "host/tavo_services.h"
#include "module/alac_dec_instance.h"
#include "module/alac_dec_log.h"
#include "module/alac_dec_prop_list.h"

namespace {

constexpr uint32_t kStackSize = 1024;
constexpr uint32_t kPortThresholdAnswer = 131072;
constexpr uint32_t kStackAlignmentAnswer = 32;
// One entry is a u32 id, the flag byte at offset 4 and 15 further bytes that the answer leaves
// alone.
constexpr uint32_t kIntfExtnEntryBytes = 20;
constexpr uint32_t kIntfExtnSupportedAt = 4;  // the entry's flag byte, after its u32 id

// The module needs its input a whole frame at a time: the host buffers it.
basic_prop_record_t BasicRecord() {
  // Value initialization zeroes the members not set below, so the algorithm delay, for one, is
  // answered as 0.
  basic_prop_record_t record{};
  // Covers the instance record alone. The work arrays and the decoder object are allocated
  // separately during construction.
  record.instance_size = static_cast<uint32_t>(sizeof(tavo_alac_dec_t));
  record.stack_size = kStackSize;
  record.needs_data_buffering = 1;
  return record;
}

// The payload is both question and answer: the host supplies a count and that many entries, and
// the flag byte of each is filled in place.
uint32_t AnswerIntfExtensions(prop_entry_t *entry) {
  data_buf_t &payload = entry->payload;
  // The count itself takes 4 bytes, so this must be checked before it is read.
  if (payload.max_data_len < 4 || payload.data_ptr == nullptr) {
    ALAC_DEC_LOG(
        kLogError, "TAVO ALAC_DEC: Get prop - prop id=(0x%lx), received bad param size=(%lu)",
        static_cast<unsigned long>(entry->id), static_cast<unsigned long>(payload.max_data_len));
    payload.actual_data_len = 0;
    return RESULT_NEED_MORE;
  }
  const uint32_t count = alac::LoadLE32(payload.data_ptr);
  // With a count of 214748365 the sum is 4294967304, which 32 bits would cut to 8; a tiny buffer
  // would then pass the check and the loop would write far beyond it.
  const uint64_t needed = 4u + uint64_t{kIntfExtnEntryBytes} * count;  // no wrap-around
  if (needed > payload.max_data_len) {
    ALAC_DEC_LOG(kLogError,
                 "TAVO_ALAC_DEC: alac_dec_get_prop: prop id=(0x%lx), received bad param size=(%lu)",
                 static_cast<unsigned long>(entry->id),
                 static_cast<unsigned long>(payload.max_data_len));
    payload.actual_data_len = 0;
    return RESULT_NEED_MORE;
  }
  // The narrowing loses nothing, since needed was just found to fit max_data_len. A count of 2
  // gives 44, a count of 0 gives 4.
  payload.actual_data_len = static_cast<uint32_t>(needed);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t *ext = payload.data_ptr + 4 + kIntfExtnEntryBytes * i;
    // Unknown extensions get an explicit 0, so no stale flag byte remains. For i = 1 the entry
    // starts at byte 24 and its flag is byte 28.
    ext[kIntfExtnSupportedAt] = alac::LoadLE32(ext) == INTF_EXTN_METADATA ? 1 : 0;
  }
  return RESULT_OK;
}

// Writes without checking; callers must have seen HasRoomForU32 succeed for the entry.
uint32_t AnswerU32(prop_entry_t *entry, uint32_t value) {
  alac::StoreLE32(entry->payload.data_ptr, value);
  entry->payload.actual_data_len = 4;
  return RESULT_OK;
}

// The u32 answers need room for 4 bytes. A shorter payload is logged, in the
// id's own words, and the entry gets RESULT_NEED_MORE.
bool RefusedShortU32(const prop_entry_t *entry, uint32_t *result) {
  if (entry->payload.max_data_len >= 4 && entry->payload.data_ptr != nullptr) return false;
  const auto id = static_cast<unsigned long>(entry->id);
  const auto len = static_cast<unsigned long>(entry->payload.max_data_len);
  if (entry->id == PROP_ID_PORT_DATA_THRESHOLD) {
    ALAC_DEC_LOG(kLogError, "TAVOv2 ALAC_DEC: Get, Param id 0x%lx Bad param size %lu", id, len);
  } else {
    ALAC_DEC_LOG(kLogError, "TAVOv2 ALAC_DEC: get,prop id 0x%lx, bad param size %lu", id, len);
  }
  *result |= RESULT_NEED_MORE;
  return true;
}

}  // namespace

uint32_t alac_dec_get_prop(tavo_alac_dec_t *me, prop_list_t *props) {
  basic_prop_record_t record = BasicRecord();
  const uint32_t basic = tavo_cmn_get_basic_properties(props, &record);
  uint32_t result = RESULT_OK;
  for (prop_entry_t &item : alac_dec_prop_entries(props, basic, PropWorker::kGet, &result)) {
    prop_entry_t *entry = &item;
    const uint32_t id = entry->id;
    const port_info_t &port = entry->port_info;
    switch (id) {
      case PROP_ID_INSTANCE_SIZE:
      case PROP_ID_STACK_SIZE:
      case PROP_ID_MAX_PORTS:
      case PROP_ID_MODULE_FLAGS:
      case PROP_ID_ALGORITHM_DELAY: break;  // answered by the basic-property service
      case PROP_ID_INTF_EXTN_LIST: result |= AnswerIntfExtensions(entry); break;
      case PROP_ID_PORT_DATA_THRESHOLD:
        if (RefusedShortU32(entry, &result)) break;
        if (!port.is_valid) {
          // Without a port the list cannot be answered: it stops here alone.
          ALAC_DEC_LOG(kLogError, "TAVOv2 ALAC_DEC: get, port id not valid");
          return RESULT_BAD_PARAM;
        } else if (port.port_index != 0) {
          ALAC_DEC_LOG(kLogError,
                       "TAVOv2 ALAC_DEC: Get, Param id 0x%lx max input port is 1 asking for %lu",
                       static_cast<unsigned long>(id), static_cast<unsigned long>(port.port_index));
          result |= RESULT_BAD_PARAM;
        } else {
          result |= AnswerU32(entry, kPortThresholdAnswer);
        }
        break;
      case PROP_ID_STACK_ALIGNMENT_VALUE:
        if (RefusedShortU32(entry, &result)) break;
        result |= AnswerU32(entry, kStackAlignmentAnswer);
        break;
      case PROP_ID_OUTPUT_MEDIA_FORMAT:
        if (me == nullptr || (port.is_valid && port.port_index != 0)) {
          ALAC_DEC_LOG(
              kLogError,
              "TAVO ALAC DEC: Get property id 0x%lx failed due to invalid/unexpected values",
              static_cast<unsigned long>(id));
          result |= RESULT_FAILED;
        } else {
          result |= tavo_cmn_handle_get_output_media_fmt_v2(entry, &me->out_media_fmt);
        }
        break;
      default:
        ALAC_DEC_LOG(kLogProgress, "TAVOv2 ALAC_DEC: Get property for 0x%x. Not supported.", id);
        entry->payload.actual_data_len = 0;
        result |= RESULT_UNSUPPORTED;
        break;
    }
    ALAC_DEC_LOG(kLogProgress, "TAVOv2 ALAC_DEC: Get property for 0x%x done", id);
  }
  return result;
}
