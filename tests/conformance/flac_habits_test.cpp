// SPDX-License-Identifier: Apache-2.0
// What a flac user types and expects, run through both tools: -V verifies,
// flac's spellings of the options, raw PCM in and AIFF out, and summaries
// that read as a player's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tools/container/alac_file.h"
#include "tools/container/wav.h"
#include "tools/encoder/alac_encoder.h"

namespace {

namespace fs = std::filesystem;
using alac_test::CommandOutcome;
using alac_test::RunCommand;

class FlacHabits : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return dir_.Path(name); }

  // Noise of `frames` frames at the given width and rate.
  std::string MakeWav(const std::string &name, uint32_t bits = 16, uint32_t channels = 2,
                      uint32_t frames = 10000, uint32_t rate = 44100) {
    alacio::WavAudio in;
    in.format.bitsPerSample = bits;
    in.format.numChannels = channels;
    in.format.sampleRate = rate;
    std::mt19937 rng(bits * 31 + channels);
    const uint32_t range = bits == 16 ? 20000 : 5000000;
    for (uint32_t i = 0; i < frames * channels; ++i)
      in.samples.push_back(static_cast<int32_t>(rng() % (2 * range)) - static_cast<int32_t>(range));
    alacio::WriteFileBytes(Path(name), alacio::WriteWav(in));
    return Path(name);
  }
  // In a subshell, so that a '>' in `args` takes standard output alone.
  static CommandOutcome Run(const char *tool, const std::string &args) {
    return RunCommand(std::string("(") + tool + " " + args + ")");
  }
  CommandOutcome Enc(const std::string &args) { return Run(ALACENC, args); }
  CommandOutcome Dec(const std::string &args) { return Run(ALACDEC, args); }
  std::vector<uint8_t> Bytes(const std::string &path) { return alacio::ReadFileBytes(path); }
  std::vector<int32_t> WavSamples(const std::string &path) {
    const std::vector<uint8_t> bytes = Bytes(path);
    return alacio::ReadWav(bytes.data(), bytes.size()).samples;
  }

  alac_test::ScratchDir dir_{"flac_habits"};
};

bool Has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// -V decodes every packet through the module while encoding: the summary
// says so, and the file is the one an encode without -V writes.
TEST_F(FlacHabits, VerifyDecodesEveryPacketThroughTheModule) {
  struct Case {
    uint32_t bits, channels;
    const char *ext;
  };
  for (const Case &c :
       {Case{16, 2, "m4a"}, Case{24, 2, "caf"}, Case{16, 1, "caf"}, Case{24, 6, "m4a"}}) {
    const std::string what =
        std::to_string(c.bits) + "-bit " + std::to_string(c.channels) + " ch " + c.ext;
    const std::string wav = MakeWav("in.wav", c.bits, c.channels);
    const CommandOutcome v = Enc("-V -f " + wav + " -o " + Path(std::string("v.") + c.ext));
    ASSERT_EQ(v.code, 0) << what << ": " << v.output;
    EXPECT_TRUE(Has(v.output, ", verified\n")) << what << ": " << v.output;
    ASSERT_EQ(Enc("-q -f " + wav + " -o " + Path(std::string("plain.") + c.ext)).code, 0);
    EXPECT_EQ(Bytes(Path(std::string("v.") + c.ext)), Bytes(Path(std::string("plain.") + c.ext)))
        << what;
  }
  // Several inputs, as `alacenc -V *.wav`: each is verified.
  const std::string a = MakeWav("a.wav"), b = MakeWav("b.wav", 24);
  const CommandOutcome both = Enc("-V " + a + " " + b);
  ASSERT_EQ(both.code, 0) << both.output;
  EXPECT_TRUE(Has(both.output, "a.m4a: 3 packets, ")) << both.output;
  EXPECT_TRUE(Has(both.output, "b.m4a: 3 packets, ")) << both.output;
}

// A module that decodes one sample wrongly: the encode fails with the
// place of the difference, no output is left (nor written to a pipe), and
// --delete-input-file keeps the input.
TEST_F(FlacHabits, AVerifyMismatchIsAnErrorAndLeavesNoOutput) {
  const std::string wav = MakeWav("in.wav");
  const std::string faulty = std::string(" --module ") + ALAC_FAULTY_MODULE + " ";
  struct Case {
    std::string args;
    std::string output;  // the file that must not exist afterwards
  };
  const Case cases[] = {
      {"-V" + faulty + wav + " -o " + Path("out.m4a"), Path("out.m4a")},
      {"-V" + faulty + "--format caf " + wav + " " + Path("out.caf"), Path("out.caf")},
      {"-V" + faulty + "-c " + wav + " > " + Path("piped.m4a"), ""},
      {"--delete-input-file" + faulty + wav + " -o " + Path("del.m4a"), Path("del.m4a")},
  };
  for (const Case &c : cases) {
    const CommandOutcome o = Enc(c.args);
    EXPECT_EQ(o.code, 1) << c.args << ": " << o.output;
    EXPECT_TRUE(Has(o.output, "alacenc: " + wav +
                                  ": verify failed: packet 1, channel 0, sample 4096: decodes to "))
        << c.args << ": " << o.output;
    if (!c.output.empty()) {
      EXPECT_FALSE(fs::exists(c.output)) << c.args;
    }
    EXPECT_TRUE(fs::exists(wav)) << c.args;
  }
  EXPECT_EQ(fs::file_size(Path("piped.m4a")), 0u) << "nothing reaches standard output";
  // The same module without -V is never asked: the encode succeeds.
  EXPECT_EQ(Enc("-q" + faulty + wav + " -o " + Path("unverified.m4a")).code, 0);
}

// flac's spellings, each run beside the spelling the tools had, giving the
// same bytes.
TEST_F(FlacHabits, FlacsSpellingsOfTheOptions) {
  const std::string wav = MakeWav("in.wav");
  ASSERT_EQ(Enc("-q " + wav + " -o " + Path("ref.m4a")).code, 0);
  ASSERT_EQ(Dec("-q " + Path("ref.m4a") + " -o " + Path("ref.wav")).code, 0);
  struct Case {
    const char *tool;
    std::string args;
    std::string output;  // where the result is, compared with the reference
    std::string reference;
  };
  const std::string m4a = Path("ref.m4a");
  const Case cases[] = {
      {ALACENC, "-s " + wav + " --output-name=" + Path("a.m4a"), Path("a.m4a"), Path("ref.m4a")},
      {ALACENC, "--silent -c " + wav + " > " + Path("b.m4a"), Path("b.m4a"), Path("ref.m4a")},
      {ALACENC, "-s --stdout " + wav + " > " + Path("c.m4a"), Path("c.m4a"), Path("ref.m4a")},
      {ALACDEC, "-s -d " + m4a + " --output-name " + Path("a.wav"), Path("a.wav"), Path("ref.wav")},
      {ALACDEC, "--silent --decode -c " + m4a + " > " + Path("b.wav"), Path("b.wav"),
       Path("ref.wav")},
      {ALACDEC, "-s -V " + m4a + " " + Path("c.wav"), Path("c.wav"), Path("ref.wav")},
      {ALACDEC, "-s " + m4a + " -o " + Path("d.bin"), Path("d.bin"), Path("ref.wav")},
  };
  for (const Case &c : cases) {
    const CommandOutcome o = Run(c.tool, c.args);
    EXPECT_EQ(o.code, 0) << c.args << ": " << o.output;
    EXPECT_EQ(o.output, "") << c.args << ": -s prints nothing";
    EXPECT_EQ(Bytes(c.output), Bytes(c.reference)) << c.args;
  }
  // IN OUT.wav takes OUT as the output; nothing is written beside IN.
  EXPECT_FALSE(fs::exists(Path("ref.wav.wav")));
  EXPECT_FALSE(fs::exists(Path("in.wav.wav")));
  // Devices take any output: /dev/null in both tools.
  EXPECT_EQ(Enc("-q " + wav + " -o /dev/null").code, 0);
  EXPECT_EQ(Dec("-q " + m4a + " -o /dev/null").code, 0);
}

// A --format that contradicts the output's extension is obeyed, with a
// warning; -w makes every warning an error that keeps no output.
TEST_F(FlacHabits, FormatAgainstTheExtensionWarnsAndWarningsAsErrors) {
  const std::string wav = MakeWav("in.wav");
  const CommandOutcome mp4 = Enc(wav + " -o " + Path("x.caf") + " --format m4a");
  ASSERT_EQ(mp4.code, 0) << mp4.output;
  EXPECT_TRUE(Has(mp4.output, "alacenc: warning: " + Path("x.caf") +
                                  " will hold MP4 (--format m4a), not what its extension says\n"))
      << mp4.output;
  EXPECT_TRUE(Has(Dec("--info " + Path("x.caf")).output, "ALAC in MP4"));
  const CommandOutcome raw = Dec(Path("x.caf") + " -o " + Path("y.wav") + " --format raw");
  ASSERT_EQ(raw.code, 0) << raw.output;
  EXPECT_TRUE(Has(raw.output, "will hold raw PCM (--format raw), not what its extension says"))
      << raw.output;
  EXPECT_EQ(fs::file_size(Path("y.wav")), 10000u * 4) << "no header";

  // A 24-bit stream and a WAV cut short: each gives a warning, which -w
  // turns into a failed file.
  const std::string wide = MakeWav("wide.wav", 24);
  ASSERT_EQ(Enc("-q " + wide + " -o " + Path("wide.caf")).code, 0);
  std::vector<uint8_t> cut = Bytes(wav);
  cut.resize(cut.size() - 400);
  alacio::WriteFileBytes(Path("cut.wav"), cut);
  struct Case {
    const char *tool;
    std::string args, output, warning;
    int code_with_w;
  };
  const Case cases[] = {
      {ALACENC, Path("cut.wav") + " -o " + Path("cut.m4a"), Path("cut.m4a"),
       "the samples end before the length the header declares", 1},
      {ALACENC, wav + " -o " + Path("w.caf") + " --format m4a", Path("w.caf"),
       "will hold MP4 (--format m4a), not what its extension says", 2},
      {ALACDEC, "--bits 16 " + Path("wide.caf") + " -o " + Path("narrow.wav"), Path("narrow.wav"),
       "--bits 16 drops the low 8 bits of the 24-bit stream (truncated, not dithered)", 1},
      {ALACDEC, Path("wide.caf") + " -o " + Path("w.wav") + " --format raw", Path("w.wav"),
       "will hold raw PCM (--format raw), not what its extension says", 2},
  };
  for (const Case &c : cases) {
    const CommandOutcome warned = Run(c.tool, "-f " + c.args);
    EXPECT_EQ(warned.code, 0) << c.args << ": " << warned.output;
    EXPECT_TRUE(Has(warned.output, c.warning + "\n")) << c.args << ": " << warned.output;
    fs::remove(c.output);
    const CommandOutcome failed = Run(c.tool, "-w " + c.args);
    EXPECT_EQ(failed.code, c.code_with_w) << c.args << ": " << failed.output;
    EXPECT_TRUE(Has(failed.output, c.warning + " (an error with -w)"))
        << c.args << ": " << failed.output;
    EXPECT_FALSE(fs::exists(c.output)) << c.args;
  }
}

// --delete-input-file removes an input only after a verified encode, or a
// decode in which every packet decoded cleanly.
TEST_F(FlacHabits, DeleteInputFileOnlyAfterSuccess) {
  const std::string wav = MakeWav("in.wav");
  const std::vector<int32_t> pcm = WavSamples(wav);
  const CommandOutcome enc = Enc("--delete-input-file " + wav + " -o " + Path("out.caf"));
  ASSERT_EQ(enc.code, 0) << enc.output;
  EXPECT_TRUE(Has(enc.output, ", verified\n")) << "--delete-input-file implies -V: " << enc.output;
  EXPECT_FALSE(fs::exists(wav));
  ASSERT_EQ(Dec("-q --delete-input-file " + Path("out.caf") + " -o " + Path("back.wav")).code, 0);
  EXPECT_FALSE(fs::exists(Path("out.caf")));
  EXPECT_EQ(WavSamples(Path("back.wav")), pcm);

  // Kept: a decode that met damage (even completed with --keep-going), a
  // test run, a part of the audio, an output that exists.
  ASSERT_EQ(Enc("-q " + Path("back.wav") + " -o " + Path("again.caf")).code, 0);
  std::vector<uint8_t> damaged = Bytes(Path("again.caf"));
  damaged.resize(damaged.size() - 100);
  alacio::WriteFileBytes(Path("damaged.caf"), damaged);
  const std::string kept[] = {
      "--keep-going " + Path("damaged.caf") + " -o " + Path("k.wav"),
      Path("damaged.caf") + " -o " + Path("k2.wav"),
      "-t " + Path("again.caf"),
      "--until 1000 " + Path("again.caf") + " -o " + Path("part.wav"),
      Path("again.caf") + " -o " + Path("back.wav"),
  };
  for (const std::string &args : kept) {
    const std::string input = Has(args, "damaged") ? Path("damaged.caf") : Path("again.caf");
    Dec("-q --delete-input-file " + args);
    EXPECT_TRUE(fs::exists(input)) << args;
  }
}

// Durations as players show them, rounded the same way by both tools; an
// empty input has no ratio or speed to report.
TEST_F(FlacHabits, DurationsReadAsAPlayersAndAgreeBetweenTheTools) {
  // 12345 frames at 8000 Hz: 1.543125 s.
  const std::string wav = MakeWav("in.wav", 16, 2, 12345, 8000);
  const CommandOutcome enc = Enc(wav + " -o " + Path("in.m4a"));
  ASSERT_EQ(enc.code, 0) << enc.output;
  EXPECT_TRUE(Has(enc.output, "12345 frames (0:01.543) -> ")) << enc.output;
  const CommandOutcome dec = Dec(Path("in.m4a") + " -o " + Path("out.wav"));
  EXPECT_TRUE(Has(dec.output, "12345 frames (0:01.543) -> ")) << dec.output;
  EXPECT_TRUE(Has(Dec("--info " + Path("in.m4a")).output, "frames: 12345, duration: 0:01.543\n"));

  // Past an hour: 1 h 2 min 5.204 s of mono silence at 1000 Hz.
  alacio::WavAudio hour;
  hour.format.numChannels = 1;
  hour.format.sampleRate = 1000;
  hour.samples.assign(3725204, 0);
  alacio::WriteFileBytes(Path("hour.wav"), alacio::WriteWav(hour));
  const CommandOutcome long_enc = Enc(Path("hour.wav") + " -o " + Path("hour.caf"));
  EXPECT_TRUE(Has(long_enc.output, "(1:02:05.204) -> ")) << long_enc.output;
  EXPECT_TRUE(Has(Dec("--info " + Path("hour.caf")).output, "duration: 1:02:05.204\n"));

  // No samples: no "ratio 0.0000, 0.0x realtime".
  alacio::WavAudio empty;
  alacio::WriteFileBytes(Path("empty.wav"), alacio::WriteWav(empty));
  const CommandOutcome none = Enc(Path("empty.wav") + " -o " + Path("empty.caf"));
  ASSERT_EQ(none.code, 0) << none.output;
  EXPECT_TRUE(Has(none.output, "0 frames (0:00.000) -> ")) << none.output;
  EXPECT_FALSE(Has(none.output, "ratio")) << none.output;
  EXPECT_FALSE(Has(none.output, "realtime")) << none.output;
  const CommandOutcome none_dec = Dec(Path("empty.caf") + " -o " + Path("empty-out.wav"));
  EXPECT_FALSE(Has(none_dec.output, "realtime")) << none_dec.output;
}

// --info: a multi-line tag keeps the layout, and an edit list that states
// more frames than the packets hold says which count is decoded.
TEST_F(FlacHabits, InfoKeepsItsLayoutAndSaysWhichCountWins) {
  const std::string wav = MakeWav("in.wav");
  ASSERT_EQ(Enc("-q -T \"COMMENT=$(printf 'first line\\nsecond line')\" -T "
                "\"NOTES=$(printf 'a\\r\\nb')\" " +
                wav + " -o " + Path("tags.m4a"))
                .code,
            0);
  const CommandOutcome info = Dec("--info " + Path("tags.m4a"));
  EXPECT_TRUE(Has(info.output, "\n  comment: first line\n           second line\n")) << info.output;
  EXPECT_TRUE(Has(info.output, "\n  tag NOTES: a\n             b\n")) << info.output;

  // Packets of 3000 frames, an edit list that states 46 more.
  alacenc::AlacEncoderOptions options;
  options.frameLength = 1024;
  alacenc::AlacEncoder encoder(options);
  const std::vector<int32_t> pcm(2 * 1024, 7);
  alacio::EncodedStream stream;
  for (int i = 0; i < 3; ++i) {
    stream.packets.push_back(encoder.EncodeFrame(pcm.data(), 1000));
    stream.packetFrames.push_back(1000);
  }
  stream.config = encoder.Config();
  stream.gapless.source = alacio::GaplessSource::kMp4EditList;
  stream.gapless.validFrames = 3046;
  alacio::WriteFileBytes(Path("over.m4a"),
                         alacio::WriteAlacTrack(alacio::ContainerFormat::kMp4, stream));
  const CommandOutcome over = Dec("--info " + Path("over.m4a"));
  EXPECT_TRUE(Has(over.output, "  frames: 3000, ")) << over.output;
  EXPECT_TRUE(Has(over.output,
                  "the MP4 edit list states 3046 valid frames, but the packets hold "
                  "3000 after the priming: the packets' count wins, 3000 frames are "
                  "decoded\n"))
      << over.output;
}

bool HaveFlac() { return std::system("command -v flac >/dev/null") == 0; }

// Raw PCM in, read as flac reads it with the same options: each case's bytes
// encoded by alacenc and by flac decode to the same samples; and what
// alacdec --raw writes, alacenc reads back to the same audio.
TEST_F(FlacHabits, RawInputReadsAsFlacReadsIt) {
  if (!HaveFlac()) GTEST_SKIP() << "flac is not installed";
  struct Case {
    const char *endian, *sign;
    uint32_t channels, bits;
  };
  const Case cases[] = {
      {"little", "signed", 2, 16}, {"big", "signed", 2, 16},    {"little", "unsigned", 1, 16},
      {"big", "unsigned", 2, 24},  {"little", "signed", 6, 24}, {"little", "unsigned", 2, 8},
      {"big", "signed", 1, 8},
  };
  std::mt19937 rng(3);
  for (const Case &c : cases) {
    const std::string what = std::string(c.endian) + " " + c.sign + " " +
                             std::to_string(c.channels) + " ch " + std::to_string(c.bits) + "-bit";
    std::vector<uint8_t> raw(size_t{5000} * c.channels * (c.bits / 8));
    for (uint8_t &b : raw) b = static_cast<uint8_t>(rng() % 256);
    alacio::WriteFileBytes(Path("in.raw"), raw);
    const std::string format = std::string(" --endian ") + c.endian + " --sign " + c.sign +
                               " --channels " + std::to_string(c.channels) + " --bps " +
                               std::to_string(c.bits) + " --sample-rate 48000 ";
    const CommandOutcome enc = Enc("-q -f -V" + format + Path("in.raw") + " -o " + Path("a.caf"));
    ASSERT_EQ(enc.code, 0) << what << ": " << enc.output;
    ASSERT_EQ(Dec("-q -f " + Path("a.caf") + " -o " + Path("a.wav")).code, 0) << what;
    ASSERT_EQ(
        RunCommand("flac -s -f --force-raw-format" + format + Path("in.raw") + " -o " +
                   Path("f.flac") + " && flac -s -d -f " + Path("f.flac") + " -o " + Path("f.wav"))
            .code,
        0)
        << what;
    // 8-bit samples are read as 16-bit ones with the low byte zero, by
    // alacenc and by the WAV reader here alike.
    EXPECT_EQ(WavSamples(Path("a.wav")), WavSamples(Path("f.wav"))) << what;
  }

  // alacdec --raw, back through alacenc: a file and a pipe.
  const std::string wav = MakeWav("in.wav", 24, 2);
  ASSERT_EQ(Enc("-q " + wav + " -o " + Path("song.caf")).code, 0);
  ASSERT_EQ(Dec("-q --raw " + Path("song.caf") + " -o " + Path("song.pcm")).code, 0);
  const std::string format =
      " --endian little --sign signed --channels 2 --bps 24 --sample-rate 44100 ";
  ASSERT_EQ(Enc("-q -V" + format + Path("song.pcm") + " -o " + Path("again.caf")).code, 0);
  const CommandOutcome piped =
      RunCommand(std::string(ALACDEC) + " -q --raw -c " + Path("song.caf") + " | " + ALACENC +
                 " -q -V" + format + "- -o " + Path("piped.caf"));
  ASSERT_EQ(piped.code, 0) << piped.output;
  for (const char *name : {"again.caf", "piped.caf"}) {
    ASSERT_EQ(Dec("-q -f " + Path(name) + " -o " + Path("back.wav")).code, 0) << name;
    EXPECT_EQ(WavSamples(Path("back.wav")), WavSamples(wav)) << name;
  }
}

// What raw input refuses, as flac does: a partial description, a width
// ALAC cannot take, raw options on a WAV file (unless forced).
TEST_F(FlacHabits, RawInputNeedsItsWholeDescription) {
  const std::string wav = MakeWav("in.wav");
  const std::string all = " --endian little --sign signed --channels 2 --sample-rate 44100 ";
  struct Case {
    std::string args;
    int code;
    const char *says;
  };
  const Case cases[] = {
      {"--endian little " + wav, 2,
       "raw input needs --endian, --sign, --channels, --bps and --sample-rate; missing: --sign, "
       "--channels, --bps, --sample-rate"},
      {"--force-raw-format " + wav, 2, "missing: --endian, --sign, --channels, --bps"},
      {all + "--bps 20 " + wav, 2, "--bps must be 8, 16 or 24, not '20'"},
      {all + "--bps 16 --channels 9 " + wav, 2, "--channels needs an integer from 1 to 8"},
      {all + "--bps 16 --endian middle " + wav, 2, "--endian must be big or little, not 'middle'"},
      {all + "--bps 16 " + wav + " -o " + Path("x.caf"), 1,
       "are given, but the input is a WAV file; drop them, or give --force-raw-format"},
  };
  for (const Case &c : cases) {
    const CommandOutcome o = Enc(c.args);
    EXPECT_EQ(o.code, c.code) << c.args << ": " << o.output;
    EXPECT_TRUE(Has(o.output, c.says)) << c.args << ": " << o.output;
  }
  EXPECT_FALSE(fs::exists(Path("x.caf")));
  // Forced, the WAV's header is read as samples: 44 bytes, 11 more frames.
  const CommandOutcome forced =
      Enc(all + "--bps 16 --force-raw-format " + wav + " -o " + Path("forced.caf"));
  ASSERT_EQ(forced.code, 0) << forced.output;
  EXPECT_TRUE(Has(forced.output, "raw 2 ch, 16-bit, 44100 Hz, 10011 frames")) << forced.output;
  // A partial last frame is refused, as flac refuses it ("got partial
  // sample"), and nothing is written.
  std::vector<uint8_t> odd(4003, 1);
  alacio::WriteFileBytes(Path("odd.raw"), odd);
  const CommandOutcome partial =
      Enc(all + "--bps 16 " + Path("odd.raw") + " -o " + Path("odd.caf"));
  EXPECT_EQ(partial.code, 1) << partial.output;
  EXPECT_TRUE(Has(partial.output,
                  "raw input ends inside a sample frame (a partial sample), with 3 of its 4 bytes "
                  "(1 missing)"))
      << partial.output;
  EXPECT_FALSE(fs::exists(Path("odd.caf")));
}

// AIFF out, by extension or --format, from a file or a pipe: byte for byte
// what flac -d writes from the same audio (multichannel too, in WAV's order).
TEST_F(FlacHabits, AiffOutputIsWhatFlacWrites) {
  if (!HaveFlac()) GTEST_SKIP() << "flac is not installed";
  struct Case {
    uint32_t bits, channels, frames;
    std::string args;  // given the input; the AIFF goes to out.aiff
    const char *flac_args;
  };
  const Case cases[] = {
      {16, 2, 10000, "-o " + Path("out.aiff"), ""},
      {24, 1, 10001, "-o " + Path("out.aiff"), ""},  // odd data size: a pad byte
      {24, 6, 5000, "--format aiff -o " + Path("out.aiff"), ""},
      {16, 2, 10000, "--force-aiff-format -c > " + Path("out.aiff"), ""},
      {16, 1, 3001, "--skip 1000 " + Path("out.aiff"), "--skip=1000 "},  // IN OUT.aiff
  };
  for (const Case &c : cases) {
    const std::string what = c.args + " (" + std::to_string(c.bits) + "-bit)";
    const std::string wav = MakeWav("in.wav", c.bits, c.channels, c.frames);
    ASSERT_EQ(Enc("-q -f " + wav + " -o " + Path("in.caf")).code, 0) << what;
    const CommandOutcome dec = Dec("-q -f " + Path("in.caf") + " " + c.args);
    ASSERT_EQ(dec.code, 0) << what << ": " << dec.output;
    ASSERT_EQ(RunCommand("flac -s -f " + wav + " -o " + Path("f.flac") + " && flac -s -d -f " +
                         c.flac_args + Path("f.flac") + " -o " + Path("f.aiff"))
                  .code,
              0)
        << what;
    EXPECT_EQ(Bytes(Path("out.aiff")), Bytes(Path("f.aiff"))) << what;
  }
  // The name chosen from the input, with --format aiff.
  ASSERT_EQ(Dec("-q --format aiff " + Path("in.caf")).code, 0);
  EXPECT_TRUE(fs::exists(Path("in.aiff")));
}

// The help says what --bits 16 does to a 24-bit stream.
TEST_F(FlacHabits, TheHelpSaysWhatBitsSixteenDrops) {
  const CommandOutcome help = Dec("--help");
  EXPECT_TRUE(Has(help.output, "24-bit stream drops the low 8 bits of every sample"))
      << help.output;
  EXPECT_TRUE(Has(help.output, "(truncated, not dithered)")) << help.output;
}

}  // namespace
