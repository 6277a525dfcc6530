// SPDX-License-Identifier: Apache-2.0
// Fuzz target: a PCM file as alacenc takes it — the WAV, RF64, AIFF and
// AIFF-C readers, their tags, and every sample unpacked — and the same bytes
// but the first as raw PCM, in the format that first byte chooses.
// Allocations are bounded by the input's size (run with -malloc_limit_mb),
// so none may be sized from a chunk size or a count that the file states.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tools/container/container_error.h"
#include "tools/container/pcm_input.h"

namespace {

void ReadAll(alacio::PcmInput& input) {
  std::vector<int32_t> block(size_t{1024} * input.format().numChannels);
  while (input.Read(block.data(), 1024) > 0) {
  }
}

// Bit 0: big-endian, 1: signed, 2-3: the width, 4-6: channels - 1, 7: forced.
alacio::RawPcmFormat RawFormatOf(uint8_t choice) {
  static constexpr uint32_t kBits[] = {8, 16, 24, 12};  // 12: refused
  alacio::RawPcmFormat raw;
  raw.bigEndian = (choice & 1u) != 0;
  raw.isSigned = (choice & 2u) != 0;
  raw.bits = kBits[(choice >> 2) & 3u];
  raw.numChannels = 1 + ((choice >> 4) & 7u);
  raw.sampleRate = 44100;
  raw.force = (choice & 0x80u) != 0;
  return raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    alacio::PcmInput input(alacio::OpenMemoryStream(data, size));
    ReadAll(input);
    (void)input.tags();
  } catch (const alacio::ContainerError&) {
  }
  if (size == 0) return 0;
  try {
    alacio::PcmInput raw(alacio::OpenMemoryStream(data + 1, size - 1), RawFormatOf(data[0]));
    ReadAll(raw);
  } catch (const std::runtime_error&) {  // a refused format, or a WAV file not forced
  }
  return 0;
}
