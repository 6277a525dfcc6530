// SPDX-License-Identifier: Apache-2.0
// Benchmarks: encoder-made streams and a decoder set up over its own work
// arrays, as the module sets one up.
#ifndef BENCH_BENCH_STREAMS_H
#define BENCH_BENCH_STREAMS_H

#include <cstdint>
#include <vector>

#include "alac/alac_decoder.h"
#include "tools/container/alac_cookie.h"

namespace alac_bench {

struct EncodedStream {
  alacio::AlacStreamConfig config;
  std::vector<std::vector<uint8_t>> packets;  // one full frame each
  // Duration of one frame in seconds, for the real-time factor.
  double FrameSeconds() const {
    return static_cast<double>(config.frameLength) / config.sampleRate;
  }
  // Compressed size: coded bits per sample, all channels and frames.
  double BitsPerSample() const {
    size_t bytes = 0;
    for (const std::vector<uint8_t>& p : packets) bytes += p.size();
    return 8.0 * static_cast<double>(bytes) /
           (static_cast<double>(packets.size()) * config.frameLength * config.numChannels);
  }
};

// `frames` full frames of the kMusic test signal, encoded with the default options.
EncodedStream MakeMusicStream(uint32_t channels, uint32_t bitDepth, uint32_t sampleRate,
                              uint32_t frames);

// The same stream once per process.
const EncodedStream& Stereo16Stream();  // 2 channels, 16-bit, 44.1 kHz
const EncodedStream& Six24Stream();     // 6 channels, 24-bit, 48 kHz

// A decoder over work arrays of 4096 samples and an output buffer for a full frame.
class DecoderRig {
 public:
  explicit DecoderRig(const alacio::AlacStreamConfig& config);
  // Decodes `size` bytes at `data`; aborts when the frame does not decode.
  uint32_t Decode(const uint8_t* data, uint32_t size);
  const std::vector<uint8_t>& output() const { return output_; }

 private:
  std::vector<int32_t> work_;
  alac::CAlacDecoder decoder_;
  std::vector<uint8_t> output_;
  uint32_t frameLength_;
  uint32_t channels_;
};

}  // namespace alac_bench

#endif  // BENCH_BENCH_STREAMS_H
