// SPDX-License-Identifier: Apache-2.0
// Conversion of decoded PCM between 16-bit and 24-bit little-endian samples,
// for a client that asked for an output width other than the stream's.
#ifndef MODULE_PCM_WIDTH_H_
#define MODULE_PCM_WIDTH_H_

#include <cstdint>

// Converts `samples` samples in place from `from_bytes` to `to_bytes` per
// sample (2 or 3). 16 to 24 bits shifts left by 8; 24 to 16 bits drops the
// low byte. The buffer must hold samples * max(from_bytes, to_bytes) bytes.
// The layout of channel blocks is kept because every sample moves by the
// same stride.
void ConvertPcmWidth(uint8_t *data, uint32_t samples, uint32_t from_bytes, uint32_t to_bytes);

#endif  // MODULE_PCM_WIDTH_H_
