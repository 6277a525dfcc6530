// SPDX-License-Identifier: Apache-2.0
// Container tools: AIFF files of 16- or 24-bit PCM written as the audio
// comes (PcmInput reads them).
#ifndef TOOLS_CONTAINER_AIFF_H
#define TOOLS_CONTAINER_AIFF_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/container/wav.h"

namespace alacio {

// AIFF's sample rate: an 80-bit IEEE 754 extended value, big-endian, 10 bytes.
void StoreExtendedRate(uint8_t* p, uint32_t sampleRate);

// The bytes of samples the largest AIFF holds: its chunk sizes are 32-bit.
constexpr uint64_t kMaxAiffDataBytes = 0xFFFFFFFFu - 54;

// The header of an AIFF file (FORM, COMM, the start of SSND: 54 bytes) for
// `frames` frames of `format` (the channel mask is not stored: AIFF has no
// place for it). Throws std::runtime_error when the audio is too long for AIFF.
std::vector<uint8_t> BuildAiffHeader(const WavFormat& format, uint64_t frames);

// The samples follow the header big-endian: AppendPcm (wav.h) with
// PcmByteOrder::kBigEndian.

}  // namespace alacio

#endif  // TOOLS_CONTAINER_AIFF_H
