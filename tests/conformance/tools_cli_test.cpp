// SPDX-License-Identifier: Apache-2.0
// The habits both tools share with flac and the GNU tools: how options take
// their values, usage errors, messages that name a file once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tools/container/alac_file.h"
#include "tools/container/wav.h"

namespace {

namespace fs = std::filesystem;
using Outcome = alac_test::CommandOutcome;
using alac_test::RunCommand;

// One run of a tool and a piece of what it must print.
struct ToolCase {
  const char *tool;
  std::string args;
  const char *says;
};

class ToolsCli : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return dir_.Path(name); }

  // 6000 frames of stereo noise.
  std::string MakeWav(const std::string &name = "src.wav") {
    alacio::WavAudio in;
    std::mt19937 rng(11);
    for (int i = 0; i < 2 * 6000; ++i)
      in.samples.push_back(static_cast<int32_t>(rng() % 3000) - 1500);
    alacio::WriteFileBytes(Path(name), alacio::WriteWav(in));
    return Path(name);
  }
  Outcome Enc(const std::string &args) { return RunCommand(std::string(ALACENC) + " " + args); }
  Outcome Dec(const std::string &args) { return RunCommand(std::string(ALACDEC) + " " + args); }
  std::vector<uint8_t> Bytes(const std::string &name) { return alacio::ReadFileBytes(Path(name)); }

  alac_test::ScratchDir dir_{"tools_cli"};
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
  const ToolCase cases[] = {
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
  for (const ToolCase &c : cases) {
    const Outcome o = RunCommand(std::string(c.tool) + " " + c.args);
    EXPECT_EQ(o.code, 2) << c.args;
    const std::string program = fs::path(c.tool).filename().string();
    EXPECT_EQ(o.output,
              program + ": " + c.says + "\nTry '" + program + " --help' for more information.\n")
        << c.args;
  }
}

// -T given twice keeps both values; --info shows every value, the sort
// tags, and a track number without a total as it is.
TEST_F(ToolsCli, TagsKeepEveryValueAndInfoShowsThem) {
  const std::string wav = MakeWav();
  for (const char *ext : {"m4a", "caf"}) {
    const std::string out = Path(std::string("tags.") + ext);
    ASSERT_EQ(Enc("-q -T ARTIST=a -T artist=b -T ARTISTSORT=sorted -T TITLESORT=t -T COMPOSER=c "
                  "-T TRACKNUMBER=7 -T DISCTOTAL=3 -T MOOD=x -T MOOD=y " +
                  wav + " -o " + out)
                  .code,
              0);
    const Outcome info = Dec("--info " + out);
    ASSERT_EQ(info.code, 0) << info.output;
    for (const char *line : {"  artist: a\n  artist: b\n", "  composer: c\n", "  title sort: t\n",
                             "  artist sort: sorted\n", "  track: 7\n", "  disc total: 3\n",
                             "  tag MOOD: x\n  tag MOOD: y\n"}) {
      EXPECT_NE(info.output.find(line), std::string::npos) << ext << ": " << line << info.output;
    }
    EXPECT_EQ(info.output.find("/0"), std::string::npos) << info.output;
  }
}

TEST_F(ToolsCli, MessagesNameAFileOnceAndCountInWords) {
  fs::create_directories(Path("adir.m4a"));
  fs::create_directories(Path("adir.wav"));
  // args: the file alone.
  const ToolCase cases[] = {
      {ALACDEC, Path("adir.m4a"), "is a directory"},
      {ALACDEC, Path("none.m4a"), "cannot open: No such file or directory"},
      {ALACENC, Path("adir.wav"), "is a directory"},
      {ALACENC, Path("none.wav"), "cannot open: No such file or directory"},
  };
  for (const ToolCase &c : cases) {
    const Outcome o = RunCommand(std::string(c.tool) + " " + c.args);
    EXPECT_EQ(o.code, 1) << c.args;
    const std::string program = fs::path(c.tool).filename().string();
    EXPECT_EQ(o.output, program + ": " + c.args + ": " + c.says + "\n");
  }
  // One packet, one channel element's worth of bytes: singular words.
  alacio::WavAudio in;
  in.samples.assign(2 * 1000, 3);
  alacio::WriteFileBytes(Path("one.wav"), alacio::WriteWav(in));
  const Outcome enc = Enc(Path("one.wav") + " -o " + Path("one.caf"));
  ASSERT_EQ(enc.code, 0) << enc.output;
  EXPECT_NE(enc.output.find(" 1 packet, "), std::string::npos) << enc.output;
  const Outcome dec = Dec(Path("one.caf") + " -o " + Path("back.wav"));
  ASSERT_EQ(dec.code, 0) << dec.output;
  EXPECT_NE(dec.output.find("; 1 packet, 1000 frames"), std::string::npos) << dec.output;
}

// -V is flac's --verify; the version has its long name only, as in metaflac.
TEST_F(ToolsCli, VersionAndTheOutputFormat) {
  for (const char *tool : {ALACENC, ALACDEC}) {
    const Outcome v = RunCommand(std::string(tool) + " --version");
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.output.rfind(fs::path(tool).filename().string() + " ", 0), 0u) << v.output;
    const Outcome verify = RunCommand(std::string(tool) + " -V");
    EXPECT_EQ(verify.code, 2) << "-V alone has no input: " << verify.output;
    EXPECT_EQ(verify.output.find(" 1.1"), std::string::npos) << verify.output;
  }
  // An output whose extension names no container gets --format's, else m4a.
  const std::string wav = MakeWav();
  ASSERT_EQ(Enc("-q " + wav + " -o " + Path("out.bin")).code, 0);
  EXPECT_NE(Dec("--info " + Path("out.bin")).output.find("ALAC in MP4"), std::string::npos);
  ASSERT_EQ(Enc("-q --format=caf " + wav + " -o " + Path("out2.bin")).code, 0);
  EXPECT_NE(Dec("--info " + Path("out2.bin")).output.find("ALAC in CAF"), std::string::npos);
}

// An option that does nothing in the mode asked for says so.
TEST_F(ToolsCli, IgnoredOptionsSaySo) {
  const std::string wav = MakeWav();
  const std::string caf = Path("song.caf");
  ASSERT_EQ(Enc("-q " + wav + " -o " + caf).code, 0);
  const ToolCase cases[] = {
      {ALACDEC, "--info --md5 " + caf, "alacdec: warning: --md5 is ignored with --info\n"},
      {ALACDEC, "--info -t --skip 10 " + caf, "alacdec: warning: --skip is ignored with --info\n"},
      {ALACDEC, "-t -o " + Path("x.wav") + " " + caf,
       "alacdec: warning: --output is ignored with --test, which writes nothing\n"},
      {ALACENC, "--gapless-tag " + wav + " -f -o " + caf,
       ": warning: --gapless-tag is ignored for a CAF file\n"},
  };
  for (const ToolCase &c : cases) {
    const Outcome o = RunCommand(std::string(c.tool) + " " + c.args);
    EXPECT_EQ(o.code, 0) << c.args << ": " << o.output;
    EXPECT_NE(o.output.find(c.says), std::string::npos) << c.args << ": " << o.output;
  }
  EXPECT_FALSE(fs::exists(Path("x.wav")));
  // No MD5 line: no line of 32 hexadecimal digits.
  const Outcome md5 = Dec("--info --md5 " + caf);
  std::istringstream lines(md5.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.size() == 32 &&
                 line.find_first_not_of("0123456789abcdef") == std::string::npos)
        << md5.output;
  }
}

}  // namespace
