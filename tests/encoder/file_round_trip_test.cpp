// SPDX-License-Identifier: Apache-2.0
// Encoder tests: whole files. Samples are encoded, packed into CAF or MP4
// with gapless information, read back with the container readers, decoded
// by the engine and trimmed as the container says: the result is exactly
// the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/encoder/engine_decode.h"
#include "tests/support/test_signals.h"
#include "tools/container/alac_file.h"
#include "tools/container/caf.h"
#include "tools/container/mp4.h"
#include "tools/encoder/alac_encoder.h"

namespace {

// Checks that a signal survives the trip through a container file, including the removal of
// priming and padding. WriteFile puts silent priming frames before the input, encodes the result
// packet by packet and wraps it as CAF or MP4 with the gapless counts. The test then works only
// from the bytes of that file and the track the reader finds in them: it cuts out the packets,
// decodes them and trims by the counts read back. Each FileCase sets the format, the stream shape
// and how the end of the stream is stored.
struct FileCase {
  alacio::ContainerFormat format;
  uint32_t channels;
  uint32_t bitDepth;
  uint32_t frameLength;
  uint64_t frames;
  uint64_t priming;
  bool padLastFrame;  // a full last frame whose padding the remainder trims
  bool gaplessTag;    // MP4: the comment tag instead of an edit list
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << (c.format == alacio::ContainerFormat::kCaf ? "CAF" : "MP4") << " " << c.channels << "ch "
      << c.bitDepth << "bit frame " << c.frameLength << " frames " << c.frames << " priming "
      << c.priming << (c.padLastFrame ? " padded" : "") << (c.gaplessTag ? " tag" : "");
}

// Builds the file in memory. The frame total includes the priming, so packet boundaries are
// counted from the first priming frame and not from the first input frame.
std::vector<uint8_t> WriteFile(const FileCase& c, const std::vector<int32_t>& input) {
  alacenc::AlacEncoderOptions options;
  options.numChannels = c.channels;
  options.bitDepth = c.bitDepth;
  options.frameLength = c.frameLength;
  alacenc::AlacEncoder encoder(options);
  std::vector<int32_t> samples(static_cast<size_t>(c.priming * c.channels), 0);
  samples.insert(samples.end(), input.begin(), input.end());
  const uint64_t total = c.priming + c.frames;

  alacio::EncodedStream stream;
  std::vector<int32_t> frame;
  for (uint64_t start = 0; start < total; start += c.frameLength) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(total - start, c.frameLength));
    frame.assign(samples.begin() + static_cast<std::ptrdiff_t>(start * c.channels),
                 samples.begin() + static_cast<std::ptrdiff_t>((start + n) * c.channels));
    // Only the last frame can be short, so the resize adds silence there and leaves the others as
    // they are. With 2112 priming and 10000 input frames the third packet holds 12112 - 8192 =
    // 3920 frames and is padded to 4096.
    if (c.padLastFrame) {
      frame.resize(size_t{c.frameLength} * c.channels, 0);
      n = c.frameLength;
    }
    stream.packets.push_back(encoder.EncodeFrame(frame.data(), n));
    stream.packetFrames.push_back(n);
  }
  // Taken after the last EncodeFrame, because the configuration carries the largest packet size
  // and the average bit rate of the whole stream.
  stream.config = encoder.Config();
  stream.gapless.source = c.format == alacio::ContainerFormat::kCaf
                              ? alacio::GaplessSource::kCafPacketTable
                              : alacio::GaplessSource::kMp4EditList;
  stream.gapless.primingFrames = c.priming;
  stream.gapless.validFrames = c.frames;
  // Counted as if all packets were full, whether or not the last one was padded: 3 * 4096 - 12112
  // = 176 in the example above.
  stream.gapless.remainderFrames = uint64_t{c.frameLength} * stream.packets.size() - total;
  if (c.format == alacio::ContainerFormat::kCaf) return alacio::WriteCaf(stream);
  alacio::Mp4WriteOptions mp4;
  // The two ways of storing gapless information in MP4 are exclusive here, so the reader has to
  // recover the counts from the one under test.
  mp4.editList = !c.gaplessTag;
  mp4.gaplessTag = c.gaplessTag;
  // The 4096-frame MP4 cases make 3 packets and fit in one chunk; those with 1024 and 352 make 6
  // and 9 and need a second.
  mp4.packetsPerChunk = 5;
  return alacio::WriteMp4(stream, mp4);
}

class FileRoundTrip : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileRoundTrip, TrimmedDecodeEqualsTheInput) {
  const FileCase& c = GetParam();
  const std::vector<int32_t> input =
      alac_test::MakeSignal(alac_test::Signal::kMusic, c.channels, c.bitDepth, c.frames, 44100, 99);
  const std::vector<uint8_t> file = WriteFile(c, input);
  const alacio::AlacTrack track = alacio::ReadAlacTrack(file.data(), file.size());

  std::vector<std::vector<uint8_t>> packets;
  for (const alacio::PacketRef& p : track.packets) {
    // Offsets count from the start of the file, so the packets are cut directly from its bytes.
    packets.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(p.offset),
                         file.begin() + static_cast<std::ptrdiff_t>(p.offset + p.size));
  }
  std::vector<int32_t> decoded;
  std::string error;
  ASSERT_TRUE(enctest::DecodeWithEngine(track.config, packets, &decoded, &error)) << error;

  // Drop the priming frames, keep the valid frames: whatever the last packet
  // held beyond them is padding.
  const uint64_t priming = track.gapless.primingFrames;
  const uint64_t valid = track.gapless.validFrames;
  ASSERT_NE(track.gapless.source, alacio::GaplessSource::kNone);
  // Must stop the test on failure, since the slice below would otherwise run past the end of
  // decoded.
  ASSERT_GE(decoded.size() / c.channels, priming + valid);
  const std::vector<int32_t> trimmed(
      decoded.begin() + static_cast<std::ptrdiff_t>(priming * c.channels),
      decoded.begin() + static_cast<std::ptrdiff_t>((priming + valid) * c.channels));
  EXPECT_EQ(trimmed, input);
  // A padded last packet decodes to exactly the stated remainder in surplus frames. A short last
  // packet decodes to none, although the writer was given a remainder for it too.
  EXPECT_EQ(decoded.size() / c.channels - priming - valid,
            c.padLastFrame ? track.gapless.remainderFrames : 0u);
}

using F = alacio::ContainerFormat;
INSTANTIATE_TEST_SUITE_P(
    Files, FileRoundTrip,
    ::testing::Values(FileCase{F::kCaf, 2, 16, 4096, 10000, 0, false, false},
                      FileCase{F::kCaf, 2, 16, 4096, 10000, 2112, false, false},
                      FileCase{F::kCaf, 1, 24, 4096, 10000, 2112, true, false},
                      FileCase{F::kCaf, 6, 24, 1024, 5000, 100, true, false},
                      FileCase{F::kCaf, 8, 16, 352, 3000, 0, false, false},
                      FileCase{F::kMp4, 2, 16, 4096, 10000, 0, false, false},
                      FileCase{F::kMp4, 2, 24, 4096, 10000, 2112, false, false},
                      FileCase{F::kMp4, 3, 16, 4096, 10000, 2112, true, false},
                      FileCase{F::kMp4, 5, 16, 1024, 5000, 1024, false, true},
                      FileCase{F::kMp4, 7, 24, 352, 3000, 50, true, true}));

}  // namespace
