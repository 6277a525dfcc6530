// SPDX-License-Identifier: Apache-2.0
// Container tests: channel layout records against WAV speaker masks.
#include <gtest/gtest.h>

#include <vector>

#include "tools/container/byte_order.h"
#include "tools/container/channel_layout.h"
#include "tools/container/channel_order.h"
#include "tools/container/container_error.h"

namespace {

using alacio::ChannelLayout;
using alacio::LayoutNeed;

// Pins how channel layout records and WAV speaker masks turn into each other. Layouts are made
// from a default tag, a bitmap or a list of descriptions, and WavMaskOfLayout must give back the
// mask, or false when the layout does not fit the channel count it is asked about. LayoutNeededFor
// covers the other direction and decides whether a mask needs a record at all. Most refusals here
// come from a speaker count that differs from the channel count.
TEST(ChannelLayout, DefaultTagsStandForTheDefaultMasks) {
  for (uint32_t channels = 1; channels <= 8; ++channels) {
    ChannelLayout layout;
    layout.tag = alacio::DefaultLayoutTag(channels);
    EXPECT_EQ(layout.tag & 0xFFFFu, channels);
    uint32_t mask = 0;
    ASSERT_TRUE(alacio::WavMaskOfLayout(layout, channels, mask)) << channels;
    EXPECT_EQ(mask, alacio::DefaultWavChannelMask(channels));
    // A default tag for another count says nothing about this one.
    EXPECT_FALSE(alacio::WavMaskOfLayout(layout, channels % 8 + 1, mask)) << channels;
  }
}

TEST(ChannelLayout, DecidesWhatAMaskNeeds) {
  struct Case {
    uint32_t channels, mask;
    LayoutNeed need;
  };
  // A mask of 0 means none was given. 0x60F has six speakers, as 0x3F does, but at the sides and
  // not the back, so it needs a bitmap. 0x80000001 has the right count for two channels and fails
  // only because of its top bit.
  const Case cases[] = {
      {2, 0, LayoutNeed::kNone},
      {2, 0x3, LayoutNeed::kNone},
      {6, 0x3F, LayoutNeed::kNone},
      {8, 0xFF, LayoutNeed::kNone},
      {1, 0x1, LayoutNeed::kBitmap},
      {6, 0x60F, LayoutNeed::kBitmap},
      {8, 0x63F, LayoutNeed::kBitmap},
      {4, 0x33, LayoutNeed::kBitmap},
      {8, 0x3F, LayoutNeed::kUnrepresentable},         // fewer speakers than channels
      {2, 0x7, LayoutNeed::kUnrepresentable},          // more speakers than channels
      {2, 0x80000001u, LayoutNeed::kUnrepresentable},  // a bit no layout carries
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alacio::LayoutNeededFor(c.channels, c.mask), c.need)
        << c.channels << " channels, mask " << c.mask;
  }
  EXPECT_NE(alacio::UnrepresentableReason(8, 0x3F).find("6 speakers for 8 channels"),
            std::string::npos);
}

TEST(ChannelLayout, BitmapPayloadRoundTripsInCafAndMp4Form) {
  const ChannelLayout layout = alacio::MakeBitmapLayout(0x63F);
  const std::vector<uint8_t> caf = alacio::BuildLayoutPayload(layout);
  // Three 32-bit fields: tag, bitmap and number of descriptions. The MP4 form below adds four
  // bytes of version and flags in front.
  ASSERT_EQ(caf.size(), 12u);
  EXPECT_EQ(alacio::LoadBE32(caf.data()), alacio::kLayoutTagUseChannelBitmap);
  EXPECT_EQ(alacio::LoadBE32(caf.data() + 4), 0x63Fu);
  const std::vector<uint8_t> mp4 = alacio::BuildMp4ChanBody(layout);
  ASSERT_EQ(mp4.size(), 16u);
  for (const ChannelLayout& parsed : {alacio::ParseLayoutPayload(caf.data(), caf.size()),
                                      alacio::ParseMp4ChanBody(mp4.data(), mp4.size())}) {
    uint32_t mask = 0;
    ASSERT_TRUE(alacio::WavMaskOfLayout(parsed, 8, mask));
    EXPECT_EQ(mask, 0x63Fu);
    EXPECT_FALSE(alacio::WavMaskOfLayout(parsed, 7, mask));  // 8 speakers, 7 channels
  }
}

// Descriptions: label, flags, three coordinates.
std::vector<uint8_t> DescriptionPayload(const std::vector<uint32_t>& labels, uint32_t count) {
  alacio::ByteSink s;
  s.PutBE32(alacio::kLayoutTagUseChannelDescriptions);
  s.PutBE32(0);
  // The count is passed apart from the labels, so a test can declare more entries than it writes.
  // Each entry takes 20 bytes, the label and 16 zero bytes.
  s.PutBE32(count);
  for (uint32_t label : labels) {
    s.PutBE32(label);
    s.PutZeros(16);
  }
  return s.bytes();
}

TEST(ChannelLayout, DescriptionsGiveAMaskOnlyWhenEverySpeakerIsKnown) {
  uint32_t mask = 0;
  const auto known = DescriptionPayload({3, 1, 2, 10, 11, 4}, 6);  // C L R Lsd Rsd LFE
  ASSERT_TRUE(
      alacio::WavMaskOfLayout(alacio::ParseLayoutPayload(known.data(), known.size()), 6, mask));
  EXPECT_EQ(mask, 0x60Fu);
  const auto unknown = DescriptionPayload({1, 2, 100}, 3);
  EXPECT_FALSE(
      alacio::WavMaskOfLayout(alacio::ParseLayoutPayload(unknown.data(), unknown.size()), 3, mask));
  const auto twice = DescriptionPayload({1, 1}, 2);
  EXPECT_FALSE(
      alacio::WavMaskOfLayout(alacio::ParseLayoutPayload(twice.data(), twice.size()), 2, mask));
  // A count larger than the payload holds is damage, not an allocation.
  const auto truncated = DescriptionPayload({1, 2}, 0x10000000u);
  EXPECT_THROW(alacio::ParseLayoutPayload(truncated.data(), truncated.size()),
               alacio::ContainerError);
  EXPECT_THROW(alacio::ParseLayoutPayload(truncated.data(), 8), alacio::ContainerError);
}

TEST(ChannelLayout, DescribesMasksBySpeakerNames) {
  EXPECT_EQ(alacio::DescribeWavMask(0x60F), "FL FR FC LFE SL SR");
  // A bit without a speaker name falls back to the mask in hexadecimal.
  EXPECT_EQ(alacio::DescribeWavMask(0x80000000u), "bitmap 0x80000000");
}

}  // namespace
