// SPDX-License-Identifier: Apache-2.0
// ALAC stream configuration: 24-byte big-endian serialisation.
#include "tools/container/alac_cookie.h"

#include "tools/container/byte_order.h"
#include "tools/container/container_error.h"

namespace alacio {

// Moves an ALAC configuration between its struct and the fixed 24-byte big-endian record, compares
// two configurations, and prints one as text. SerializeCookie and ParseCookie share one table of
// offsets, so a change to one needs the same change to the other. Equality covers every field,
// sizes and bit rate included, so configurations that differ only in avgBitRate are unequal.
bool AlacStreamConfig::operator==(const AlacStreamConfig& o) const {
  return frameLength == o.frameLength && compatibleVersion == o.compatibleVersion &&
         bitDepth == o.bitDepth && meanMultiplier == o.meanMultiplier &&
         initialMean == o.initialMean && riceLimit == o.riceLimit && numChannels == o.numChannels &&
         maxRun == o.maxRun && maxFrameBytes == o.maxFrameBytes && avgBitRate == o.avgBitRate &&
         sampleRate == o.sampleRate;
}

// The fields fill the record without gaps: 4 bytes, six single bytes, 2 bytes, then three times 4.
// A sampleRate of 44100 is stored at 20..23 as 00 00 AC 44.
std::array<uint8_t, kAlacCookieSize> SerializeCookie(const AlacStreamConfig& c) {
  std::array<uint8_t, kAlacCookieSize> b{};
  StoreBE32(&b[0], c.frameLength);
  b[4] = c.compatibleVersion;
  b[5] = c.bitDepth;
  b[6] = c.meanMultiplier;
  b[7] = c.initialMean;
  b[8] = c.riceLimit;
  b[9] = c.numChannels;
  StoreBE16(&b[10], c.maxRun);
  StoreBE32(&b[12], c.maxFrameBytes);
  StoreBE32(&b[16], c.avgBitRate);
  StoreBE32(&b[20], c.sampleRate);
  return b;
}

// There is no length argument: the caller must have checked that 24 bytes are readable.
AlacStreamConfig ParseCookie(const uint8_t* b) {
  AlacStreamConfig c;
  c.frameLength = LoadBE32(b);
  c.compatibleVersion = b[4];
  c.bitDepth = b[5];
  c.meanMultiplier = b[6];
  c.initialMean = b[7];
  c.riceLimit = b[8];
  c.numChannels = b[9];
  c.maxRun = LoadBE16(b + 10);
  c.maxFrameBytes = LoadBE32(b + 12);
  c.avgBitRate = LoadBE32(b + 16);
  c.sampleRate = LoadBE32(b + 20);
  return c;
}

std::string SettleConfig(AlacStreamConfig& c, uint32_t containerRate, uint64_t at) {
  if (c.frameLength == 0) {
    throw ContainerError("the ALAC configuration gives a frame length of 0", at);
  }
  if (c.sampleRate != 0) return "";
  if (containerRate == 0) {
    throw ContainerError("the ALAC configuration gives a sample rate of 0, and the container none",
                         at);
  }
  c.sampleRate = containerRate;
  return "the ALAC configuration gives a sample rate of 0; using the container's " +
         std::to_string(containerRate) + " Hz";
}

std::string DescribeConfig(const AlacStreamConfig& c) {
  // std::to_string promotes the uint8_t fields to int, so a bitDepth of 16 prints as "16" and not
  // as a character.
  return std::to_string(c.sampleRate) + " Hz, " + std::to_string(c.numChannels) +
         (c.numChannels == 1 ? " channel, " : " channels, ") + std::to_string(c.bitDepth) +
         "-bit, frame length " + std::to_string(c.frameLength) + ", pb " +
         std::to_string(c.meanMultiplier) + ", mb " + std::to_string(c.initialMean) + ", kb " +
         std::to_string(c.riceLimit) + ", max run " + std::to_string(c.maxRun) +
         ", max frame bytes " + std::to_string(c.maxFrameBytes) + ", average bit rate " +
         std::to_string(c.avgBitRate) + ", compatible version " +
         std::to_string(c.compatibleVersion);
}

}  // namespace alacio
