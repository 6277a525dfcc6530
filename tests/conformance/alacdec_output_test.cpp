// SPDX-License-Identifier: Apache-2.0
// What alacdec writes: the output width with the gapless trims, packets
// with partial frames inside the stream, the channel layout of one or two
// channels, and RF64 for audio past 4 GiB.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tools/container/alac_file.h"
#include "tools/container/byte_order.h"
#include "tools/container/wav.h"
#include "tools/encoder/alac_encoder.h"

namespace {

using Outcome = alac_test::CommandOutcome;
using alac_test::ScratchDir;

alacio::WavAudio ReadWavFile(const std::string &path) {
  const std::vector<uint8_t> b = alacio::ReadFileBytes(path);
  return alacio::ReadWav(b.data(), b.size());
}

// Noise of `frames` frames, written as a WAV file.
alacio::WavAudio MakeWav(const std::string &path, uint32_t frames, uint32_t channels, uint32_t bits,
                         uint32_t mask = 0) {
  alacio::WavAudio in;
  in.format.numChannels = channels;
  in.format.bitsPerSample = bits;
  in.format.channelMask = mask;
  std::mt19937 rng(11);
  const uint32_t span = bits == 16 ? 60000 : 16000000;
  for (uint32_t i = 0; i < frames * channels; ++i)
    in.samples.push_back(static_cast<int32_t>(rng() % span) - static_cast<int32_t>(span / 2));
  alacio::WriteFileBytes(path, alacio::WriteWav(in));
  return in;
}

Outcome Dec(const std::string &args) {
  return alac_test::RunCommand(std::string(ALACDEC) + " " + args);
}
Outcome Enc(const std::string &args) {
  return alac_test::RunCommand(std::string(ALACENC) + " " + args);
}

struct WidthCase {
  const char *name;
  const char *container;
  uint32_t stream_bits;
  uint32_t out_bits;
};

void PrintTo(const WidthCase &c, std::ostream *os) { *os << c.name; }

class AlacdecWidth : public ::testing::TestWithParam<WidthCase> {};

// --bits changes only the width: priming and padding are still trimmed, so
// the output holds the input's frames, each sample shifted to the new width.
TEST_P(AlacdecWidth, KeepsTheGaplessTrims) {
  const WidthCase &c = GetParam();
  ScratchDir dir("alacdec_width");
  const alacio::WavAudio in = MakeWav(dir.Path("in.wav"), 9000, 2, c.stream_bits);
  const std::string enc = dir.Path(std::string("in.") + c.container);
  ASSERT_EQ(Enc("-q --frame-length 1024 --priming 700 --pad-last-frame " + dir.Path("in.wav") +
                " -o " + enc)
                .code,
            0);
  const Outcome o =
      Dec("-q --bits " + std::to_string(c.out_bits) + " " + enc + " -o " + dir.Path("out.wav"));
  ASSERT_EQ(o.code, 0) << o.output;
  const alacio::WavAudio out = ReadWavFile(dir.Path("out.wav"));
  EXPECT_EQ(out.format.bitsPerSample, c.out_bits);
  ASSERT_EQ(out.samples.size(), in.samples.size());
  for (size_t i = 0; i < in.samples.size(); ++i) {
    const int32_t want = c.out_bits > c.stream_bits   ? in.samples[i] * 256
                         : c.out_bits < c.stream_bits ? in.samples[i] >> 8
                                                      : in.samples[i];
    ASSERT_EQ(out.samples[i], want) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, AlacdecWidth,
                         ::testing::Values(WidthCase{"caf_16_to_24", "caf", 16, 24},
                                           WidthCase{"caf_24_to_16", "caf", 24, 16},
                                           WidthCase{"caf_16_as_16", "caf", 16, 16},
                                           WidthCase{"m4a_16_to_24", "m4a", 16, 24},
                                           WidthCase{"m4a_24_to_16", "m4a", 24, 16}),
                         [](const auto &tp) { return std::string(tp.param.name); });

struct PartialPacketCase {
  const char *name;
  const char *container;
  std::vector<uint32_t> packet_frames;  // frames of each packet, priming and padding included
  uint32_t priming;
  uint32_t padding;      // zeros at the end, for the remainder
  const char *range;     // --skip/--until, or ""
  uint64_t skip, until;  // the frames of the audio the range keeps
};

void PrintTo(const PartialPacketCase &c, std::ostream *os) { *os << c.name; }

// Writes a stereo stream of packets of the given frames (the first
// `priming` of them zeros, then noise, then `padding` zeros) with the packet
// table or edit list stating the noise plus `overstated` frames as valid.
// Returns the noise.
std::vector<int32_t> WritePartialStream(const std::string &path, const PartialPacketCase &c,
                                        uint32_t overstated = 0) {
  alacenc::AlacEncoderOptions options;
  options.frameLength = 1024;
  alacenc::AlacEncoder encoder(options);
  uint32_t total = 0;
  for (uint32_t frames : c.packet_frames) total += frames;
  const uint32_t audio_frames = total - c.priming - c.padding;
  std::vector<int32_t> pcm(size_t{c.priming} * 2, 0);
  std::mt19937 rng(5);
  std::vector<int32_t> audio;
  for (uint32_t i = 0; i < audio_frames * 2; ++i)
    audio.push_back(static_cast<int32_t>(rng() % 50000) - 25000);
  pcm.insert(pcm.end(), audio.begin(), audio.end());
  pcm.resize(size_t{total} * 2, 0);

  alacio::EncodedStream stream;
  size_t at = 0;
  for (uint32_t frames : c.packet_frames) {
    stream.packets.push_back(encoder.EncodeFrame(pcm.data() + at, frames));
    stream.packetFrames.push_back(frames);
    at += size_t{frames} * 2;
  }
  stream.config = encoder.Config();
  const bool caf = std::string(c.container) == "caf";
  stream.gapless.source =
      caf ? alacio::GaplessSource::kCafPacketTable : alacio::GaplessSource::kMp4EditList;
  stream.gapless.primingFrames = c.priming;
  stream.gapless.validFrames = audio_frames + overstated;
  stream.gapless.remainderFrames = c.padding;
  alacio::WriteFileBytes(
      path, alacio::WriteAlacTrack(
                caf ? alacio::ContainerFormat::kCaf : alacio::ContainerFormat::kMp4, stream));
  return audio;
}

class AlacdecPartialPackets : public ::testing::TestWithParam<PartialPacketCase> {};

// A stream whose packets inside hold partial frames: every packet listed is
// decoded, their own counts are the audio, and the priming and remainder
// trim only the two ends.
TEST_P(AlacdecPartialPackets, DecodesEveryPacketAndTrimsOnlyTheEnds) {
  const PartialPacketCase &c = GetParam();
  ScratchDir dir("alacdec_partial");
  const std::string file = dir.Path(std::string("partial.") + c.container);
  const std::vector<int32_t> audio = WritePartialStream(file, c);
  const Outcome tested = Dec("-t " + file);
  EXPECT_EQ(tested.code, 0) << tested.output;
  const Outcome o = Dec(std::string("-q ") + c.range + " " + file + " -o " + dir.Path("out.wav"));
  ASSERT_EQ(o.code, 0) << o.output;
  const alacio::WavAudio out = ReadWavFile(dir.Path("out.wav"));
  const uint64_t until = c.until != 0 ? c.until : audio.size() / 2;
  const std::vector<int32_t> want(audio.begin() + static_cast<std::ptrdiff_t>(c.skip * 2),
                                  audio.begin() + static_cast<std::ptrdiff_t>(until * 2));
  EXPECT_EQ(out.samples.size(), want.size());
  EXPECT_TRUE(out.samples == want);
}

// A whole CAF file whose packets hold fewer frames than its packet table's
// valid count is damaged (a partial count where none was written, say).
TEST(AlacdecPacketTable, FewerFramesThanItStatesFailTheTest) {
  ScratchDir dir("alacdec_partial_short");
  const PartialPacketCase c{"caf", "caf", {1024, 300, 1024, 1024}, 100, 0, "", 0, 0};
  const std::string file = dir.Path("short.caf");
  WritePartialStream(file, c, 50);
  const Outcome o = Dec("-t " + file);
  EXPECT_EQ(o.code, 1) << o.output;
  EXPECT_NE(o.output.find("the packets hold 50 fewer samples per channel than the packet table's "
                          "valid count"),
            std::string::npos)
      << o.output;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AlacdecPartialPackets,
    ::testing::Values(
        PartialPacketCase{"caf_partial_inside",
                          "caf",
                          {1024, 1024, 300, 1024, 500, 1024, 1024},
                          700,
                          600,
                          "",
                          0,
                          0},
        PartialPacketCase{
            "caf_partial_inside_and_last", "caf", {1024, 17, 1024, 1024, 999}, 0, 0, "", 0, 0},
        PartialPacketCase{"caf_priming_over_a_partial_packet",
                          "caf",
                          {300, 1024, 1024, 1024},
                          700,
                          100,
                          "",
                          0,
                          0},
        PartialPacketCase{"caf_range_across_partial_packets",
                          "caf",
                          {1024, 200, 1024, 1024, 300, 1024},
                          500,
                          24,
                          "--skip 900 --until 2500",
                          900,
                          2500},
        PartialPacketCase{"m4a_partial_inside",
                          "m4a",
                          {1024, 1024, 300, 1024, 500, 1024, 1024},
                          700,
                          600,
                          "",
                          0,
                          0}),
    [](const auto &tp) { return std::string(tp.param.name); });

struct LayoutCase {
  const char *name;
  const char *container;
  uint32_t channels;
  uint32_t mask;       // of the WAV given to alacenc; 0: none
  bool extensible;     // the decoded WAV's header
  uint32_t want_mask;  // the decoded WAV's mask (the default one when plain)
};

void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

class AlacdecMonoStereoLayout : public ::testing::TestWithParam<LayoutCase> {};

// A layout of one or two channels other than the default one survives the
// round trip through the file: the decoded WAV is WAVE_FORMAT_EXTENSIBLE
// with the mask; the default layout stays a plain WAV.
TEST_P(AlacdecMonoStereoLayout, NonDefaultSpeakersGiveAnExtensibleWav) {
  const LayoutCase &c = GetParam();
  ScratchDir dir("alacdec_layout12");
  const alacio::WavAudio in = MakeWav(dir.Path("in.wav"), 2000, c.channels, 16, c.mask);
  const std::string enc = dir.Path(std::string("in.") + c.container);
  ASSERT_EQ(Enc("-q " + dir.Path("in.wav") + " -o " + enc).code, 0);
  const Outcome o = Dec("-q " + enc + " -o " + dir.Path("out.wav"));
  ASSERT_EQ(o.code, 0) << o.output;
  const std::vector<uint8_t> b = alacio::ReadFileBytes(dir.Path("out.wav"));
  ASSERT_GT(b.size(), 44u);
  EXPECT_EQ(alacio::LoadLE16(&b[20]), c.extensible ? 0xFFFE : 1);
  const alacio::WavAudio out = ReadWavFile(dir.Path("out.wav"));
  EXPECT_EQ(out.format.channelMask, c.want_mask);
  EXPECT_EQ(out.samples, in.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AlacdecMonoStereoLayout,
    ::testing::Values(LayoutCase{"stereo_rear_caf", "caf", 2, 0x30, true, 0x30},
                      LayoutCase{"stereo_rear_m4a", "m4a", 2, 0x30, true, 0x30},
                      LayoutCase{"stereo_side_caf", "caf", 2, 0x600, true, 0x600},
                      LayoutCase{"stereo_default_caf", "caf", 2, 0x3, false, 0},
                      LayoutCase{"stereo_none_caf", "caf", 2, 0, false, 0},
                      LayoutCase{"mono_left_caf", "caf", 1, 0x1, true, 0x1},
                      LayoutCase{"mono_default_m4a", "m4a", 1, 0x4, false, 0}),
    [](const auto &tp) { return std::string(tp.param.name); });

// -f over a symbolic link writes through it, as `flac -f` does: the link
// stays and its target gets the output, in both tools.
TEST(ToolsOutput, ForceWritesThroughASymbolicLink) {
  ScratchDir dir("tools_symlink");
  MakeWav(dir.Path("in.wav"), 3000, 2, 16);
  ASSERT_EQ(Enc("-q " + dir.Path("in.wav") + " -o " + dir.Path("in.caf")).code, 0);
  struct Case {
    std::string tool, input, target;
  };
  const Case cases[] = {{ALACDEC, dir.Path("in.caf"), dir.Path("real.wav")},
                        {ALACENC, dir.Path("in.wav"), dir.Path("real.m4a")}};
  for (const Case &c : cases) {
    alacio::WriteFileBytes(c.target, {'o', 'l', 'd'});
    const std::string link = dir.Path("link") + c.target.substr(c.target.rfind('.'));
    std::filesystem::create_symlink("real" + c.target.substr(c.target.rfind('.')), link);
    const Outcome refused = alac_test::RunCommand(c.tool + " -q " + c.input + " -o " + link);
    EXPECT_EQ(refused.code, 1) << refused.output;
    EXPECT_EQ(alacio::ReadFileBytes(c.target).size(), 3u) << c.tool;
    const Outcome forced = alac_test::RunCommand(c.tool + " -q -f " + c.input + " -o " + link);
    ASSERT_EQ(forced.code, 0) << forced.output;
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.tool;
    EXPECT_GT(alacio::ReadFileBytes(c.target).size(), 1000u) << c.tool;
  }
  const alacio::WavAudio decoded = ReadWavFile(dir.Path("real.wav"));
  EXPECT_EQ(decoded.Frames(), 3000u);
}

}  // namespace
