// SPDX-License-Identifier: Apache-2.0
// Container tests: WAV writing and reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alac/byte_order.h"
#include "tests/container/sample_streams.h"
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

TEST(WavReader, TakesTheWholeFramesOfACutDataChunk) {
  // The header declares far more than the 9 bytes present. A frame takes 4 bytes, so two frames
  // are kept and the ninth byte is dropped.
  const std::vector<uint8_t> file = WavBuilder()
                                        .Chunk("fmt ", Fmt(1, 2, 44100, 16))
                                        .RawChunkHeader("data", 0xFFFFFFFFu)
                                        .Bytes({1, 0, 2, 0, 3, 0, 4, 0, 5})
                                        .Build();
  const WavAudio wav = alacio::ReadWav(file.data(), file.size());
  EXPECT_TRUE(wav.dataTruncated);
  EXPECT_EQ(wav.samples, (std::vector<int32_t>{1, 2, 3, 4}));
}

struct BadWav {
  const char* what;
  std::vector<uint8_t> file;
  // Text that must occur somewhere in the error message.
  const char* reasonPart;
};

TEST(WavReader, RefusesUnsupportedOrDamagedFiles) {
  std::vector<uint8_t> notRiff = WavBuilder().Chunk("fmt ", Fmt(1, 2, 44100, 16)).Build();
  // Spoils the first letter of an otherwise well-formed header.
  notRiff[0] = 'X';
  // Several cases have no 'data' chunk and still expect a complaint about the format, so the
  // format has to be checked before the missing samples are reported. In "25 valid bits" the
  // 32-bit container is not the objection; the count of valid bits is.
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
       "declares 4294967280 bytes, more than 1048576"},
  };
  for (const BadWav& c : cases) {
    try {
      alacio::ReadWav(c.file.data(), c.file.size());
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ContainerError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reasonPart), std::string::npos)
          << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("at byte offset"), std::string::npos);
      // The offset may equal the file size, as when the reader fails at the very end of the file.
      EXPECT_LE(e.offset(), c.file.size());
    }
  }
}

}  // namespace
