// SPDX-License-Identifier: Apache-2.0
// Container tests: WAV speaker order against ALAC's element layout order.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "tools/container/channel_order.h"

namespace {

struct OrderCase {
  uint32_t channels;
  uint32_t mask;
  std::vector<uint32_t> wavIndex;  // WAV channel for each ALAC channel
};

// ALAC orders: 3 C L R; 4 C L R Cs; 5 C L R Ls Rs; 6 C L R Ls Rs LFE;
// 7 C L R Ls Rs Cs LFE; 8 C Lc Rc L R Ls Rs LFE. WAV orders follow the
// speaker bits: L R C LFE BL BR Lc Rc BC SL SR.
TEST(ChannelOrder, MapsSpeakersToLayoutPositions) {
  const OrderCase cases[] = {
      {1, 0, {0}},
      {2, 0x3, {0, 1}},
      {3, 0x7, {2, 0, 1}},
      {4, 0x107, {2, 0, 1, 3}},
      {5, 0x37, {2, 0, 1, 3, 4}},
      {6, 0x3F, {2, 0, 1, 4, 5, 3}},
      {6, 0x60F, {2, 0, 1, 4, 5, 3}},  // surrounds as side speakers
      {7, 0x13F, {2, 0, 1, 4, 5, 6, 3}},
      {7, 0x70F, {2, 0, 1, 5, 6, 4, 3}},
      {8, 0xFF, {2, 6, 7, 0, 1, 4, 5, 3}},
      {6, 0, {2, 0, 1, 4, 5, 3}},    // no mask: the default layout
      {6, 0x3, {2, 0, 1, 4, 5, 3}},  // a mask that lacks speakers: the default
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(alacio::WavIndexOfAlacChannel(c.channels, c.mask), c.wavIndex)
        << c.channels << " channels, mask 0x" << std::hex << c.mask;
  }
}

TEST(ChannelOrder, ReorderingThereAndBackIsIdentity) {
  for (uint32_t channels = 1; channels <= 8; ++channels) {
    const auto map = alacio::WavIndexOfAlacChannel(channels, 0);
    std::vector<uint32_t> sorted = map;
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint32_t> identity(channels);
    std::iota(identity.begin(), identity.end(), 0u);
    EXPECT_EQ(sorted, identity) << "a permutation for " << channels;

    std::vector<int32_t> wav(channels * 3), alac(wav.size()), back(wav.size());
    std::iota(wav.begin(), wav.end(), 100);
    alacio::WavToAlacOrder(wav.data(), alac.data(), 3, map);
    alacio::AlacToWavOrder(alac.data(), back.data(), 3, map);
    EXPECT_EQ(back, wav);
    for (uint32_t i = 0; i < channels; ++i) EXPECT_EQ(alac[i], wav[map[i]]);
  }
}

}  // namespace
