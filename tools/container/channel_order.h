// SPDX-License-Identifier: Apache-2.0
// Container tools: mapping between WAV channel order (speaker-mask order)
// and the order of ALAC's element layout.
#ifndef TOOLS_CONTAINER_CHANNEL_ORDER_H
#define TOOLS_CONTAINER_CHANNEL_ORDER_H

#include <cstdint>
#include <vector>

namespace alacio {

// The WAV speaker mask of ALAC's standard layout for 1 to 8 channels
// (0 for other counts).
uint32_t DefaultWavChannelMask(uint32_t numChannels);

// For each ALAC channel i, the index of the WAV channel that carries the
// same speaker. The mask says which speakers the WAV file holds, in bit
// order; a mask of 0, or one that lacks a speaker of the layout, is taken
// as the default mask. The result is a permutation of 0 .. numChannels - 1.
std::vector<uint32_t> WavIndexOfAlacChannel(uint32_t numChannels, uint32_t wavMask);

// Reorders interleaved frames: ALAC channel i takes WAV channel map[i].
void WavToAlacOrder(const int32_t* wav, int32_t* alac, uint64_t frames,
                    const std::vector<uint32_t>& map);
// The inverse: WAV channel map[i] takes ALAC channel i.
void AlacToWavOrder(const int32_t* alac, int32_t* wav, uint64_t frames,
                    const std::vector<uint32_t>& map);

}  // namespace alacio

#endif  // TOOLS_CONTAINER_CHANNEL_ORDER_H
