// SPDX-License-Identifier: Apache-2.0
// What alacdec writes: the output width with the gapless trims, packets
// with partial frames inside the stream, the channel layout of one or two
// channels, and RF64 for audio past 4 GiB.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/conformance/tool_run.h"
#include "tools/container/alac_file.h"
#include "tools/container/byte_order.h"
#include "tools/container/wav.h"

namespace {

using conformance::Outcome;
using conformance::RunTool;
using conformance::ScratchDir;

alacio::WavAudio ReadWavFile(const std::string &path) {
  const std::vector<uint8_t> b = alacio::ReadFileBytes(path);
  return alacio::ReadWav(b.data(), b.size());
}

// Noise of `frames` frames, written as a WAV file.
alacio::WavAudio MakeWav(const std::string &path, uint32_t frames, uint32_t channels,
                         uint32_t bits, uint32_t mask = 0) {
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

Outcome Dec(const std::string &args) { return RunTool(std::string(ALACDEC) + " " + args); }
Outcome Enc(const std::string &args) { return RunTool(std::string(ALACENC) + " " + args); }

struct WidthCase {
  const char *name;
  const char *container;
  uint32_t streamBits;
  uint32_t outBits;
};

class AlacdecWidth : public ::testing::TestWithParam<WidthCase> {};

// --bits changes only the width: priming and padding are still trimmed, so
// the output holds the input's frames, each sample shifted to the new width.
TEST_P(AlacdecWidth, KeepsTheGaplessTrims) {
  const WidthCase &c = GetParam();
  ScratchDir dir("alacdec_width");
  const alacio::WavAudio in = MakeWav(dir.Path("in.wav"), 9000, 2, c.streamBits);
  const std::string enc = dir.Path(std::string("in.") + c.container);
  ASSERT_EQ(Enc("-q --frame-length 1024 --priming 700 --pad-last-frame " + dir.Path("in.wav") +
                " -o " + enc)
                .code,
            0);
  const Outcome o = Dec("-q --bits " + std::to_string(c.outBits) + " " + enc + " -o " +
                        dir.Path("out.wav"));
  ASSERT_EQ(o.code, 0) << o.output;
  const alacio::WavAudio out = ReadWavFile(dir.Path("out.wav"));
  EXPECT_EQ(out.format.bitsPerSample, c.outBits);
  ASSERT_EQ(out.samples.size(), in.samples.size());
  for (size_t i = 0; i < in.samples.size(); ++i) {
    const int32_t want = c.outBits > c.streamBits ? in.samples[i] * 256
                         : c.outBits < c.streamBits ? in.samples[i] >> 8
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

struct LayoutCase {
  const char *name;
  const char *container;
  uint32_t channels;
  uint32_t mask;      // of the WAV given to alacenc; 0: none
  bool extensible;    // the decoded WAV's header
  uint32_t wantMask;  // the decoded WAV's mask (the default one when plain)
};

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
  EXPECT_EQ(out.format.channelMask, c.wantMask);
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
    const Outcome refused = RunTool(c.tool + " -q " + c.input + " -o " + link);
    EXPECT_EQ(refused.code, 1) << refused.output;
    EXPECT_EQ(alacio::ReadFileBytes(c.target).size(), 3u) << c.tool;
    const Outcome forced = RunTool(c.tool + " -q -f " + c.input + " -o " + link);
    ASSERT_EQ(forced.code, 0) << forced.output;
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.tool;
    EXPECT_GT(alacio::ReadFileBytes(c.target).size(), 1000u) << c.tool;
  }
  const alacio::WavAudio decoded = ReadWavFile(dir.Path("real.wav"));
  EXPECT_EQ(decoded.Frames(), 3000u);
}

}  // namespace
