// SPDX-License-Identifier: Apache-2.0
// Container tools: AIFF files written as the audio comes.
#include "tools/container/aiff.h"

#include <stdexcept>
#include <string>

#include "tools/container/byte_order.h"

// An AIFF file is a FORM chunk of type 'AIFF' holding 'COMM' (channels,
// frames, bits, the rate as an 80-bit float) and 'SSND' (an offset and a
// block size, both 0 here, then the big-endian samples), with big-endian
// sizes and chunks padded to even lengths.
namespace alacio {
namespace {

constexpr uint32_t kCommBodySize = 18;
constexpr uint32_t kSsndPreamble = 8;  // offset and block size
constexpr uint16_t kExtendedBias = 16383;

}  // namespace

void StoreExtendedRate(uint8_t* p, uint32_t sampleRate) {
  // The rate as 1.xxx * 2^e: the mantissa with its leading one at bit 63.
  uint64_t mantissa = sampleRate;
  uint16_t exponent = 0;
  if (mantissa != 0) {
    int top = 63;
    while ((mantissa >> top) == 0) --top;
    mantissa <<= 63 - top;
    exponent = static_cast<uint16_t>(kExtendedBias + top);
  }
  StoreBE16(p, exponent);
  StoreBE64(p + 2, mantissa);
}

std::vector<uint8_t> BuildAiffHeader(const WavFormat& format, uint64_t frames) {
  const uint64_t frameBytes = uint64_t{format.numChannels} * (format.bitsPerSample / 8);
  const uint64_t dataBytes = frames * frameBytes;
  if (frames > 0xFFFFFFFFu || dataBytes > kMaxAiffDataBytes) {
    throw std::runtime_error("the audio is " + std::to_string(dataBytes) +
                             " bytes, more than an AIFF file holds (4 GiB); write WAV (RF64)");
  }
  const uint64_t padded = dataBytes + (dataBytes & 1u);
  ByteSink out;
  out.PutFourCC("FORM");
  out.PutBE32(static_cast<uint32_t>(4 + 8 + kCommBodySize + 8 + kSsndPreamble + padded));
  out.PutFourCC("AIFF");
  out.PutFourCC("COMM");
  out.PutBE32(kCommBodySize);
  out.PutBE16(format.numChannels);
  out.PutBE32(static_cast<uint32_t>(frames));
  out.PutBE16(format.bitsPerSample);
  uint8_t rate[10];
  StoreExtendedRate(rate, format.sampleRate);
  out.PutBytes(rate, sizeof rate);
  out.PutFourCC("SSND");
  out.PutBE32(static_cast<uint32_t>(kSsndPreamble + dataBytes));
  out.PutBE32(0);  // offset
  out.PutBE32(0);  // block size
  return out.bytes();
}

}  // namespace alacio
