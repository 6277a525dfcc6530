// SPDX-License-Identifier: Apache-2.0
// Encoder tests: the sizes that alacenc's levels give, on a table of short
// contents. Each level is at most 0.5 % larger than the one below it (and
// on 16-bit music writes a different file), -8 is the smallest; where the low bits are a
// noise floor no level is larger than -0 and the default stores no element
// uncompressed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_signals.h"
#include "tools/container/alac_file.h"
#include "tools/container/wav.h"
#include "tools/encoder/alac_encoder.h"

#ifndef ALACENC_PATH
#error "ALACENC_PATH must name the alacenc binary"
#endif

namespace {

constexpr uint64_t kFrames = 4096 * 8;
constexpr double kNextLevelSlack = 1.005;  // a level may be this much larger than the one below
constexpr double kTopLevelSlack = 1.0005;  // and -8 this much larger than any other
constexpr int kLevels = alacenc::kMaxCompressionLevel + 1;

struct SizeCase {
  const char* name;
  uint32_t channels;
  uint32_t bits;
  uint32_t rate;
  uint32_t noisyBits;  // 0: music as generated; else 16-bit music at 24 bits over this floor
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// The generated music carries a noise of its own, about 15 bits deep at
// 24 bits: a floor of 16 bits over it stands for a loud recording whose low
// 14 bits are noise, where the coder's residuals pass 16 bits.
const SizeCase kCases[] = {
    {"music_16bit", 2, 16, 44100, 0},        {"music_24bit_96k", 2, 24, 96000, 0},
    {"music_8ch", 8, 16, 48000, 0},          {"noise_floor_10bit", 2, 24, 44100, 10},
    {"noise_floor_16bit", 2, 24, 44100, 16}, {"noise_floor_8bit_96k", 2, 24, 96000, 8},
};

struct LevelRun {
  uint64_t bytes = 0;
  std::vector<char> file;
  std::string messages;  // of a verbose run
};

class LevelSizes : public ::testing::TestWithParam<SizeCase> {
 protected:
  void SetUp() override {
    const SizeCase& c = GetParam();
    alacio::WavAudio wav;
    wav.format.numChannels = c.channels;
    wav.format.bitsPerSample = c.bits;
    wav.format.sampleRate = c.rate;
    wav.samples = c.noisyBits == 0 ? alac_test::MakeSignal(alac_test::Signal::kMusic, c.channels,
                                                           c.bits, kFrames, c.rate, 12)
                                   : alac_test::MakeNoiseFloorMusic(c.channels, c.noisyBits,
                                                                    kFrames, c.rate, 12);
    input_ = scratch_.Path("in.wav");
    alacio::WriteFileBytes(input_, alacio::WriteWav(wav));
    for (int level = 0; level < kLevels; ++level) {
      const std::string output = scratch_.Path("out" + std::to_string(level) + ".caf");
      const alac_test::CommandOutcome run =
          alac_test::RunCommand(std::string(ALACENC_PATH) + " -v -" + std::to_string(level) + " " +
                                input_ + " -o " + output);
      ASSERT_EQ(run.code, 0) << "level " << level << ": " << run.output;
      LevelRun& r = runs_[level];
      r.messages = run.output;
      r.bytes = std::filesystem::file_size(output);
      std::ifstream in(output, std::ios::binary);
      r.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }

  alac_test::ScratchDir scratch_{"alacenc_level_sizes"};
  std::string input_;
  LevelRun runs_[kLevels];
};

// One test per content: under ctest each test is a process of its own, and
// the nine encodings are what takes the time.
TEST_P(LevelSizes, SizesFallWithTheLevel) {
  for (int level = 1; level < kLevels; ++level) {
    EXPECT_LE(static_cast<double>(runs_[level].bytes),
              kNextLevelSlack * static_cast<double>(runs_[level - 1].bytes))
        << "-" << level << " against -" << level - 1;
    if (GetParam().bits == 16) {
      EXPECT_FALSE(runs_[level].file == runs_[level - 1].file)
          << "-" << level << " and -" << level - 1 << " write the same file";
    }
  }
  // Each frame's choices start from the predictor the previous frame left,
  // so a level's stream depends on its earlier choices: -8 may lose a few
  // bytes in a hundred thousand to a level below it, no more.
  for (int level = 0; level + 1 < kLevels; ++level) {
    EXPECT_LE(static_cast<double>(runs_[kLevels - 1].bytes),
              kTopLevelSlack * static_cast<double>(runs_[level].bytes))
        << "-8 against -" << level;
  }
  if (GetParam().noisyBits == 0) return;
  // The low bytes of a noise floor cost the coder more than their own
  // width: every level sends them raw where that is smaller, so none comes
  // out larger than the fastest, and the default stores nothing uncompressed.
  for (int level = 1; level < kLevels; ++level) {
    EXPECT_LE(runs_[level].bytes, runs_[0].bytes) << "-" << level << " against -0";
  }
  const std::string& messages = runs_[alacenc::kDefaultCompressionLevel].messages;
  EXPECT_NE(messages.find(" compressed, 0 uncompressed"), std::string::npos) << messages;
}

INSTANTIATE_TEST_SUITE_P(Contents, LevelSizes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SizeCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
