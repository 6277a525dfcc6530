// SPDX-License-Identifier: Apache-2.0
// Container tools: mapping between WAV channel order and ALAC's layout order.
#include "tools/container/channel_order.h"

#include <cstddef>

namespace alacio {
namespace {

// WAV speaker bits.
enum : uint32_t {
  kFrontLeft = 0x1,
  kFrontRight = 0x2,
  kFrontCenter = 0x4,
  kLowFrequency = 0x8,
  kBackLeft = 0x10,
  kBackRight = 0x20,
  kFrontLeftOfCenter = 0x40,
  kFrontRightOfCenter = 0x80,
  kBackCenter = 0x100,
  kSideLeft = 0x200,
  kSideRight = 0x400,
};

// One position of the layout and the speaker bits that may stand for it:
// surround channels are written as back or side speakers in the wild.
struct Position {
  // DefaultWavChannelMask collects only this bit, and MapFromMask tries it first. An alternative
  // of 0 means the position has no substitute speaker.
  uint32_t primary;
  uint32_t alternative;
};

std::vector<Position> LayoutPositions(uint32_t numChannels) {
  const Position c{kFrontCenter, 0}, l{kFrontLeft, 0}, r{kFrontRight, 0};
  const Position ls{kBackLeft, kSideLeft}, rs{kBackRight, kSideRight};
  const Position cs{kBackCenter, 0}, lfe{kLowFrequency, 0};
  const Position lc{kFrontLeftOfCenter, 0}, rc{kFrontRightOfCenter, 0};
  switch (numChannels) {
    case 1: return {c};
    case 2: return {l, r};
    case 3: return {c, l, r};
    case 4: return {c, l, r, cs};
    case 5: return {c, l, r, ls, rs};
    case 6: return {c, l, r, ls, rs, lfe};
    case 7: return {c, l, r, ls, rs, cs, lfe};
    case 8: return {c, lc, rc, l, r, ls, rs, lfe};
    default: return {};
  }
}

// WAV channels are stored in ascending speaker-bit order, so the count of set bits below `bit` is
// that speaker's channel index. `bit` must be a single set bit: mask 0x3F and bit 0x8 leave 0x7,
// which gives index 3.
uint32_t BitsBelow(uint32_t mask, uint32_t bit) {
  return static_cast<uint32_t>(__builtin_popcount(mask & (bit - 1u)));
}

// Finds each layout position's speaker in the mask and records its WAV index. Six channels with
// mask 0x60F give {2, 0, 1, 4, 5, 3}, the surrounds coming from the side bits. On false the map
// may be partly filled, so the caller must not use it.
bool MapFromMask(uint32_t numChannels, uint32_t mask, std::vector<uint32_t>& map) {
  map.clear();
  for (const Position& p : LayoutPositions(numChannels)) {
    uint32_t bit = 0;
    if ((mask & p.primary) != 0) {
      bit = p.primary;
    } else if (p.alternative != 0 && (mask & p.alternative) != 0) {
      bit = p.alternative;
    } else {
      return false;
    }
    const uint32_t index = BitsBelow(mask, bit);
    // A mask with more speakers than channels can push an index out of range: four channels with
    // mask 0x10F put the back center at index 4.
    if (index >= numChannels) return false;
    map.push_back(index);
  }
  return map.size() == numChannels;
}

}  // namespace

uint32_t DefaultWavChannelMask(uint32_t numChannels) {
  uint32_t mask = 0;
  // Six channels give 0x3F, with the surrounds as back speakers.
  for (const Position& p : LayoutPositions(numChannels)) mask |= p.primary;
  return mask;
}

std::vector<uint32_t> WavIndexOfAlacChannel(uint32_t numChannels, uint32_t wavMask) {
  std::vector<uint32_t> map;
  if (numChannels <= 2) {
    // Mono and stereo need no reordering, whatever the mask says.
    for (uint32_t i = 0; i < numChannels; ++i) map.push_back(i);
    return map;
  }
  if (wavMask != 0 && MapFromMask(numChannels, wavMask, map)) return map;
  // MapFromMask clears the map first, so nothing remains of a failed attempt above. For more than
  // 8 channels there are no positions and the map comes back empty.
  MapFromMask(numChannels, DefaultWavChannelMask(numChannels), map);
  return map;
}

// The two buffers must not overlap, because a sample could be overwritten before it is read. Each
// holds frames * map.size() samples, and an empty map copies nothing.
void WavToAlacOrder(const int32_t* wav, int32_t* alac, uint64_t frames,
                    const std::vector<uint32_t>& map) {
  const size_t n = map.size();
  for (uint64_t f = 0; f < frames; ++f) {
    const size_t base = static_cast<size_t>(f) * n;
    for (size_t i = 0; i < n; ++i) alac[base + i] = wav[base + map[i]];
  }
}

void AlacToWavOrder(const int32_t* alac, int32_t* wav, uint64_t frames,
                    const std::vector<uint32_t>& map) {
  const size_t n = map.size();
  for (uint64_t f = 0; f < frames; ++f) {
    const size_t base = static_cast<size_t>(f) * n;
    // The map now indexes the destination, so the same map that reordered the samples for ALAC
    // restores them.
    for (size_t i = 0; i < n; ++i) wav[base + map[i]] = alac[base + i];
  }
}

}  // namespace alacio
