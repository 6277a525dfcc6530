// SPDX-License-Identifier: Apache-2.0
// Conversion of decoded PCM between 16-bit and 24-bit samples.
#include "module/pcm_width.h"

namespace {

// Widening runs from the last sample backwards, so that no sample is
// overwritten before it is read.
void Widen16To24(uint8_t *data, uint32_t samples) {
  for (uint32_t i = samples; i-- > 0;) {
    const uint8_t lo = data[2 * i];
    const uint8_t hi = data[2 * i + 1];
    data[3 * i] = 0;
    data[3 * i + 1] = lo;
    data[3 * i + 2] = hi;
  }
}

void Narrow24To16(uint8_t *data, uint32_t samples) {
  for (uint32_t i = 0; i < samples; ++i) {
    data[2 * i] = data[3 * i + 1];
    data[2 * i + 1] = data[3 * i + 2];
  }
}

}  // namespace

void ConvertPcmWidth(uint8_t *data, uint32_t samples, uint32_t from_bytes, uint32_t to_bytes) {
  if (from_bytes == 2 && to_bytes == 3) Widen16To24(data, samples);
  if (from_bytes == 3 && to_bytes == 2) Narrow24To16(data, samples);
}
