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
// even length. 'fmt ' describes the samples and 'data' holds them. RF64 is
// the same with 'RF64' for 'RIFF' and a 'ds64' chunk first that holds the
// sizes past 32 bits.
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

namespace {

// 'ds64' (RF64's 64-bit sizes) and the JUNK chunk that keeps its place.
constexpr uint32_t kDs64BodySize = 28;  // RIFF size, data size, sample count, table length
constexpr uint32_t kDs64ChunkSize = 8 + kDs64BodySize;
constexpr uint32_t kSizeUnknown = 0xFFFFFFFFu;  // a 32-bit size field: "see ds64" or "to the end"

enum class HeaderForm { kRiff, kRiffWithRoom, kRf64 };

uint32_t FmtBodySize(const WavFormat& format) {
  // Above 16 bits or 2 channels the extensible form is the one readers
  // expect: it carries the valid bits and the speaker mask. Mono and stereo
  // need it too for any speakers but their default ones (rear left and
  // right, say), which a plain header cannot name.
  const bool otherSpeakers =
      format.channelMask != 0 && format.channelMask != DefaultWavChannelMask(format.numChannels);
  const bool extensible = format.numChannels > 2 || format.bitsPerSample > 16 || otherSpeakers;
  return extensible ? 40 : 16;
}

void PutFmtChunk(ByteSink& s, const WavFormat& format) {
  const uint32_t fmtSize = FmtBodySize(format);
  const uint32_t bytesPerSample = format.bitsPerSample / 8;
  const uint32_t blockAlign = format.numChannels * bytesPerSample;
  s.PutFourCC("fmt ");
  s.PutLE32(fmtSize);
  s.PutLE16(fmtSize == 40 ? kFormatExtensible : kFormatPcm);
  s.PutLE16(format.numChannels);
  s.PutLE32(format.sampleRate);
  s.PutLE32(format.sampleRate * blockAlign);
  s.PutLE16(blockAlign);
  s.PutLE16(format.bitsPerSample);
  if (fmtSize == 40) {
    s.PutLE16(22);
    s.PutLE16(format.bitsPerSample);
    s.PutLE32(format.channelMask != 0 ? format.channelMask
                                      : DefaultWavChannelMask(format.numChannels));
    s.PutBytes(kPcmSubFormat, sizeof kPcmSubFormat);
  }
}

// The RIFF size (the file less its first 8 bytes) for `dataBytes` of samples.
uint64_t RiffSize(const WavFormat& format, HeaderForm form, uint64_t dataBytes) {
  const uint64_t room = form == HeaderForm::kRiff ? 0 : kDs64ChunkSize;
  return 4 + room + (8 + FmtBodySize(format)) + 8 + dataBytes + (dataBytes & 1u);
}

void PutLE64(ByteSink& s, uint64_t v) {
  s.PutLE32(static_cast<uint32_t>(v));
  s.PutLE32(static_cast<uint32_t>(v >> 32));
}

uint32_t Size32(uint64_t size) {
  return size > kSizeUnknown ? kSizeUnknown : static_cast<uint32_t>(size);
}

// `dataBytes` kSizeUnknown or more: a length not known yet, which 32-bit
// fields give as their largest value (readers take what is there).
std::vector<uint8_t> BuildHeader(const WavFormat& format, HeaderForm form, uint64_t dataBytes) {
  const uint64_t riffSize = RiffSize(format, form, dataBytes);
  ByteSink s;
  s.PutFourCC(form == HeaderForm::kRf64 ? "RF64" : "RIFF");
  s.PutLE32(form == HeaderForm::kRf64 ? kSizeUnknown : Size32(riffSize));
  s.PutFourCC("WAVE");
  if (form == HeaderForm::kRf64) {
    const uint32_t blockAlign = format.numChannels * (format.bitsPerSample / 8);
    s.PutFourCC("ds64");
    s.PutLE32(kDs64BodySize);
    PutLE64(s, riffSize);
    PutLE64(s, dataBytes);
    PutLE64(s, blockAlign != 0 ? dataBytes / blockAlign : 0);  // sample frames
    s.PutLE32(0);                                              // no table entries
  } else if (form == HeaderForm::kRiffWithRoom) {
    s.PutFourCC("JUNK");
    s.PutLE32(kDs64BodySize);
    s.PutZeros(kDs64BodySize);
  }
  PutFmtChunk(s, format);
  s.PutFourCC("data");
  s.PutLE32(form == HeaderForm::kRf64 ? kSizeUnknown : Size32(dataBytes));
  return std::move(s.bytes());
}

}  // namespace

WavHeaderPlan::WavHeaderPlan(const WavFormat& format, uint64_t dataBytes, uint64_t maxRiffSize)
    : format_(format),
      announced_(dataBytes),
      maxRiffSize_(maxRiffSize),
      roomForRf64_(dataBytes == kUnknownLength ||
                   RiffSize(format, HeaderForm::kRiff, dataBytes) > maxRiffSize) {}

std::vector<uint8_t> WavHeaderPlan::First() const {
  if (announced_ == kUnknownLength)
    return BuildHeader(format_, HeaderForm::kRiffWithRoom, kSizeUnknown);
  return For(announced_);
}

std::vector<uint8_t> WavHeaderPlan::For(uint64_t dataBytes) const {
  if (!roomForRf64_) return BuildHeader(format_, HeaderForm::kRiff, dataBytes);
  // A file announced as RF64 stays RF64 when it comes out shorter: that
  // reads everywhere RF64 does, where a JUNK chunk draws warnings.
  const bool rf64 = announced_ != kUnknownLength ||
                    RiffSize(format_, HeaderForm::kRf64, dataBytes) > maxRiffSize_;
  return BuildHeader(format_, rf64 ? HeaderForm::kRf64 : HeaderForm::kRiffWithRoom, dataBytes);
}

std::vector<uint8_t> BuildWavHeader(const WavFormat& format, uint64_t dataBytes) {
  return WavHeaderPlan(format, dataBytes).First();
}

namespace {

// Each sample's bytes, lowest first or highest first: the order chosen once
// for the buffer, not at each byte. Out of line, each copy keeps the code of
// the packer it replaced (alacdec, 60 s of stereo music, instructions: WAV
// 752.0 M as before, AIFF 767.9 -> 757.4 M; inlined, AIFF took 773.3 M).
template <bool kBigEndian>
[[gnu::noinline]] void PackPcm(uint8_t* p, const int32_t* samples, size_t count, size_t bytes) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = static_cast<uint32_t>(samples[i]);
    if constexpr (kBigEndian) {
      for (size_t b = bytes; b-- > 0;) *p++ = static_cast<uint8_t>(v >> (8 * b));
    } else {
      for (size_t b = 0; b < bytes; ++b) *p++ = static_cast<uint8_t>(v >> (8 * b));
    }
  }
}

}  // namespace

void AppendPcm(std::vector<uint8_t>& out, const int32_t* samples, size_t count,
               uint32_t bitsPerSample, PcmByteOrder order) {
  const size_t bytes = bitsPerSample / 8;
  const size_t start = out.size();
  out.resize(start + count * bytes);
  uint8_t* p = out.data() + start;
  if (order == PcmByteOrder::kBigEndian) {
    PackPcm<true>(p, samples, count, bytes);
  } else {
    PackPcm<false>(p, samples, count, bytes);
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
