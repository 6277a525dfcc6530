// SPDX-License-Identifier: Apache-2.0
// Fuzz target: a PCM file as alacenc takes it — the WAV, RF64, AIFF and
// AIFF-C readers, their tags, and every sample unpacked. Allocations are
// bounded by the input's size (run with -malloc_limit_mb), so none may be
// sized from a chunk size or a count that the file states.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/container/container_error.h"
#include "tools/container/pcm_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    alacio::PcmInput input(alacio::OpenMemoryStream(data, size));
    std::vector<int32_t> block(size_t{1024} * input.format().numChannels);
    while (input.Read(block.data(), 1024) > 0) {
    }
    (void)input.tags();
  } catch (const alacio::ContainerError&) {
  }
  return 0;
}
