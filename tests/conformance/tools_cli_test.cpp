// SPDX-License-Identifier: Apache-2.0
// The habits both tools share with flac and the GNU tools: how options take
// their values, usage errors, messages that name a file once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"
#include "tools/container/alac_file.h"
#include "tools/container/wav.h"

namespace {

namespace fs = std::filesystem;
using alac_test::Outcome;
using alac_test::RunTool;

class ToolsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tools_cli_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string &name) const { return (dir_ / name).string(); }

  // 6000 frames of stereo noise.
  std::string MakeWav(const std::string &name = "src.wav") {
    alacio::WavAudio in;
    std::mt19937 rng(11);
    for (int i = 0; i < 2 * 6000; ++i)
      in.samples.push_back(static_cast<int32_t>(rng() % 3000) - 1500);
    alacio::WriteFileBytes(Path(name), alacio::WriteWav(in));
    return Path(name);
  }
  Outcome Enc(const std::string &args) { return RunTool(std::string(ALACENC) + " " + args); }
  Outcome Dec(const std::string &args) { return RunTool(std::string(ALACDEC) + " " + args); }
  std::vector<uint8_t> Bytes(const std::string &name) { return alacio::ReadFileBytes(Path(name)); }

  fs::path dir_;
};

// Every option that takes a value takes it as the next argument or after
// '=', and a unique prefix of a long name is that name.
TEST_F(ToolsCli, LongOptionsTakeTheirValueAfterAnEqualsSign) {
  const std::string wav = MakeWav();
  const std::string common = "-q " + wav + " ";
  for (const auto &[spaced, joined] : std::vector<std::pair<std::string, std::string>>{
           {"--format caf --frame-length 1024 --priming 100 --output ",
            "--format=caf --frame-length=1024 --priming=100 --output="},
           {"--order 8 --mix-shift 2 --mix-weight -3 --tag ARTIST=a -o ",
            "--order=8 --mix-shift=2 --mix-weight=-3 --tag=ARTIST=a -o"},
           {"--pb 30 --mb 12 --kb 13 --max-run 200 --quant-shift 9 -o ",
            "--pb=30 --mb=12 --kb=13 --max-run=200 --quant-sh=9 --output="},
       }) {
    ASSERT_EQ(Enc(common + spaced + Path("a.caf")).code, 0) << spaced;
    const Outcome o = Enc(common + joined + Path("b.caf"));
    ASSERT_EQ(o.code, 0) << joined << ": " << o.output;
    EXPECT_EQ(Bytes("a.caf"), Bytes("b.caf")) << joined;
    fs::remove(Path("a.caf"));
    fs::remove(Path("b.caf"));
  }
  const std::string caf = Path("song.caf");
  ASSERT_EQ(Enc("-q --frame-length=1024 " + wav + " -o " + caf).code, 0);
  for (const auto &[spaced, joined] : std::vector<std::pair<std::string, std::string>>{
           {"--skip 1000 --until 2500 --output ", "--skip=1000 --until=2500 --output="},
           {"--skip 0:00.01 --until -100 --no-gapless -o ",
            "--skip=0:00.01 --until=-100 --no-gapless -o"},
           {"--skip 10 --raw --output ", "--sk=10 --raw --output="},
       }) {
    ASSERT_EQ(Dec("-q " + spaced + Path("a.wav") + " " + caf).code, 0) << spaced;
    const Outcome o = Dec("-q " + joined + Path("b.wav") + " " + caf);
    ASSERT_EQ(o.code, 0) << joined << ": " << o.output;
    EXPECT_EQ(Bytes("a.wav"), Bytes("b.wav")) << joined;
    fs::remove(Path("a.wav"));
    fs::remove(Path("b.wav"));
  }
  EXPECT_EQ(
      Dec("-q --module=" + std::string("/nonexistent.so") + " " + caf + " -o " + Path("m.wav"))
          .code,
      1);
}

TEST_F(ToolsCli, UsageErrorsSayWhatIsWrongInOneLine) {
  const std::string wav = MakeWav();
  struct Case {
    const char *tool;
    std::string args;
    const char *says;
  };
  const Case cases[] = {
      {ALACENC, "--fast=1 " + wav, "option --fast takes no value"},
      {ALACENC, wav + " --order", "option --order needs a value"},
      {ALACENC, "--no-such " + wav, "unknown option --no-such"},
      {ALACENC, "-z " + wav, "unknown option -z"},
      {ALACENC, "--p 1 " + wav, "ambiguous option --p"},
      {ALACENC, "--order=40 " + wav, "--order needs an integer from 0 to 31, not '40'"},
      {ALACDEC, "--info=yes x.caf", "option --info takes no value"},
      {ALACDEC, "x.caf --skip", "option --skip needs a value"},
      {ALACDEC, "--bits=20 x.caf", "--bits takes 16 or 24"},
      {ALACDEC, "--until=1:xx x.caf", "--until takes a sample count or [MM:]SS[.ss], not '1:xx'"},
      {ALACDEC, "--no-such x.caf", "unknown option --no-such"},
  };
  for (const Case &c : cases) {
    const Outcome o = RunTool(std::string(c.tool) + " " + c.args);
    EXPECT_EQ(o.code, 2) << c.args;
    const std::string program = fs::path(c.tool).filename().string();
    EXPECT_EQ(o.output,
              program + ": " + c.says + "\nTry '" + program + " --help' for more information.\n")
        << c.args;
  }
}

}  // namespace
