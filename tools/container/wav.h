// SPDX-License-Identifier: Apache-2.0
// Container tools: WAV files of 16- or 24-bit PCM, 1 to 8 channels.
#ifndef TOOLS_CONTAINER_WAV_H
#define TOOLS_CONTAINER_WAV_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace alacio {

struct WavFormat {
  uint32_t sampleRate = 44100;
  uint32_t numChannels = 2;
  uint32_t bitsPerSample = 16;  // 16 or 24
  uint32_t channelMask = 0;     // speaker bits; 0 when the file gives none
};

struct WavAudio {
  WavFormat format;
  std::vector<int32_t> samples;  // interleaved, sign-extended
  // The data chunk declared more bytes than the file holds (a file cut
  // short, or one written to a pipe); samples holds the whole frames present.
  bool dataTruncated = false;

  uint64_t Frames() const {
    return format.numChannels == 0 ? 0 : samples.size() / format.numChannels;
  }
};

// Parses a whole WAV (or RF64, AIFF) file held in memory through PcmInput:
// the samples at 16 or 24 bits as PcmInput delivers them. Throws
// ContainerError when the file is not such a file or is damaged.
WavAudio ReadWav(const uint8_t* data, size_t size);

// The 44-byte (PCM) or 68-byte (WAVE_FORMAT_EXTENSIBLE) header for
// `dataBytes` bytes of samples. More than two channels, more than 16 bits or
// a channel mask other than the default one for the channel count use the
// extensible form with format.channelMask, or the default mask when that is 0.
std::vector<uint8_t> BuildWavHeader(const WavFormat& format, uint64_t dataBytes);

// Appends interleaved samples as little-endian 2- or 3-byte values.
void AppendPcm(std::vector<uint8_t>& out, const int32_t* samples, size_t count,
               uint32_t bitsPerSample);

// A whole WAV file.
std::vector<uint8_t> WriteWav(const WavAudio& audio);

}  // namespace alacio

#endif  // TOOLS_CONTAINER_WAV_H
