// SPDX-License-Identifier: Apache-2.0
// Benchmarks: encoder-made streams and the decoder set-up they are decoded with.
#include "bench/bench_streams.h"

#include "tools/container/engine_config.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/test_signals.h"
#include "tools/encoder/alac_encoder.h"

namespace alac_bench {

// Encodes whole frames only, each of the encoder options' default frameLength, giving one packet
// per frame.
EncodedStream MakeMusicStream(uint32_t channels, uint32_t bitDepth, uint32_t sampleRate,
                              uint32_t frames) {
  alacenc::AlacEncoderOptions options;
  options.numChannels = channels;
  options.bitDepth = bitDepth;
  options.sampleRate = sampleRate;
  alacenc::AlacEncoder encoder(options);
  const std::vector<int32_t> pcm =
      alac_test::MakeSignal(alac_test::Signal::kMusic, channels, bitDepth,
                            uint64_t{frames} * options.frameLength, sampleRate, 1);
  EncodedStream stream;
  for (uint32_t f = 0; f < frames; ++f) {
    // The signal is interleaved, so a frame spans frameLength * channels values: stereo frame 3
    // starts 6 * frameLength values in.
    const int32_t* start = pcm.data() + static_cast<size_t>(f) * options.frameLength * channels;
    stream.packets.push_back(encoder.EncodeFrame(start, options.frameLength));
  }
  stream.config = encoder.Config();
  return stream;
}

// Built on the first call and kept until the program ends, so that call also pays for the
// encoding; later calls return the same stream.
const EncodedStream& Stereo16Stream() {
  static const EncodedStream stream = MakeMusicStream(2, 16, 44100, 16);
  return stream;
}

const EncodedStream& Six24Stream() {
  static const EncodedStream stream = MakeMusicStream(6, 24, 48000, 16);
  return stream;
}

// One allocation serves as three channel-sized buffers. The last third is passed twice, as 32-bit
// and as 16-bit storage, so those two uses share memory. work_ must be initialised before
// decoder_, which takes pointers into it. Output holds one full frame: 4 bytes per stereo sample
// pair at 16 bits, 6 at other depths.
DecoderRig::DecoderRig(const alacio::AlacStreamConfig& config)
    : work_(3 * alac::kAlacMaxFrameSamples),
      decoder_(work_.data(), work_.data() + alac::kAlacMaxFrameSamples,
               work_.data() + 2 * alac::kAlacMaxFrameSamples,
               reinterpret_cast<uint16_t*>(work_.data() + 2 * alac::kAlacMaxFrameSamples)),
      output_(static_cast<size_t>(config.frameLength) * config.numChannels *
              (config.bitDepth == 16 ? 2 : 3)),
      frameLength_(config.frameLength),
      channels_(config.numChannels) {
  decoder_.config = alacio::ToEngineConfig(config);
}

// A new reader starts each packet at its first bit, and each call overwrites output_. A decoding
// error ends the program, so a returned count comes from a frame that decoded.
uint32_t DecoderRig::Decode(const uint8_t* data, uint32_t size) {
  alac::AlacBitReader reader;
  alac::BitReaderInit(&reader, data, size);
  uint32_t samples = 0;
  if (decoder_.Process(&reader, output_.data(), frameLength_, channels_, &samples) != 0) {
    std::fprintf(stderr, "benchmark frame failed to decode\n");
    std::abort();
  }
  return samples;
}

}  // namespace alac_bench
