// SPDX-License-Identifier: Apache-2.0
// Container tests: WAV writing and reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "alac/byte_order.h"
#include "tests/container/sample_streams.h"
#include "tools/container/alac_file.h"
#include "tools/container/byte_order.h"
#include "tools/container/channel_order.h"
#include "tools/container/container_error.h"
#include "tools/container/wav.h"

namespace {

using alacio::ContainerError;
using alacio::WavAudio;

// Checks the WAV writer and reader against each other, then the reader alone on files assembled by
// hand. The round trip covers each supported channel count at 16 and 24 bits, including audio with
// no frames. For layouts the writer does not produce, a small builder strings chunks together and
// can declare sizes that do not match the bytes that follow. Files that must be refused are
// checked for the reason and for a byte offset in the error text.
struct WavCase {
  uint32_t channels;
  uint32_t bits;
  uint64_t frames;
};

class WavRoundTrip : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavRoundTrip, ReadsBackWhatWasWritten) {
  const WavCase& c = GetParam();
  // The seed differs for each pair of channel count and width, so the cases do not share one
  // sample sequence.
  const WavAudio written = contest::MakeWav(c.channels, c.bits, c.frames, c.channels * 7 + c.bits);
  const std::vector<uint8_t> file = alacio::WriteWav(written);
  const WavAudio read = alacio::ReadWav(file.data(), file.size());
  EXPECT_EQ(read.format.numChannels, c.channels);
  EXPECT_EQ(read.format.bitsPerSample, c.bits);
  EXPECT_EQ(read.format.sampleRate, 48000u);
  EXPECT_EQ(read.samples, written.samples);
  EXPECT_FALSE(read.dataTruncated);
  // An odd data size arises with an odd channel count at 24 bits: one channel and 1001 frames take
  // 3003 bytes and need a pad byte.
  EXPECT_EQ(file.size() % 2, 0u) << "the data chunk is padded to an even size";

  // More than two channels or 16 bits take the extensible format with a
  // speaker mask.
  const uint16_t tag = alacio::LoadLE16(file.data() + 20);
  // The tag was read at offset 20, after the 12-byte RIFF header and the 8-byte chunk header,
  // which holds because the writer puts 'fmt ' first.
  if (c.channels > 2 || c.bits > 16) {
    EXPECT_EQ(tag, 0xFFFE);
    EXPECT_EQ(read.format.channelMask, alacio::DefaultWavChannelMask(c.channels));
  } else {
    EXPECT_EQ(tag, 1);
    EXPECT_EQ(read.format.channelMask, 0u);
  }
}

// Eight channel counts, two widths and three lengths make 48 cases. Zero frames tests an empty
// data chunk, and one frame gives the smallest one with samples.
std::vector<WavCase> WavCases() {
  std::vector<WavCase> cases;
  for (uint32_t channels = 1; channels <= 8; ++channels) {
    for (uint32_t bits : {16u, 24u}) {
      for (uint64_t frames : {uint64_t{0}, uint64_t{1}, uint64_t{1001}}) {
        cases.push_back({channels, bits, frames});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, WavRoundTrip, ::testing::ValuesIn(WavCases()));

// Builds a WAV file chunk by chunk, to test what the writer never emits.
class WavBuilder {
 public:
  // The RIFF size is zero at first, since the total is unknown until Build fills it in.
  WavBuilder() { sink_.PutFourCC("RIFF"), sink_.PutLE32(0), sink_.PutFourCC("WAVE"); }
  WavBuilder& Chunk(const char* id, const std::vector<uint8_t>& body, bool pad = true) {
    sink_.PutFourCC(id);
    // The declared size leaves out the pad byte, as RIFF requires; a reader has to add it when
    // stepping to the next chunk.
    sink_.PutLE32(static_cast<uint32_t>(body.size()));
    sink_.PutBytes(body.data(), body.size());
    if (pad && (body.size() & 1u)) sink_.PutU8(0);
    return *this;
  }
  // Writes a header with no body, so a test can declare any size whatever bytes follow.
  WavBuilder& RawChunkHeader(const char* id, uint32_t size) {
    sink_.PutFourCC(id);
    sink_.PutLE32(size);
    return *this;
  }
  WavBuilder& Bytes(const std::vector<uint8_t>& b) {
    sink_.PutBytes(b.data(), b.size());
    return *this;
  }
  std::vector<uint8_t> Build() {
    // Patches a copy, which leaves the sink as it was. The RIFF size counts what follows its own
    // 8-byte header.
    std::vector<uint8_t> out = sink_.bytes();
    const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    alac::StoreLE32(out.data() + 4, riff);
    return out;
  }

 private:
  alacio::ByteSink sink_;
};

std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                         uint16_t validBits = 0, uint32_t mask = 0, bool pcmGuid = true) {
  alacio::ByteSink s;
  // Whole bytes per frame: two channels of 12 bits give 24 / 8 = 3, which cannot be split into two
  // samples of whole bytes. The "12-bit container" case below relies on this.
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  s.PutLE16(tag);
  s.PutLE16(channels);
  s.PutLE32(rate);
  s.PutLE32(rate * align);
  s.PutLE16(align);
  s.PutLE16(bits);
  if (tag == 0xFFFE) {
    // The extension holds 2 bytes of valid bits, 4 of speaker mask and 16 of GUID, 22 in total.
    s.PutLE16(22);
    // Zero stands for "as wide as the container".
    s.PutLE16(validBits != 0 ? validBits : bits);
    s.PutLE32(mask);
    // The first GUID byte carries the format code, 1 for PCM or 3 for floating point. The
    // remaining bytes are the fixed tail shared by these subformats.
    const uint8_t guid[16] = {pcmGuid ? uint8_t{1} : uint8_t{3},
                              0,
                              0,
                              0,
                              0,
                              0,
                              0x10,
                              0,
                              0x80,
                              0,
                              0,
                              0xAA,
                              0,
                              0x38,
                              0x9B,
                              0x71};
    s.PutBytes(guid, 16);
  }
  return s.bytes();
}

TEST(WavReader, SkipsUnknownChunksWithOddPadding) {
  const std::vector<uint8_t> data = {0x01, 0x00, 0xFF, 0x7F, 0x00, 0x80, 0x34, 0x12};
  // 'LIST' and 'junk' have odd bodies, so a reader that forgets the pad byte loses its place
  // before 'data'. The chunk after the samples must not disturb the result either.
  const std::vector<uint8_t> file = WavBuilder()
                                        .Chunk("LIST", {1, 2, 3})
                                        .Chunk("fmt ", Fmt(1, 2, 44100, 16))
                                        .Chunk("junk", {9})
                                        .Chunk("data", data)
                                        .Chunk("id3 ", {1, 2, 3, 4, 5})
                                        .Build();
  const WavAudio wav = alacio::ReadWav(file.data(), file.size());
  EXPECT_EQ(wav.samples, (std::vector<int32_t>{1, 32767, -32768, 0x1234}));
}

TEST(WavReader, AcceptsExtensiblePcmAndKeepsTheMask) {
  // Little-endian 24-bit samples: 01 02 83 is 0x830201, whose top bit is set, so it reads as
  // 8585729 - 16777216 = -8191487.
  const std::vector<uint8_t> data = {0x01, 0x02, 0x83, 0xFF, 0xFF, 0x7F};
  const std::vector<uint8_t> file =
      WavBuilder().Chunk("fmt ", Fmt(0xFFFE, 2, 96000, 24, 24, 0x3)).Chunk("data", data).Build();
  const WavAudio wav = alacio::ReadWav(file.data(), file.size());
  EXPECT_EQ(wav.format.channelMask, 3u);
  EXPECT_EQ(wav.format.sampleRate, 96000u);
  EXPECT_EQ(wav.samples, (std::vector<int32_t>{-8191487, 0x7FFFFF}));
}

TEST(WavReader, TakesAnUnknownLengthToTheEndButRefusesAFrameCutInTwo) {
  const auto file = [](std::vector<uint8_t> samples) {
    return WavBuilder()
        .Chunk("fmt ", Fmt(1, 2, 44100, 16))
        .RawChunkHeader("data", 0xFFFFFFFFu)
        .Bytes(std::move(samples))
        .Build();
  };
  const std::vector<uint8_t> whole = file({1, 0, 2, 0, 3, 0, 4, 0});
  const WavAudio wav = alacio::ReadWav(whole.data(), whole.size());
  EXPECT_FALSE(wav.dataTruncated);
  EXPECT_EQ(wav.samples, (std::vector<int32_t>{1, 2, 3, 4}));
  const std::vector<uint8_t> cut = file({1, 0, 2, 0, 3, 0, 4, 0, 5});
  try {
    alacio::ReadWav(cut.data(), cut.size());
    ADD_FAILURE() << "a frame cut in two was taken";
  } catch (const alacio::ContainerError& e) {
    EXPECT_NE(std::string(e.what()).find("ends inside a sample frame"), std::string::npos)
        << e.what();
  }
}

struct BadWav {
  const char* what;
  std::vector<uint8_t> file;
  // Text that must occur somewhere in the error message.
  const char* reasonPart;
};

TEST(WavReader, RefusesUnsupportedOrDamagedFiles) {
  std::vector<uint8_t> notRiff = WavBuilder().Chunk("fmt ", Fmt(1, 2, 44100, 16)).Build();
  notRiff[0] = 'X';
  const BadWav cases[] = {
      {"not RIFF", notRiff, "not a WAV"},
      {"float samples", WavBuilder().Chunk("fmt ", Fmt(3, 2, 44100, 16)).Chunk("data", {}).Build(),
       "floating-point"},
      {"ADPCM", WavBuilder().Chunk("fmt ", Fmt(2, 2, 44100, 16)).Chunk("data", {}).Build(),
       "not PCM"},
      {"extensible float",
       WavBuilder().Chunk("fmt ", Fmt(0xFFFE, 2, 44100, 16, 16, 3, false)).Build(),
       "floating-point"},
      {"32-bit", WavBuilder().Chunk("fmt ", Fmt(1, 2, 44100, 32)).Build(), "32-bit samples"},
      {"25 valid bits", WavBuilder().Chunk("fmt ", Fmt(0xFFFE, 2, 44100, 32, 25, 3)).Build(),
       "25-bit samples"},
      {"12-bit container", WavBuilder().Chunk("fmt ", Fmt(1, 2, 44100, 12)).Build(), "block align"},
      {"0 channels", WavBuilder().Chunk("fmt ", Fmt(1, 0, 44100, 16)).Build(), "0 channels"},
      {"9 channels", WavBuilder().Chunk("fmt ", Fmt(1, 9, 44100, 16)).Build(), "9 channels"},
      {"no data", WavBuilder().Chunk("fmt ", Fmt(1, 2, 44100, 16)).Build(), "no 'data'"},
      {"no fmt", WavBuilder().Chunk("data", {0, 0}).Build(), "no 'fmt '"},
      {"short fmt", WavBuilder().Chunk("fmt ", {1, 0, 2, 0}).Build(), "truncated"},
      {"chunk too long", WavBuilder().RawChunkHeader("fmt ", 100).Build(), "declares 100 bytes"},
      // A damaged size must not size an allocation (on 32 bits it could not).
      {"huge fmt", WavBuilder().RawChunkHeader("fmt ", 0xFFFFFFF0u).Build(),
       "declares 4294967280 bytes but only 0 remain"},
  };
  for (const BadWav& c : cases) {
    try {
      alacio::ReadWav(c.file.data(), c.file.size());
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ContainerError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reasonPart), std::string::npos)
          << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("at byte offset"), std::string::npos);
      EXPECT_LE(e.offset(), c.file.size());
    }
  }
}

}  // namespace

namespace {

using alacio::WavHeaderPlan;

struct HeaderPlanCase {
  const char* name;
  uint32_t channels;
  uint32_t bits;
  uint64_t announcedFrames;  // UINT64_MAX: unknown up front
  uint64_t frames;           // written
  uint64_t maxRiffSize;      // lowered, so that a few frames pass it
  const char* firstForm;     // "RIFF", "RIFF+JUNK" or "RF64"
  const char* finalForm;
};

std::string FormOf(const std::vector<uint8_t>& h) {
  const std::string riff(h.begin(), h.begin() + 4), first(h.begin() + 12, h.begin() + 16);
  if (riff == "RF64") return first == "ds64" ? "RF64" : "RF64 without ds64";
  return first == "JUNK" ? "RIFF+JUNK" : riff;
}

std::vector<uint8_t> NoiseBlock(size_t count, uint32_t bits, std::vector<int32_t>& samples) {
  uint32_t x = 12345;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    samples.push_back(static_cast<int32_t>(x) >> (32 - bits));
  }
  std::vector<uint8_t> out;
  alacio::AppendPcm(out, samples.data(), samples.size(), bits);
  return out;
}

class WavHeaderPlanTest : public ::testing::TestWithParam<HeaderPlanCase> {};

// The header written first and the one written over it at the end are as
// long as each other, the sizes past the limit make RF64, and the file reads
// back whole whatever form it ended in.
TEST_P(WavHeaderPlanTest, FinalHeaderFitsTheFirstAndReadsBack) {
  const HeaderPlanCase& c = GetParam();
  alacio::WavFormat format;
  format.numChannels = c.channels;
  format.bitsPerSample = c.bits;
  const uint64_t frameBytes = uint64_t{c.channels} * (c.bits / 8);
  const uint64_t announced = c.announcedFrames == UINT64_MAX ? WavHeaderPlan::kUnknownLength
                                                             : c.announcedFrames * frameBytes;
  const WavHeaderPlan plan(format, announced, c.maxRiffSize);
  const std::vector<uint8_t> first = plan.First();
  EXPECT_EQ(FormOf(first), c.firstForm);

  std::vector<int32_t> samples;
  const std::vector<uint8_t> data =
      NoiseBlock(static_cast<size_t>(c.frames) * c.channels, c.bits, samples);
  const std::vector<uint8_t> last = plan.For(data.size());
  EXPECT_EQ(FormOf(last), c.finalForm);
  ASSERT_EQ(last.size(), first.size());
  std::vector<uint8_t> file = last;
  file.insert(file.end(), data.begin(), data.end());
  if ((data.size() & 1) != 0) file.push_back(0);
  if (FormOf(last) == "RF64") {
    EXPECT_EQ(alac::LoadLE32(&file[4]), 0xFFFFFFFFu);
    EXPECT_EQ(alac::LoadLE32(&file[20]) | uint64_t{alac::LoadLE32(&file[24])} << 32,
              file.size() - 8);  // the RIFF size
    EXPECT_EQ(alac::LoadLE32(&file[28]) | uint64_t{alac::LoadLE32(&file[32])} << 32, data.size());
    EXPECT_EQ(alac::LoadLE32(&file[36]) | uint64_t{alac::LoadLE32(&file[40])} << 32, c.frames);
  } else {
    EXPECT_EQ(alac::LoadLE32(&file[4]), file.size() - 8);
  }
  const WavAudio back = alacio::ReadWav(file.data(), file.size());
  EXPECT_FALSE(back.dataTruncated);
  EXPECT_EQ(back.format.numChannels, c.channels);
  EXPECT_EQ(back.samples, samples);
}

constexpr uint64_t kUnknown = UINT64_MAX;
constexpr uint64_t k4GiB = WavHeaderPlan::kMaxRiffSize;

INSTANTIATE_TEST_SUITE_P(
    Forms, WavHeaderPlanTest,
    ::testing::Values(
        HeaderPlanCase{"fits", 2, 16, 500, 500, k4GiB, "RIFF", "RIFF"},
        HeaderPlanCase{"fits_came_short", 2, 16, 500, 300, k4GiB, "RIFF", "RIFF"},
        HeaderPlanCase{"announced_past_the_limit", 2, 16, 500, 500, 1000, "RF64", "RF64"},
        HeaderPlanCase{"announced_past_the_limit_came_short", 2, 16, 500, 100, 1000, "RF64",
                       "RF64"},
        HeaderPlanCase{"unknown_stays_under", 2, 16, kUnknown, 100, 1000, "RIFF+JUNK", "RIFF+JUNK"},
        HeaderPlanCase{"unknown_passes_the_limit", 2, 16, kUnknown, 500, 1000, "RIFF+JUNK", "RF64"},
        HeaderPlanCase{"extensible_odd_bytes_past_the_limit", 3, 24, 333, 333, 1000, "RF64",
                       "RF64"},
        HeaderPlanCase{"unknown_extensible_mono_24", 1, 24, kUnknown, 999, 1000, "RIFF+JUNK",
                       "RF64"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A header for an unknown length tells a reader of a pipe to read to the end.
TEST(WavHeaderPlan, UnknownLengthSaysSo) {
  const std::vector<uint8_t> h = WavHeaderPlan({}, WavHeaderPlan::kUnknownLength).First();
  EXPECT_EQ(alac::LoadLE32(&h[4]), 0xFFFFFFFFu);
  EXPECT_EQ(alac::LoadLE32(&h[h.size() - 4]), 0xFFFFFFFFu);
}

// flac reads the RF64 files written here: a small one, its limit lowered.
TEST(WavHeaderPlan, FlacReadsTheRf64) {
  if (std::system("command -v flac >/dev/null") != 0) GTEST_SKIP() << "flac is not installed";
  alacio::WavFormat format;
  format.numChannels = 2;
  format.bitsPerSample = 24;
  std::vector<int32_t> samples;
  const std::vector<uint8_t> data = NoiseBlock(2 * 4000, 24, samples);
  std::vector<uint8_t> file =
      WavHeaderPlan(format, WavHeaderPlan::kUnknownLength, 1000).For(data.size());
  ASSERT_EQ(FormOf(file), "RF64");
  file.insert(file.end(), data.begin(), data.end());
  const std::string base =
      (std::filesystem::temp_directory_path() / ("rf64_" + std::to_string(getpid()))).string();
  alacio::WriteFileBytes(base + ".wav", file);
  const int encoded =
      std::system(("flac -s -f -o " + base + ".flac " + base + ".wav 2>&1").c_str());
  const int decoded =
      std::system(("flac -s -d -f -o " + base + ".out.wav " + base + ".flac 2>&1").c_str());
  ASSERT_EQ(encoded, 0);
  ASSERT_EQ(decoded, 0);
  const std::vector<uint8_t> out = alacio::ReadFileBytes(base + ".out.wav");
  const WavAudio back = alacio::ReadWav(out.data(), out.size());
  EXPECT_EQ(back.samples, samples);
  for (const char* ext : {".wav", ".flac", ".out.wav"}) std::remove((base + ext).c_str());
}

}  // namespace
