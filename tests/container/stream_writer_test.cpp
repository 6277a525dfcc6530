// SPDX-License-Identifier: Apache-2.0
// Container tests: the packet-by-packet writers, with and without room kept
// for the tables before the audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/container/sample_streams.h"
#include "tools/container/alac_file.h"
#include "tools/container/alac_writer.h"
#include "tools/container/byte_source.h"

namespace {

using alacio::ContainerFormat;

// Feeds a stream to the track writers one packet at a time and checks where the packet tables end
// up. The writer is told beforehand how many packets to expect: enough room puts the tables before
// the audio, while no room or too little puts them after it. Each file is read back whole and then
// cut in the middle of a packet, since tables at the front are what makes a cut file readable. The
// same checks run for CAF and MP4, differing in the code that marks the table and in the place the
// tags are read from.
struct WriterCase {
  const char* name;
  ContainerFormat format;
  uint64_t expectedPackets;  // told to the writer; the stream has 40
  bool tablesFirst;
};

// The cut below falls in packet 20, so the stream needs at least 21 packets.
constexpr uint32_t kPackets = 40;

std::vector<uint8_t> WriteStream(const WriterCase& c, const alacio::EncodedStream& stream) {
  alacio::MemorySink sink;
  alacio::TrackExtras extras;
  extras.expectedPackets = c.expectedPackets;
  // The test looks for "a ti", the first four bytes of this title, in the metadata it reads back.
  extras.tags.title = "a title";
  // The writer starts from a configuration without the final sizes.
  alacio::AlacStreamConfig initial = stream.config;
  // The largest packet and the bit rate are known once encoding is over. They start at zero here
  // and reach the writer through Finish, whose values the reader must then report.
  initial.maxFrameBytes = 0;
  initial.avgBitRate = 0;
  auto writer = alacio::MakeAlacTrackWriter(c.format, sink, initial, extras);
  for (size_t i = 0; i < stream.packets.size(); ++i) {
    writer->AddPacket(stream.packets[i].data(), stream.packets[i].size(), stream.packetFrames[i]);
  }
  // Must come after the last packet: this call hands over the final configuration and the gapless
  // counts.
  writer->Finish(stream.config, stream.gapless);
  return std::move(sink.bytes());
}

// Offset of the first occurrence of a four-character code.
size_t FindCode(const std::vector<uint8_t>& file, const char* code) {
  // Without a match this returns the file size, so callers test for absence by comparing with the
  // size. It scans plain bytes and knows nothing of chunk or box limits.
  const auto at = std::search(file.begin(), file.end(), code, code + 4);
  return static_cast<size_t>(at - file.begin());
}

class StreamWriter : public ::testing::TestWithParam<WriterCase> {};

TEST_P(StreamWriter, PlacesTheTablesAndReadsBackWholeAndCut) {
  const WriterCase& c = GetParam();
  // Packets of up to 20000 bytes: three-byte packet-table entries.
  alacio::EncodedStream stream = contest::MakeStream(kPackets, 4096, 1000, 20000, 5);
  stream.gapless = contest::MakeGapless(stream, 2112, 300,
                                        c.format == ContainerFormat::kCaf
                                            ? alacio::GaplessSource::kCafPacketTable
                                            : alacio::GaplessSource::kMp4EditList);
  const std::vector<uint8_t> file = WriteStream(c, stream);

  const alacio::AlacTrack track = alacio::ReadAlacTrack(file.data(), file.size());
  ASSERT_EQ(track.packets.size(), stream.packets.size());
  for (size_t i = 0; i < track.packets.size(); ++i) {
    ASSERT_EQ(track.packets[i].size, stream.packets[i].size()) << i;
    ASSERT_EQ(0, std::memcmp(file.data() + track.packets[i].offset, stream.packets[i].data(),
                             track.packets[i].size))
        << i;
  }
  // Equal just if the final sizes given to Finish replaced the zeros the writer started with.
  EXPECT_EQ(track.config, stream.config);
  EXPECT_EQ(track.gapless.primingFrames, 2112u);
  EXPECT_EQ(track.gapless.validFrames, stream.gapless.validFrames);
  // The tags written before the packets are still there.
  EXPECT_NE(FindCode(c.format == ContainerFormat::kCaf ? track.cafInfo : track.mp4Items, "a ti"),
            (c.format == ContainerFormat::kCaf ? track.cafInfo : track.mp4Items).size());

  // The table is the 'pakt' chunk in CAF and the 'moov' box in MP4. The fixed seed keeps the
  // random packet bytes the same on each run, so this byte search gives a repeatable answer.
  const size_t table = FindCode(file, c.format == ContainerFormat::kCaf ? "pakt" : "moov");
  const uint64_t audioStart = track.packets.front().offset;
  const uint64_t audioEnd = track.packets.back().offset + track.packets.back().size;
  if (c.tablesFirst) {
    EXPECT_LT(table, audioStart);
    // With the tables in front, nothing may follow the last packet.
    EXPECT_EQ(audioEnd, file.size());
  } else {
    EXPECT_GE(table, audioEnd);
  }
  // Unused room is a 'free' chunk or box that readers skip.
  EXPECT_EQ(FindCode(file, "free") < audioStart, c.expectedPackets > 0);

  // Cut in the middle of packet 20: a tables-first file keeps 20 packets.
  const size_t cut = static_cast<size_t>(track.packets[20].offset + track.packets[20].size / 2);
  alacio::MemorySource source(file.data(), cut);
  alacio::ReadOptions options;
  options.allowTruncation = true;
  // Here the cut takes away the tables along with the second half of the audio, so there is no way
  // to locate packets and reading throws even though truncation is allowed.
  if (!c.tablesFirst) {
    EXPECT_THROW(alacio::ReadAlacTrack(source, options), std::exception);
    return;
  }
  const alacio::AlacTrack cutTrack = alacio::ReadAlacTrack(source, options);
  // Packets 0 to 19 are complete. Packet 20 is half there and must be dropped rather than returned
  // short.
  ASSERT_EQ(cutTrack.packets.size(), 20u);
  EXPECT_EQ(cutTrack.packets.back().offset, track.packets[19].offset);
}

// For each container: no count, the exact 40, a generous 120 and a too small 10. In the last case
// the tables go after the audio, yet the reserved room stays in front as 'free'.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StreamWriter,
    ::testing::Values(WriterCase{"caf_tables_after", ContainerFormat::kCaf, 0, false},
                      WriterCase{"caf_exact_room", ContainerFormat::kCaf, kPackets, true},
                      WriterCase{"caf_slack", ContainerFormat::kCaf, 3 * kPackets, true},
                      WriterCase{"caf_room_too_small", ContainerFormat::kCaf, kPackets / 4, false},
                      WriterCase{"mp4_tables_after", ContainerFormat::kMp4, 0, false},
                      WriterCase{"mp4_exact_room", ContainerFormat::kMp4, kPackets, true},
                      WriterCase{"mp4_slack", ContainerFormat::kMp4, 3 * kPackets, true},
                      WriterCase{"mp4_room_too_small", ContainerFormat::kMp4, kPackets / 4, false}),
    [](const ::testing::TestParamInfo<WriterCase>& param) {
      // The name becomes part of the test name, so it has to be unique and made of letters, digits
      // and underscores.
      return std::string(param.param.name);
    });

}  // namespace
