// SPDX-License-Identifier: Apache-2.0
// Container tests: made-up encoded streams and PCM for the writers.
#include "tests/container/sample_streams.h"

#include <random>

#include "tests/support/test_rng.h"

namespace contest {

// Makes the input data for the container tests: encoded streams with random packets, matching
// gapless counts, and PCM audio. The seed fixes the whole result, so a failing case can be
// repeated. MakeGapless works from the packet frame counts of a stream, so it is called once the
// stream is complete.
alacio::EncodedStream MakeStream(uint32_t packets, uint32_t frameLength, uint32_t lastFrames,
                                 uint32_t maxPacketBytes, uint32_t seed) {
  alac_test::Rng rng(seed);
  alacio::EncodedStream s;
  s.config.frameLength = frameLength;
  s.config.numChannels = 2;
  s.config.bitDepth = 16;
  s.config.sampleRate = 44100;
  std::uniform_int_distribution<uint32_t> size(1, maxPacketBytes);
  uint32_t largest = 0;
  for (uint32_t p = 0; p < packets; ++p) {
    std::vector<uint8_t> packet(size(rng));
    for (auto& b : packet) b = static_cast<uint8_t>(rng());
    largest = std::max(largest, static_cast<uint32_t>(packet.size()));
    s.packets.push_back(std::move(packet));
    s.packetFrames.push_back(p + 1 == packets ? lastFrames : frameLength);
  }
  // Taken from the packets really made, so the configuration agrees with the data. The bit rate
  // below is a fixed number that is not derived from them.
  s.config.maxFrameBytes = largest;
  s.config.avgBitRate = 123456;
  return s;
}

alacio::GaplessInfo MakeGapless(const alacio::EncodedStream& stream, uint64_t priming,
                                uint64_t trailing, alacio::GaplessSource source) {
  uint64_t decoded = 0;
  for (uint32_t f : stream.packetFrames) decoded += f;
  alacio::GaplessInfo g;
  g.source = source;
  g.primingFrames = priming;
  // Unsigned arithmetic: priming and trailing together must not exceed the decoded frames, or the
  // count wraps around.
  g.validFrames = decoded - priming - trailing;
  // Measured to the end of a full last packet, so it exceeds `trailing` by whatever a short last
  // packet lacks.
  g.remainderFrames =
      uint64_t{stream.config.frameLength} * stream.packets.size() - priming - g.validFrames;
  return g;
}

alacio::WavAudio MakeWav(uint32_t channels, uint32_t bits, uint64_t frames, uint32_t seed) {
  alac_test::Rng rng(seed);
  alacio::WavAudio wav;
  wav.format.numChannels = channels;
  wav.format.bitsPerSample = bits;
  wav.format.sampleRate = 48000;
  // For 16 bits this is 32767, and -hi - 1 gives -32768. The shift is done in int, so bits must
  // lie between 1 and 31.
  const int32_t hi = (1 << (bits - 1)) - 1;
  std::uniform_int_distribution<int32_t> value(-hi - 1, hi);
  wav.samples.resize(static_cast<size_t>(frames) * channels);
  for (auto& v : wav.samples) v = value(rng);
  if (!wav.samples.empty()) {
    wav.samples[0] = hi;  // both extremes appear
    // With a single sample, first and last are the same element, and the minimum is what remains.
    wav.samples.back() = -hi - 1;
  }
  return wav;
}

}  // namespace contest
