// SPDX-License-Identifier: Apache-2.0
// alacenc and alacdec under hostile and damaged files: deep nests, lying
// sizes, partial frames, gapless numbers past the stream, cookies that
// cannot be decoded, pipes and devices, outputs that collide, file modes.
// Every case goes through the tools as a user runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/aiff_builder.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tools/container/alac_file.h"
#include "tools/container/byte_order.h"
#include "tools/container/wav.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Outcome = alac_test::CommandOutcome;
using alac_test::RunCommand;

bool Has(const Outcome &o, const std::string &text) {
  return o.output.find(text) != std::string::npos;
}

// Where `what` first lies in `file`; throws (failing the test) when it is
// not there, so that no patch lands outside the file.
size_t Find(const Bytes &file, const Bytes &what) {
  const auto at = std::search(file.begin(), file.end(), what.begin(), what.end());
  if (at == file.end()) throw std::runtime_error("the fixture lacks the bytes to patch");
  return static_cast<size_t>(at - file.begin());
}
size_t Find(const Bytes &file, const std::string &what) {
  return Find(file, Bytes(what.begin(), what.end()));
}

// The samples of a WAV file as alacio reads them.
alacio::WavAudio ReadWav(const std::string &path) {
  const Bytes b = alacio::ReadFileBytes(path);
  return alacio::ReadWav(b.data(), b.size());
}

// 16-bit stereo PCM of `frames` frames of noise, little-endian.
Bytes Pcm(uint32_t frames, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  Bytes out;
  for (uint32_t i = 0; i < frames * 2; ++i) {
    const uint16_t v = static_cast<uint16_t>(static_cast<int32_t>(rng() % 4000) - 2000);
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

Bytes FromHex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A RIFF chunk: its id, the size it declares (its length by default) and
// its bytes, padded to an even length.
Bytes Chunk(const char *id, const Bytes &body, uint64_t declared = UINT64_MAX) {
  alacio::ByteSink s;
  s.PutFourCC(id);
  s.PutLE32(static_cast<uint32_t>(declared == UINT64_MAX ? body.size() : declared));
  s.PutBytes(body.data(), body.size());
  if (body.size() % 2 != 0) s.PutU8(0);
  return s.bytes();
}

Bytes Fmt() {
  alacio::ByteSink s;
  s.PutLE16(1);
  s.PutLE16(2);
  s.PutLE32(44100);
  s.PutLE32(44100 * 4);
  s.PutLE16(4);
  s.PutLE16(16);
  return s.bytes();
}

Bytes Riff(const char *form, const std::vector<Bytes> &chunks) {
  alacio::ByteSink s;
  s.PutFourCC(form);
  s.PutLE32(0xFFFFFFFFu);  // readers take what is there
  s.PutFourCC("WAVE");
  for (const Bytes &c : chunks) s.PutBytes(c.data(), c.size());
  return s.bytes();
}

// The ds64 chunk of an RF64 file declaring `data_size` bytes of samples.
Bytes Ds64(uint64_t data_size) {
  alacio::ByteSink s;
  s.PutLE32(0xFFFFFFFFu);  // RIFF size, low and high
  s.PutLE32(0);
  s.PutLE32(static_cast<uint32_t>(data_size));
  s.PutLE32(static_cast<uint32_t>(data_size >> 32));
  s.PutZeros(12);  // sample count, table length
  return Chunk("ds64", s.bytes());
}

// A W64 file of `samples` in one 'data' chunk (sizes count the 24-byte
// chunk headers, chunks start 8-byte aligned).
Bytes W64(const Bytes &samples) {
  static const uint8_t kRiff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  static const uint8_t kWave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                    0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  static const uint8_t kTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                    0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  alacio::ByteSink s;
  const auto chunk = [&](const char *code, const Bytes &body) {
    s.PutFourCC(code);
    s.PutBytes(kTail, sizeof kTail);
    const uint64_t size = 24 + body.size();
    s.PutLE32(static_cast<uint32_t>(size));
    s.PutLE32(static_cast<uint32_t>(size >> 32));
    s.PutBytes(body.data(), body.size());
    s.PutZeros((8 - body.size() % 8) % 8);
  };
  s.PutBytes(kRiff, sizeof kRiff);
  s.PutLE32(0);
  s.PutLE32(0);
  s.PutBytes(kWave, sizeof kWave);
  chunk("fmt ", Fmt());
  chunk("data", samples);
  return s.bytes();
}

class HostileFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string &name) const { return dir_.Path(name); }
  std::string Write(const std::string &name, const Bytes &bytes) {
    alacio::WriteFileBytes(Path(name), bytes);
    return Path(name);
  }
  Outcome Enc(const std::string &args) { return RunCommand(std::string(ALACENC) + " " + args); }
  Outcome Dec(const std::string &args) { return RunCommand(std::string(ALACDEC) + " " + args); }

  // 9000 frames of stereo noise with 700 frames of priming, in packets of
  // 1024 frames: the gapless trims matter at both ends.
  std::string Encoded(const std::string &name, uint32_t seed = 7) {
    const std::string wav =
        Write("source.wav", Riff("RIFF", {Chunk("fmt ", Fmt()), Chunk("data", Pcm(9000, seed))}));
    EXPECT_EQ(Enc("-q -f --frame-length 1024 --priming 700 " + wav + " " + Path(name)).code, 0);
    return Path(name);
  }
  Bytes EncodedBytes(const std::string &name) { return alacio::ReadFileBytes(Encoded(name)); }

  // Files in the scratch folder whose names contain `part` (a temporary
  // file left behind shows up here).
  std::vector<std::string> FilesWith(const std::string &part) const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_.Dir())) {
      const std::string name = e.path().filename().string();
      if (name.find(part) != std::string::npos) names.push_back(name);
    }
    return names;
  }

  alac_test::ScratchDir dir_{"hostile_files"};
};

// ---- 1: nesting ----

// An MP4 file whose sample entry holds `depth` nested 'wave' boxes: the
// 1.6 MB of 200,000 levels once took the stack in every mode.
Bytes NestedWaveMp4(size_t depth) {
  const auto box = [](const char *type, const Bytes &body) {
    alacio::ByteSink s;
    s.PutBE32(static_cast<uint32_t>(8 + body.size()));
    s.PutFourCC(type);
    s.PutBytes(body.data(), body.size());
    return s.bytes();
  };
  alacio::ByteSink entry;
  entry.PutZeros(8 + 2 + 18);  // sample entry header, version, sound fields
  for (size_t level = 0; level < depth; ++level) {
    entry.PutBE32(static_cast<uint32_t>(8 * (depth - level)));
    entry.PutFourCC("wave");
  }
  Bytes hdlr(24, 0);
  std::memcpy(hdlr.data() + 8, "soun", 4);
  Bytes stsd = {0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes alac = box("alac", entry.bytes());
  stsd.insert(stsd.end(), alac.begin(), alac.end());
  Bytes mdia = box("hdlr", hdlr);
  const Bytes minf = box("minf", box("stbl", box("stsd", stsd)));
  mdia.insert(mdia.end(), minf.begin(), minf.end());
  Bytes file = box("ftyp", {'M', '4', 'A', ' ', 0, 0, 0, 0});
  const Bytes moov = box("moov", box("trak", box("mdia", mdia)));
  file.insert(file.end(), moov.begin(), moov.end());
  return file;
}

TEST_F(HostileFiles, DeepNestingIsRefusedInEveryMode) {
  const std::string deep = Write("deep.m4a", NestedWaveMp4(200000));
  for (const std::string &mode :
       std::vector<std::string>{"--info", "-t", "--md5", "-o " + Path("deep.wav")}) {
    const Outcome o = Dec(mode + " " + deep);
    ASSERT_TRUE(o.exited) << mode;
    EXPECT_EQ(o.code, 1) << mode << ": " << o.output;
    EXPECT_TRUE(Has(o, "'wave' boxes nested more than 4 deep")) << mode << ": " << o.output;
  }
  EXPECT_TRUE(FilesWith("deep.wav").empty());
}

// ---- 2: a failed file leaves the old output as it was ----

struct CountDamage {
  const char *name;
  const char *container;
  std::function<void(Bytes &)> damage;
};

void PutBE32At(Bytes &f, size_t at, uint32_t v) { alacio::StoreBE32(f.data() + at, v); }
void PutBE64At(Bytes &f, size_t at, uint64_t v) {
  PutBE32At(f, at, static_cast<uint32_t>(v >> 32));
  PutBE32At(f, at + 4, static_cast<uint32_t>(v));
}

// The file's edit list rewritten as version 1 (64-bit fields) with
// `media_time`: the 12 bytes it grows by (and 4 of padding after its entry)
// come from the 'free' box alacenc leaves after 'moov', so that the audio
// stays where the chunk offsets say.
void WithVersion1EditList(Bytes &f, uint64_t media_time) {
  const size_t moov = Find(f, "moov") - 4;
  const size_t free = moov + alacio::LoadBE32(&f[moov]);
  if (std::string(f.begin() + static_cast<long>(free) + 4,
                  f.begin() + static_cast<long>(free) + 8) != "free" ||
      alacio::LoadBE32(&f[free]) != 12) {
    throw std::runtime_error("no 12-byte 'free' box after 'moov'");
  }
  const size_t elst = Find(f, "elst") - 4;
  Bytes v1(40, 0);
  alacio::StoreBE32(&v1[0], 40);
  std::memcpy(&v1[4], "elst", 4);
  v1[8] = 1;                             // version 1, no flags
  alacio::StoreBE32(&v1[12], 1);         // one entry
  PutBE64At(v1, 16, 9000);               // its duration
  PutBE64At(v1, 24, media_time);         // where it starts in the media
  alacio::StoreBE32(&v1[32], 1u << 16);  // rate 1.0
  Bytes out(f.begin(), f.begin() + static_cast<long>(elst));
  out.insert(out.end(), v1.begin(), v1.end());
  out.insert(out.end(), f.begin() + static_cast<long>(elst) + 28,
             f.begin() + static_cast<long>(free));
  out.insert(out.end(), f.begin() + static_cast<long>(free) + 12, f.end());
  for (const char *parent : {"moov", "trak", "edts"}) {
    const size_t at = Find(out, parent) - 4;
    alacio::StoreBE32(&out[at], alacio::LoadBE32(&out[at]) + 12);
  }
  f = out;
}

TEST_F(HostileFiles, AFailedDecodeLeavesTheOldOutputAsItWas) {
  // Every packet decodes; the container's counts disagree with them.
  const CountDamage cases[] = {
      {"sample-table delta 0", "m4a", [](Bytes &f) { PutBE32At(f, Find(f, "stts") + 16, 0); }},
      {"sample-table delta 8192", "m4a",
       [](Bytes &f) { PutBE32At(f, Find(f, "stts") + 16, 8192); }},
      {"sample-table runs past 2^64", "m4a",
       [](Bytes &f) {
         for (size_t field = 12; field < 28; field += 4) {
           PutBE32At(f, Find(f, "stts") + field, 0xFFFFFFFFu);
         }
       }},
      {"valid count past the packets", "caf",
       [](Bytes &f) { PutBE64At(f, Find(f, "pakt") + 20, 9000 + 5000); }},
      {"fewer packets than the data holds", "caf",
       [](Bytes &f) { PutBE64At(f, Find(f, "pakt") + 12, 10 - 1); }},
  };
  for (const CountDamage &c : cases) {
    Bytes file = EncodedBytes(std::string("good.") + c.container);
    c.damage(file);
    const std::string bad = Write(std::string("bad.") + c.container, file);
    const std::string out = Path("out.wav");
    for (const char *range : {"", "--skip 100", "--until 5000"}) {
      const Bytes old = {'o', 'l', 'd'};
      alacio::WriteFileBytes(out, old);
      const Outcome o = Dec(std::string("-q -f ") + range + " " + bad + " -o " + out);
      EXPECT_EQ(o.code, 1) << c.name << " " << range << ": " << o.output;
      EXPECT_EQ(alacio::ReadFileBytes(out), old) << c.name << " " << range;
      fs::remove(out);
      EXPECT_EQ(Dec(std::string("-q ") + range + " " + bad + " -o " + out).code, 1) << c.name;
      EXPECT_EQ(FilesWith("out.wav"), std::vector<std::string>{}) << c.name << " " << range;
    }
    // The audio is there: --keep-going writes it.
    EXPECT_EQ(Dec("-q --keep-going " + bad + " -o " + out).code, 0) << c.name;
    EXPECT_TRUE(fs::exists(out)) << c.name;
    fs::remove(out);
  }
}

// ---- 3: gapless numbers past the stream ----

TEST_F(HostileFiles, PrimingPastTheStreamIsDamageNamedByItsField) {
  const struct {
    const char *name;
    const char *container;
    const char *field;
    std::function<void(Bytes &)> damage;
  } cases[] = {
      {"edit list media time", "m4a", "the edit list's media time",
       [](Bytes &f) { PutBE32At(f, Find(f, "elst") + 16, 0x7FFFFFFF); }},
      {"edit list version 1 media time 2^62", "m4a",
       "the edit list's media time (4611686018427387904) lies past the end",
       [](Bytes &f) { WithVersion1EditList(f, uint64_t{1} << 62); }},
      {"gapless tag priming", "m4a", "the gapless tag's priming",
       [](Bytes &f) {
         std::memcpy(&f[Find(f, "elst")], "xxxx", 4);  // no edit list: the tag counts
         std::memcpy(&f[Find(f, " 000002BC ") + 1], "FFFFFFFF", 8);
       }},
      {"packet table priming", "caf", "the packet table's priming frames",
       [](Bytes &f) { PutBE32At(f, Find(f, "pakt") + 28, 0x7FFFFFFF); }},
  };
  for (const auto &c : cases) {
    const std::string good = Path(std::string("good.") + c.container);
    ASSERT_EQ(
        Enc(std::string("-q -f --gapless-tag --frame-length 1024 --priming 700 ") +
            Write("source.wav", Riff("RIFF", {Chunk("fmt ", Fmt()), Chunk("data", Pcm(9000))})) +
            " " + good)
            .code,
        0);
    Bytes file = alacio::ReadFileBytes(good);
    c.damage(file);
    const std::string bad = Write(std::string("bad.") + c.container, file);
    const std::string out = Path("out.wav");
    const Outcome decode = Dec("-q " + bad + " -o " + out);
    EXPECT_EQ(decode.code, 1) << c.name << ": " << decode.output;
    EXPECT_TRUE(Has(decode, c.field)) << c.name << ": " << decode.output;
    EXPECT_FALSE(fs::exists(out)) << c.name;
    const Outcome test = Dec("-t " + bad);
    EXPECT_EQ(test.code, 1) << c.name;
    EXPECT_TRUE(Has(test, "FAILED")) << c.name << ": " << test.output;
    const Outcome md5 = Dec("--md5 " + bad);
    EXPECT_EQ(md5.code, 1) << c.name << ": " << md5.output;
    // --keep-going decodes all of it, untrimmed.
    EXPECT_EQ(Dec("-q --keep-going " + bad + " -o " + out).code, 0) << c.name;
    EXPECT_EQ(ReadWav(out).Frames(), 700u + 9000u) << c.name;
    fs::remove(out);
  }
}

// ---- 4: cookies that cannot be decoded, or lack a rate ----

TEST_F(HostileFiles, ACookieWithoutFrameLengthIsRefusedAndARateOfZeroTakesTheContainers) {
  for (const char *container : {"caf", "m4a"}) {
    const Bytes good = EncodedBytes(std::string("good.") + container);
    const alacio::AlacTrack track = alacio::ReadAlacTrack(good.data(), good.size());
    const Bytes cookie(track.cookie.begin(), track.cookie.end());
    Bytes no_length = good;
    PutBE32At(no_length, Find(no_length, cookie), 0);
    const std::string refused = Write(std::string("nolength.") + container, no_length);
    const Outcome decode = Dec(refused + " -o " + Path("nolength.wav"));
    EXPECT_EQ(decode.code, 1) << container << ": " << decode.output;
    EXPECT_TRUE(Has(decode, "frame length of 0")) << decode.output;
    const Outcome test = Dec("-t " + refused);
    EXPECT_EQ(test.code, 1);
    EXPECT_TRUE(Has(test, "FAILED")) << test.output;

    Bytes no_rate = good;
    PutBE32At(no_rate, Find(no_rate, cookie) + 20, 0);
    const std::string repaired = Write(std::string("norate.") + container, no_rate);
    const Outcome o = Dec("-f " + repaired + " -o " + Path("norate.wav"));
    EXPECT_EQ(o.code, 0) << container << ": " << o.output;
    EXPECT_TRUE(Has(o, "sample rate of 0; using the container's 44100 Hz")) << o.output;
    EXPECT_EQ(ReadWav(Path("norate.wav")).format.sampleRate, 44100u) << container;
  }
}

// ---- 5, 6, 7, 12: what alacenc makes of lying PCM files ----

TEST_F(HostileFiles, PcmFilesThatLieAreEncodedAsFlacTakesThemOrRefused) {
  const Bytes pcm = Pcm(1000);
  const Bytes with_extra = [&] {
    Bytes b = pcm;
    b.push_back(0);
    return b;
  }();
  const Bytes big = {0xFF, 0, 0, 0};
  const struct {
    const char *name;
    Bytes file;
    int code;
    uint64_t frames;      // of the output, when it is encoded
    const char *message;  // in what the tool says
  } cases[] = {
      {"two data chunks: the first",
       Riff("RIFF", {Chunk("fmt ", Fmt()), Chunk("data", pcm), Chunk("data", Pcm(300))}), 0, 1000,
       "a second 'data' chunk at byte offset 4044 is ignored"},
      {"data not a multiple of the frame",
       Riff("RIFF", {Chunk("fmt ", Fmt()), Chunk("data", with_extra)}), 1, 0,
       "'data' chunk of 4001 bytes ends inside a sample frame (a partial sample), with 1 of "
       "its 4 bytes (3 missing)"},
      {"RF64 data not a multiple of the frame",
       Riff("RF64", {Ds64(4001), Chunk("fmt ", Fmt()), Chunk("data", with_extra, 0xFFFFFFFFu)}), 1,
       0, "ends inside a sample frame"},
      {"WAV cut inside a frame", Bytes(), 1, 0,
       "WAV file ends inside a sample frame (a partial sample), with 3 of its 4 bytes (1 "
       "missing), at byte offset 4043"},
      {"AIFF cut inside a frame", Bytes(), 1, 0, "AIFF file ends inside a sample frame"},
      {"W64 cut inside a frame", Bytes(), 1, 0, "W64 file ends inside a sample frame"},
      {"a chunk running past the end before the data",
       Riff("RIFF", {Chunk("fmt ", Fmt()), Chunk("junk", big, 0xFF000000u), Chunk("data", pcm)}), 1,
       0, "WAV 'junk' chunk declares 4278190080 bytes but only 4012 remain at byte offset 36"},
      {"a tag chunk running past the end after the data",
       Riff("RIFF", {Chunk("fmt ", Fmt()), Chunk("data", pcm), Chunk("LIST", big, 5000)}), 0, 1000,
       "'LIST' chunk declares 5000 bytes but only 4 remain"},
      {"an absurd ds64 data size",
       Riff("RF64",
            {Ds64(uint64_t{1} << 63), Chunk("fmt ", Fmt()), Chunk("data", pcm, 0xFFFFFFFFu)}),
       0, 1000, "declares 9223372036854775808 bytes of samples but the file holds 4000"},
      {"the 68-byte RF64 that once hung the chunk walk",
       FromHex("524636342c0000015741564564733634270000004946462b4ffe0800f8ffffffffffffff9d0000"
               "53777ee2fe7f000000000000000000005d0000000964617461ffffffff"),
       1, 0, "RF64 file has no 'fmt ' chunk"},
  };
  for (const auto &c : cases) {
    Bytes file = c.file;
    if (std::string(c.name).rfind("WAV cut", 0) == 0) {
      file = Riff("RIFF", {Chunk("fmt ", Fmt()), Chunk("data", pcm)});
      file.pop_back();
    } else if (std::string(c.name).rfind("AIFF", 0) == 0) {
      Bytes be = pcm;  // AIFF samples are big-endian; the values do not matter here
      file = alac_test::MakeAiff(false, "NONE", 16, be, 1000);
      file.pop_back();
    } else if (std::string(c.name).rfind("W64", 0) == 0) {
      file = W64(pcm);
      file.resize(file.size() - 1);
    }
    const std::string in = Write("in.wav", file);
    const std::string out = Path("in.caf");
    fs::remove(out);
    const Outcome o = Enc("-f " + in + " -o " + out);
    ASSERT_TRUE(o.exited) << c.name;
    EXPECT_EQ(o.code, c.code) << c.name << ": " << o.output;
    EXPECT_TRUE(Has(o, c.message)) << c.name << ": " << o.output;
    EXPECT_EQ(fs::exists(out), c.code == 0) << c.name;
    if (c.code == 0) {
      ASSERT_EQ(Dec("-q -f " + out + " -o " + Path("back.wav")).code, 0) << c.name;
      EXPECT_EQ(ReadWav(Path("back.wav")).Frames(), c.frames) << c.name;
    }
  }
}

TEST_F(HostileFiles, APipeEndingInsideAFrameIsRefusedWithoutTalkOfADeclaredLength) {
  Bytes file = Riff("RIFF", {Chunk("fmt ", Fmt()), Chunk("data", Pcm(1000), 0xFFFFFFFFu)});
  file.pop_back();
  const std::string in = Write("pipe.wav", file);
  const Outcome o = RunCommand("(cat " + in + " | " + ALACENC + " - > " + Path("pipe.m4a") + ")");
  EXPECT_EQ(o.code, 1) << o.output;
  EXPECT_TRUE(Has(o,
                  "WAV input ends inside a sample frame (a partial sample), with 3 of its 4 "
                  "bytes (1 missing), at byte offset 4043"))
      << o.output;
  EXPECT_FALSE(Has(o, "declare")) << o.output;
  EXPECT_EQ(fs::file_size(Path("pipe.m4a")), 0u) << "nothing reaches standard output";
}

// ---- 8: -t fails every failing file, messages name the problem ----

TEST_F(HostileFiles, TestModeSaysFailedForEveryFailureAndNamesIt) {
  const Bytes good = EncodedBytes("good.caf");
  const alacio::AlacTrack track = alacio::ReadAlacTrack(good.data(), good.size());
  Bytes coupling = good;
  coupling[static_cast<size_t>(track.packets[2].offset)] = 0x40;  // a coupling channel element
  const struct {
    const char *name;
    Bytes file;
    std::string message;
  } cases[] = {
      {"not an ALAC file", {'h', 'e', 'l', 'l', 'o', '\n'}, "not an ALAC file"},
      {"cut short", Bytes(good.begin(), good.end() - 3000),
       "--keep-going decodes the packets before the cut"},
      {"a packet that does not decode", coupling,
       "packet 2 at byte offset " + std::to_string(track.packets[2].offset) +
           " does not decode: it holds a coupling channel element"},
  };
  for (const auto &c : cases) {
    const std::string path = Write("case.caf", c.file);
    for (const char *mode : {"-t", "-q -t"}) {
      const Outcome o = Dec(std::string(mode) + " " + path);
      EXPECT_EQ(o.code, 1) << c.name << " " << mode;
      EXPECT_TRUE(Has(o, "case.caf: FAILED")) << c.name << " " << mode << ": " << o.output;
      EXPECT_TRUE(Has(o, c.message)) << c.name << " " << mode << ": " << o.output;
      EXPECT_FALSE(Has(o, "module result")) << c.name << ": " << o.output;
    }
  }
}

// ---- 9: pipes and devices ----

TEST_F(HostileFiles, APipeOrDeviceIsToldApartBeforeAnythingIsCopied) {
  // `yes` never ends: copying it first would never finish.
  for (const std::string &command :
       {std::string("yes | ") + ALACDEC + " -", std::string(ALACDEC) + " /dev/zero"}) {
    const Outcome o = RunCommand(command);
    EXPECT_EQ(o.code, 1) << command << ": " << o.output;
    EXPECT_TRUE(Has(o, "not an ALAC file: neither CAF nor MP4")) << command << ": " << o.output;
  }
  // The copy goes to TMPDIR, for alacdec's pipe and alacenc's standard output.
  const std::string m4a = Encoded("good.m4a");
  const Outcome dec = RunCommand("cat " + m4a + " | TMPDIR=" + Path("none") + " " + ALACDEC +
                                 " - -o " + Path("x.wav"));
  EXPECT_EQ(dec.code, 1) << dec.output;
  EXPECT_TRUE(Has(dec, "cannot create a temporary file in " + Path("none"))) << dec.output;
  const Outcome enc = RunCommand("(TMPDIR=" + Path("none") + " " + ALACENC + " " +
                                 Path("source.wav") + " -o - > " + Path("x.m4a") + ")");
  EXPECT_EQ(enc.code, 1) << enc.output;
  EXPECT_TRUE(Has(enc, "cannot create a temporary file in " + Path("none"))) << enc.output;
  // With TMPDIR there, the pipe decodes as the file does.
  const Outcome piped = RunCommand("cat " + m4a + " | TMPDIR=" + dir_.Dir().string() + " " +
                                   ALACDEC + " -q - -o " + Path("piped.wav"));
  EXPECT_EQ(piped.code, 0) << piped.output;
  ASSERT_EQ(Dec("-q " + m4a + " -o " + Path("file.wav")).code, 0);
  EXPECT_EQ(alacio::ReadFileBytes(Path("piped.wav")), alacio::ReadFileBytes(Path("file.wav")));
}

// ---- 10, 11: outputs of one run, and what they take from the input ----

TEST_F(HostileFiles, ARunNeverReplacesItsOwnOutput) {
  // Two recordings whose outputs get one name, whatever -f says.
  const std::string caf = Encoded("song.caf", 1);
  const std::string m4a = Encoded("song.m4a", 2);
  fs::create_directories(Path("a"));
  fs::create_directories(Path("b"));
  fs::create_directories(Path("o"));
  fs::copy_file(caf, Path("a/song.caf"));
  fs::copy_file(m4a, Path("b/song.m4a"));
  fs::copy_file(Path("source.wav"), Path("a/take.wav"));
  fs::copy_file(Path("source.wav"), Path("b/take.wav"));
  const struct {
    const char *tool;
    std::string args;
    std::string output;
  } cases[] = {
      {ALACDEC, Path("a/song.caf") + " " + Path("b/song.m4a") + " --output-dir " + Path("o"),
       Path("o/song.wav")},
      {ALACDEC, caf + " " + m4a, Path("song.wav")},
      {ALACENC, Path("a/take.wav") + " " + Path("b/take.wav") + " --output-dir " + Path("o"),
       Path("o/take.m4a")},
  };
  for (const auto &c : cases) {
    const Outcome o = RunCommand(std::string(c.tool) + " -q -f " + c.args);
    EXPECT_EQ(o.code, 1) << c.args << ": " << o.output;
    EXPECT_TRUE(Has(o, c.output + ": was written by this run for another input"))
        << c.args << ": " << o.output;
  }
  // What is there is the first input's audio.
  ASSERT_EQ(Dec("-q -f " + caf + " -o " + Path("first.wav")).code, 0);
  EXPECT_EQ(alacio::ReadFileBytes(Path("o/song.wav")), alacio::ReadFileBytes(Path("first.wav")));
  EXPECT_EQ(alacio::ReadFileBytes(Path("song.wav")), alacio::ReadFileBytes(Path("first.wav")));
}

TEST_F(HostileFiles, OutputsKeepTheInputsModeAndTimesAlsoWhenReplacing) {
  const std::string caf = Encoded("private.caf");
  const std::string wav = Path("source.wav");
  const struct timespec when[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01
  for (const std::string &in : {caf, wav}) {
    ASSERT_EQ(chmod(in.c_str(), 0600), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, in.c_str(), when, 0), 0);
  }
  const struct {
    const char *tool;
    std::string input;
    std::string output;
  } cases[] = {
      {ALACDEC, caf, Path("private.wav")},
      {ALACENC, wav, Path("private.m4a")},
  };
  for (const auto &c : cases) {
    for (const bool replacing : {false, true}) {
      fs::remove(c.output);
      if (replacing) {
        alacio::WriteFileBytes(c.output, {'o', 'l', 'd'});
        ASSERT_EQ(chmod(c.output.c_str(), 0644), 0);
      }
      const Outcome o = RunCommand(std::string(c.tool) + " -q -f " + c.input + " -o " + c.output);
      ASSERT_EQ(o.code, 0) << o.output;
      struct stat st;
      ASSERT_EQ(stat(c.output.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.output << (replacing ? " replacing" : "");
      EXPECT_EQ(st.st_mtim.tv_sec, when[1].tv_sec) << c.output;
    }
    // flac's --no-preserve-modtime: the umask's permissions, the current time.
    fs::remove(c.output);
    const Outcome o = RunCommand("umask 022 && " + std::string(c.tool) +
                                 " -q --no-preserve-modtime " + c.input + " -o " + c.output);
    ASSERT_EQ(o.code, 0) << o.output;
    struct stat st;
    ASSERT_EQ(stat(c.output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << c.output;
    EXPECT_GT(st.st_mtim.tv_sec, when[1].tv_sec) << c.output;
  }
}

}  // namespace
