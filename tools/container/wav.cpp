// SPDX-License-Identifier: Apache-2.0
// Container tools: WAV files of 16- or 24-bit PCM.
#include "tools/container/wav.h"

#include <cstddef>
#include <string>

#include "alac/wrap_arith.h"
#include "tools/container/byte_cursor.h"
#include "tools/container/byte_order.h"
#include "tools/container/channel_order.h"
#include "tools/container/container_error.h"
#include "tools/container/pcm_input.h"

// A WAV file is a RIFF chunk of form 'WAVE' holding chunks of a
// four-character id, a 32-bit little-endian size and the data, padded to an
// even length. 'fmt ' describes the samples and 'data' holds them.
namespace alacio {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The PCM sub-format GUID: {00000001-0000-0010-8000-00AA00389B71}.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

WavAudio ReadWav(const uint8_t* data, size_t size) {
  PcmInput input(OpenMemoryStream(data, size));
  WavAudio audio;
  audio.format.sampleRate = input.format().sampleRate;
  audio.format.numChannels = input.format().numChannels;
  audio.format.bitsPerSample = input.format().bitDepth;
  audio.format.channelMask = input.format().channelMask;
  std::vector<int32_t> block(size_t{4096} * audio.format.numChannels);
  size_t got;
  while ((got = input.Read(block.data(), 4096)) > 0) {
    audio.samples.insert(
        audio.samples.end(), block.begin(),
        block.begin() + static_cast<std::ptrdiff_t>(got * audio.format.numChannels));
  }
  audio.dataTruncated = input.Truncated();
  return audio;
}

std::vector<uint8_t> BuildWavHeader(const WavFormat& format, uint64_t dataBytes) {
  // Above 16 bits or 2 channels the extensible form is the one readers expect:
  // it carries the valid bits and the speaker mask. Mono and stereo need it
  // too for any speakers but their default ones (rear left and right, say),
  // which a plain header cannot name.
  const bool otherSpeakers =
      format.channelMask != 0 && format.channelMask != DefaultWavChannelMask(format.numChannels);
  const bool extensible = format.numChannels > 2 || format.bitsPerSample > 16 || otherSpeakers;
  const uint32_t fmtSize = extensible ? 40 : 16;
  const uint32_t bytesPerSample = format.bitsPerSample / 8;
  const uint32_t blockAlign = format.numChannels * bytesPerSample;
  const uint64_t riffSize = 4 + (8 + fmtSize) + 8 + dataBytes + (dataBytes & 1u);
  ByteSink s;
  s.PutFourCC("RIFF");
  // Sizes beyond 32 bits cannot be expressed; the largest value tells
  // readers to take what is there.
  s.PutLE32(riffSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(riffSize));
  s.PutFourCC("WAVE");
  s.PutFourCC("fmt ");
  s.PutLE32(fmtSize);
  s.PutLE16(extensible ? kFormatExtensible : kFormatPcm);
  s.PutLE16(format.numChannels);
  s.PutLE32(format.sampleRate);
  s.PutLE32(format.sampleRate * blockAlign);
  s.PutLE16(blockAlign);
  s.PutLE16(format.bitsPerSample);
  if (extensible) {
    s.PutLE16(22);
    s.PutLE16(format.bitsPerSample);
    s.PutLE32(format.channelMask != 0 ? format.channelMask
                                      : DefaultWavChannelMask(format.numChannels));
    s.PutBytes(kPcmSubFormat, sizeof kPcmSubFormat);
  }
  s.PutFourCC("data");
  s.PutLE32(dataBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes));
  return std::move(s.bytes());
}

void AppendPcm(std::vector<uint8_t>& out, const int32_t* samples, size_t count,
               uint32_t bitsPerSample) {
  const size_t bytes = bitsPerSample / 8;
  const size_t start = out.size();
  out.resize(start + count * bytes);
  uint8_t* p = out.data() + start;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = static_cast<uint32_t>(samples[i]);
    for (size_t b = 0; b < bytes; ++b) *p++ = static_cast<uint8_t>(v >> (8 * b));
  }
}

std::vector<uint8_t> WriteWav(const WavAudio& audio) {
  const uint64_t dataBytes = uint64_t{audio.samples.size()} * (audio.format.bitsPerSample / 8);
  std::vector<uint8_t> out = BuildWavHeader(audio.format, dataBytes);
  AppendPcm(out, audio.samples.data(), audio.samples.size(), audio.format.bitsPerSample);
  if ((dataBytes & 1u) != 0) out.push_back(0);
  return out;
}

}  // namespace alacio
