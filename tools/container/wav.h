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

// The header of a WAV file written as its audio comes: written first, with
// the length announced, and written again over itself at the end when the
// length came out otherwise. A RIFF size past 32 bits makes the file RF64,
// whose 'ds64' chunk holds the 64-bit sizes. When the length is not known
// up front, the first header leaves a JUNK chunk the size of 'ds64' after
// 'WAVE', so that the final one can be RF64 in the same bytes.
class WavHeaderPlan {
 public:
  static constexpr uint64_t kUnknownLength = UINT64_MAX;
  static constexpr uint64_t kMaxRiffSize = 0xFFFFFFFFu;  // what a 32-bit size holds

  // `dataBytes`: the bytes of samples announced, or kUnknownLength.
  // `maxRiffSize`: the largest RIFF size written as a plain RIFF header
  // (lowered by tests, to reach RF64 without gigabytes of data).
  WavHeaderPlan(const WavFormat& format, uint64_t dataBytes, uint64_t maxRiffSize = kMaxRiffSize);

  // The header to write before the samples.
  std::vector<uint8_t> First() const;
  // The header for `dataBytes` of samples, as long as First(): RF64 when
  // First() was, or when the sizes need it and First() left the room.
  // Without that room, sizes past 32 bits read as the largest value
  // (readers take what is there).
  std::vector<uint8_t> For(uint64_t dataBytes) const;

 private:
  WavFormat format_;
  uint64_t announced_;
  uint64_t maxRiffSize_;
  bool roomForRf64_;  // First() is RF64 or holds the JUNK chunk in its place
};

// The header of a whole file of `dataBytes` bytes of samples: 44 bytes
// (PCM) or 68 (WAVE_FORMAT_EXTENSIBLE), RF64 beyond 4 GiB. More than two
// channels, more than 16 bits or a channel mask other than the default one
// for the channel count use the extensible form with format.channelMask, or
// the default mask when that is 0.
std::vector<uint8_t> BuildWavHeader(const WavFormat& format, uint64_t dataBytes);

// Appends interleaved samples as 2- or 3-byte values: little-endian, as WAV
// holds them, or big-endian, as AIFF does.
enum class PcmByteOrder { kLittleEndian, kBigEndian };
void AppendPcm(std::vector<uint8_t>& out, const int32_t* samples, size_t count,
               uint32_t bitsPerSample, PcmByteOrder order = PcmByteOrder::kLittleEndian);

// A whole WAV file.
std::vector<uint8_t> WriteWav(const WavAudio& audio);

}  // namespace alacio

#endif  // TOOLS_CONTAINER_WAV_H
