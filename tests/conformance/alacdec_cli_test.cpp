// SPDX-License-Identifier: Apache-2.0
// alacdec as a user meets it: safe output, damaged and truncated files,
// --test, --md5, --skip/--until, --info, several inputs, channel layouts.
// Fixtures are short streams made by alacenc, damaged on purpose.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tools/container/alac_file.h"
#include "tools/container/byte_order.h"
#include "tools/container/wav.h"

namespace {

namespace fs = std::filesystem;

using Outcome = alac_test::CommandOutcome;
using alac_test::RunCommand;

std::vector<uint8_t> Bytes(const std::string &path) { return alacio::ReadFileBytes(path); }

// The file with the first element of the packet at `offset` claiming a
// partial frame of `count` samples. Element header: tag 3 bits, instance 4,
// 12 unused, partial-frame flag, 2 shift bits, escape flag; the count
// follows as 32 bits (it overwrites what followed: the packet is damaged).
std::vector<uint8_t> WithPartialCount(std::vector<uint8_t> file, uint64_t offset, uint32_t count) {
  uint8_t *p = &file[static_cast<size_t>(offset) + 2];
  p[0] = static_cast<uint8_t>(p[0] | 0x10);
  const uint64_t bits = (uint64_t{p[0]} << 32 | uint64_t{p[1]} << 24 | uint64_t{p[2]} << 16 |
                         uint64_t{p[3]} << 8 | p[4]);
  // The 40 bits hold element bits 16 to 55; the count is bits 23 to 54.
  uint64_t merged = (bits & ~(uint64_t{0xFFFFFFFF} << 1)) | (uint64_t{count} << 1);
  for (int i = 0; i < 5; ++i) p[i] = static_cast<uint8_t>(merged >> (32 - 8 * i));
  return file;
}

class AlacdecCli : public ::testing::TestWithParam<std::string> {
 protected:
  std::string Path(const std::string &name) const { return dir_.Path(name); }
  std::string Ext() const { return GetParam().empty() ? "caf" : GetParam(); }

  // 9000 frames of stereo noise at 44.1 kHz in frames of 1024, with priming
  // so that the gapless trims matter at both ends. Returns the WAV's path.
  std::string MakeWav(uint32_t frames = 9000, uint32_t channels = 2, uint32_t bits = 16) {
    alacio::WavAudio in;
    in.format.sampleRate = 44100;
    in.format.numChannels = channels;
    in.format.bitsPerSample = bits;
    std::mt19937 rng(7);
    for (uint32_t i = 0; i < frames * channels; ++i) {
      in.samples.push_back(static_cast<int32_t>(rng() % 4000) - 2000);
    }
    const std::string wav = Path("src.wav");
    alacio::WriteFileBytes(wav, alacio::WriteWav(in));
    return wav;
  }
  std::string Encode(const std::string &wav, const std::string &name) {
    const std::string out = Path(name);
    EXPECT_EQ(RunCommand(std::string(ALACENC) + " -q -f --frame-length 1024 --priming 700 " + wav +
                         " " + out)
                  .code,
              0);
    return out;
  }
  Outcome Dec(const std::string &args) { return RunCommand(std::string(ALACDEC) + " " + args); }

  alac_test::ScratchDir dir_{"alacdec_cli"};
};

// The samples of a WAV file as alacio reads them.
alacio::WavAudio ReadWavFile(const std::string &path) {
  const std::vector<uint8_t> b = Bytes(path);
  return alacio::ReadWav(b.data(), b.size());
}

TEST_P(AlacdecCli, NeverOverwritesSilentlyAndNeverTheInput) {
  const std::string enc = Encode(MakeWav(), "song." + Ext());
  const std::vector<uint8_t> original = Bytes(enc);
  // The input itself, by name, under another name (a hard link), and with -f.
  const std::string alias = Path("alias.wav");
  // A hard link shares its data with the encoded file, so writing into the alias would alter the
  // original too.
  ASSERT_EQ(link(enc.c_str(), alias.c_str()), 0);
  // The last two cases name no output. The alias already ends in .wav, so the name derived from it
  // is the input itself.
  for (const std::string &args :
       {enc + " -o " + enc, enc + " -f -o " + enc, alias, "-f " + alias}) {
    const Outcome o = Dec(args);
    EXPECT_EQ(o.code, 1) << args << ": " << o.output;
    EXPECT_NE(o.output.find("input"), std::string::npos) << o.output;
    EXPECT_EQ(Bytes(enc), original) << args;
  }
  // An existing output needs -f.
  const std::string out = Path("song.wav");
  alacio::WriteFileBytes(out, {'o', 'l', 'd'});
  const Outcome refused = Dec(enc);
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.output.find("exists"), std::string::npos) << refused.output;
  // Still the three bytes of the old content, so the refusal came before the file was touched.
  EXPECT_EQ(Bytes(out).size(), 3u);
  EXPECT_EQ(Dec("-q -f " + enc).code, 0);
  // Exactly the source's length: the 700 priming frames and the padding of the last packet are
  // trimmed.
  EXPECT_EQ(ReadWavFile(out).Frames(), 9000u);
}

TEST_P(AlacdecCli, AFailedDecodeLeavesNoFileBehind) {
  std::vector<uint8_t> file = Bytes(Encode(MakeWav(), "song." + Ext()));
  const alacio::AlacTrack track = alacio::ReadAlacTrack(file.data(), file.size());
  file[static_cast<size_t>(track.packets[4].offset)] = 0x40;  // an element the decoder refuses
  const std::string bad = Path("bad." + Ext());
  alacio::WriteFileBytes(bad, file);
  fs::remove(Path("src.wav"));
  const Outcome o = Dec(bad + " -o " + Path("out.wav"));
  EXPECT_EQ(o.code, 1);
  for (const auto &e : fs::directory_iterator(dir_.Dir())) {
    EXPECT_EQ(e.path().filename().string().find("out.wav"), std::string::npos) << e.path();
  }
}

TEST_P(AlacdecCli, KeepGoingWritesTheContainersDurationForADamagedCount) {
  const std::string wav = MakeWav();
  std::vector<uint8_t> file = Bytes(Encode(wav, "song." + Ext()));
  const alacio::AlacTrack track = alacio::ReadAlacTrack(file.data(), file.size());
  // Packet 3's first element claims a partial frame of a damaged count.
  for (uint32_t count : {0xFFFFFFFFu, 0x00100000u}) {
    const std::vector<uint8_t> bad = WithPartialCount(file, track.packets[3].offset, count);
    const std::string path = Path("count." + Ext());
    alacio::WriteFileBytes(path, bad);
    const std::string out = Path("count.wav");
    const Outcome o = Dec("-q -f --keep-going " + path + " -o " + out);
    ASSERT_EQ(o.code, 0) << std::hex << count << ": " << o.output;
    const alacio::WavAudio decoded = ReadWavFile(out);
    EXPECT_EQ(decoded.Frames(), 9000u) << std::hex << count;
    // Everything outside the damaged packet is intact.
    const alacio::WavAudio source = ReadWavFile(wav);
    const size_t before = (3 * 1024 - 700) * 2;
    EXPECT_TRUE(std::equal(source.samples.begin(),
                           source.samples.begin() + static_cast<long>(before),
                           decoded.samples.begin()));
    const size_t after = (4 * 1024 - 700) * 2;
    EXPECT_TRUE(std::equal(source.samples.begin() + static_cast<long>(after), source.samples.end(),
                           decoded.samples.begin() + static_cast<long>(after)));
  }
}

TEST_P(AlacdecCli, ATruncatedFileGivesItsWholePacketsWithKeepGoing) {
  const std::string wav = MakeWav();
  // From a WAV, whose header gives its length, alacenc writes the tables
  // before the audio, and the audio runs to the end of the file.
  const std::vector<uint8_t> file = Bytes(Encode(wav, "song." + Ext()));
  const alacio::AlacTrack track = alacio::ReadAlacTrack(file.data(), file.size());
  const alacio::PacketRef last = track.packets.back();
  // The cut below relies on this: with the audio last in the file, shortening it loses packets but
  // none of the tables that describe them.
  ASSERT_EQ(last.offset + last.size, file.size());
  // Three bytes of packet 6 remain, so the cut falls inside a packet and the partial one must be
  // dropped.
  const uint64_t end = track.packets[5].offset + track.packets[5].size + 3;  // packet 6 cut short
  const std::string cut = Path("cut." + Ext());
  alacio::WriteFileBytes(cut,
                         std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(end)));
  // Without --keep-going the same file is an error.
  EXPECT_EQ(Dec("-q " + cut + " -o " + Path("strict.wav")).code, 1);
  const Outcome o = Dec("--keep-going " + cut + " -o " + Path("cut.wav"));
  ASSERT_EQ(o.code, 0) << o.output;
  EXPECT_NE(o.output.find("truncated"), std::string::npos) << o.output;
  const alacio::WavAudio decoded = ReadWavFile(Path("cut.wav"));
  const alacio::WavAudio source = ReadWavFile(wav);
  // Packets 0 to 5 give 6 * 1024 = 6144 frames, less 700 of priming: 5444. There is no end padding
  // to trim, since the last packet is gone.
  ASSERT_EQ(decoded.Frames(), 6u * 1024 - 700);
  EXPECT_TRUE(std::equal(decoded.samples.begin(), decoded.samples.end(), source.samples.begin()));
}

TEST_P(AlacdecCli, SkipAndUntilAreSampleExactAtBothEnds) {
  const std::string wav = MakeWav();
  const std::string enc = Encode(wav, "song." + Ext());
  const alacio::WavAudio source = ReadWavFile(wav);
  struct Case {
    const char *args;
    uint64_t from, to;
  };
  // The end is exclusive, so 4000 to 4001 is one frame. Packet 1 starts at frame 1024 - 700 = 324
  // and packet 2 at 1348, which puts the cuts on an edge and one frame past it. A negative end
  // counts back from the total, 9000 - 100 = 8900, and 0:00.1 is 0.1 * 44100 = 4410 frames.
  const Case cases[] = {
      {"--skip 0", 0, 9000},         {"--skip 1", 1, 9000},
      {"--skip 324", 324, 9000},     {"--skip 325 --until 1349", 325, 1349},  // packet edges
      {"--until 8999", 0, 8999},     {"--skip 5000 --until -100", 5000, 8900},
      {"--skip 0:00.1", 4410, 9000}, {"--skip 4000 --until 4001", 4000, 4001},
  };
  for (const Case &c : cases) {
    const std::string out = Path("part.wav");
    const Outcome o = Dec(std::string("-q -f ") + c.args + " " + enc + " -o " + out);
    ASSERT_EQ(o.code, 0) << c.args << ": " << o.output;
    const alacio::WavAudio part = ReadWavFile(out);
    ASSERT_EQ(part.Frames(), c.to - c.from) << c.args;
    // Frame positions are doubled because the samples of the two channels are interleaved.
    EXPECT_TRUE(std::equal(part.samples.begin(), part.samples.end(),
                           source.samples.begin() + static_cast<long>(c.from * 2)))
        << c.args;
  }
  // A range that ends before it starts is well formed but fails with 1; a time that cannot be
  // parsed is a usage error, 2.
  EXPECT_EQ(Dec("--skip 10 --until 5 " + enc + " -o " + Path("x.wav")).code, 1);
  EXPECT_EQ(Dec("--skip 1:xx " + enc).code, 2);
}

// As in flac: a range that holds nothing is an error, and writes nothing.
TEST_P(AlacdecCli, ARangeThatHoldsNothingIsAnError) {
  const std::string enc = Encode(MakeWav(), "song." + Ext());
  struct Case {
    const char *args;
    const char *says;  // nullptr: decodes `frames`
    uint64_t frames;
  };
  const Case cases[] = {
      {"--skip 9000", "--skip reaches past the end: the stream has 9000 samples", 0},
      {"--skip 20000 --until 30000", "--skip reaches past the end", 0},
      {"--skip 1:00", "--skip reaches past the end", 0},
      {"--until 0", "--until leaves nothing to decode", 0},
      {"--until -9000", "--until leaves nothing to decode", 0},
      {"--skip 100 --until 100", "--until lies at or before --skip", 0},
      {"--skip 100 --until 50", "--until lies at or before --skip", 0},
      {"--skip 5000 --until -4000", "--until lies at or before --skip", 0},
      {"--skip 8999", nullptr, 1},
      {"--until -0", nullptr, 9000},
      {"--skip 0 --until 1", nullptr, 1},
  };
  for (const Case &c : cases) {
    const std::string out = Path("part.wav");
    fs::remove(out);
    const Outcome o = Dec(std::string("-q ") + c.args + " " + enc + " -o " + out);
    if (c.says == nullptr) {
      ASSERT_EQ(o.code, 0) << c.args << ": " << o.output;
      EXPECT_EQ(ReadWavFile(out).Frames(), c.frames) << c.args;
      continue;
    }
    EXPECT_EQ(o.code, 1) << c.args << ": " << o.output;
    EXPECT_EQ(o.output.rfind("alacdec: " + enc + ": " + c.says, 0), 0u)
        << c.args << ": " << o.output;
    EXPECT_FALSE(fs::exists(out)) << c.args;
    EXPECT_EQ(Dec(std::string("-q -t ") + c.args + " " + enc).code, 1) << c.args;
  }
}

TEST_P(AlacdecCli, TestModeSaysOkOrNamesTheFirstDamagedPacket) {
  const std::string enc = Encode(MakeWav(), "song." + Ext());
  const Outcome ok = Dec("-t " + enc);
  EXPECT_EQ(ok.code, 0) << ok.output;
  EXPECT_NE(ok.output.find(enc + ": ok"), std::string::npos) << ok.output;
  std::vector<uint8_t> file = Bytes(enc);
  const alacio::AlacTrack track = alacio::ReadAlacTrack(file.data(), file.size());
  // Two packets are damaged so that the report can be checked for naming the earlier one, even
  // when --keep-going carries on to the later.
  file[static_cast<size_t>(track.packets[2].offset)] = 0x40;
  file[static_cast<size_t>(track.packets[6].offset)] = 0x40;
  const std::string bad = Path("bad." + Ext());
  alacio::WriteFileBytes(bad, file);
  for (const char *mode : {"-t", "-t --keep-going"}) {
    const Outcome o = Dec(std::string(mode) + " " + bad);
    EXPECT_EQ(o.code, 1) << mode;
    // The offset is that of the packet within the whole file, as the container reader gives it.
    EXPECT_NE(o.output.find("packet 2 at byte offset " + std::to_string(track.packets[2].offset)),
              std::string::npos)
        << o.output;
  }
  // These are the names a plain decode of the two inputs would have used.
  EXPECT_FALSE(fs::exists(Path("song.wav"))) << "a test writes nothing";
  EXPECT_FALSE(fs::exists(Path("bad.wav")));
}

// Bytes after a packet's last channel element are damage, unless they are
// the data-stream and fill elements a stream may carry there.
TEST_P(AlacdecCli, TestModeCountsBytesAfterTheChannelsAsDamage) {
  const std::string wav = MakeWav();
  // Uncompressed elements: a smaller count ends the channels early and
  // still decodes, which only the bytes left over show.
  const std::string raw = Path("raw." + Ext());
  ASSERT_EQ(
      RunCommand(std::string(ALACENC) + " -q --uncompressed --frame-length 1024 " + wav + " " + raw)
          .code,
      0);
  ASSERT_EQ(Dec("-q -t " + raw).code, 0);
  const std::vector<uint8_t> file = Bytes(raw);
  const alacio::AlacTrack track = alacio::ReadAlacTrack(file.data(), file.size());
  const std::string bad = Path("short." + Ext());
  alacio::WriteFileBytes(bad, WithPartialCount(file, track.packets[4].offset, 512));
  for (const std::string &mode : {std::string("-t"), std::string("-q -t"),
                                  std::string("-q -t --keep-going"), "-q -o " + Path("x.wav")}) {
    const Outcome o = Dec(mode + " " + bad);
    EXPECT_EQ(o.code, 1) << mode << ": " << o.output;
    EXPECT_NE(o.output.find("packet 4 at byte offset " + std::to_string(track.packets[4].offset)),
              std::string::npos)
        << mode << ": " << o.output;
    EXPECT_NE(o.output.find("before the end of the packet"), std::string::npos)
        << mode << ": " << o.output;
  }
  // Fill elements after the channels (every other frame), data-stream
  // elements before them: legal, and -q -t prints nothing.
  for (const char *extra : {"--fill", "--data-stream", "--fill --data-stream --uncompressed"}) {
    const std::string legal = Path("legal." + Ext());
    ASSERT_EQ(RunCommand(std::string(ALACENC) + " -q -f --frame-length 1024 " + extra + " " + wav +
                         " " + legal)
                  .code,
              0);
    const Outcome o = Dec("-q -t " + legal);
    EXPECT_EQ(o.code, 0) << extra << ": " << o.output;
    EXPECT_EQ(o.output, "") << extra;
    EXPECT_EQ(Dec("-t " + legal).output, legal + ": ok\n") << extra;
  }
}

TEST_P(AlacdecCli, Md5MatchesFlacOfTheSameAudio) {
  if (std::system("command -v flac >/dev/null && command -v metaflac >/dev/null") != 0) {
    GTEST_SKIP() << "flac is not installed";
  }
  for (uint32_t bits : {16u, 24u}) {
    const std::string wav = MakeWav(5000, bits == 16 ? 2 : 3, bits);
    const std::string enc = Encode(wav, "md5." + Ext());
    const std::string flac_file = Path("md5.flac");
    ASSERT_EQ(std::system(("flac -s -f -o " + flac_file + " " + wav).c_str()), 0);
    const Outcome expected = RunCommand("metaflac --show-md5sum " + flac_file);
    const Outcome md5 = Dec("--md5 " + enc);
    if (md5.output.find("not available") != std::string::npos)
      GTEST_SKIP() << "built without libmd";
    ASSERT_EQ(md5.code, 0) << md5.output;
    EXPECT_EQ(md5.output, expected.output) << bits << "-bit";
    EXPECT_FALSE(fs::exists(Path("md5.wav"))) << "--md5 alone writes no output";
  }
}

TEST_P(AlacdecCli, InfoAndDecodeAgreeAndInfoSaysWhatItHolds) {
  const std::string enc = Encode(MakeWav(), "song." + Ext());
  const Outcome info = Dec("--info " + enc);
  ASSERT_EQ(info.code, 0) << info.output;
  for (const char *field : {"frames: 9000,", "duration: 0:00.204", "bit rate:", "bytes",
                            "channel layout: FL FR", "gapless:", "priming 700", "cover art: 0"}) {
    EXPECT_NE(info.output.find(field), std::string::npos) << field << "\n" << info.output;
  }
  EXPECT_EQ(Dec("-q " + enc).code, 0);
  EXPECT_EQ(ReadWavFile(Path("song.wav")).Frames(), 9000u);
}

TEST_P(AlacdecCli, SeveralInputsEachNamedAndAnOutputFolder) {
  const std::string wav = MakeWav();
  const std::string a = Encode(wav, "a." + Ext());
  const std::string b = Encode(wav, "b." + Ext());
  const std::string text = Path("c." + Ext());
  // The four letters are FLAC's stream marker under an ALAC extension, so the message must come
  // from the content and not the name.
  alacio::WriteFileBytes(text, {'f', 'L', 'a', 'C', 0, 0, 0, 0});
  fs::create_directories(Path("out"));
  EXPECT_EQ(Dec(a + " " + b + " -o " + Path("x.wav")).code, 2) << "-o takes one input";
  // The bad input stands between the good ones: b.wav can appear only if the program went on after
  // the failure, which the exit code still reports.
  const Outcome o = Dec("-q --output-dir " + Path("out") + " " + a + " " + text + " " + b);
  EXPECT_EQ(o.code, 1) << "one input failed";
  EXPECT_NE(o.output.find(text + ": not an ALAC file: a FLAC file"), std::string::npos) << o.output;
  EXPECT_EQ(ReadWavFile(Path("out/a.wav")).Frames(), 9000u);
  EXPECT_EQ(ReadWavFile(Path("out/b.wav")).Frames(), 9000u);
  // The same path is emptied, so this case has no marker to recognise and needs its own message.
  alacio::WriteFileBytes(text, {});
  EXPECT_NE(Dec(text).output.find("empty file"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Containers, AlacdecCli, ::testing::Values("caf", "m4a"));

// -t compares each packet with the MP4 sample table ('stts'): the packet
// decodes to the length the table gives it, or, the stream's last one, to
// fewer while the table counts a whole frame.
TEST(AlacdecSampleTable, TestModeFailsWhenTheSampleTableDisagrees) {
  const fs::path dir = fs::temp_directory_path() / ("alacdec_stts_" + std::to_string(getpid()));
  fs::create_directories(dir);
  alacio::WavAudio in;
  for (int i = 0; i < 2 * 9000; ++i) in.samples.push_back(i % 89 - 44);
  const std::string wav = (dir / "in.wav").string(), m4a = (dir / "in.m4a").string();
  alacio::WriteFileBytes(wav, alacio::WriteWav(in));
  ASSERT_EQ(RunCommand(std::string(ALACENC) + " -q --frame-length 1024 " + wav + " " + m4a).code,
            0);
  const std::vector<uint8_t> plain = Bytes(m4a);
  // The table: 8 packets of 1024, then one of 808.
  const size_t stts = std::string(plain.begin(), plain.end()).find("stts");
  ASSERT_NE(stts, std::string::npos);
  ASSERT_EQ(alacio::LoadBE32(&plain[stts + 8]), 2u);
  ASSERT_EQ(alacio::LoadBE32(&plain[stts + 16]), 1024u);
  ASSERT_EQ(alacio::LoadBE32(&plain[stts + 24]), 808u);
  struct Case {
    size_t field;  // from the box type
    uint32_t value;
    const char *says;  // nullptr: the file passes
  };
  const Case cases[] = {
      {16, 2048, "packet 0 at byte offset"},  // longer than the frame
      {16, 1000, "packet 0 at byte offset"},  // shorter
      {24, 700, "packet 8 at byte offset"},   // the last packet, shorter
      {24, 900, "packet 8 at byte offset"},   // longer, not a whole frame
      {12, 7, "packet 7 at byte offset"},     // the runs shifted
      {24, 1024, nullptr},                    // a whole frame: trimmed
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> file = plain;
    alacio::StoreBE32(&file[stts + c.field], c.value);
    const std::string path = (dir / "stts.m4a").string();
    alacio::WriteFileBytes(path, file);
    const Outcome o = RunCommand(std::string(ALACDEC) + " -t " + path);
    EXPECT_EQ(o.code, c.says != nullptr ? 1 : 0) << c.field << " " << c.value << ": " << o.output;
    if (c.says != nullptr) {
      EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
      EXPECT_NE(o.output.find("where the sample table says"), std::string::npos) << o.output;
    }
  }
  fs::remove_all(dir);
}

// A CAF file given a 'chan' chunk: the WAV gets the layout's mask, and a
// layout that cannot be represented is named in a warning.
TEST(AlacdecLayout, TheChannelLayoutReachesTheWavMask) {
  const fs::path dir = fs::temp_directory_path() / ("alacdec_layout_" + std::to_string(getpid()));
  fs::create_directories(dir);
  alacio::WavAudio in;
  in.format.numChannels = 8;
  for (int i = 0; i < 8 * 3000; ++i) in.samples.push_back(i % 97 - 48);
  const std::string wav = (dir / "in.wav").string(), caf = (dir / "in.caf").string();
  alacio::WriteFileBytes(wav, alacio::WriteWav(in));
  ASSERT_EQ(RunCommand(std::string(ALACENC) + " -q " + wav + " " + caf).code, 0);
  const std::vector<uint8_t> plain = Bytes(caf);
  struct Case {
    uint32_t tag, bitmap, mask;
    bool warns;
  };
  const Case cases[] = {
      {1u << 16, 0x63F, 0x63F, false},     // 7.1 with side channels, as a bitmap
      {(127u << 16) | 8, 0, 0xFF, false},  // the default 8-channel layout
      {(200u << 16) | 8, 0, 0xFF, true},   // a tag with no WAV mask
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> file = plain;
    alacio::ByteSink chunk;
    chunk.PutFourCC("chan");
    chunk.PutBE64(12);
    chunk.PutBE32(c.tag);
    chunk.PutBE32(c.bitmap);
    chunk.PutBE32(0);
    file.insert(file.end(), chunk.bytes().begin(), chunk.bytes().end());
    const std::string path = (dir / "layout.caf").string(), out = (dir / "layout.wav").string();
    alacio::WriteFileBytes(path, file);
    const Outcome o = RunCommand(std::string(ALACDEC) + " -f " + path + " -o " + out);
    ASSERT_EQ(o.code, 0) << o.output;
    EXPECT_EQ(o.output.find("cannot be represented") != std::string::npos, c.warns) << o.output;
    const alacio::WavAudio decoded = ReadWavFile(out);
    EXPECT_EQ(decoded.format.channelMask, c.mask) << std::hex << c.tag;
  }
  fs::remove_all(dir);
}

// 24-bit and multichannel WAVs are WAVE_FORMAT_EXTENSIBLE; 16-bit stereo stays plain.
TEST(AlacdecLayout, WideOrManyChannelWavsAreExtensible) {
  const fs::path dir = fs::temp_directory_path() / ("alacdec_ext_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (uint32_t bits : {16u, 24u}) {
    alacio::WavAudio in;
    in.format.bitsPerSample = bits;
    for (int i = 0; i < 2 * 2000; ++i) in.samples.push_back(i % 101 - 50);
    const std::string wav = (dir / "in.wav").string(), caf = (dir / "in.caf").string();
    alacio::WriteFileBytes(wav, alacio::WriteWav(in));
    ASSERT_EQ(RunCommand(std::string(ALACENC) + " -q -f " + wav + " " + caf).code, 0);
    const std::string out = (dir / "out.wav").string();
    ASSERT_EQ(RunCommand(std::string(ALACDEC) + " -q -f " + caf + " -o " + out).code, 0);
    const std::vector<uint8_t> b = Bytes(out);
    EXPECT_EQ(alacio::LoadLE16(&b[20]), bits > 16 ? 0xFFFE : 1) << bits;
  }
  fs::remove_all(dir);
}

}  // namespace
