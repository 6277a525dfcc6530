// SPDX-License-Identifier: Apache-2.0
// The module's PCM sample widths, and the conversion of decoded PCM between
// 16-bit and 24-bit little-endian samples for a client that asked for an
// output width other than the stream's.
#ifndef MODULE_PCM_WIDTH_H_
#define MODULE_PCM_WIDTH_H_

#include <cstdint>

// The module's two PCM sample widths, and the one rule that maps a width to
// them: 16 bits is 2 bytes a sample in Q15; any other width (24, and the 0
// an output format reports before a client sets one) is the 24-bit format,
// 3 bytes a sample in Q23.
struct PcmWidth {
  uint32_t bits_per_sample;
  uint32_t bytes;
  uint32_t q_factor;
};

constexpr PcmWidth kPcm16 = {16, 2, 15};
constexpr PcmWidth kPcm24 = {24, 3, 23};

constexpr PcmWidth PcmWidthOf(uint32_t bits_per_sample) {
  return bits_per_sample == 16 ? kPcm16 : kPcm24;
}

// Converts `samples` samples in place from `from_bytes` to `to_bytes` per
// sample (2 or 3). 16 to 24 bits shifts left by 8; 24 to 16 bits drops the
// low byte. The buffer must hold samples * max(from_bytes, to_bytes) bytes.
// The layout of channel blocks is kept because every sample moves by the
// same stride.
void ConvertPcmWidth(uint8_t *data, uint32_t samples, uint32_t from_bytes, uint32_t to_bytes);

#endif  // MODULE_PCM_WIDTH_H_
