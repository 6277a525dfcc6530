// SPDX-License-Identifier: Apache-2.0
// Container tests: MP4 writing and reading, with both kinds of gapless
// information.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/container/sample_streams.h"
#include "tools/container/alac_file.h"
#include "tools/container/byte_order.h"
#include "tools/container/container_error.h"
#include "tools/container/mp4.h"

namespace {

using alacio::AlacTrack;
using alacio::GaplessSource;
using alacio::Mp4WriteOptions;

// Writes made-up packet streams as MP4 and checks that reading gives back the same configuration,
// packet bytes and gapless counts. A parameter table combines the two carriers of gapless
// information, the edit list and the text tag, and states which one the reader should report.
// Separate tests fix the order of the top-level boxes, the parsing of the tag text and the refusal
// of files that hold no ALAC track. The trimming counts in a case are measured against the decoded
// length, in which the last packet may be short.
struct Mp4Case {
  uint32_t packets;
  uint32_t lastFrames;
  uint32_t packetsPerChunk;
  bool editList;
  bool gaplessTag;
  uint64_t priming;
  // Frames dropped from the end of the decoded output. The unused part of a short last packet is
  // not included.
  uint64_t trailing;
  GaplessSource expected;
};

class Mp4RoundTrip : public ::testing::TestWithParam<Mp4Case> {};

TEST_P(Mp4RoundTrip, ReadsBackConfigPacketsAndGaplessCounts) {
  const Mp4Case& c = GetParam();
  alacio::EncodedStream stream =
      contest::MakeStream(c.packets, 4096, c.lastFrames, 3000, c.packets);
  // Replaces the stereo, 16-bit, 44100 Hz settings of MakeStream, so the comparison of
  // configurations covers other values too.
  stream.config.numChannels = 6;
  stream.config.bitDepth = 24;
  stream.config.sampleRate = 96000;
  const bool gapless = c.editList || c.gaplessTag;
  if (gapless) {
    // The source given here is the edit list even for cases that write just the tag. What the
    // reader reports is compared with c.expected, not with this value.
    stream.gapless =
        contest::MakeGapless(stream, c.priming, c.trailing, GaplessSource::kMp4EditList);
  }
  Mp4WriteOptions options;
  options.editList = c.editList;
  options.gaplessTag = c.gaplessTag;
  options.packetsPerChunk = c.packetsPerChunk;
  const std::vector<uint8_t> file = alacio::WriteMp4(stream, options);
  const AlacTrack track = alacio::ReadAlacTrack(file.data(), file.size());

  EXPECT_EQ(track.format, alacio::ContainerFormat::kMp4);
  EXPECT_EQ(track.config, stream.config);
  ASSERT_EQ(track.packets.size(), stream.packets.size());
  // Packet offsets count from the start of the file, so the bytes are compared in place. The size
  // is asserted first, which keeps memcmp within both buffers.
  for (size_t i = 0; i < track.packets.size(); ++i) {
    ASSERT_EQ(track.packets[i].size, stream.packets[i].size());
    EXPECT_EQ(0, std::memcmp(file.data() + track.packets[i].offset, stream.packets[i].data(),
                             stream.packets[i].size()))
        << "packet " << i;
  }
  // For 12 packets with 500 frames in the last one this is 4096 * 11 + 500 = 45556. Priming 2112
  // and trailing 300 then leave 43144 valid frames.
  const uint64_t decoded = uint64_t{4096} * (c.packets - 1) + c.lastFrames;
  EXPECT_EQ(track.containerFrames, decoded);
  EXPECT_EQ(track.gapless.source, c.expected);
  if (c.expected != GaplessSource::kNone) {
    EXPECT_EQ(track.gapless.primingFrames, c.priming);
    EXPECT_EQ(track.gapless.validFrames, decoded - c.priming - c.trailing);
  }
  // The two carriers yield different remainders for the same stream. The edit list is measured
  // against the decoded length, so 45556 - 2112 - 43144 gives 300.
  if (c.expected == GaplessSource::kMp4EditList) {
    EXPECT_EQ(track.gapless.remainderFrames, c.trailing);
  }
  // The tag counts to the end of a full last packet: 4096 * 12 - 2112 - 43144 = 3896, which is the
  // 300 trailing frames plus the 3596 the short packet lacks.
  if (c.expected == GaplessSource::kMp4GaplessTag) {
    EXPECT_EQ(track.gapless.remainderFrames, stream.gapless.remainderFrames);
  }
}

// With both carriers present the edit list wins if it trims something, and alone it is reported
// even when it trims nothing. Two cases trim a whole packet: priming 4096 covers the first packet,
// and trailing 4000 covers the short last one.
INSTANTIATE_TEST_SUITE_P(
    Streams, Mp4RoundTrip,
    ::testing::Values(Mp4Case{1, 4096, 0, false, false, 0, 0, GaplessSource::kNone},
                      Mp4Case{5, 100, 0, true, false, 0, 0, GaplessSource::kMp4EditList},
                      Mp4Case{5, 4096, 0, true, false, 2112, 96, GaplessSource::kMp4EditList},
                      Mp4Case{12, 1, 1, true, false, 4096, 0, GaplessSource::kMp4EditList},
                      Mp4Case{12, 500, 5, false, true, 2112, 300, GaplessSource::kMp4GaplessTag},
                      Mp4Case{12, 500, 3, true, true, 2112, 300, GaplessSource::kMp4EditList},
                      // An edit list that trims nothing says less than the tag.
                      Mp4Case{7, 4096, 4, true, true, 0, 0, GaplessSource::kMp4GaplessTag},
                      Mp4Case{30, 4000, 7, true, false, 10, 4000, GaplessSource::kMp4EditList}));

TEST(Mp4Writer, PutsMoovBeforeMdatAndPointsChunksIntoIt) {
  alacio::EncodedStream stream = contest::MakeStream(10, 4096, 4096, 500, 9);
  Mp4WriteOptions options;
  // Ten packets at four per chunk make chunks of 4, 4 and 2, so the last chunk is not full.
  options.packetsPerChunk = 4;
  const std::vector<uint8_t> file = alacio::WriteMp4(stream, options);
  ASSERT_GE(file.size(), 16u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 4), 4), "ftyp");
  // Each box starts with a 32-bit size that includes the header, followed by its type at offset 4.
  // Adding the sizes steps from 'ftyp' to 'moov' to 'mdat'.
  const uint32_t ftypSize = alacio::LoadBE32(file.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + ftypSize + 4), 4), "moov");
  const uint32_t moovSize = alacio::LoadBE32(file.data() + ftypSize);
  const size_t mdat = size_t{ftypSize} + moovSize;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + mdat + 4), 4), "mdat");
  EXPECT_EQ(alacio::LoadBE32(file.data() + mdat), file.size() - mdat);
  const AlacTrack track = alacio::ReadMp4(file.data(), file.size());
  ASSERT_FALSE(track.packets.empty());
  // The audio begins right after the 8-byte 'mdat' header. A chunk offset computed without the
  // final size of 'moov' would miss this position.
  EXPECT_EQ(track.packets.front().offset, mdat + 8);
}

struct TagText {
  const char* text;
  bool ok;
  // Compared just for the cases that should parse; the others hold zeros as filler.
  uint64_t priming, remainder, valid;
};

TEST(GaplessTag, ParsesTheHexadecimalWords) {
  // The first word is skipped, and the next three are priming, remainder and valid frames. " 0 a B
  // 10" thus gives 10, 11 and 16: either letter case works, and neither the leading space nor zero
  // padding is required. Words after the fourth are optional, while a missing fourth word or a
  // non-hexadecimal digit fails.
  const TagText cases[] = {
      {" 00000000 00000840 000001C0 0000000000AC4400 00000000", true, 0x840, 0x1C0, 0xAC4400},
      {"00000000 00000000 00000000 0000000000000001", true, 0, 0, 1},
      {" 0 a B 10", true, 10, 11, 16},
      {" 00000000 00000840 000001C0", false, 0, 0, 0},
      {" 00000000 0000084G 000001C0 0000000000AC4400", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const TagText& c : cases) {
    alacio::GaplessInfo info;
    EXPECT_EQ(alacio::ParseGaplessTagText(c.text, info), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(info.primingFrames, c.priming) << c.text;
    EXPECT_EQ(info.remainderFrames, c.remainder) << c.text;
    EXPECT_EQ(info.validFrames, c.valid) << c.text;
  }
}

TEST(Mp4Reader, RefusesFilesWithoutAnAlacTrack) {
  alacio::EncodedStream stream = contest::MakeStream(2, 4096, 4096, 50, 5);
  std::vector<uint8_t> file = alacio::WriteMp4(stream);
  // Rename the sample entry: the track then holds another codec.
  const std::string alacEntry = std::string("alac") + std::string(6, '\0');
  // In a sample entry six reserved zero bytes follow the type, so the longer pattern passes over
  // an 'alac' that other data follows. The search stops at the first match.
  const auto it = std::search(file.begin(), file.end(), alacEntry.begin(), alacEntry.end());
  ASSERT_NE(it, file.end());
  // The new type has the same length, so the box sizes and chunk offsets around it stay correct
  // and the codec is the sole difference.
  std::copy_n("mp4a", 4, it);
  try {
    alacio::ReadMp4(file.data(), file.size());
    ADD_FAILURE() << "accepted";
  } catch (const alacio::ContainerError& e) {
    EXPECT_NE(e.reason().find("not an ALAC file"), std::string::npos) << e.what();
    EXPECT_NE(e.reason().find("mp4a"), std::string::npos) << e.what();
  }
  // A RIFF header matches neither container, so the call that detects the format must throw as
  // well.
  const std::vector<uint8_t> notMp4 = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  EXPECT_THROW(alacio::ReadAlacTrack(notMp4.data(), notMp4.size()), alacio::ContainerError);
}

}  // namespace
