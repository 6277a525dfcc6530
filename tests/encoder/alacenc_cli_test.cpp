// SPDX-License-Identifier: Apache-2.0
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

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "tests/encoder/engine_decode.h"
#include "tests/support/aiff_builder.h"
#include "tests/support/run_command.h"
#include "tests/support/test_signals.h"
#include "tools/container/alac_file.h"
#include "tools/container/byte_order.h"
#include "tools/container/channel_layout.h"
#include "tools/container/channel_order.h"
#include "tools/container/metadata.h"
#include "tools/container/wav.h"

#ifndef ALACENC_PATH
#error "ALACENC_PATH must name the alacenc binary"
#endif

namespace {

using alac_test::MakeAiff;

// Removes the files a test made when it ends.
class TempFiles {
 public:
  // Runs on an early return from a failed ASSERT too. The result of remove is ignored, so a path
  // that was registered but not created does no harm.
  ~TempFiles() {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }
  // Returns a copy, because a reference into the vector would dangle once a later Add makes it
  // grow. Registering a path before the run that creates it ensures cleanup whatever the run does.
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

// Runs the command through the shell with standard error sent to a file. Arguments are pasted in
// unquoted, so paths with spaces would fall apart. Standard output is not captured.
CliRun RunAlacenc(const std::string& arguments) {
  const std::string errorFile = TempPath("stderr.txt");
  const std::string command = std::string(ALACENC_PATH) + " " + arguments + " 2> " + errorFile;
  const int status = std::system(command.c_str());
  std::stringstream text;
  {
    // The inner block closes the file before it is removed.
    std::ifstream in(errorFile);
    text << in.rdbuf();
  }
  std::remove(errorFile.c_str());
  return CliRun{WEXITSTATUS(status), text.str()};
}

// Music-like PCM of the given shape, the same for the same arguments.
alacio::WavAudio Signal(uint32_t channels, uint32_t bits, uint64_t frames, uint32_t mask = 0,
                        uint32_t rate = 44100, uint32_t seed = 5) {
  alacio::WavAudio wav;
  wav.format.numChannels = channels;
  wav.format.bitsPerSample = bits;
  wav.format.sampleRate = rate;
  wav.format.channelMask = mask;
  wav.samples =
      alac_test::MakeSignal(alac_test::Signal::kMusic, channels, bits, frames, rate, seed);
  return wav;
}

std::string WriteInputWav(uint32_t channels, uint32_t bits, uint64_t frames, uint32_t mask) {
  const alacio::WavAudio wav = Signal(channels, bits, frames, mask, 48000, 3);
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
    // The engine helper takes one vector per packet, so each packet is copied out of the loaded
    // file.
    packets.emplace_back(p, p + file.track.packets[i].size);
  }
  std::vector<int32_t> decoded;
  if (!enctest::DecodeWithEngine(file.track.config, packets, &decoded, error)) return false;
  const uint32_t channels = file.track.config.numChannels;
  const uint64_t priming = file.track.gapless.primingFrames;
  const uint64_t valid = file.track.gapless.validFrames;
  // Checked before any slicing, because the copy below reads from frame `priming` up to `priming +
  // valid` and would otherwise run past the decoded samples.
  if (decoded.size() / channels < priming + valid) {
    *error = "fewer frames decoded than the container declares";
    return false;
  }
  // ALAC and WAV order channels differently, and the WAV order depends on the speakers in the
  // mask. The mask must therefore be the one the input had.
  const std::vector<uint32_t> map = alacio::WavIndexOfAlacChannel(channels, wavMask);
  wavOrder->assign(static_cast<size_t>(valid) * channels, 0);
  // Starts after the priming frames and stops after the valid ones. With 9000 valid frames and
  // priming 2112, output frame 0 is decoded frame 2112, and whatever lies beyond frame 11111 is
  // padding.
  alacio::AlacToWavOrder(decoded.data() + priming * channels, wavOrder->data(), valid, map);
  return true;
}

struct CliCase {
  uint32_t channels;
  uint32_t bits;
  std::string options;
  std::string extension;
};

// GoogleTest finds this overload through argument-dependent lookup and uses it to describe the
// case when a test fails.
void PrintTo(const CliCase& c, std::ostream* os) {
  *os << c.channels << "ch " << c.bits << "bit ." << c.extension << " " << c.options;
}

class AlacencCli : public ::testing::TestWithParam<CliCase> {};

TEST_P(AlacencCli, OutputDecodesToTheInput) {
  const CliCase& c = GetParam();
  // 0x60F names front left and right, center, LFE and the two side speakers, six in total. Other
  // channel counts pass 0 and leave the mask to the WAV writer.
  const uint32_t mask = c.channels == 6 ? 0x60Fu : 0u;  // side surrounds: reordered by mask
  TempFiles files;
  // 9000 is no multiple of 4096, 1024 or 352, so runs at those frame lengths without priming end
  // in a partly filled packet.
  const std::string input = files.Add(WriteInputWav(c.channels, c.bits, 9000, mask));
  const std::string output = files.Add(TempPath("out." + c.extension));
  const CliRun run = RunAlacenc("-q " + c.options + " " + input + " " + output);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.errors, "") << "-q prints nothing";

  const std::vector<uint8_t> wavBytes = alacio::ReadFileBytes(input);
  const alacio::WavAudio wav = alacio::ReadWav(wavBytes.data(), wavBytes.size());
  std::vector<int32_t> decoded;
  std::string error;
  // Uses the mask read back from the input file rather than the variable above: for more than two
  // channels or 16 bits the writer stores a default mask when given none.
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
      "--order 24 --plain-lpc",
      "--mix-shift 2 --mix-weight 3 --pb 10 --mb 0 --kb 20",
      "--uncompressed --fill --data-stream",
      "--format caf --gapless-tag --packets-per-chunk 3 --pad-last-frame --priming 5000",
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
      {"", 2, "no input file given"},
      {wav + " --format mp3 -o " + TempPath("o.mp3"), 2, "--format must be caf or m4a, not 'mp3'"},
      {"--order 40 " + wav + " " + TempPath("o.caf"), 2, "--order needs an integer from 0 to 31"},
      {"--frame-length " + wav + " " + TempPath("o.caf"), 2, "--frame-length needs an integer"},
      {"--shift-bytes 1 " + wav + " " + TempPath("o.caf"), 1, "shift bytes need 24-bit samples"},
      {"--no-such-option " + wav + " " + TempPath("o.caf"), 2, "unknown option --no-such-option"},
      {TempPath("missing.wav") + " " + TempPath("o.caf"), 1, "missing.wav: cannot open"},
      {notWav + " " + TempPath("o.caf"), 1, "not.wav: not a WAV, RF64, W64 or AIFF file"},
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
  // Runs without -q, so the summary is printed, and it goes to standard error, the stream
  // RunAlacenc captures. 48000 frames at 4096 per packet are 11.7 packets, hence 12.
  const CliRun run = RunAlacenc(wav + " " + files.Add(TempPath("summary.caf")));
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  for (const char* part : {"48000 frames", "12 packets", "ratio", "realtime"}) {
    EXPECT_NE(run.errors.find(part), std::string::npos) << part << " in: " << run.errors;
  }
}

// ---------------------------------------------------------------- as a user meets it

// A folder of its own per test, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/alacenc_files_XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~Scratch() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Lists hidden files as well, leaving out just "." and "..". The order is whatever readdir
  // gives, so a comparison with a list of several names would need sorting first.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.push_back(e->d_name);
      }
    }
    closedir(d);
    return names;
  }

 private:
  std::string dir_;
};

struct ShellRun {
  int exitCode;
  std::string errors;
};

// In a pipeline the appended redirection belongs to the last command, and the exit code is that
// command's as well. A test that puts something after alacenc in a pipe learns nothing here about
// how alacenc ended.
ShellRun RunShell(const std::string& command, const Scratch& s) {
  const std::string errorFile = s.Path(".stderr");
  const int status = std::system((command + " 2> '" + errorFile + "'").c_str());
  std::stringstream text;
  text << std::ifstream(errorFile).rdbuf();
  // Removed before returning, because tests compare the contents of the folder and this file lies
  // in it.
  std::remove(errorFile.c_str());
  // WEXITSTATUS has a meaning just for a normal exit; any other end is reported as -1, which no
  // expected code equals.
  return ShellRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

ShellRun Alacenc(const std::string& arguments, const Scratch& s) {
  return RunShell(std::string(ALACENC_PATH) + " " + arguments, s);
}

std::vector<uint8_t> Read(const std::string& path) { return alacio::ReadFileBytes(path); }

std::string WriteWav(const Scratch& s, const std::string& name, const alacio::WavAudio& wav) {
  alacio::WriteFileBytes(s.Path(name), alacio::WriteWav(wav));
  return s.Path(name);
}

std::vector<int32_t> DecodeOrFail(const std::string& path, uint32_t mask) {
  std::vector<int32_t> samples;
  std::string error;
  // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
  // one. After a failure the samples come back empty or incomplete, so the caller's comparison
  // usually fails too.
  EXPECT_TRUE(DecodeFile(path, mask, &samples, &error)) << path << ": " << error;
  return samples;
}

TEST(AlacencSafety, KeepsExistingFilesUnlessForcedAndNeverTheInput) {
  Scratch s;
  const std::string wav = WriteWav(s, "x.wav", Signal(2, 16, 5000));
  // Kept in memory as the reference, since the runs below name this very file as their output.
  const std::vector<uint8_t> original = Read(wav);
  // The command line that replaced the input: -f is --force now, and the
  // old form is refused with a pointer to --format.
  const ShellRun old = Alacenc("-f caf " + wav + " " + wav, s);
  EXPECT_EQ(old.exitCode, 2);
  EXPECT_NE(old.errors.find("--format caf"), std::string::npos) << old.errors;
  EXPECT_EQ(Read(wav), original);
  // Named as the output, the input is refused even with -f, by name or inode.
  for (const std::string& args :
       {"--format caf -f " + wav + " -o " + wav, "-f " + wav + " -o " + s.Path("link.m4a")}) {
    // The link is made right before the run that needs it. Its path differs from the input's, so
    // comparing names alone would not reveal that both are one file.
    if (args.find("link.m4a") != std::string::npos) {
      ASSERT_EQ(link(wav.c_str(), s.Path("link.m4a").c_str()), 0);  // same inode, other name
    }
    const ShellRun run = Alacenc(args, s);
    EXPECT_EQ(run.exitCode, 1) << args << "\n" << run.errors;
    EXPECT_EQ(Read(wav), original) << args;
  }
  // An existing output is kept without -f and replaced with it.
  const std::string out = s.Path("x.m4a");
  // This is the name chosen for x.wav when no output is given, so the run below meets an existing
  // file without naming it.
  alacio::WriteFileBytes(out, {'k', 'e', 'e', 'p'});
  ShellRun run = Alacenc("-q " + wav, s);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("x.m4a"), std::string::npos) << run.errors;
  EXPECT_EQ(Read(out), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  run = Alacenc("-q -f " + wav, s);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  // The decoded samples are compared with the saved bytes, which proves that the four old bytes
  // were replaced by a complete file.
  EXPECT_EQ(DecodeOrFail(out, 0), alacio::ReadWav(original.data(), original.size()).samples);
}

TEST(AlacencSafety, AFailureHalfwayLeavesNoFile) {
  Scratch s;
  // 32-bit container, 24 valid bits, and a sample past the first frames with
  // bits set below them: found only after packets have been written.
  alacio::ByteSink w;
  // A frame is two channels of 4 bytes, so the data takes 160000 bytes. The RIFF size adds 4 for
  // "WAVE", 48 for the 'fmt ' chunk with its header and 8 for the data header.
  const uint32_t frames = 20000;
  w.PutFourCC("RIFF");
  w.PutLE32(4 + 8 + 40 + 8 + frames * 8);
  w.PutFourCC("WAVE");
  w.PutFourCC("fmt ");
  w.PutLE32(40);
  w.PutLE16(0xFFFE);
  w.PutLE16(2);
  w.PutLE32(44100);
  w.PutLE32(44100 * 8);
  w.PutLE16(8);
  w.PutLE16(32);
  w.PutLE16(22);
  w.PutLE16(24);
  w.PutLE32(3);
  const uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  w.PutBytes(pcm, 16);
  w.PutFourCC("data");
  w.PutLE32(frames * 8);
  // Shifting by 8 clears the low byte of each sample, and sample 30001 alone gets bit 0 set. It
  // belongs to frame 15000, which at 4096 frames per packet is in the fourth packet.
  for (uint32_t i = 0; i < frames * 2; ++i) w.PutLE32((i == 30001 ? 1u : 0u) | ((i * 77u) << 8));
  alacio::WriteFileBytes(s.Path("bad.wav"), w.bytes());
  for (const char* format : {"caf", "m4a"}) {
    // No output is named, so it would appear next to the input, inside the folder checked below.
    const ShellRun run = Alacenc(std::string("--format ") + format + " " + s.Path("bad.wav"), s);
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    EXPECT_NE(run.errors.find("bad.wav: sample 30001 has bits set below its 24 valid bits"),
              std::string::npos)
        << run.errors;
    // The input must be the one entry left, which rules out a partial output as well as a
    // temporary file under some other name.
    EXPECT_EQ(s.Entries(), std::vector<std::string>{"bad.wav"}) << format;
  }
}

// An ARM build whose programs run through qemu-user (binfmt_misc), as in CI:
// the emulator reserves its own code buffer (128 MB) in the address space of
// every program it runs.
bool RunsUnderQemuUser() {
#if defined(__arm__) || defined(__aarch64__)
  // Either sign is enough: the variable that points qemu-user at its libraries, or a registered
  // handler for ARM programs.
  return std::getenv("QEMU_LD_PREFIX") != nullptr ||
         access("/proc/sys/fs/binfmt_misc/qemu-arm", F_OK) == 0;
#else
  return false;
#endif
}

TEST(AlacencStreaming, EncodesAStreamLargerThanItsAddressSpace) {
  if (RunsUnderQemuUser()) GTEST_SKIP() << "qemu-user's code buffer alone exceeds the cap";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer reserves more address space than the cap";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap";
#elif __has_feature(thread_sanitizer)
  GTEST_SKIP() << "ThreadSanitizer reserves more address space than the cap";
#endif
#endif
  Scratch s;
  // A header declaring an unknown length (as written to a pipe), then 160 MB
  // of silence through standard input, under a 96 MB address-space cap:
  // holding the file, or its samples, cannot fit.
  alacio::WavAudio header = Signal(2, 16, 0);
  std::vector<uint8_t> bytes = alacio::WriteWav(header);
  alacio::StoreBE32(bytes.data() + 40, 0xFFFFFFFFu);
  alacio::WriteFileBytes(s.Path("header.wav"), bytes);
  const std::string command = "ulimit -v 98304; (cat '" + s.Path("header.wav") +
                              "'; head -c 160000000 /dev/zero) | " + ALACENC_PATH +
                              " -q -0 - -o '" + s.Path("big.caf") + "'";
  const ShellRun run = RunShell(command, s);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const alacio::AlacFile file = alacio::LoadAlacFile(s.Path("big.caf"));
  EXPECT_EQ(file.track.gapless.validFrames, 40000000u);
}

// The first chunk or box of `type` in a file, as (offset of its body, size).
bool FindTagged(const std::vector<uint8_t>& file, const char* type, bool caf, size_t& body,
                size_t& size) {
  // `i` is the position of the type code. It starts at 4 because an MP4 box has its size in the
  // four bytes before the type. The scan goes byte by byte without following the nesting, so it
  // also finds inner boxes, and the first match decides.
  for (size_t i = 4; i + 8 <= file.size(); ++i) {
    if (std::memcmp(file.data() + i, type, 4) != 0) continue;
    if (caf) {
      // A CAF chunk header is the type followed by a 64-bit size that counts the body alone, 12
      // bytes in total.
      if (i + 12 > file.size()) return false;
      size = static_cast<size_t>(alacio::LoadBE64(file.data() + i + 4));
      body = i + 12;
    } else {
      // The MP4 size includes the 8 header bytes, so they are taken off to get the body.
      size = alacio::LoadBE32(file.data() + i - 4) - 8;
      body = i + 4;
    }
    return body + size <= file.size();
  }
  return false;
}

TEST(AlacencLayout, StoresANonDefaultMaskAndWarnsWhenItCannot) {
  Scratch s;
  // 0x63F has eight bits set: the six speakers of 0x3F plus side left and side right.
  const alacio::WavAudio wav71 = Signal(8, 16, 3000, 0x63F);  // 7.1 with side channels
  const std::string input = WriteWav(s, "in71.wav", wav71);
  for (const char* ext : {"caf", "m4a"}) {
    const std::string out = s.Path(std::string("out71.") + ext);
    const ShellRun run = Alacenc("-q " + input + " " + out, s);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::vector<uint8_t> file = Read(out);
    size_t body = 0, size = 0;
    // The first letter of the extension tells the formats apart, here and in the choice of parser,
    // because the two containers wrap the layout differently.
    ASSERT_TRUE(FindTagged(file, "chan", ext[0] == 'c', body, size)) << ext;
    const alacio::ChannelLayout layout = ext[0] == 'c'
                                             ? alacio::ParseLayoutPayload(file.data() + body, size)
                                             : alacio::ParseMp4ChanBody(file.data() + body, size);
    uint32_t mask = 0;
    ASSERT_TRUE(alacio::WavMaskOfLayout(layout, 8, mask)) << ext;
    EXPECT_EQ(mask, 0x63Fu) << ext;
    // Decodes with the mask recovered from the file, so the stored layout must be good enough to
    // restore the channel order of the input.
    EXPECT_EQ(DecodeOrFail(out, mask), wav71.samples) << ext;
  }
  // The default layout needs no record.
  const std::string plain = WriteWav(s, "in51.wav", Signal(6, 16, 3000, 0x3F));
  ASSERT_EQ(Alacenc("-q " + plain + " " + s.Path("out51.caf"), s).exitCode, 0);
  size_t body = 0, size = 0;
  EXPECT_FALSE(FindTagged(Read(s.Path("out51.caf")), "chan", true, body, size));
  // Six speakers named for eight channels: no layout says that.
  const std::string odd = WriteWav(s, "odd.wav", Signal(8, 16, 3000, 0x3F));
  const ShellRun run = Alacenc(odd + " " + s.Path("odd.caf"), s);
  // The mismatch brings a warning and not an error: the file is still written and the exit code
  // stays 0.
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.errors.find("odd.wav: warning: channel mask 0x3F names 6 speakers for 8 channels"),
            std::string::npos)
      << run.errors;
}

TEST(AlacencTags, StoresCommandLineAndInputTags) {
  Scratch s;
  // A WAV with LIST/INFO tags after its samples.
  std::vector<uint8_t> bytes = alacio::WriteWav(Signal(2, 16, 2000));
  alacio::ByteSink list;
  list.PutFourCC("LIST");
  // 4 bytes for "INFO", 8 + 6 for the title and 8 + 8 for the artist, 34 in total.
  list.PutLE32(4 + 8 + 6 + 8 + 8);
  list.PutFourCC("INFO");
  list.PutFourCC("INAM");
  list.PutLE32(6);
  // The length of 6 takes in the terminating NUL of the literal, as does the 8 for "Someone". Both
  // are even, so no pad bytes are needed.
  list.PutBytes("Song1", 6);
  list.PutFourCC("IART");
  list.PutLE32(8);
  list.PutBytes("Someone", 8);
  bytes.insert(bytes.end(), list.bytes().begin(), list.bytes().end());
  alacio::StoreBE32(bytes.data() + 4, 0);  // RIFF size: readers go by the chunks
  // The file has grown by the LIST chunk, so the RIFF size is computed anew. The loop stores it
  // lowest byte first, as RIFF expects.
  const uint32_t riff = static_cast<uint32_t>(bytes.size() - 8);
  for (int i = 0; i < 4; ++i)
    bytes[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
  alacio::WriteFileBytes(s.Path("tagged.wav"), bytes);
  // The title is given both here and in the WAV, and the command line must win. The artist is in
  // the WAV alone and must come through from there.
  const std::string args =
      "-q -T TITLE=Override -T TRACKNUMBER=2/9 -T MOOD=calm " + s.Path("tagged.wav");
  ASSERT_EQ(Alacenc(args + " " + s.Path("t.m4a"), s).exitCode, 0);
  ASSERT_EQ(Alacenc(args + " " + s.Path("t.caf"), s).exitCode, 0);
  const std::vector<uint8_t> m4a = Read(s.Path("t.m4a"));
  const std::vector<uint8_t> caf = Read(s.Path("t.caf"));
  size_t body = 0, size = 0;
  ASSERT_TRUE(FindTagged(m4a, "udta", false, body, size));
  const alacio::Tags fromMp4 = alacio::ParseMp4Udta(m4a.data() + body, size);
  ASSERT_TRUE(FindTagged(caf, "info", true, body, size));
  const alacio::Tags fromCaf = alacio::ParseCafInfo(caf.data() + body, size);
  for (const alacio::Tags& t : {fromMp4, fromCaf}) {
    EXPECT_EQ(t.title, "Override");
    EXPECT_EQ(t.artist, "Someone");
    EXPECT_EQ(t.track, 2u);
    EXPECT_EQ(t.trackTotal, 9u);
    // rfind with position 0 tests for a prefix, which leaves the version after the name open.
    EXPECT_EQ(t.encoder.rfind("alacenc ", 0), 0u) << t.encoder;
    ASSERT_EQ(t.freeForm.size(), 1u);
    EXPECT_EQ(t.freeForm[0], (std::pair<std::string, std::string>{"MOOD", "calm"}));
  }
  // An assignment without '=' is a mistake in the command line itself, hence 2 and not 1.
  const ShellRun bad = Alacenc("-T NOEQUALS " + s.Path("tagged.wav"), s);
  EXPECT_EQ(bad.exitCode, 2);
}

// PCM in the other layouts the reader takes, with what it should decode to.
struct InputCase {
  const char* name;
  std::vector<uint8_t> file;
  std::vector<int32_t> expected;  // at the stream's width
};

// Builds the header of a stereo file at 44100 Hz up to and including the data size; the caller
// appends the samples. `dataBytes` must match what is appended, as nothing here checks it.
std::vector<uint8_t> WavHeader(uint16_t tag, uint16_t bits, uint16_t validBits, uint32_t dataBytes,
                               const char* riff = "RIFF") {
  alacio::ByteSink w;
  const bool ext = tag == 0xFFFE;
  const uint16_t align = static_cast<uint16_t>(2 * bits / 8);
  w.PutFourCC(riff);
  // RF64 sets its 32-bit sizes to 0xFFFFFFFF and keeps the real ones in 'ds64'. For other files
  // this sums what follows: an extensible header with 40000 data bytes gives 4 + 48 + 8 + 40000 =
  // 40060.
  w.PutLE32(std::strcmp(riff, "RF64") == 0 ? 0xFFFFFFFFu : 4 + 8 + (ext ? 40 : 16) + 8 + dataBytes);
  w.PutFourCC("WAVE");
  if (std::strcmp(riff, "RF64") == 0) {
    w.PutFourCC("ds64");
    // Three 64-bit values and a 32-bit table length make 28 bytes. Each 64-bit value is written as
    // two halves, low half first, so `dataBytes` is followed by a zero.
    w.PutLE32(28);
    w.PutLE32(0);
    w.PutLE32(0);  // RIFF size
    w.PutLE32(dataBytes);
    w.PutLE32(0);
    w.PutLE32(0);
    w.PutLE32(0);  // sample count
    w.PutLE32(0);  // table length
  }
  w.PutFourCC("fmt ");
  w.PutLE32(ext ? 40 : 16);
  w.PutLE16(tag);
  w.PutLE16(2);
  w.PutLE32(44100);
  w.PutLE32(44100u * align);
  w.PutLE16(align);
  w.PutLE16(bits);
  if (ext) {
    w.PutLE16(22);
    w.PutLE16(validBits);
    w.PutLE32(3);
    const uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    w.PutBytes(pcm, 16);
  }
  w.PutFourCC("data");
  w.PutLE32(std::strcmp(riff, "RF64") == 0 ? 0xFFFFFFFFu : dataBytes);
  return w.bytes();
}

std::vector<InputCase> InputCases() {
  const uint32_t frames = 5000;
  std::vector<InputCase> cases;
  std::vector<int32_t> values;
  for (uint32_t i = 0; i < frames * 2; ++i)
    values.push_back(static_cast<int32_t>((i * 2654435761u) >> 8) % 100 - 50);
  {  // 8-bit unsigned WAV: delivered at 16 bits
    InputCase c{"8-bit WAV", WavHeader(1, 8, 8, frames * 2), {}};
    for (int32_t v : values) {
      c.file.push_back(static_cast<uint8_t>(v + 128));
      c.expected.push_back(v * 256);
    }
    cases.push_back(c);
  }
  {  // 24 valid bits in 32-bit containers
    InputCase c{"32-bit container WAV", WavHeader(0xFFFE, 32, 24, frames * 8), {}};
    for (int32_t v : values) {
      const int32_t s24 = v * 1000;
      const uint32_t raw = static_cast<uint32_t>(s24) << 8;
      for (int b = 0; b < 4; ++b) c.file.push_back(static_cast<uint8_t>(raw >> (8 * b)));
      c.expected.push_back(s24);
    }
    cases.push_back(c);
  }
  {  // RF64 with its sizes in ds64
    InputCase c{"RF64", WavHeader(1, 16, 16, frames * 4, "RF64"), {}};
    for (int32_t v : values) {
      c.file.push_back(static_cast<uint8_t>(v * 300));
      c.file.push_back(static_cast<uint8_t>((v * 300) >> 8));
      c.expected.push_back(v * 300);
    }
    cases.push_back(c);
  }
  std::vector<uint8_t> be24, le16, be16;
  std::vector<int32_t> e24, e16;
  for (int32_t v : values) {
    const int32_t a = v * 70001, b = v * 301;
    be24.push_back(static_cast<uint8_t>(a >> 16));
    be24.push_back(static_cast<uint8_t>(a >> 8));
    be24.push_back(static_cast<uint8_t>(a));
    le16.push_back(static_cast<uint8_t>(b));
    le16.push_back(static_cast<uint8_t>(b >> 8));
    be16.push_back(static_cast<uint8_t>(b >> 8));
    be16.push_back(static_cast<uint8_t>(b));
    e24.push_back(a);
    e16.push_back(b);
  }
  cases.push_back({"AIFF 24-bit", MakeAiff(false, "", 24, be24, frames), e24});
  cases.push_back({"AIFF-C sowt", MakeAiff(true, "sowt", 16, le16, frames), e16});
  cases.push_back({"AIFF-C NONE", MakeAiff(true, "NONE", 16, be16, frames), e16});
  return cases;
}

TEST(AlacencInput, TakesWavVariantsRf64AndAiff) {
  Scratch s;
  for (const InputCase& c : InputCases()) {
    alacio::WriteFileBytes(s.Path("in.pcm"), c.file);
    // Each case reuses the same two paths, so -f is needed from the second one on. The .pcm name
    // gives no hint of the format, which has to be recognized from the content.
    const ShellRun run = Alacenc("-q -f " + s.Path("in.pcm") + " -o " + s.Path("out.caf"), s);
    ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.errors;
    EXPECT_EQ(DecodeOrFail(s.Path("out.caf"), 0), c.expected) << c.name;
  }
}

// ALAC has no 8-bit form: 8-bit samples are coded as 16-bit ones whose low
// byte the coder pays for. The summary says so, and says when the file came
// out larger than the input, as it does unless the audio is mostly silence.
TEST(AlacencInput, SaysThat8BitInputIsStoredAs16Bit) {
  Scratch s;
  const uint32_t frames = 20000;
  struct EightBitCase {
    const char* name;
    bool silent;
    bool larger;
  };
  for (const EightBitCase& c :
       {EightBitCase{"busy", false, true}, EightBitCase{"silent", true, false}}) {
    std::vector<uint8_t> file = WavHeader(1, 8, 8, frames * 2);
    for (uint32_t i = 0; i < frames * 2; ++i) {
      const int32_t v = c.silent ? 0 : static_cast<int32_t>((i * 2654435761u) >> 8) % 100 - 50;
      file.push_back(static_cast<uint8_t>(v + 128));
    }
    alacio::WriteFileBytes(s.Path("in.wav"), file);
    const ShellRun run = Alacenc("-f " + s.Path("in.wav") + " -o " + s.Path("out.caf"), s);
    ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.errors;
    EXPECT_NE(run.errors.find(", 8-bit stored as 16-bit"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("larger than the input") != std::string::npos, c.larger)
        << c.name << ": " << run.errors;
  }
  const alac_test::CommandOutcome help =
      alac_test::RunCommand(std::string(ALACENC_PATH) + " --help");
  EXPECT_NE(help.output.find("larger than the WAV"), std::string::npos) << help.output;
}

TEST(AlacencInput, SaysWhatItRefusesAndWhatTheFileIs) {
  Scratch s;
  struct Refusal {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;
  };
  std::vector<uint8_t> flac = {'f', 'L', 'a', 'C', 0, 0, 0, 34};
  flac.resize(64);
  std::vector<uint8_t> m4a = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' '};
  m4a.resize(64);
  const Refusal cases[] = {
      {"empty.wav", {}, "empty.wav: not a WAV, RF64, W64 or AIFF file: it is an empty file"},
      {"song.flac", flac, "song.flac: not a WAV, RF64, W64 or AIFF file: it is a FLAC file"},
      {"song.wav", m4a, "song.wav: not a WAV, RF64, W64 or AIFF file: it is an MP4 file"},
      {"float.wav", WavHeader(3, 32, 32, 0), "float.wav: WAV holds floating-point samples"},
      {"s32.wav", WavHeader(0xFFFE, 32, 32, 0), "s32.wav: WAV has 32-bit samples"},
      {"ulaw.aifc", MakeAiff(true, "ulaw", 16, {}, 0),
       "AIFF-C compression 'ulaw' is not plain PCM"},
  };
  std::string args;
  for (const Refusal& c : cases) {
    alacio::WriteFileBytes(s.Path(c.name), c.file);
    args += " " + s.Path(c.name);
  }
  // All in one run: each is named, none stops the others, nothing is written.
  const ShellRun run = Alacenc("-q" + args, s);
  EXPECT_EQ(run.exitCode, 1);
  for (const Refusal& c : cases) {
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.message << "\n" << run.errors;
  }
  EXPECT_EQ(s.Entries().size(), std::size(cases));
}

TEST(AlacencInputs, NamesOutputsForSeveralInputs) {
  Scratch s;
  const alacio::WavAudio a = Signal(2, 16, 3000), b = Signal(1, 24, 2000);
  const std::string inA = WriteWav(s, "a.wav", a), inB = WriteWav(s, "b.wav", b);
  // Without -o each output takes its input's name with .m4a and lands beside it. The two inputs
  // differ in channels and width, so mixed-up settings or swapped outputs would show when
  // decoding.
  ASSERT_EQ(Alacenc("-q " + inA + " " + inB, s).exitCode, 0);
  EXPECT_EQ(DecodeOrFail(s.Path("a.m4a"), 0), a.samples);
  EXPECT_EQ(DecodeOrFail(s.Path("b.m4a"), 0), b.samples);
  ASSERT_EQ(mkdir(s.Path("out").c_str(), 0755), 0);
  ASSERT_EQ(
      Alacenc("-q --format caf --output-dir " + s.Path("out") + " " + inA + " " + inB, s).exitCode,
      0);
  EXPECT_EQ(DecodeOrFail(s.Path("out/a.caf"), 0), a.samples);
  EXPECT_EQ(DecodeOrFail(s.Path("out/b.caf"), 0), b.samples);
  // Standard input to standard output, through a pipe.
  ASSERT_EQ(
      RunShell("cat " + inA + " | " + ALACENC_PATH + " -q - | cat > " + s.Path("piped.m4a"), s)
          .exitCode,
      0);
  // The exit code above is that of the last cat, so decoding the result is the real check on the
  // encoder.
  EXPECT_EQ(DecodeOrFail(s.Path("piped.m4a"), 0), a.samples);
}

TEST(AlacencHabits, ShortUsageErrorsVersionAndPresets) {
  Scratch s;
  // An unknown option, one output name for two inputs, an option without its value, and -f with no
  // input at all.
  for (const std::string& args : {std::string("--no-such"), std::string("a.wav b.wav -o x.m4a"),
                                  std::string("--order"), std::string("-f")}) {
    const ShellRun run = Alacenc(args, s);
    EXPECT_EQ(run.exitCode, 2) << args;
    // One line saying what is wrong, one pointing at --help.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 2) << args << ":\n"
                                                                         << run.errors;
    EXPECT_NE(run.errors.find("Try 'alacenc --help'"), std::string::npos) << run.errors;
  }
  // The version goes to standard output, which RunShell does not capture, so the command redirects
  // it into a file itself.
  const ShellRun version =
      RunShell(std::string(ALACENC_PATH) + " --version > " + s.Path("v.txt"), s);
  EXPECT_EQ(version.exitCode, 0);
  const std::vector<uint8_t> text = Read(s.Path("v.txt"));
  EXPECT_EQ(std::string(text.begin(), text.end()).rfind("alacenc ", 0), 0u);

  const alacio::WavAudio wav = Signal(2, 24, 20000);
  const std::string in = WriteWav(s, "p.wav", wav);
  std::vector<size_t> sizes;
  // The order matters: sizes[0] is --fast, sizes[1] is -3 and sizes[2] is --best. Each level
  // overwrites the same output, hence -f.
  for (const char* level : {"--fast", "-3", "--best"}) {
    ASSERT_EQ(
        Alacenc(std::string("-q -f ") + level + " " + in + " -o " + s.Path("p.caf"), s).exitCode,
        0);
    EXPECT_EQ(DecodeOrFail(s.Path("p.caf"), 0), wav.samples) << level;
    sizes.push_back(Read(s.Path("p.caf")).size());
  }
  EXPECT_GT(sizes[0], sizes[2]) << "--best is smaller than --fast";
  // The middle level may tie with --best on this signal, so equality is accepted here, unlike in
  // the line above.
  EXPECT_GE(sizes[1], sizes[2]);
}

// ---------------------------------------------------------------- lengths and W64
// (Input lengths as declared or unknown, and W64 input.)

// A WAV as a writer to a pipe leaves it: RIFF and data sizes 0xFFFFFFFF.
std::vector<uint8_t> UnknownLengthWav(const alacio::WavAudio& wav) {
  std::vector<uint8_t> bytes = alacio::WriteWav(wav);
  alacio::StoreBE32(bytes.data() + 4, 0xFFFFFFFFu);
  alacio::StoreBE32(bytes.data() + 40, 0xFFFFFFFFu);
  return bytes;
}

TEST(AlacencLengths, ReadsAPipeOfUnknownLengthToItsEndWithoutAWarning) {
  Scratch s;
  const alacio::WavAudio wav = Signal(2, 16, 10001);
  alacio::WriteFileBytes(s.Path("unknown.wav"), UnknownLengthWav(wav));
  for (const char* format : {"caf", "m4a"}) {
    const std::string out = s.Path(std::string("piped.") + format);
    const ShellRun run = RunShell("cat '" + s.Path("unknown.wav") + "' | " + ALACENC_PATH +
                                      " --format " + format + " - -o '" + out + "'",
                                  s);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors.find("warning"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("10001 frames"), std::string::npos) << run.errors;
    EXPECT_EQ(DecodeOrFail(out, 0), wav.samples) << format;
  }
}

TEST(AlacencLengths, RefusesAnEmptyDataChunkThatAudioFollows) {
  Scratch s;
  std::vector<uint8_t> bytes = alacio::WriteWav(Signal(2, 16, 3000));
  alacio::StoreBE32(bytes.data() + 40, 0);  // data size never filled in
  alacio::WriteFileBytes(s.Path("zero.wav"), bytes);
  const std::string expected =
      ": WAV 'data' chunk declares 0 bytes but more of the file follows it";
  for (const std::string& how :
       {std::string(ALACENC_PATH) + " '" + s.Path("zero.wav") + "' -o '" + s.Path("z.m4a") + "'",
        "cat '" + s.Path("zero.wav") + "' | " + ALACENC_PATH + " - > '" + s.Path("z.m4a") + "'"}) {
    std::remove(s.Path("z.m4a").c_str());
    const ShellRun run = RunShell(how, s);
    EXPECT_EQ(run.exitCode, 1) << how;
    EXPECT_NE(run.errors.find(expected), std::string::npos) << run.errors;
    struct stat st;
    const bool written = stat(s.Path("z.m4a").c_str(), &st) == 0 && st.st_size > 0;
    EXPECT_FALSE(written) << "the audio is not written as an empty file: " << how;
  }
}

// W64 as flac writes it: GUID chunk ids, 64-bit sizes that count the header,
// 8-byte alignment.
std::vector<uint8_t> W64(const alacio::WavAudio& wav, bool oddChunk) {
  const std::vector<uint8_t> riff = alacio::WriteWav(wav);  // fmt at 12, data at 36
  const uint8_t tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  alacio::ByteSink body;
  auto chunk = [&](const char* code, const uint8_t* data, uint64_t size) {
    body.PutFourCC(code);
    body.PutBytes(tail, 12);
    body.PutLE32(static_cast<uint32_t>(size + 24));
    body.PutLE32(static_cast<uint32_t>((size + 24) >> 32));
    body.PutBytes(data, static_cast<size_t>(size));
    while (body.size() % 8 != 0) body.PutBytes("\0", 1);
  };
  const uint32_t fmtSize = alacio::LoadLE32(riff.data() + 16);
  chunk("fmt ", riff.data() + 20, fmtSize);
  if (oddChunk) {
    const uint8_t unknownGuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    body.PutBytes(unknownGuid, 16);
    body.PutLE32(24 + 5);
    body.PutLE32(0);
    body.PutBytes("abcde\0\0\0", 8);
  }
  const size_t data = 20 + fmtSize;
  chunk("data", riff.data() + data + 8, alacio::LoadLE32(riff.data() + data + 4));
  alacio::ByteSink file;
  const uint8_t riffGuid[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  file.PutBytes(riffGuid, 16);
  file.PutLE32(static_cast<uint32_t>(40 + body.size()));
  file.PutLE32(0);
  file.PutFourCC("wave");
  file.PutBytes(tail, 12);
  file.PutBytes(body.bytes().data(), body.size());
  return file.bytes();
}

TEST(AlacencW64, EncodesW64AsFlacWritesIt) {
  Scratch s;
  const alacio::WavAudio stereo = Signal(2, 16, 7001), mono24 = Signal(1, 24, 5003);
  const alacio::WavAudio six = Signal(6, 24, 3001, 0x3F);
  struct Case {
    const char* name;
    const alacio::WavAudio* wav;
    std::vector<uint8_t> w64;
    bool asFlacWritesIt;  // no chunk that flac does not write
  };
  std::vector<Case> cases = {{"stereo.w64", &stereo, W64(stereo, false), true},
                             {"mono24.w64", &mono24, W64(mono24, true), false},
                             {"six.w64", &six, W64(six, false), true}};
  // flac 1.4.2 writes W64 too: its files are the reference where it is installed.
  if (std::system("command -v flac >/dev/null") == 0) {
    for (const Case& c : std::vector<Case>(cases)) {
      const std::string wav = WriteWav(s, std::string(c.name) + ".wav", *c.wav);
      const std::string flac = s.Path(std::string(c.name) + ".flac");
      const std::string fromFlac = std::string("flac-") + c.name;
      ASSERT_EQ(std::system(("flac -s -f -o '" + flac + "' '" + wav + "' && flac -s -d -f " +
                             "--force-wave64-format -o '" + s.Path(fromFlac) + "' '" + flac + "'")
                                .c_str()),
                0);
      cases.push_back({c.name, c.wav, Read(s.Path(fromFlac)), true});
      if (c.asFlacWritesIt) {
        EXPECT_EQ(cases.back().w64, c.w64) << "the test's W64 differs from flac's for " << c.name;
      }
    }
  }
  for (const Case& c : cases) {
    alacio::WriteFileBytes(s.Path("in.w64"), c.w64);
    const uint32_t mask = c.wav->format.channelMask;
    for (const std::string& how :
         {std::string(ALACENC_PATH) + " -f '" + s.Path("in.w64") + "' -o '" + s.Path("o.caf") + "'",
          "cat '" + s.Path("in.w64") + "' | " + ALACENC_PATH + " --format caf - > '" +
              s.Path("o.caf") + "'"}) {
      const ShellRun run = RunShell(how, s);
      ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.errors;
      EXPECT_NE(run.errors.find("W64 " + std::to_string(c.wav->format.numChannels) + " ch"),
                std::string::npos)
          << run.errors;
      EXPECT_EQ(run.errors.find("warning"), std::string::npos) << run.errors;
      EXPECT_EQ(DecodeOrFail(s.Path("o.caf"), mask), c.wav->samples) << c.name << ": " << how;
    }
  }
}

}  // namespace
