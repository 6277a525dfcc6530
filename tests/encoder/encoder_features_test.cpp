// SPDX-License-Identifier: Apache-2.0
// Encoder tests: option checks, element layout, frame structure and the
// coding choices the encoder makes on its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alac/bit_reader.h"
#include "alac/byte_order.h"
#include "tests/support/test_signals.h"
#include "tools/encoder/alac_encoder.h"

namespace {

using alacenc::AlacEncoder;
using alacenc::AlacEncoderOptions;
using alacenc::ElementKind;

// One row of the refusal test. The tweak is applied to a default-constructed options object, which
// the defaults test shows is accepted, so a refusal can come only from the fields the tweak sets.
struct BadOption {
  const char* what;
  std::function<void(AlacEncoderOptions&)> tweak;
};

TEST(EncoderOptions, DefaultsAreAccepted) {
  EXPECT_EQ(alacenc::CheckEncoderOptions(AlacEncoderOptions{}), "");
}

TEST(EncoderOptions, RefusesEachOutOfRangeValue) {
  const BadOption cases[] = {
      {"0 channels", [](AlacEncoderOptions& o) { o.numChannels = 0; }},
      {"9 channels", [](AlacEncoderOptions& o) { o.numChannels = 9; }},
      {"20 bits", [](AlacEncoderOptions& o) { o.bitDepth = 20; }},
      {"frame length 0", [](AlacEncoderOptions& o) { o.frameLength = 0; }},
      {"frame length 4097", [](AlacEncoderOptions& o) { o.frameLength = 4097; }},
      {"pb 0", [](AlacEncoderOptions& o) { o.meanMultiplier = 0; }},
      {"kb 0", [](AlacEncoderOptions& o) { o.riceLimit = 0; }},
      {"kb 32", [](AlacEncoderOptions& o) { o.riceLimit = 32; }},
      {"factor 0", [](AlacEncoderOptions& o) { o.adaptationFactor = 0; }},
      {"factor 8", [](AlacEncoderOptions& o) { o.adaptationFactor = 8; }},
      {"order 32", [](AlacEncoderOptions& o) { o.forcedOrder = 32; }},
      {"quant shift 16", [](AlacEncoderOptions& o) { o.forcedQuantShift = 16; }},
      {"mode 2", [](AlacEncoderOptions& o) { o.predictionMode = 2; }},
      {"mix shift 32", [](AlacEncoderOptions& o) { o.mixShift = 32; }},
      {"shift bytes 3",
       [](AlacEncoderOptions& o) {
         // The depth is raised before three shift bytes are requested, so this row is about the
         // count itself. Shift bytes at the default depth are a separate case, covered by the next
         // row.
         o.bitDepth = 24;
         o.shiftBytes = 3;
       }},
      {"shift bytes at 16 bits", [](AlacEncoderOptions& o) { o.shiftBytes = 1; }},
      {"sample rate 0", [](AlacEncoderOptions& o) { o.sampleRate = 0; }},
  };
  // Options are rebuilt for each row, so one bad value can't carry over and make a later row pass
  // for the wrong reason.
  for (const BadOption& c : cases) {
    AlacEncoderOptions options;
    c.tweak(options);
    EXPECT_NE(alacenc::CheckEncoderOptions(options), "") << c.what;
  }
}

// The element layout follows the channel order of the output channel types:
// centre first as a single channel, pairs for left/right and surrounds, the
// low-frequency channel last in its own element.
TEST(ElementLayout, MatchesTheChannelTypeOrder) {
  using K = ElementKind;
  // Row n - 1 holds the layout for n channels. Counting a pair as two and the other kinds as one
  // must give n back: the seven-channel row is 1 + 2 + 2 + 1 + 1.
  const std::vector<std::vector<K>> expected = {
      {K::kSingle},
      {K::kPair},
      {K::kSingle, K::kPair},
      {K::kSingle, K::kPair, K::kSingle},
      {K::kSingle, K::kPair, K::kPair},
      {K::kSingle, K::kPair, K::kPair, K::kLfe},
      {K::kSingle, K::kPair, K::kPair, K::kSingle, K::kLfe},
      {K::kSingle, K::kPair, K::kPair, K::kPair, K::kLfe},
  };
  for (uint32_t n = 1; n <= 8; ++n) {
    EXPECT_EQ(alacenc::ElementLayout(n), expected[n - 1]) << n << " channels";
  }
}

// Walks an uncompressed frame element by element and lists the tags.
struct FrameWalk {
  // Includes the closing 7 when the walk reaches it, so comparing this list also proves that the
  // frame was terminated.
  std::vector<uint32_t> tags;
  std::vector<uint32_t> partialCounts;  // per channel element, 0 when not partial
  uint32_t endBit = 0;
};

// Reads each element header field by field, then jumps over the raw samples without looking at
// them. The jump is right only for uncompressed elements, whose size follows from the sample count
// and depth; with a compressed element the next tag would be read from the wrong place. The header
// checks are non-fatal, so the walk goes on after a mismatch.
FrameWalk WalkUncompressedFrame(const std::vector<uint8_t>& packet, uint32_t frameLength,
                                uint32_t bitDepth) {
  FrameWalk walk;
  alac::AlacBitReader r;
  alac::BitReaderInit(&r, packet.data(), static_cast<uint32_t>(packet.size()));
  uint32_t n = frameLength;
  // The bound ends the walk even if a malformed packet never yields an end tag.
  for (int guard = 0; guard < 64; ++guard) {
    const uint32_t tag = alac::BitReaderRead8(&r, 3);
    walk.tags.push_back(tag);
    if (tag == 7) {
      alac::BitReaderAlign(&r);
      break;
    }
    if (tag != 0 && tag != 1 && tag != 3) break;  // only channel elements expected here
    // These four bits are read only to move past them, so the tests here don't pin their value.
    alac::BitReaderRead8(&r, 4);
    EXPECT_EQ(alac::BitReaderRead16(&r, 12), 0u) << "reserved field";
    const uint32_t partial = alac::BitReaderReadBit(&r);
    EXPECT_EQ(alac::BitReaderRead8(&r, 2), 0u) << "shift bytes of an uncompressed element";
    EXPECT_EQ(alac::BitReaderReadBit(&r), 1u) << "escape flag";
    uint32_t count = 0;
    // The 32-bit count arrives as two 16-bit halves, high half first: 100 frames are read as 0 and
    // then 100. It replaces the nominal frame length when sizing the sample data.
    if (partial != 0) {
      count = alac::BitReaderRead16(&r, 16) << 16;
      count |= alac::BitReaderRead16(&r, 16);
      n = count;
    }
    walk.partialCounts.push_back(count);
    // A pair stores two values per frame. With 64 frames at 16 bits that is 128 values, or 2048
    // bits to skip.
    const uint32_t values = (tag == 1 ? 2u : 1u) * n;
    alac::BitReaderSkip(&r, values * bitDepth);
  }
  walk.endBit = alac::BitReaderPosition(&r);
  return walk;
}

TEST(FrameStructure, ElementsFollowTheLayoutAndEndTheFrame) {
  for (uint32_t channels = 1; channels <= 8; ++channels) {
    AlacEncoderOptions options;
    options.numChannels = channels;
    // Matches the number of frames encoded below, so the elements are full and need no sample
    // count.
    options.frameLength = 64;
    options.forceUncompressed = true;
    AlacEncoder encoder(options);
    const auto samples =
        alac_test::MakeSignal(alac_test::Signal::kMusic, channels, 16, 64, 44100, 1);
    const std::vector<uint8_t> packet = encoder.EncodeFrame(samples.data(), 64);
    const FrameWalk walk = WalkUncompressedFrame(packet, 64, 16);
    std::vector<uint32_t> expected;
    for (ElementKind kind : alacenc::ElementLayout(channels)) {
      expected.push_back(kind == ElementKind::kPair ? 1u : (kind == ElementKind::kLfe ? 3u : 0u));
    }
    expected.push_back(7);
    EXPECT_EQ(walk.tags, expected) << channels << " channels";
    // For two channels the header takes 23 bits, the samples 2048 and the end tag 3. That makes
    // 2074 bits, aligned up to 2080, so the packet must be exactly 260 bytes with nothing
    // trailing.
    EXPECT_EQ(walk.endBit, packet.size() * 8) << "the frame ends byte-aligned after END";
  }
}

TEST(FrameStructure, ShortFrameCarriesItsSampleCount) {
  // The shortest possible frame, a middling one, and one sample short of the 4096 that counts as
  // full.
  for (uint32_t frames : {1u, 100u, 4095u}) {
    AlacEncoderOptions options;
    options.numChannels = 3;
    options.forceUncompressed = true;
    AlacEncoder encoder(options);
    const auto samples =
        alac_test::MakeSignal(alac_test::Signal::kSineSweep, 3, 16, frames, 44100, 2);
    const FrameWalk walk =
        WalkUncompressedFrame(encoder.EncodeFrame(samples.data(), frames), 4096, 16);
    // Three channels make a single and a pair, and each element must carry its own copy of the
    // count.
    ASSERT_EQ(walk.partialCounts.size(), 2u);
    for (uint32_t count : walk.partialCounts) EXPECT_EQ(count, frames);
  }
  AlacEncoderOptions options;
  options.forceUncompressed = true;
  AlacEncoder encoder(options);
  const auto samples = alac_test::MakeSignal(alac_test::Signal::kSineSweep, 2, 16, 4096, 44100, 2);
  const FrameWalk full = WalkUncompressedFrame(encoder.EncodeFrame(samples.data(), 4096), 4096, 16);
  EXPECT_EQ(full.partialCounts, std::vector<uint32_t>{0u}) << "a full frame has no count";
}

struct ChoiceCase {
  alac_test::Signal signal;
  uint32_t bitDepth;
  bool expectUncompressed;
  // The 1.01 used for noise leaves room for header bits: a stereo 16-bit frame of 4096 samples is
  // 16384 bytes of PCM and 16388 bytes as one uncompressed pair.
  double maxRatio;  // packet bytes over PCM bytes
};

// Left to itself, the encoder stores noise that does not compress as
// uncompressed elements (never much bigger than PCM) and codes predictable
// content far below PCM size.
TEST(CodingChoices, UncompressedOnlyWhereItIsSmaller) {
  const ChoiceCase cases[] = {
      {alac_test::Signal::kWhiteNoise, 16, true, 1.01},
      {alac_test::Signal::kWhiteNoise, 24, true, 1.01},
      {alac_test::Signal::kSilence, 16, false, 0.01},
      {alac_test::Signal::kSineSweep, 24, false, 0.6},
      {alac_test::Signal::kMusic, 16, false, 0.6},
  };
  for (const ChoiceCase& c : cases) {
    AlacEncoderOptions options;
    options.bitDepth = c.bitDepth;
    AlacEncoder encoder(options);
    const auto samples = alac_test::MakeSignal(c.signal, 2, c.bitDepth, 4096 * 4, 44100, 3);
    size_t bytes = 0;
    // One encoder codes all four frames, so its statistics cover the whole signal. Samples are
    // interleaved, hence the step of 4096 * 2 values per frame.
    for (int f = 0; f < 4; ++f)
      bytes += encoder.EncodeFrame(samples.data() + f * 4096 * 2, 4096).size();
    const double ratio =
        static_cast<double>(bytes) / (static_cast<double>(samples.size()) * c.bitDepth / 8.0);
    // A single uncompressed element satisfies the noise rows, while the other rows require that
    // none of the four frames contains one.
    EXPECT_EQ(encoder.Stats().uncompressedElements > 0, c.expectUncompressed)
        << alac_test::SignalName(c.signal) << " " << c.bitDepth;
    EXPECT_LE(ratio, c.maxRatio) << alac_test::SignalName(c.signal) << " " << c.bitDepth;
  }
}

TEST(CodingChoices, EncodingIsDeterministic) {
  const auto samples = alac_test::MakeSignal(alac_test::Signal::kMusic, 6, 24, 5000, 48000, 4);
  std::vector<uint8_t> first;
  for (int run = 0; run < 2; ++run) {
    AlacEncoderOptions options;
    options.numChannels = 6;
    options.bitDepth = 24;
    options.frameLength = 2500;
    // Each run gets a new encoder and codes two frames, so the comparison also covers whatever
    // state the first frame leaves behind for the second.
    AlacEncoder encoder(options);
    std::vector<uint8_t> all = encoder.EncodeFrame(samples.data(), 2500);
    const auto second = encoder.EncodeFrame(samples.data() + 2500 * 6, 2500);
    all.insert(all.end(), second.begin(), second.end());
    if (run == 0) {
      first = all;
    } else {
      EXPECT_EQ(all, first);
    }
  }
}

TEST(MagicCookie, IsTheBigEndianConfiguration) {
  AlacEncoderOptions options;
  options.numChannels = 6;
  options.bitDepth = 24;
  options.sampleRate = 96000;
  options.frameLength = 352;
  options.meanMultiplier = 41;
  options.initialMean = 11;
  options.riceLimit = 15;
  // The two bytes differ, so a swapped byte order would show in the comparison.
  options.maxRun = 0x1234;
  AlacEncoder encoder(options);
  const auto samples = alac_test::MakeSignal(alac_test::Signal::kMusic, 6, 24, 352, 96000, 5);
  // A frame has to be encoded before the cookie is requested, because the expected maximum size
  // and average bit rate come from this packet.
  const size_t packet = encoder.EncodeFrame(samples.data(), 352).size();
  const auto cookie = encoder.MagicCookie();
  // Adding 176, half of 352, turns the truncating division into rounding: a one-byte packet would
  // give 2182 rather than 2181.
  const uint32_t bitRate = static_cast<uint32_t>((packet * 8 * 96000 + 176) / 352);  // rounded
  // Multi-byte fields have their high byte first: 0x0160 is the frame length 352 and 0x017700 is
  // the rate 96000. The zeros at offsets 12 to 19 are placeholders, overwritten by the two stores
  // below with values known only after encoding.
  uint8_t expected[24] = {0, 0, 0x01, 0x60, 0, 24, 41, 11, 15, 6,    0x12, 0x34,
                          0, 0, 0,    0,    0, 0,  0,  0,  0,  0x01, 0x77, 0x00};
  alac::StoreBE32(expected + 12, static_cast<uint32_t>(packet));  // max frame bytes
  alac::StoreBE32(expected + 16, bitRate);                        // average bit rate
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(cookie[i], expected[i]) << "byte " << i;
}

}  // namespace
