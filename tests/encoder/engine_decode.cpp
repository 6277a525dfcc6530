// SPDX-License-Identifier: Apache-2.0
// Encoder tests: the engine decoding harness.
#include "tests/encoder/engine_decode.h"

#include "alac/alac_decoder.h"
#include "alac/bit_reader.h"
#include "alac/byte_order.h"
#include "alac/wrap_arith.h"
#include "tools/container/engine_config.h"

namespace enctest {

// Turns a list of ALAC packets into one vector of interleaved 32-bit samples. One decoder and its
// work buffers serve the whole call, while each packet gets a fresh bit reader. The decoder writes
// PCM bytes as one block per channel, and the inner loops widen these and append them in
// interleaved order. A packet that fails or overruns ends the call with false, and *interleaved
// then keeps the samples of the packets before it.
bool DecodeWithEngine(const alacio::AlacStreamConfig& config,
                      const std::vector<std::vector<uint8_t>>& packets,
                      std::vector<int32_t>* interleaved, std::string* error) {
  std::vector<int32_t> u(alac::kAlacMaxFrameSamples), v(alac::kAlacMaxFrameSamples),
      residual(alac::kAlacMaxFrameSamples);
  alac::CAlacDecoder decoder(u.data(), v.data(), residual.data(),
                             reinterpret_cast<uint16_t*>(residual.data()));
  decoder.config = alacio::ToEngineConfig(config);

  const uint32_t channels = config.numChannels;
  const uint32_t bytesPerSample = config.bitDepth == 16 ? 2 : 3;
  std::vector<uint8_t> pcm(size_t{alac::kAlacMaxFrameSamples} * channels * bytesPerSample);
  interleaved->clear();
  for (size_t p = 0; p < packets.size(); ++p) {
    // An exactly sized copy, so that a read past the packet is caught by ASan.
    const std::vector<uint8_t> packet = packets[p];
    alac::AlacBitReader reader;
    alac::BitReaderInit(&reader, packet.data(), static_cast<uint32_t>(packet.size()));
    uint32_t produced = 0;
    const int32_t status =
        decoder.Process(&reader, pcm.data(), config.frameLength, channels, &produced);
    if (status != 0) {
      *error = "packet " + std::to_string(p) + " failed with status " + std::to_string(status);
      return false;
    }
    // The position counts bits. This catches a decode that reports success after consuming more
    // than the packet holds.
    if (alac::BitReaderPosition(&reader) > packet.size() * 8u) {
      *error = "packet " + std::to_string(p) + " read past its end";
      return false;
    }
    const size_t base = interleaved->size();
    interleaved->resize(base + size_t{produced} * channels);
    for (uint32_t c = 0; c < channels; ++c) {
      // Blocks are packed by the frames produced, not by the frame length: with 1000 frames of
      // 16-bit stereo, channel 1 starts at byte 2000.
      const uint8_t* block = pcm.data() + size_t{c} * produced * bytesPerSample;
      for (uint32_t i = 0; i < produced; ++i) {
        const uint8_t* s = block + size_t{i} * bytesPerSample;
        int32_t value;
        if (bytesPerSample == 2) {
          value = static_cast<int16_t>(alac::LoadLE16(s));
        } else {
          value = alac::SignExtend(alac::LoadLE24(s), 24);
        }
        (*interleaved)[base + size_t{i} * channels + c] = value;
      }
    }
  }
  return true;
}

}  // namespace enctest
