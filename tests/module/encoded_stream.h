// SPDX-License-Identifier: Apache-2.0
// Real frames for the module's tests: PCM encoded frame by frame with the
// project's encoder, and the channel blocks the module must decode each
// frame to.
#ifndef TESTS_MODULE_ENCODED_STREAM_H_
#define TESTS_MODULE_ENCODED_STREAM_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/module/module_harness.h"
#include "tools/encoder/alac_encoder.h"

namespace module_test {

// The packets of `pcm` (interleaved, `options.numChannels` wide), one per
// frame of `options.frameLength`, the last one partial if it falls short.
inline std::vector<std::vector<uint8_t>> EncodePackets(alacenc::AlacEncoder &encoder,
                                                       const std::vector<int32_t> &pcm,
                                                       uint32_t channels, uint32_t frame_length) {
  const auto frames = static_cast<uint32_t>(pcm.size() / channels);
  std::vector<std::vector<uint8_t>> packets;
  for (uint32_t start = 0; start < frames; start += frame_length) {
    packets.push_back(encoder.EncodeFrame(pcm.data() + size_t{start} * channels,
                                          std::min(frame_length, frames - start)));
  }
  return packets;
}

// The channel blocks a frame decodes to: the encoder's input, channel by
// channel, as little-endian samples of the stream's width.
inline std::vector<uint8_t> ChannelBlocks(const int32_t *interleaved, uint32_t frames,
                                          uint32_t channels, uint32_t bits) {
  const uint32_t bytes = bits / 8;
  std::vector<uint8_t> out;
  out.reserve(size_t{frames} * channels * bytes);
  for (uint32_t ch = 0; ch < channels; ++ch) {
    for (uint32_t i = 0; i < frames; ++i) {
      const auto u = static_cast<uint32_t>(interleaved[size_t{i} * channels + ch]);
      for (uint32_t b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(u >> (8 * b)));
    }
  }
  return out;
}

// One packet through the process call, as a host sends a whole compressed
// frame; `output` is the output buffer. Returns the result and sets the
// bytes produced.
inline uint32_t ProcessPacket(Instance &inst, std::vector<uint8_t> packet,
                              std::vector<uint8_t> &output, uint32_t &produced) {
  const auto in_len = static_cast<uint32_t>(packet.size());
  data_buf_t in_buf{packet.data(), in_len, in_len};
  data_buf_t out_buf{output.data(), 0, static_cast<uint32_t>(output.size())};
  stream_data_t in_rec{STREAM_FLAG_END_OF_FRAME, 0, 0, &in_buf, 1, nullptr};
  stream_data_t out_rec{STREAM_FLAG_TIMESTAMP_VALID, 0, 0, &out_buf, 1, nullptr};
  stream_data_t *ins[] = {&in_rec};
  stream_data_t *outs[] = {&out_rec};
  const uint32_t result = inst.vtbl()->process(inst.pif(), ins, outs);
  produced = out_buf.actual_data_len;
  return result;
}

}  // namespace module_test

#endif  // TESTS_MODULE_ENCODED_STREAM_H_
