// SPDX-License-Identifier: Apache-2.0
// Stand-in host: the one record that holds everything the services record,
// the failures they are told to inject and the memory they hand out.
#ifndef HOSTSIM_HOSTSIM_STATE_H_
#define HOSTSIM_HOSTSIM_STATE_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"

namespace hostsim {
namespace detail {

constexpr size_t kEventKinds = 4;

// "Fail the nth call from now with code": seen counts the calls since the
// setting, so the failure fires exactly once.
struct NthFailure {
  uint32_t n = 0;  // 0: off
  uint32_t code = 0;
  uint32_t seen = 0;
};

struct Block {
  uint32_t size;
  heap_id_t heap_id;
};

struct Records {
  std::vector<Event> events;
  std::vector<LogLine> logs;
  std::vector<RemoveZeroesCall> remove_zeroes_calls;
  std::vector<SetBasicPropsCall> set_basic_calls;
  std::vector<HandleMetadataCall> metadata_calls;
  uint32_t get_basic_calls = 0;
  uint32_t buffer_end_calls = 0;
  uint32_t last_buffer_end_status = 0;
};

struct Failures {
  std::array<NthFailure, kEventKinds> events{};
  NthFailure allocation{};
  uint32_t set_basic = 0;
  uint32_t get_basic = 0;
  uint32_t validate_pcm = 0;
  uint32_t handle_metadata = 0;
};

struct Memory {
  std::map<const void *, Block> live;
  std::vector<heap_id_t> heaps;  // of every successful allocation
  uint32_t allocations = 0;
  uint32_t bad_frees = 0;
};

struct State {
  Records records;
  Failures failures;
  Memory memory;
  bool print_logs = false;
};

// The process's only stand-in host. Created on first use, so services called
// from any static initialiser still find it.
State &GetState();

// Counts one call against an nth-call failure; returns the code to fail with,
// or 0.
uint32_t CountAgainst(NthFailure &failure);

// Captures one message and prints it when printing is on.
void RecordLog(uint32_t level, const char *file, uint32_t line, const char *text, bool via_v2);

}  // namespace detail
}  // namespace hostsim

#endif  // HOSTSIM_HOSTSIM_STATE_H_
