// SPDX-License-Identifier: Apache-2.0
// Stand-in host: the framework services a module calls, implemented for real
// so that tests and tools can load the module and watch what it does.
#ifndef HOSTSIM_HOSTSIM_H_
#define HOSTSIM_HOSTSIM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/tavo_records.h"
#include "host/tavo_result.h"
#include "host/tavo_services.h"

// How the stand-in host answers each service (all return 0 on success):
//  - tavo_cmn_set_basic_properties: refuses a null list (RESULT_BAD_PARAM).
//    Per entry, PROP_ID_HEAP_ID fills *heap_id, PROP_ID_EVENT_CALLBACK fills
//    *cb_info, PROP_ID_PORT_COUNTS and PROP_ID_STREAM_ID (host/tavo_records.h)
//    are size-checked and recorded; a
//    payload shorter than its value ORs in RESULT_BAD_PARAM. Other ids are the
//    module's business and are left alone. The flag is only recorded.
//  - tavo_cmn_get_basic_properties: answers ids PROP_ID_INSTANCE_SIZE to
//    PROP_ID_ALGORITHM_DELAY from the module's basic_prop_record_t (the two
//    port counts together, the two flag bytes together); a payload whose
//    max_data_len is too small gets actual length 0 and RESULT_NEED_MORE.
//  - Events are recorded in order, each with its result; FailNthEvent makes
//    one of them fail (it is still recorded).
//  - tavo_cmn_handle_get_output_media_fmt_v2: copies the 100-byte record into
//    the entry's payload, or RESULT_NEED_MORE when it does not fit.
//  - tavo_cmn_validate_client_pcm_output_cfg: in the pcm_client_cfg_t,
//    bits_per_sample must be 16, 24, -1 or -2 and num_channels -2, -1 or 0
//    to 32.
//  - tavo_cmn_gapless_remove_zeroes: removes up to *bytes_per_channel bytes
//    from the start (initial != 0) or the end (initial == 0) of every channel
//    block of the output's first buffer, closes the gaps and lowers the
//    buffer length and the count by what it removed.
//  - tavo_cmn_dec_handle_metadata: a Metadata list hangs off each stream
//    record's metadata_list. Nodes whose offset lies in the consumed part of
//    the input move to the end of the output's list (offset 0); the rest are
//    rebased by the consumed count. *md_state counts the calls.
//  - tavo_cmn_dec_update_buffer_end_md: an input marked end-of-stream marks
//    the output end-of-stream too.
//  - kelto_memory_malloc / kelto_memory_free: every block is tracked and
//    filled with 0xA5 when handed over and again when given back; double and
//    foreign frees are counted and never reach free().
//  - RUV_debug (and RUV_debug_v2 from tavo_hostsim_debug_v2) capture every
//    message; memscpy copies min(dst_size, src_size) bytes.
// The stand-in keeps its state per thread, like a host's processing thread
// that calls its module instances: what a thread's instances did is seen
// only on that thread, and a block must be freed on the thread that
// allocated it.

namespace hostsim {

enum class EventKind { Kpps, Bandwidth, PortThreshold, OutputMediaFormat };

struct Event {
  EventKind kind;
  event_cb_info_t cb_info;
  uint32_t a;                 // kpps; code bandwidth; threshold
  uint32_t b;                 // data bandwidth (bandwidth events)
  uint32_t is_input;          // threshold and media-format events
  uint32_t port_index;        // threshold and media-format events
  out_media_fmt_t media_fmt;  // media-format events: a copy of the record raised
  uint32_t result;            // what the service returned (0, or the injected failure)
};

struct LogLine {
  uint32_t level;
  std::string file;
  uint32_t line;
  std::string text;
  bool via_v2;  // came through RUV_debug_v2 rather than RUV_debug
};

struct RemoveZeroesCall {
  uint32_t count_in;          // bytes per channel asked for
  uint32_t count_out;         // bytes per channel still to remove afterwards
  uint32_t initial;           // flag argument
  const void *metadata_list;  // the list argument, as passed
  uint32_t result;            // what the service returned
};

// A node of the simple metadata list carried from input to output. `offset`
// is the byte offset in the input stream's current buffer it belongs to.
struct Metadata {
  uint32_t id;
  uint32_t offset;
  uint32_t value;
  Metadata *next;
};

// Everything recorded since the last Reset().
const std::vector<Event> &Events();
const std::vector<LogLine> &Logs();
const std::vector<RemoveZeroesCall> &RemoveZeroesCalls();
uint32_t MetadataCalls();        // calls of tavo_cmn_dec_handle_metadata
uint32_t BufferEndCalls();       // calls of tavo_cmn_dec_update_buffer_end_md
uint32_t LastBufferEndStatus();  // the process status it was last given

// One call of tavo_cmn_set_basic_properties: what it was given and found.
struct SetBasicPropsCall {
  uint32_t flag;          // fourth argument
  uint32_t result;        // what the service returned
  bool port_counts_seen;  // a PROP_ID_PORT_COUNTS entry was applied
  uint32_t input_ports;
  uint32_t output_ports;
  bool stream_id_seen;  // a PROP_ID_STREAM_ID entry was applied
  uint32_t stream_id;
};
const std::vector<SetBasicPropsCall> &SetBasicPropsCalls();
uint32_t GetBasicPropsCalls();  // calls of tavo_cmn_get_basic_properties

// One call of tavo_cmn_dec_handle_metadata.
struct HandleMetadataCall {
  uint32_t result_in;                   // the module's result so far (last argument)
  uint32_t consumed;                    // input bytes consumed, as the input record says
  uint32_t moved;                       // metadata nodes carried to the output
  std::vector<uint32_t> input_lengths;  // first bufs_num (at most 32) lengths passed
  const metadata_handler_t *handler;
  uint32_t result;  // what the service returned
};
const std::vector<HandleMetadataCall> &HandleMetadataCalls();

// Clears records and failure settings; memory accounting survives unless
// ResetMemory() is called, so leak checks can span a test.
void Reset();

// Failure injection. `n` counts from 1: the nth call of that kind after the
// setting fails with `code`. 0 disables.
void FailNthEvent(EventKind kind, uint32_t n, uint32_t code = RESULT_FAILED);
void FailNthAllocation(uint32_t n);
void FailSetBasicProperties(uint32_t code);
void FailGetBasicProperties(uint32_t code);
void FailValidatePcmOutputCfg(uint32_t code);
void SetHandleMetadataResult(uint32_t code);

// Memory accounting of kelto_memory_malloc / kelto_memory_free.
uint32_t OutstandingBlocks();
uint32_t OutstandingBytes();
uint32_t AllocationCount();  // successful allocations since ResetMemory
uint32_t BadFrees();         // double or foreign frees detected
uint32_t OutstandingBlocksOnHeap(heap_id_t heap_id);
uint32_t OutstandingBytesOnHeap(heap_id_t heap_id);
std::vector<heap_id_t> AllocationHeaps();  // heap id of every allocation, in order
void ResetMemory();

// Debug output: when on, every message is also printed to stderr.
// Also switched on by the environment variable HOSTSIM_VERBOSE=1.
void SetPrintLogs(bool on);
bool HasDebugV2();  // whether this process provides RUV_debug_v2

// Metadata list helpers.
Metadata *NewMetadata(uint32_t id, uint32_t offset, uint32_t value);
void FreeMetadataList(Metadata *head);
uint32_t MetadataListLength(const Metadata *head);

}  // namespace hostsim

#endif  // HOSTSIM_HOSTSIM_H_
