// SPDX-License-Identifier: Apache-2.0
// Stand-in host: the memory service, with every block accounted for and
// poisoned, and the bounded copy.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/tavo_services.h"
#include "hostsim/hostsim_state.h"

namespace {

// Fresh and freed memory both read as this pattern, so a module that relies
// on zeroed memory or uses a block after freeing it shows up in tests.
constexpr int kPoison = 0xA5;

}  // namespace

extern "C" {

void *kelto_memory_malloc(uint32_t size, heap_id_t heap_id) {
  hostsim::detail::Memory &memory = hostsim::detail::GetState().memory;
  if (hostsim::detail::CountAgainst(hostsim::detail::GetState().failures.allocation) != 0) {
    return nullptr;
  }
  // A zero-byte request still gets a block of its own, so it can be freed.
  void *block = std::malloc(std::max<size_t>(size, 1));
  if (block == nullptr) return nullptr;
  std::memset(block, kPoison, size);
  memory.live[block] = hostsim::detail::Block{size, heap_id};
  memory.heaps.push_back(heap_id);
  memory.allocations++;
  return block;
}

void kelto_memory_free(void *ptr) {
  if (ptr == nullptr) return;
  hostsim::detail::Memory &memory = hostsim::detail::GetState().memory;
  const auto found = memory.live.find(ptr);
  if (found == memory.live.end()) {
    // Freed twice or never handed out: passing it on would corrupt the heap.
    memory.bad_frees++;
    return;
  }
  std::memset(ptr, kPoison, found->second.size);
  memory.live.erase(found);
  std::free(ptr);
}

uint32_t memscpy(void *dst, uint32_t dst_size, const void *src, uint32_t src_size) {
  if (dst == nullptr || src == nullptr) return 0;
  const uint32_t copied = std::min(dst_size, src_size);
  std::memmove(dst, src, copied);
  return copied;
}

}  // extern "C"
