// SPDX-License-Identifier: Apache-2.0
// ALAC stream configuration ("magic cookie"): the 24-byte big-endian record
// that every ALAC container stores once per track.
#ifndef TOOLS_CONTAINER_ALAC_COOKIE_H
#define TOOLS_CONTAINER_ALAC_COOKIE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace alacio {

constexpr size_t kAlacCookieSize = 24;

struct AlacStreamConfig {
  uint32_t frameLength = 4096;
  uint8_t compatibleVersion = 0;
  uint8_t bitDepth = 16;
  uint8_t meanMultiplier = 40;  // pb
  uint8_t initialMean = 10;     // mb
  uint8_t riceLimit = 14;       // kb
  uint8_t numChannels = 2;
  uint16_t maxRun = 255;
  uint32_t maxFrameBytes = 0;
  uint32_t avgBitRate = 0;
  uint32_t sampleRate = 44100;

  bool operator==(const AlacStreamConfig& o) const;
  bool operator!=(const AlacStreamConfig& o) const { return !(*this == o); }
};

std::array<uint8_t, kAlacCookieSize> SerializeCookie(const AlacStreamConfig& config);

// Reads the 24 bytes at `bytes`; every value is accepted (see DescribeConfig).
AlacStreamConfig ParseCookie(const uint8_t* bytes);

// Refuses (ContainerError at `at`) a configuration no stream can be decoded
// with: a frame length of 0. A sample rate of 0 takes `containerRate`, the
// rate the container states elsewhere, and returns the warning that says
// so; with no rate there either it is refused too. Returns "" otherwise.
std::string SettleConfig(AlacStreamConfig& config, uint32_t containerRate, uint64_t at);

// One line such as "44100 Hz, 2 channels, 16-bit, frame length 4096, ...".
std::string DescribeConfig(const AlacStreamConfig& config);

}  // namespace alacio

#endif  // TOOLS_CONTAINER_ALAC_COOKIE_H
