// SPDX-License-Identifier: Apache-2.0
// Container tests: CAF writing and reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tests/container/sample_streams.h"
#include "tools/container/alac_file.h"
#include "tools/container/byte_order.h"
#include "tools/container/caf.h"
#include "tools/container/container_error.h"

namespace {

using alacio::AlacTrack;
using alacio::ContainerError;
using alacio::GaplessSource;

// Checks the CAF writer and reader against each other, then gives the reader files with unusual or
// broken chunks. Sample streams pass through WriteCaf; where a test needs another form,
// SplitChunks takes the file apart, the test edits chunk bodies, and Assemble rebuilds it with
// sizes that match. ExpectSamePackets compares the bytes at the offsets the reader reported with
// the packets of the stream, so it must get the same buffer that was parsed. Refusals are judged
// by the text of the ContainerError.
void ExpectSamePackets(const alacio::EncodedStream& stream, const std::vector<uint8_t>& file,
                       const AlacTrack& track) {
  // The counts must agree before the loop indexes both lists. A fatal failure here leaves only
  // this helper, and the calling test goes on.
  ASSERT_EQ(track.packets.size(), stream.packets.size());
  for (size_t i = 0; i < track.packets.size(); ++i) {
    const auto& ref = track.packets[i];
    ASSERT_EQ(ref.size, stream.packets[i].size()) << "packet " << i;
    // Keeps the memcmp below inside the file even when the reader reports a wrong offset.
    ASSERT_LE(ref.offset + ref.size, file.size());
    EXPECT_EQ(0, std::memcmp(file.data() + ref.offset, stream.packets[i].data(), ref.size))
        << "packet " << i;
  }
}

struct CafCase {
  uint32_t packets;
  uint32_t frameLength;
  // May be less than `frameLength`; the packet still counts as a whole one in the container's
  // total.
  uint32_t lastFrames;
  uint32_t maxPacketBytes;  // up to three-byte packet-table entries
  uint64_t priming;
  uint64_t trailing;  // valid frames end this far before the decoded end
};

class CafRoundTrip : public ::testing::TestWithParam<CafCase> {};

TEST_P(CafRoundTrip, ReadsBackConfigPacketsAndGaplessCounts) {
  const CafCase& c = GetParam();
  alacio::EncodedStream stream =
      contest::MakeStream(c.packets, c.frameLength, c.lastFrames, c.maxPacketBytes, c.packets);
  stream.gapless =
      contest::MakeGapless(stream, c.priming, c.trailing, GaplessSource::kCafPacketTable);
  const std::vector<uint8_t> file = alacio::WriteCaf(stream);
  const AlacTrack track = alacio::ReadAlacTrack(file.data(), file.size());

  // ReadAlacTrack is not told the container, so this shows that it recognised CAF from the bytes.
  EXPECT_EQ(track.format, alacio::ContainerFormat::kCaf);
  EXPECT_EQ(track.config, stream.config);
  EXPECT_EQ(track.cookie, alacio::SerializeCookie(stream.config));
  ExpectSamePackets(stream, file, track);
  // Whole packets are counted even when the last is short. With 5 packets of 4096, a last one of
  // 1000 and 2112 priming frames, the total is 20480: 2112 priming, 15272 valid and 3096
  // remainder. The 64-bit factor keeps the product from wrapping.
  EXPECT_EQ(track.containerFrames, uint64_t{c.frameLength} * c.packets);
  EXPECT_EQ(track.gapless.source, GaplessSource::kCafPacketTable);
  EXPECT_EQ(track.gapless.primingFrames, c.priming);
  EXPECT_EQ(track.gapless.validFrames, stream.gapless.validFrames);
  // The packet table's counts add up to whole packets.
  EXPECT_EQ(track.gapless.primingFrames + track.gapless.validFrames + track.gapless.remainderFrames,
            track.containerFrames);
}

// Packet sizes are stored seven bits to a byte, so 127 is the largest that fits one byte and 16383
// the largest for two; the limits 20000 and 70000 leave room for three. The last case has more
// priming than one packet holds: of 12288 frames, 5000 are priming and 4000 trail, which leaves
// 3288 valid.
INSTANTIATE_TEST_SUITE_P(Streams, CafRoundTrip,
                         ::testing::Values(CafCase{1, 4096, 4096, 100, 0, 0},
                                           CafCase{1, 4096, 10, 100, 0, 0},
                                           CafCase{5, 4096, 1000, 127, 2112, 0},
                                           CafCase{40, 352, 352, 200, 0, 100},
                                           CafCase{9, 1024, 7, 20000, 1024, 3},
                                           CafCase{3, 4096, 4096, 70000, 5000, 4000}));

TEST(CafReader, WithoutGaplessInformationTheRemainderPadsTheLastPacket) {
  // `gapless` is left as MakeStream returns it. The reader then reports 8292 valid frames and 3996
  // of remainder, together the 12288 of three whole packets.
  alacio::EncodedStream stream = contest::MakeStream(3, 4096, 100, 50, 1);
  const std::vector<uint8_t> file = alacio::WriteCaf(stream);
  const AlacTrack track = alacio::ReadCaf(file.data(), file.size());
  EXPECT_EQ(track.gapless.primingFrames, 0u);
  EXPECT_EQ(track.gapless.validFrames, 2u * 4096 + 100);
  EXPECT_EQ(track.gapless.remainderFrames, 4096u - 100);
}

// Builds a CAF file from chunks, to test what the writer never emits.
std::vector<uint8_t> Chunk(const char* type, const std::vector<uint8_t>& body,
                           uint64_t declared = ~uint64_t{0} - 1) {
  alacio::ByteSink s;
  s.PutFourCC(type);
  // The default of `declared`, two below 2^64, is a marker for "use the real body size". All ones
  // could not serve, because as a signed size it is -1, CAF's mark for an unknown length, which a
  // test needs to write.
  s.PutBE64(declared == ~uint64_t{0} - 1 ? body.size() : declared);
  s.PutBytes(body.data(), body.size());
  return s.bytes();
}

// The chunks of a written file, so that tests can replace some of them.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SplitChunks(
    const std::vector<uint8_t>& file) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
  // Skips the file header: four bytes of type, two of version and two of flags. A chunk then has a
  // 12-byte header, the type and a 64-bit size. The sizes are used unchecked, so this suits only
  // well-formed files with real sizes, such as those from WriteCaf.
  size_t at = 8;
  while (at < file.size()) {
    const size_t size = static_cast<size_t>(alacio::LoadBE64(file.data() + at + 4));
    chunks.emplace_back(
        std::string(reinterpret_cast<const char*>(file.data() + at), 4),
        std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at + 12),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 12 + size)));
    at += 12 + size;
  }
  return chunks;
}

std::vector<uint8_t> Assemble(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks,
    const std::string& dataSizeOverride = "") {
  std::vector<uint8_t> file = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
  for (const auto& [type, body] : chunks) {
    // Only the 'data' chunk can be given the unknown size; the others keep their true length.
    const bool open = type == "data" && dataSizeOverride == "open";
    const auto bytes = Chunk(type.c_str(), body, open ? ~uint64_t{0} : ~uint64_t{0} - 1);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  return file;
}

TEST(CafReader, AcceptsTheWrappedMagicCookie) {
  alacio::EncodedStream stream = contest::MakeStream(4, 4096, 4096, 300, 2);
  auto chunks = SplitChunks(alacio::WriteCaf(stream));
  for (auto& [type, body] : chunks) {
    if (type != "kuki") continue;
    alacio::ByteSink wrapped;
    // Each atom's size counts its own header: 12 is size, type and the four bytes of "alac". The
    // 36 further down is 12 bytes of size, type and version plus the 24-byte cookie.
    wrapped.PutBE32(12);
    wrapped.PutFourCC("frma");
    wrapped.PutFourCC("alac");
    wrapped.PutBE32(36);
    wrapped.PutFourCC("alac");
    wrapped.PutBE32(0);
    wrapped.PutBytes(body.data(), body.size());
    wrapped.PutBE32(24);  // a channel layout atom and the terminator follow
    wrapped.PutFourCC("chan");
    wrapped.PutZeros(16);
    wrapped.PutBE32(8);
    wrapped.PutBE32(0);
    body = wrapped.bytes();
  }
  // The longer cookie chunk may move the audio, so the packets must be compared against this
  // rebuilt file.
  const std::vector<uint8_t> file = Assemble(chunks);
  const AlacTrack track = alacio::ReadCaf(file.data(), file.size());
  EXPECT_EQ(track.config, stream.config);
  ExpectSamePackets(stream, file, track);
}

TEST(CafReader, AcceptsADataChunkOfUnknownSizeAtTheEnd) {
  alacio::EncodedStream stream = contest::MakeStream(6, 4096, 17, 300, 3);
  // An unknown size can only mean "up to the end of the file", which works because 'data' is the
  // last chunk WriteCaf emits.
  const std::vector<uint8_t> file = Assemble(SplitChunks(alacio::WriteCaf(stream)), "open");
  const AlacTrack track = alacio::ReadCaf(file.data(), file.size());
  ExpectSamePackets(stream, file, track);
}

TEST(CafReader, RefusesFilesWithoutAlacOrRequiredChunks) {
  alacio::EncodedStream stream = contest::MakeStream(2, 4096, 4096, 30, 4);
  const auto chunks = SplitChunks(alacio::WriteCaf(stream));
  struct Case {
    std::string what;
    std::vector<uint8_t> file;
    std::string reasonPart;
  };
  std::vector<Case> cases;
  for (const char* dropped : {"desc", "kuki", "pakt", "data"}) {
    auto kept = chunks;
    kept.erase(
        std::remove_if(kept.begin(), kept.end(), [&](const auto& c) { return c.first == dropped; }),
        kept.end());
    cases.push_back({dropped, Assemble(kept), std::string("no '") + dropped + "'"});
  }
  auto pcm = chunks;
  // The body of 'desc', the first chunk, starts with an eight-byte sample rate, so the format code
  // fills bytes 8 to 11.
  pcm[0].second[8] = 'l';  // 'alac' becomes 'lpcm'-like
  pcm[0].second[9] = 'p';
  pcm[0].second[10] = 'c';
  pcm[0].second[11] = 'm';
  cases.push_back({"lpcm", Assemble(pcm), "not an ALAC file"});
  auto shortData = chunks;
  // Assemble writes the reduced size, so the chunk itself is consistent; it is the packet table
  // that now asks for one byte too many.
  shortData.back().second.resize(shortData.back().second.size() - 1);
  cases.push_back({"short data", Assemble(shortData), "runs past the end of the 'data' chunk"});
  std::vector<uint8_t> version2 = Assemble(chunks);
  // The version is a big-endian 16-bit value at bytes 4 and 5, so this changes its low byte.
  version2[5] = 2;
  cases.push_back({"version", version2, "unsupported CAF version 2"});

  for (const Case& c : cases) {
    try {
      alacio::ReadCaf(c.file.data(), c.file.size());
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ContainerError& e) {
      // The position is looked for in what(), the cause in reason().
      EXPECT_NE(std::string(e.what()).find("at byte offset"), std::string::npos) << e.what();
      EXPECT_NE(e.reason().find(c.reasonPart), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

}  // namespace
