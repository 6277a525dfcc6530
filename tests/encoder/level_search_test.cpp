// SPDX-License-Identifier: Apache-2.0
// Encoder tests: the compression levels' search (finer coefficient scales,
// the previous frame's predictor, the adaptation factor, orders scaled with
// the sample rate) decodes bit-exactly and makes the choices it is for.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "alac/bit_reader.h"
#include "tests/encoder/engine_decode.h"
#include "tests/support/test_signals.h"
#include "tools/encoder/alac_encoder.h"

namespace {

using alacenc::AlacEncoder;
using alacenc::AlacEncoderOptions;

constexpr uint32_t kFrames = 6;  // frames per stream: the carried predictor needs a few

struct Stream {
  std::vector<std::vector<uint8_t>> packets;
  alacio::AlacStreamConfig config;
  size_t bytes = 0;
};

Stream Encode(const AlacEncoderOptions& options, const std::vector<int32_t>& samples) {
  AlacEncoder encoder(options);
  Stream s;
  const uint32_t length = options.frameLength;
  const size_t total = samples.size() / options.numChannels;
  for (size_t at = 0; at < total; at += length) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, total - at));
    s.packets.push_back(encoder.EncodeFrame(samples.data() + at * options.numChannels, n));
    s.bytes += s.packets.back().size();
  }
  s.config = encoder.Config();
  return s;
}

AlacEncoderOptions AtLevel(int level, uint32_t channels, uint32_t bits, uint32_t rate) {
  AlacEncoderOptions options;
  options.numChannels = channels;
  options.bitDepth = bits;
  options.sampleRate = rate;
  alacenc::SetCompressionLevel(options, level);
  return options;
}

struct LevelCase {
  alac_test::Signal signal;
  uint32_t channels;
  uint32_t bits;
  uint32_t rate;
  uint32_t noisyBits = 0;  // 24-bit music over a noise floor this deep, instead of the signal
};

class LevelRoundTrip : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelRoundTrip, EveryLevelDecodesBitExactly) {
  const LevelCase& c = GetParam();
  // The last frame is partial.
  const uint64_t frames = 4096 * (kFrames - 1) + 777;
  const auto samples =
      c.noisyBits == 0 ? alac_test::MakeSignal(c.signal, c.channels, c.bits, frames, c.rate, 9)
                       : alac_test::MakeNoiseFloorMusic(c.channels, c.noisyBits, frames, c.rate, 9);
  for (int level = alacenc::kMinCompressionLevel; level <= alacenc::kMaxCompressionLevel; ++level) {
    const Stream s = Encode(AtLevel(level, c.channels, c.bits, c.rate), samples);
    std::vector<int32_t> decoded;
    std::string error;
    ASSERT_TRUE(enctest::DecodeWithEngine(s.config, s.packets, &decoded, &error))
        << "level " << level << ": " << error;
    EXPECT_EQ(decoded, samples) << "level " << level;
  }
}

// Loud 24-bit material is where the finer scales let prediction sums wrap;
// a noise floor is where elements send their low bytes raw.
INSTANTIATE_TEST_SUITE_P(Contents, LevelRoundTrip,
                         ::testing::Values(LevelCase{alac_test::Signal::kMusic, 2, 16, 44100},
                                           LevelCase{alac_test::Signal::kMusic, 2, 24, 96000},
                                           LevelCase{alac_test::Signal::kNearClipping, 2, 24,
                                                     48000},
                                           LevelCase{alac_test::Signal::kSineSweep, 1, 24, 192000},
                                           LevelCase{alac_test::Signal::kImpulses, 1, 16, 44100},
                                           LevelCase{alac_test::Signal::kMusic, 8, 16, 48000},
                                           LevelCase{alac_test::Signal::kWhiteNoise, 2, 24, 88200},
                                           LevelCase{alac_test::Signal::kMusic, 2, 24, 44100, 16},
                                           LevelCase{alac_test::Signal::kMusic, 1, 24, 96000, 8}));

// The channel headers of a frame's first element, when it is compressed.
struct ChannelHeader {
  uint32_t quantShift;
  uint32_t adaptationFactor;
  uint32_t order;
};

std::vector<ChannelHeader> FirstElementHeaders(const std::vector<uint8_t>& packet) {
  alac::AlacBitReader r;
  alac::BitReaderInit(&r, packet.data(), static_cast<uint32_t>(packet.size()));
  const uint32_t tag = alac::BitReaderRead8(&r, 3);
  alac::BitReaderSkip(&r, 4 + 12);
  const uint32_t partial = alac::BitReaderReadBit(&r);
  alac::BitReaderSkip(&r, 2);
  if (alac::BitReaderReadBit(&r) != 0) return {};  // uncompressed
  if (partial != 0) alac::BitReaderSkip(&r, 32);
  alac::BitReaderSkip(&r, 16);  // mix shift and weight
  std::vector<ChannelHeader> headers;
  for (uint32_t c = 0; c < (tag == 1 ? 2u : 1u); ++c) {
    alac::BitReaderSkip(&r, 4);  // mode
    ChannelHeader h;
    h.quantShift = alac::BitReaderRead8(&r, 4);
    h.adaptationFactor = alac::BitReaderRead8(&r, 3);
    h.order = alac::BitReaderRead8(&r, 5);
    alac::BitReaderSkip(&r, 16 * h.order);
    headers.push_back(h);
  }
  return headers;
}

TEST(LevelSearch, OrdersScaleWithWholeMultiplesOf44100Hz) {
  const auto samples = alac_test::MakeSignal(alac_test::Signal::kMusic, 2, 24, 4096 * 4, 96000, 3);
  struct RateCase {
    uint32_t rate;
    std::set<uint32_t> orders;  // level 2's, the orders a channel may carry
  };
  for (const RateCase& c : {RateCase{44100, {0, 6}}, RateCase{48000, {0, 6}},
                            RateCase{96000, {0, 12}}, RateCase{192000, {0, 24}}}) {
    const Stream s = Encode(AtLevel(2, 2, 24, c.rate), samples);
    std::set<uint32_t> seen;
    for (const auto& packet : s.packets) {
      for (const ChannelHeader& h : FirstElementHeaders(packet)) seen.insert(h.order);
    }
    EXPECT_FALSE(seen.empty()) << c.rate;
    for (uint32_t order : seen) EXPECT_EQ(c.orders.count(order), 1u) << c.rate << ": " << order;
  }
}

TEST(LevelSearch, AdaptationFactorIsSearchedOnlyWhereTheLevelSaysSo) {
  const auto samples = alac_test::MakeSignal(alac_test::Signal::kMusic, 2, 16, 4096 * 8, 44100, 4);
  for (const int level : {2, alacenc::kMaxCompressionLevel}) {
    const Stream s = Encode(AtLevel(level, 2, 16, 44100), samples);
    std::set<uint32_t> factors;
    for (const auto& packet : s.packets) {
      for (const ChannelHeader& h : FirstElementHeaders(packet)) factors.insert(h.adaptationFactor);
    }
    if (level == 2) {
      EXPECT_EQ(factors, std::set<uint32_t>{4}) << "the default factor";
    } else {
      EXPECT_GT(factors.size(), 1u) << "level " << level << " chooses factors";
    }
  }
}

// Each part of the search pays where it is meant to: switching it off on
// its own makes the stream larger. (The finer scales are measured at a level
// without the carried predictor: on a pure loud sweep the carried predictor
// at the safe scale happens to beat the greedy chain through finer ones.)
TEST(LevelSearch, EachCandidateKindMakesItsStreamSmaller) {
  struct Part {
    const char* name;
    int level;
    LevelCase content;
    void (*off)(AlacEncoderOptions&);
  };
  const Part parts[] = {
      {"finer scales on loud 24-bit samples",
       2,
       {alac_test::Signal::kSineSweep, 2, 24, 96000},
       [](AlacEncoderOptions& o) { o.searchFinerScales = 0; }},
      {"the previous frame's predictor",
       alacenc::kMaxCompressionLevel,
       {alac_test::Signal::kMusic, 2, 16, 44100},
       [](AlacEncoderOptions& o) { o.searchCarryOver = false; }},
      {"the adaptation factor",
       alacenc::kMaxCompressionLevel,
       {alac_test::Signal::kMusic, 2, 16, 44100},
       [](AlacEncoderOptions& o) { o.searchAdaptation = false; }},
  };
  for (const Part& p : parts) {
    const LevelCase& c = p.content;
    const auto samples = alac_test::MakeSignal(c.signal, c.channels, c.bits, 4096 * 8, c.rate, 6);
    AlacEncoderOptions on = AtLevel(p.level, c.channels, c.bits, c.rate);
    AlacEncoderOptions off = on;
    p.off(off);
    EXPECT_LT(Encode(on, samples).bytes, Encode(off, samples).bytes) << p.name;
  }
}

}  // namespace
