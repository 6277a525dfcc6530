// SPDX-License-Identifier: Apache-2.0
// Round trips through the command-line tools: a generated WAV is encoded by
// alacenc with the options of the case, decoded by alacdec through the
// module, and must come back sample for sample.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_signals.h"
#include "tools/container/alac_file.h"
#include "tools/container/wav.h"

namespace {

using alac_test::Signal;

// Matrix lists the cases, and RoundTripTest runs once for each: it generates a signal, writes it
// as WAV, encodes and decodes it with the two tools, and compares format and samples with the
// input. The comparison is made on parsed audio, so differences in WAV header bytes do not matter.
// A case's name labels the gtest case and is also the stem of its temporary files, so it must be
// unique and hold only letters, digits and underscores.
struct Case {
  std::string name;
  uint32_t channels;
  uint32_t bits;
  uint32_t rate;
  uint32_t frames;
  Signal signal;
  std::string options;  // alacenc options
  // Cases that stop after `options` get CAF. The output path's extension is all that tells alacenc
  // which container is wanted.
  std::string ext = "caf";
};

// gtest finds this operator when it prints a parameter, so a failure shows the case name and not a
// dump of the struct's bytes.
std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

std::string TempPath(const std::string &name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/alac_rt_" + std::to_string(::getpid()) + "_" + name;
}

int RunCommand(const std::string &command) {
  const int status = std::system((command + " 2>&1").c_str());
  // A tool killed by a signal gives -1, which no exit code can equal, so a comparison with 0 fails
  // for crashes as well as for errors.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RoundTripTest : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTripTest, DecodesBitExactly) {
  const Case &c = GetParam();
  alacio::WavAudio in;
  in.format.sampleRate = c.rate;
  in.format.numChannels = c.channels;
  in.format.bitsPerSample = c.bits;
  // The seed depends on the channel count alone, 1235 for mono up to 1242 for eight channels, so a
  // failing case can be repeated with the same samples.
  in.samples =
      alac_test::MakeSignal(c.signal, c.channels, c.bits, c.frames, c.rate, 1234 + c.channels);
  const std::string wav = TempPath(c.name + ".wav");
  const std::string enc = TempPath(c.name + "." + c.ext);
  const std::string dec = TempPath(c.name + ".out.wav");
  alacio::WriteFileBytes(wav, alacio::WriteWav(in));

  // Fatal, because the later steps need the file this command writes.
  ASSERT_EQ(RunCommand(std::string(ALACENC) + " -q " + c.options + " " + wav + " " + enc), 0)
      << c.options;
  ASSERT_EQ(RunCommand(std::string(ALACDEC) + " -q " + enc + " -o " + dec), 0);
  const std::vector<uint8_t> bytes = alacio::ReadFileBytes(dec);
  const alacio::WavAudio out = alacio::ReadWav(bytes.data(), bytes.size());
  EXPECT_EQ(out.format.numChannels, c.channels);
  EXPECT_EQ(out.format.bitsPerSample, c.bits);
  EXPECT_EQ(out.format.sampleRate, c.rate);
  // Must hold before the loop below, which indexes both vectors up to the length of the input. In
  // the priming and padding cases it also shows that alacdec trimmed the added frames.
  ASSERT_EQ(out.samples.size(), in.samples.size());
  size_t first_diff = 0;
  // Stops at the first mismatch, so a broken decode gives one message with an index instead of one
  // for each sample. Equal vectors end with `first_diff` at the sample count.
  while (first_diff < in.samples.size() && in.samples[first_diff] == out.samples[first_diff])
    ++first_diff;
  EXPECT_EQ(first_diff, in.samples.size()) << "first differing sample at index " << first_diff;
  // Reached only if no fatal assertion fired; after one, the temporary files stay on disk.
  std::remove(wav.c_str());
  std::remove(enc.c_str());
  std::remove(dec.c_str());
}

std::vector<Case> Matrix() {
  std::vector<Case> cases;
  // Every channel count at both depths, with content that stresses the coder.
  const Signal signals[] = {Signal::kMusic,        Signal::kWhiteNoise, Signal::kSquare,
                            Signal::kSineSweep,    Signal::kImpulses,   Signal::kSilence,
                            Signal::kNearClipping, Signal::kMusic};
  for (uint32_t ch = 1; ch <= 8; ++ch) {
    for (uint32_t bits : {16u, 24u}) {
      // Rotates the signals through the channel counts without testing every combination. Mono
      // takes index 1 + 2 = 3 at 16 bits, the sine sweep, and index 4 at 24 bits, the impulses.
      // Eight channels at 24 bits give 11, which wraps to 3.
      const Signal s = signals[(ch + bits / 8) % 8];
      // The length varies with the channel count, from 10037 frames for mono to 10296 for eight
      // channels, and odd counts use 44100 Hz while even ones use 48000 Hz.
      cases.push_back({std::string("ch") + std::to_string(ch) + "_s" + std::to_string(bits) + "_" +
                           alac_test::SignalName(s),
                       ch, bits, ch % 2 ? 44100u : 48000u, 10000 + 37 * ch, s, ""});
    }
  }
  // Every signal on stereo, at both depths.
  for (Signal s : {Signal::kSilence, Signal::kSquare, Signal::kWhiteNoise, Signal::kSineSweep,
                   Signal::kImpulses, Signal::kNearClipping}) {
    for (uint32_t bits : {16u, 24u}) {
      cases.push_back(
          {std::string("stereo_s") + std::to_string(bits) + "_" + alac_test::SignalName(s), 2, bits,
           44100, 20000, s, ""});
    }
  }
  // Sample rates and frame lengths, with partial last frames.
  for (uint32_t rate : {8000u, 32000u, 96000u, 192000u}) {
    cases.push_back({"rate" + std::to_string(rate), 2, 16, rate, 9000, Signal::kSineSweep, ""});
  }
  // 9001 frames leave a remainder for each length above 1: 809 for 4096 and for 1024, 201 for 352,
  // and 8 for 17. Length 1 makes a packet of every frame, so it gets only 300 frames to keep the
  // file small.
  for (uint32_t fl : {4096u, 1024u, 352u, 1u, 17u}) {
    cases.push_back({"frame" + std::to_string(fl), 2, 16, 44100, fl == 1 ? 300u : 9001u,
                     Signal::kMusic, "--frame-length " + std::to_string(fl)});
  }
  // Each forced feature.
  struct Feature {
    const char *name;
    const char *options;
    uint32_t ch;
    uint32_t bits;
    Signal s;
  };
  // Options go only with formats they can act on. The mix rows have at least two channels, since
  // mixing works on a channel pair. The shift rows are all 24-bit: one shifted byte leaves 16 bits
  // of each sample for the predictor, two leave 8. A negative value is spelt "neg1" in the name
  // because gtest names cannot hold a minus sign.
  const Feature features[] = {
      {"order4", "--order 4", 2, 16, Signal::kMusic},
      {"order8", "--order 8", 2, 16, Signal::kMusic},
      {"order30", "--order 30", 1, 16, Signal::kSineSweep},
      {"order31", "--order 31", 2, 16, Signal::kMusic},
      {"order0", "--order 0", 2, 16, Signal::kWhiteNoise},
      {"quant0", "--quant-shift 0 --order 8", 2, 16, Signal::kMusic},
      {"quant15", "--quant-shift 15 --order 8", 2, 24, Signal::kMusic},
      {"mode1", "--prediction-mode 1", 2, 16, Signal::kSineSweep},
      {"mode1_s24", "--prediction-mode 1", 6, 24, Signal::kMusic},
      {"mix_2_3", "--mix-shift 2 --mix-weight 3", 2, 16, Signal::kMusic},
      {"mix_0_neg1", "--mix-shift 0 --mix-weight -1", 2, 16, Signal::kSineSweep},
      {"mix_5_0", "--mix-shift 5 --mix-weight 0", 2, 24, Signal::kWhiteNoise},
      {"shift1", "--shift-bytes 1", 2, 24, Signal::kMusic},
      {"shift2", "--shift-bytes 2", 6, 24, Signal::kNearClipping},
      {"shift1_mono", "--shift-bytes 1", 1, 24, Signal::kSineSweep},
      {"uncompressed", "--uncompressed", 3, 16, Signal::kMusic},
      {"uncompressed_s24", "--uncompressed --shift-bytes 1", 8, 24, Signal::kWhiteNoise},
      {"fill", "--fill", 2, 16, Signal::kMusic},
      {"data_stream", "--data-stream", 5, 16, Signal::kMusic},
      {"fill_and_dse", "--fill --data-stream", 1, 24, Signal::kSquare},
      {"pb_mb_kb", "--pb 10 --mb 40 --kb 10", 2, 16, Signal::kMusic},
      {"kb_small", "--kb 1", 2, 16, Signal::kWhiteNoise},
      {"pb_large", "--pb 255 --mb 255 --kb 31", 2, 24, Signal::kSineSweep},
      {"priming", "--priming 2112", 2, 16, Signal::kMusic},
      {"priming_padded", "--priming 2112 --pad-last-frame", 2, 16, Signal::kMusic},
      {"everything",
       "--frame-length 352 --order 8 --quant-shift 9 --prediction-mode 1 --mix-shift 2 "
       "--mix-weight 2 --shift-bytes 1 --fill --data-stream --pb 32 --mb 16 --kb 12 --priming 100",
       4, 24, Signal::kMusic},
  };
  for (const Feature &f : features)
    cases.push_back({f.name, f.ch, f.bits, 44100, 15000, f.s, f.options});
  // The MP4 container, with and without gapless information.
  cases.push_back({"m4a", 2, 16, 44100, 15000, Signal::kMusic, "", "m4a"});
  cases.push_back({"m4a_priming_padded", 6, 24, 48000, 15000, Signal::kMusic,
                   "--priming 2112 --pad-last-frame", "m4a"});
  cases.push_back({"m4a_gapless_tag", 2, 16, 44100, 15000, Signal::kMusic,
                   "--priming 1024 --pad-last-frame --gapless-tag", "m4a"});
  // With two packets to a chunk, the second has no offset of its own in the file's tables: the
  // reader must add the size of the first to the chunk's offset.
  cases.push_back(
      {"m4a_chunks", 2, 16, 44100, 30000, Signal::kSineSweep, "--packets-per-chunk 2", "m4a"});
  return cases;
}

// The lambda replaces gtest's numeric suffixes with the case names, so one case can be picked with
// a filter.
INSTANTIATE_TEST_SUITE_P(Tools, RoundTripTest, ::testing::ValuesIn(Matrix()),
                         [](const auto &tp) { return tp.param.name; });

}  // namespace
