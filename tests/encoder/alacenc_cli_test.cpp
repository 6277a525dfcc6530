// Encoder tests: the alacenc command line. Each run's output file is read
// back, decoded by the engine, trimmed by its gapless information, put back
// into WAV channel order and compared with the input WAV.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/encoder/test_signals.h"
#include "tools/container/alac_file.h"
#include "tools/container/channel_order.h"
#include "tools/container/wav.h"

#ifndef ALACENC_PATH
#error "ALACENC_PATH must name the alacenc binary"
#endif

namespace {

// Removes the files a test made when it ends.
class TempFiles {
 public:
  ~TempFiles() {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }
  std::string Add(const std::string& path) {
    paths_.push_back(path);
    return paths_.back();
  }

 private:
  std::vector<std::string> paths_;
};

struct CliRun {
  int exitCode;
  std::string errors;
};

// Per process: ctest may run the tests of this file side by side.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "alacenc_" + std::to_string(getpid()) + "_" + name;
}

CliRun RunAlacenc(const std::string& arguments) {
  const std::string errorFile = TempPath("stderr.txt");
  const std::string command = std::string(ALACENC_PATH) + " " + arguments + " 2> " + errorFile;
  const int status = std::system(command.c_str());
  std::stringstream text;
  {
    std::ifstream in(errorFile);
    text << in.rdbuf();
  }
  std::remove(errorFile.c_str());
  return CliRun{WEXITSTATUS(status), text.str()};
}

std::string WriteInputWav(uint32_t channels, uint32_t bits, uint64_t frames, uint32_t mask) {
  alacio::WavAudio wav;
  wav.format.numChannels = channels;
  wav.format.bitsPerSample = bits;
  wav.format.sampleRate = 48000;
  wav.format.channelMask = mask;
  wav.samples = enctest::MakeSignal(enctest::Signal::kMusic, channels, bits, frames, 48000, 3);
  const std::string path = TempPath(std::to_string(channels) + "_" + std::to_string(bits) + ".wav");
  alacio::WriteFileBytes(path, alacio::WriteWav(wav));
  return path;
}

// Decodes an ALAC file back to interleaved samples in WAV channel order.
bool DecodeFile(const std::string& path, uint32_t wavMask, std::vector<int32_t>* wavOrder,
                std::string* error) {
  const alacio::AlacFile file = alacio::LoadAlacFile(path);
  std::vector<std::vector<uint8_t>> packets;
  for (size_t i = 0; i < file.track.packets.size(); ++i) {
    const uint8_t* p = file.PacketData(i);
    packets.emplace_back(p, p + file.track.packets[i].size);
  }
  std::vector<int32_t> decoded;
  if (!enctest::DecodeWithEngine(file.track.config, packets, &decoded, error)) return false;
  const uint32_t channels = file.track.config.numChannels;
  const uint64_t priming = file.track.gapless.primingFrames;
  const uint64_t valid = file.track.gapless.validFrames;
  if (decoded.size() / channels < priming + valid) {
    *error = "fewer frames decoded than the container declares";
    return false;
  }
  const std::vector<uint32_t> map = alacio::WavIndexOfAlacChannel(channels, wavMask);
  wavOrder->assign(static_cast<size_t>(valid) * channels, 0);
  alacio::AlacToWavOrder(decoded.data() + priming * channels, wavOrder->data(), valid, map);
  return true;
}

struct CliCase {
  uint32_t channels;
  uint32_t bits;
  std::string options;
  std::string extension;
};

void PrintTo(const CliCase& c, std::ostream* os) {
  *os << c.channels << "ch " << c.bits << "bit ." << c.extension << " " << c.options;
}

class AlacencCli : public ::testing::TestWithParam<CliCase> {};

TEST_P(AlacencCli, OutputDecodesToTheInput) {
  const CliCase& c = GetParam();
  const uint32_t mask = c.channels == 6 ? 0x60Fu : 0u;  // side surrounds: reordered by mask
  TempFiles files;
  const std::string input = files.Add(WriteInputWav(c.channels, c.bits, 9000, mask));
  const std::string output = files.Add(TempPath("out." + c.extension));
  const CliRun run = RunAlacenc("-q " + c.options + " " + input + " " + output);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.errors, "") << "-q prints nothing";

  const std::vector<uint8_t> wavBytes = alacio::ReadFileBytes(input);
  const alacio::WavAudio wav = alacio::ReadWav(wavBytes.data(), wavBytes.size());
  std::vector<int32_t> decoded;
  std::string error;
  ASSERT_TRUE(DecodeFile(output, wav.format.channelMask, &decoded, &error)) << error;
  EXPECT_EQ(decoded, wav.samples);
}

std::vector<CliCase> CliCases() {
  const std::vector<std::string> options = {
      "",
      "--priming 2112",
      "--priming 100 --pad-last-frame",
      "--frame-length 352 --order 31 --prediction-mode 1",
      "--frame-length=1024 --order 16 --quant-shift 12",
      "--mix-shift 2 --mix-weight 3 --pb 10 --mb 0 --kb 20",
      "--uncompressed --fill --data-stream",
      "-f caf --gapless-tag --packets-per-chunk 3 --pad-last-frame --priming 5000",
  };
  std::vector<CliCase> cases;
  for (const std::string& o : options) {
    for (const char* ext : {"caf", "m4a"}) {
      cases.push_back({2, 16, o, ext});
      cases.push_back({6, 24, o, ext});
    }
  }
  cases.push_back({1, 24, "--shift-bytes 1", "caf"});
  cases.push_back({8, 24, "--shift-bytes 2 --priming 7", "m4a"});
  cases.push_back({3, 16, "--fill --frame-length 100", "m4a"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, AlacencCli, ::testing::ValuesIn(CliCases()));

struct CliFailure {
  std::string arguments;
  int exitCode;
  std::string message;
};

TEST(AlacencCli, ReportsErrorsWithTheFileAndReason) {
  TempFiles files;
  const std::string wav = files.Add(WriteInputWav(2, 16, 100, 0));
  const std::string notWav = files.Add(TempPath("not.wav"));
  files.Add(TempPath("o.caf"));
  alacio::WriteFileBytes(notWav, std::vector<uint8_t>(64, 'x'));
  const CliFailure cases[] = {
      {"", 2, "expected an input and an output file"},
      {wav + " " + TempPath("o.mp3"), 2, "use -f caf|m4a"},
      {"--order 40 " + wav + " " + TempPath("o.caf"), 2, "--order needs an integer from 0 to 31"},
      {"--frame-length " + wav + " " + TempPath("o.caf"), 2, "--frame-length needs an integer"},
      {"--shift-bytes 1 " + wav + " " + TempPath("o.caf"), 1, "shift bytes need 24-bit samples"},
      {"--no-such-option " + wav + " " + TempPath("o.caf"), 2, "unknown option --no-such-option"},
      {TempPath("missing.wav") + " " + TempPath("o.caf"), 1, "missing.wav: cannot open"},
      {notWav + " " + TempPath("o.caf"), 1, "not.wav: not a WAV file"},
      {wav + " /nonexistent-dir/o.caf", 1, "/nonexistent-dir/o.caf: cannot create"},
  };
  for (const CliFailure& c : cases) {
    const CliRun run = RunAlacenc(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.arguments << "\n" << run.errors;
  }
}

TEST(AlacencCli, SummaryNamesFramesRatioAndSpeed) {
  TempFiles files;
  const std::string wav = files.Add(WriteInputWav(2, 16, 48000, 0));
  const CliRun run = RunAlacenc(wav + " " + files.Add(TempPath("summary.caf")));
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  for (const char* part : {"48000 frames", "12 packets", "ratio", "realtime"}) {
    EXPECT_NE(run.errors.find(part), std::string::npos) << part << " in: " << run.errors;
  }
}

}  // namespace
