// SPDX-License-Identifier: Apache-2.0
// alacdec on truncated and damaged files: a clear error naming the file and
// a non-zero exit, never a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/test_rng.h"
#include "tools/container/alac_file.h"
#include "tools/container/wav.h"

namespace {

using Outcome = alac_test::CommandOutcome;
using alac_test::RunCommand;

std::string Temp(const std::string &name) {
  return "/tmp/alac_dmg_" + std::to_string(::getpid()) + "_" + name;
}

class DamagedFileTest : public ::testing::TestWithParam<std::string> {
 protected:
  // A short stereo stream in the container of the parameter.
  std::vector<uint8_t> MakeFile() {
    alacio::WavAudio in;
    in.format.sampleRate = 44100;
    in.format.numChannels = 2;
    in.format.bitsPerSample = 16;
    alac_test::Rng rng(7);
    // 18000 interleaved values are 9000 stereo frames. At 1024 frames a packet that is eight full
    // packets and a last one of 808, so the packet with index 2 used further down exists. The
    // fixed seed gives the same audio in each run.
    for (int i = 0; i < 2 * 9000; ++i)
      in.samples.push_back(static_cast<int32_t>(rng() % 2000) - 1000);
    const std::string wav = Temp("src.wav");
    const std::string enc = Temp("src." + GetParam());
    alacio::WriteFileBytes(wav, alacio::WriteWav(in));
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(
        std::system((std::string(ALACENC) + " -q --frame-length 1024 " + wav + " " + enc).c_str()),
        0);
    std::vector<uint8_t> bytes = alacio::ReadFileBytes(enc);
    std::remove(wav.c_str());
    std::remove(enc.c_str());
    return bytes;
  }

  // Decodes `bytes`; a damaged file must fail cleanly.
  Outcome Decode(const std::vector<uint8_t> &bytes, const std::string &extra = "") {
    const std::string path = Temp("case." + GetParam());
    alacio::WriteFileBytes(path, bytes);
    Outcome o =
        RunCommand(std::string(ALACDEC) + " -q " + extra + " " + path + " -o " + Temp("out.wav"));
    std::remove(path.c_str());
    std::remove(Temp("out.wav").c_str());
    return o;
  }
};

TEST_P(DamagedFileTest, EveryTruncationFailsCleanly) {
  const std::vector<uint8_t> file = MakeFile();
  ASSERT_FALSE(file.empty());
  // The step grows with the length: 0, 1, 2, 3, 4, 6, 8, 11, 14, 18 and so on. Short lengths,
  // which cut the headers, are tried densely, while a long file still needs few process launches.
  // The full length is never reached.
  for (size_t len = 0; len < file.size(); len += 1 + len / 4) {
    const Outcome o =
        Decode(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(len)));
    ASSERT_TRUE(o.exited) << "length " << len << ": " << o.output;
    EXPECT_EQ(o.code, 1) << "length " << len << ": " << o.output;
    EXPECT_NE(o.output.find("alacdec: "), std::string::npos) << o.output;
  }
}

TEST_P(DamagedFileTest, CorruptedBytesNeverCrash) {
  const std::vector<uint8_t> file = MakeFile();
  alac_test::Rng rng(99);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<uint8_t> bad = file;
    // One to eight changes, depending on the trial. The XOR value lies in 1 to 255, so a single
    // change always alters its byte.
    for (int k = 0; k < 1 + trial % 8; ++k)
      bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    const Outcome o = Decode(bad, trial % 2 ? "--keep-going" : "");
    ASSERT_TRUE(o.exited) << "trial " << trial << ": " << o.output;
    // Some damage leaves a decodable file, so 0 is accepted too. The check also rejects codes
    // above 128, by which a shell reports a child killed by a signal.
    EXPECT_TRUE(o.code == 0 || o.code == 1) << "trial " << trial << ": " << o.output;
  }
}

TEST_P(DamagedFileTest, DamagedPacketIsNamedWithItsOffsetAndKeepGoingWritesSilence) {
  std::vector<uint8_t> file = MakeFile();
  // The audio data sits at the end of the CAF file; in the MP4 file it is in
  // the mdat box near the start. Find a packet by parsing, then break it.
  const std::string path = Temp("probe." + GetParam());
  alacio::WriteFileBytes(path, file);
  const alacio::AlacFile parsed = alacio::LoadAlacFile(path);
  std::remove(path.c_str());
  ASSERT_GE(parsed.track.packets.size(), 3u);
  const alacio::PacketRef ref = parsed.track.packets[2];
  // The top three bits of a packet's first byte select the element type; 0x40 is 010 followed by
  // zeros, so type 2.
  file[static_cast<size_t>(ref.offset)] = 0x40;  // a coupling channel element: not supported
  const Outcome strict = Decode(file);
  EXPECT_EQ(strict.code, 1);
  EXPECT_NE(strict.output.find("packet 2 at byte offset " + std::to_string(ref.offset)),
            std::string::npos)
      << strict.output;
  // The output was completed: a success with warnings, as flac -F has it.
  const Outcome lenient = Decode(file, "--keep-going");
  EXPECT_EQ(lenient.code, 0);
  EXPECT_NE(lenient.output.find("writing silence"), std::string::npos) << lenient.output;
}

// The parameter is used as a file extension, and nothing else in the alacenc command names the
// container.
INSTANTIATE_TEST_SUITE_P(Containers, DamagedFileTest, ::testing::Values("caf", "m4a"));

TEST(AlacdecCliTest, NotAnAlacFileAndMissingFile) {
  const std::string path = Temp("text.caf");
  alacio::WriteFileBytes(path, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
  const Outcome o = RunCommand(std::string(ALACDEC) + " " + path);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.output.find(path), std::string::npos) << o.output;
  std::remove(path.c_str());
  const Outcome missing = RunCommand(std::string(ALACDEC) + " /nonexistent/file.caf");
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.output.find("/nonexistent/file.caf"), std::string::npos) << missing.output;
  const Outcome usage = RunCommand(std::string(ALACDEC) + " --bogus");
  EXPECT_EQ(usage.code, 2);
  EXPECT_NE(usage.output.find("Try 'alacdec --help'"), std::string::npos) << usage.output;
  EXPECT_EQ(usage.output.find("--keep-going"), std::string::npos)
      << "a short message, not the help";
}

}  // namespace
