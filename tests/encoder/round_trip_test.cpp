// SPDX-License-Identifier: Apache-2.0
// Encoder tests: every stream the encoder writes decodes back bit-exactly
// through the engine, across channel counts, bit depths, frame lengths,
// signals and every forced coding option.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/encoder/engine_decode.h"
#include "tests/support/test_signals.h"
#include "tools/encoder/alac_encoder.h"

namespace {

using alac_test::Signal;
using alacenc::AlacEncoder;
using alacenc::AlacEncoderOptions;

// Encodes generated signals, decodes the packets with the engine and requires the same samples
// back. The case builders fill RoundTripCase lists, EncodeAll turns a case into encoder options
// and packets, and DecodeWithEngine and SameSamples judge the result. The test also compares the
// encoder's final configuration with the packets really produced. A case reaches special encoder
// settings only through its tweak function, which runs before the encoder is built.
struct RoundTripCase {
  std::string name;
  uint32_t channels = 2;
  uint32_t bitDepth = 16;
  uint32_t sampleRate = 44100;
  uint32_t frameLength = 4096;
  uint64_t frames = 4096 * 2 + 1000;  // two full frames and a partial one
  Signal signal = Signal::kMusic;
  // Left empty by cases that use the encoder's default choices; EncodeAll checks for that before
  // calling it.
  std::function<void(AlacEncoderOptions&)> tweak;
};

// Prints the name alone, which identifies the case; the tweak function has no readable form.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

struct Encoded {
  alacio::AlacStreamConfig config;
  std::vector<std::vector<uint8_t>> packets;
  alacenc::EncoderStats stats;
};

// Needs at least frames * channels values in samples, as the loop reads straight from that buffer.
// The tweak is applied after the plain fields and can therefore override them.
Encoded EncodeAll(const RoundTripCase& c, const std::vector<int32_t>& samples) {
  AlacEncoderOptions options;
  options.numChannels = c.channels;
  options.bitDepth = c.bitDepth;
  options.sampleRate = c.sampleRate;
  options.frameLength = c.frameLength;
  if (c.tweak) c.tweak(options);
  AlacEncoder encoder(options);
  Encoded out;
  for (uint64_t start = 0; start < c.frames; start += c.frameLength) {
    const uint64_t left = c.frames - start;
    // The explicit uint64_t is needed because the two arguments differ in type. With the default
    // 9192 frames the packets hold 4096, 4096 and 1000.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, c.frameLength));
    out.packets.push_back(encoder.EncodeFrame(samples.data() + start * c.channels, n));
  }
  // Read after the loop, when the largest packet and the average rate cover the whole stream.
  out.config = encoder.Config();
  out.stats = encoder.Stats();
  return out;
}

// First differing sample, for a readable failure.
::testing::AssertionResult SameSamples(const std::vector<int32_t>& expected,
                                       const std::vector<int32_t>& actual, uint32_t channels) {
  // Comparing sizes first keeps the loop below within both vectors and reports lost or extra
  // frames as such.
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << "decoded " << actual.size() << " samples, expected " << expected.size();
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != actual[i]) {
      // Sample indices are interleaved, so with 2 channels index 7 is reported as frame 3, channel
      // 1.
      return ::testing::AssertionFailure()
             << "frame " << i / channels << " channel " << i % channels << ": decoded " << actual[i]
             << ", expected " << expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodesBitExactly) {
  const RoundTripCase& c = GetParam();
  const std::vector<int32_t> samples =
      alac_test::MakeSignal(c.signal, c.channels, c.bitDepth, c.frames, c.sampleRate, 12345);
  const Encoded encoded = EncodeAll(c, samples);

  std::vector<int32_t> decoded;
  std::string error;
  // Fatal, because a failed decode leaves only part of the samples and a comparison would hide the
  // real message.
  ASSERT_TRUE(enctest::DecodeWithEngine(encoded.config, encoded.packets, &decoded, &error))
      << error;
  EXPECT_TRUE(SameSamples(samples, decoded, c.channels));

  // The configuration describes the stream that was written.
  size_t largest = 0, total = 0;
  for (const auto& p : encoded.packets) {
    largest = std::max(largest, p.size());
    total += p.size();
  }
  EXPECT_EQ(encoded.config.maxFrameBytes, largest);
  // Packet bytes as bits, scaled to one second: 1000 bytes for 44100 frames at 44100 Hz give 8000
  // bits per second. The tolerance of 1 leaves room for rounding.
  const double expectedRate =
      static_cast<double>(total) * 8.0 * c.sampleRate / static_cast<double>(c.frames);
  EXPECT_NEAR(encoded.config.avgBitRate, expectedRate, 1.0);
  EXPECT_EQ(encoded.config.numChannels, c.channels);
  EXPECT_EQ(encoded.config.bitDepth, c.bitDepth);
  EXPECT_EQ(encoded.config.frameLength, c.frameLength);
}

RoundTripCase Make(const std::string& name) {
  RoundTripCase c;
  c.name = name;
  return c;
}

// Covers 1 to 8 channels at both depths, 16 cases in all, with the same signal throughout.
std::vector<RoundTripCase> ChannelAndDepthCases() {
  std::vector<RoundTripCase> cases;
  const uint32_t rates[] = {44100, 48000, 96000, 8000};
  for (uint32_t channels = 1; channels <= 8; ++channels) {
    for (uint32_t depth : {16u, 24u}) {
      RoundTripCase c =
          Make("Music_" + std::to_string(channels) + "ch_" + std::to_string(depth) + "bit");
      c.channels = channels;
      c.bitDepth = depth;
      // Spreads the four rates over the cases without multiplying them: mono takes 8000 at 16
      // bits, (1 + 2) % 4 = 3, and 44100 at 24 bits, (1 + 3) % 4 = 0.
      c.sampleRate = rates[(channels + depth / 8) % 4];
      cases.push_back(c);
    }
  }
  return cases;
}

// Crosses 7 signals with 2 depths and 3 channel counts, giving 42 cases at the default frame
// length.
std::vector<RoundTripCase> SignalCases() {
  std::vector<RoundTripCase> cases;
  const Signal signals[] = {Signal::kSilence,   Signal::kSquare,   Signal::kWhiteNoise,
                            Signal::kSineSweep, Signal::kImpulses, Signal::kNearClipping,
                            Signal::kMusic};
  for (Signal s : signals) {
    for (uint32_t depth : {16u, 24u}) {
      for (uint32_t channels : {1u, 2u, 6u}) {
        RoundTripCase c = Make(std::string(alac_test::SignalName(s)) + "_" +
                               std::to_string(channels) + "ch_" + std::to_string(depth) + "bit");
        c.signal = s;
        c.bitDepth = depth;
        c.channels = channels;
        cases.push_back(c);
      }
    }
  }
  return cases;
}

std::vector<RoundTripCase> FrameLengthCases() {
  std::vector<RoundTripCase> cases;
  for (uint32_t length : {4096u, 1024u, 352u, 100u, 17u, 1u}) {
    for (uint32_t depth : {16u, 24u}) {
      RoundTripCase c =
          Make("FrameLength" + std::to_string(length) + "_" + std::to_string(depth) + "bit");
      c.frameLength = length;
      c.bitDepth = depth;
      // Three full frames and a partial one of just over half: length 17 gives 51 + 8 + 1 = 60
      // frames, so the last packet holds 9. Length 1 can have no partial frame and would give only
      // 4 packets, so it gets 300.
      c.frames = length == 1 ? 300 : uint64_t{length} * 3 + length / 2 + 1;
      cases.push_back(c);
    }
  }
  RoundTripCase exact = Make("WholeFramesOnly");
  // The last packet is full here, so no partial frame is coded.
  exact.frames = 4096 * 3;
  cases.push_back(exact);
  RoundTripCase tiny = Make("SingleShortFrame");
  // The first packet is also the last and is partial, far below the default frame length of 4096.
  tiny.frames = 5;
  cases.push_back(tiny);
  return cases;
}

// A case per forced feature, on content where that feature matters.
std::vector<RoundTripCase> ForcedFeatureCases() {
  std::vector<RoundTripCase> cases;
  auto add = [&](const std::string& name, uint32_t channels, uint32_t depth, Signal signal,
                 std::function<void(AlacEncoderOptions&)> tweak) {
    RoundTripCase c = Make(name);
    c.channels = channels;
    c.bitDepth = depth;
    c.signal = signal;
    c.tweak = std::move(tweak);
    cases.push_back(c);
  };
  for (int32_t order : {0, 1, 2, 4, 7, 8, 16, 30, 31}) {
    add("Order" + std::to_string(order), 2, 16, Signal::kMusic,
        [order](AlacEncoderOptions& o) { o.forcedOrder = order; });
    add("Order" + std::to_string(order) + "_Noise24", 1, 24, Signal::kWhiteNoise,
        [order](AlacEncoderOptions& o) { o.forcedOrder = order; });
  }
  for (int32_t shift : {0, 1, 5, 9, 12, 15}) {
    add("QuantShift" + std::to_string(shift), 2, 16, Signal::kSineSweep,
        [shift](AlacEncoderOptions& o) {
          o.forcedQuantShift = shift;
          o.forcedOrder = 8;
        });
  }
  // Coefficients of a plain LPC fit, as other encoders write them: forced
  // orders at the default shift 9 and a finer one, and the search.
  for (int32_t order : {-1, 1, 8, 24, 30}) {
    for (int32_t shift : {-1, 15}) {
      add("PlainLpc_Order" + std::to_string(order) + "_Shift" + std::to_string(shift), 2, 16,
          Signal::kMusic, [order, shift](AlacEncoderOptions& o) {
            o.plainLpc = true;
            o.forcedOrder = order;
            o.forcedQuantShift = shift;
          });
    }
  }
  for (int32_t order : {-1, 0, 4, 8, 30, 31}) {
    for (uint32_t depth : {16u, 24u}) {
      add("PredictionMode1_Order" + std::to_string(order) + "_" + std::to_string(depth) + "bit", 2,
          depth, Signal::kMusic, [order](AlacEncoderOptions& o) {
            o.predictionMode = 1;
            o.forcedOrder = order;
          });
    }
  }
  struct Mix {
    uint8_t shift;
    int8_t weight;
  };
  for (Mix mix : {Mix{2, 0}, Mix{2, 1}, Mix{2, 2}, Mix{2, 3}, Mix{2, 4}, Mix{0, -1}, Mix{0, 1},
                  Mix{31, 127}, Mix{5, -128}, Mix{1, 127}, Mix{8, 100}}) {
    for (uint32_t depth : {16u, 24u}) {
      for (Signal signal : {Signal::kMusic, Signal::kWhiteNoise}) {
        add("Mix" + std::to_string(mix.shift) + "_" + std::to_string(mix.weight) + "_" +
                std::to_string(depth) + "bit_" + alac_test::SignalName(signal),
            2, depth, signal, [mix](AlacEncoderOptions& o) {
              o.forceMix = true;
              o.mixShift = mix.shift;
              o.mixWeight = mix.weight;
            });
      }
    }
  }
  for (int32_t bytes : {0, 1, 2}) {
    for (uint32_t channels : {1u, 2u, 3u, 8u}) {
      for (Signal signal : {Signal::kMusic, Signal::kNearClipping, Signal::kWhiteNoise}) {
        add("ShiftBytes" + std::to_string(bytes) + "_" + std::to_string(channels) + "ch_" +
                alac_test::SignalName(signal),
            channels, 24, signal, [bytes](AlacEncoderOptions& o) { o.shiftBytes = bytes; });
      }
    }
  }
  add("ShiftBytes1_Mix_Mode1", 2, 24, Signal::kMusic, [](AlacEncoderOptions& o) {
    o.shiftBytes = 1;
    o.predictionMode = 1;
    o.forceMix = true;
    o.mixShift = 3;
    o.mixWeight = -7;
  });
  for (uint32_t channels : {1u, 2u, 5u, 7u}) {
    for (uint32_t depth : {16u, 24u}) {
      add("Uncompressed_" + std::to_string(channels) + "ch_" + std::to_string(depth) + "bit",
          channels, depth, Signal::kNearClipping,
          [](AlacEncoderOptions& o) { o.forceUncompressed = true; });
    }
  }
  add("Uncompressed_ShiftBytesIgnored", 2, 24, Signal::kMusic, [](AlacEncoderOptions& o) {
    o.forceUncompressed = true;
    o.shiftBytes = 2;
  });
  for (uint32_t channels : {1u, 2u, 8u}) {
    add("Fill_" + std::to_string(channels) + "ch", channels, 16, Signal::kMusic,
        [](AlacEncoderOptions& o) { o.insertFill = true; });
    add("DataStream_" + std::to_string(channels) + "ch", channels, 24, Signal::kMusic,
        [](AlacEncoderOptions& o) { o.insertDataStream = true; });
    add("FillAndDataStream_" + std::to_string(channels) + "ch", channels, 16, Signal::kImpulses,
        [](AlacEncoderOptions& o) {
          o.insertFill = true;
          o.insertDataStream = true;
          o.forceUncompressed = true;
        });
  }
  struct Tuning {
    uint8_t pb, mb, kb;
    uint32_t factor;
  };
  for (Tuning t :
       {Tuning{1, 10, 14, 4}, Tuning{255, 10, 14, 4}, Tuning{40, 0, 14, 4}, Tuning{40, 255, 14, 4},
        Tuning{40, 10, 1, 4}, Tuning{40, 10, 2, 4}, Tuning{40, 10, 5, 4}, Tuning{40, 10, 16, 4},
        Tuning{40, 10, 20, 4}, Tuning{40, 10, 31, 4}, Tuning{255, 255, 31, 7},
        Tuning{40, 10, 14, 1}, Tuning{200, 100, 24, 7}}) {
    for (Signal signal :
         {Signal::kMusic, Signal::kWhiteNoise, Signal::kImpulses, Signal::kSilence}) {
      for (uint32_t depth : {16u, 24u}) {
        add("Tuning_pb" + std::to_string(t.pb) + "_mb" + std::to_string(t.mb) + "_kb" +
                std::to_string(t.kb) + "_af" + std::to_string(t.factor) + "_" +
                alac_test::SignalName(signal) + "_" + std::to_string(depth) + "bit",
            2, depth, signal, [t](AlacEncoderOptions& o) {
              o.meanMultiplier = t.pb;
              o.initialMean = t.mb;
              o.riceLimit = t.kb;
              o.adaptationFactor = t.factor;
              o.forcedOrder = 8;  // keep the noise compressed
            });
      }
    }
  }
  add("CompatibleVersionAndMaxRun", 2, 16, Signal::kMusic, [](AlacEncoderOptions& o) {
    o.compatibleVersion = 0;
    o.maxRun = 4096;
  });
  return cases;
}

// GoogleTest accepts only letters, digits and underscores in these names, so the minus sign of a
// negative value is replaced. Mix0_-1 becomes Mix0__1, which still differs from Mix0_1.
std::string CaseName(const ::testing::TestParamInfo<RoundTripCase>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    // The cast matters because std::isalnum is undefined for a negative char.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

// Each list has its own prefix, so a group can be picked with a test filter and names need to be
// unique only inside it.
INSTANTIATE_TEST_SUITE_P(ChannelsAndDepths, RoundTrip, ::testing::ValuesIn(ChannelAndDepthCases()),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Signals, RoundTrip, ::testing::ValuesIn(SignalCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(FrameLengths, RoundTrip, ::testing::ValuesIn(FrameLengthCases()),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(ForcedFeatures, RoundTrip, ::testing::ValuesIn(ForcedFeatureCases()),
                         CaseName);

}  // namespace
