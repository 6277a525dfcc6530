// SPDX-License-Identifier: Apache-2.0
// Stand-in host: the recording, failure-injection and metadata-list API that
// tests and tools use to drive and inspect the services.
#include "hostsim/hostsim.h"

#include "hostsim/hostsim_state.h"

// Present only when tavo_hostsim_debug_v2 is linked into the process: the
// weak reference lets the host report whether a module will find it.
extern "C" __attribute__((weak)) void RUV_debug_v2(uint32_t level, const char *file, uint32_t line,
                                                   const char *format, ...);

namespace hostsim {
namespace detail {

// One host state per thread: each thread is a processing thread of its own,
// as when a host runs several module instances at once, so instances on
// different threads never share the records or the block tracking.
State &GetState() {
  thread_local State state;
  return state;
}

uint32_t CountAgainst(NthFailure &failure) {
  if (failure.n == 0) return 0;
  failure.seen++;
  return failure.seen == failure.n ? failure.code : 0;
}

}  // namespace detail

using detail::GetState;

const std::vector<Event> &Events() { return GetState().records.events; }
const std::vector<LogLine> &Logs() { return GetState().records.logs; }
const std::vector<RemoveZeroesCall> &RemoveZeroesCalls() {
  return GetState().records.remove_zeroes_calls;
}
const std::vector<SetBasicPropsCall> &SetBasicPropsCalls() {
  return GetState().records.set_basic_calls;
}
const std::vector<HandleMetadataCall> &HandleMetadataCalls() {
  return GetState().records.metadata_calls;
}
uint32_t GetBasicPropsCalls() { return GetState().records.get_basic_calls; }
uint32_t MetadataCalls() { return static_cast<uint32_t>(GetState().records.metadata_calls.size()); }
uint32_t BufferEndCalls() { return GetState().records.buffer_end_calls; }
uint32_t LastBufferEndStatus() { return GetState().records.last_buffer_end_status; }

void Reset() {
  detail::State &state = GetState();
  state.records = detail::Records{};
  state.failures = detail::Failures{};
}

void FailNthEvent(EventKind kind, uint32_t n, uint32_t code) {
  GetState().failures.events[static_cast<size_t>(kind)] = detail::NthFailure{n, code, 0};
}
void FailNthAllocation(uint32_t n) { GetState().failures.allocation = detail::NthFailure{n, 1, 0}; }
void FailSetBasicProperties(uint32_t code) { GetState().failures.set_basic = code; }
void FailGetBasicProperties(uint32_t code) { GetState().failures.get_basic = code; }
void FailValidatePcmOutputCfg(uint32_t code) { GetState().failures.validate_pcm = code; }
void SetHandleMetadataResult(uint32_t code) { GetState().failures.handle_metadata = code; }

uint32_t OutstandingBlocks() { return static_cast<uint32_t>(GetState().memory.live.size()); }

uint32_t OutstandingBytes() {
  uint32_t bytes = 0;
  for (const auto &entry : GetState().memory.live) bytes += entry.second.size;
  return bytes;
}

uint32_t OutstandingBlocksOnHeap(heap_id_t heap_id) {
  uint32_t blocks = 0;
  for (const auto &entry : GetState().memory.live) {
    if (entry.second.heap_id == heap_id) blocks++;
  }
  return blocks;
}

uint32_t OutstandingBytesOnHeap(heap_id_t heap_id) {
  uint32_t bytes = 0;
  for (const auto &entry : GetState().memory.live) {
    if (entry.second.heap_id == heap_id) bytes += entry.second.size;
  }
  return bytes;
}

uint32_t AllocationCount() { return GetState().memory.allocations; }
uint32_t BadFrees() { return GetState().memory.bad_frees; }
std::vector<heap_id_t> AllocationHeaps() { return GetState().memory.heaps; }

// Blocks still live are forgotten, not freed: a test that leaked them has
// already failed its leak check, and freeing behind the module's back would
// turn its later use into a crash far from the cause.
void ResetMemory() {
  detail::Memory &memory = GetState().memory;
  memory.live.clear();
  memory.heaps.clear();
  memory.allocations = 0;
  memory.bad_frees = 0;
}

void SetPrintLogs(bool on) { GetState().print_logs = on; }

bool HasDebugV2() { return &RUV_debug_v2 != nullptr; }

Metadata *NewMetadata(uint32_t id, uint32_t offset, uint32_t value) {
  return new Metadata{id, offset, value, nullptr};
}

void FreeMetadataList(Metadata *head) {
  while (head != nullptr) {
    Metadata *next = head->next;
    delete head;
    head = next;
  }
}

uint32_t MetadataListLength(const Metadata *head) {
  uint32_t length = 0;
  for (; head != nullptr; head = head->next) length++;
  return length;
}

}  // namespace hostsim
