// Container tools: WAV files of 16- or 24-bit PCM.
#include "tools/container/wav.h"

#include <cstring>
#include <string>

#include "tools/container/byte_cursor.h"
#include "tools/container/byte_order.h"
#include "tools/container/channel_order.h"
#include "tools/container/container_error.h"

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

// Compared as bytes: char is signed on x86 and unsigned on ARM.
bool Is(const uint8_t* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

WavFormat ParseFmt(ByteCursor fmt) {
  WavFormat format;
  const uint16_t tag = fmt.LE16("format tag");
  format.numChannels = fmt.LE16("channel count");
  format.sampleRate = fmt.LE32("sample rate");
  fmt.Skip(4, "byte rate");
  const uint16_t blockAlign = fmt.LE16("block align");
  format.bitsPerSample = fmt.LE16("bits per sample");
  uint32_t validBits = format.bitsPerSample;
  if (tag == kFormatExtensible) {
    const uint16_t extra = fmt.LE16("extension size");
    if (extra < 22) fmt.Fail("WAVE_FORMAT_EXTENSIBLE extension is too short");
    validBits = fmt.LE16("valid bits per sample");
    format.channelMask = fmt.LE32("channel mask");
    const uint8_t* guid = fmt.Take(16, "sub-format");
    for (int i = 0; i < 16; ++i) {
      if (guid[i] != kPcmSubFormat[i]) fmt.Fail("WAV samples are not integer PCM");
    }
  } else if (tag != kFormatPcm) {
    fmt.Fail("WAV format tag " + std::to_string(tag) + " is not PCM");
  }
  if (format.bitsPerSample != 16 && format.bitsPerSample != 24) {
    fmt.Fail("WAV has " + std::to_string(format.bitsPerSample) +
             "-bit samples; only 16 and 24 bits are supported");
  }
  if (validBits != format.bitsPerSample) {
    fmt.Fail("WAV has " + std::to_string(validBits) + " valid bits in " +
             std::to_string(format.bitsPerSample) + "-bit samples");
  }
  if (format.numChannels < 1 || format.numChannels > 8) {
    fmt.Fail("WAV has " + std::to_string(format.numChannels) + " channels; 1 to 8 are supported");
  }
  if (blockAlign != format.numChannels * format.bitsPerSample / 8) {
    fmt.Fail("WAV block align " + std::to_string(blockAlign) + " does not match the format");
  }
  if (format.sampleRate == 0) fmt.Fail("WAV sample rate is 0");
  return format;
}

void DecodeSamples(const uint8_t* p, size_t frames, const WavFormat& format,
                   std::vector<int32_t>& out) {
  const size_t count = frames * format.numChannels;
  out.resize(count);
  if (format.bitsPerSample == 16) {
    for (size_t i = 0; i < count; ++i, p += 2) {
      out[i] = static_cast<int16_t>(LoadLE16(p));
    }
  } else {
    for (size_t i = 0; i < count; ++i, p += 3) {
      const uint32_t raw = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
      out[i] = static_cast<int32_t>(raw << 8) >> 8;
    }
  }
}

}  // namespace

WavAudio ReadWav(const uint8_t* data, size_t size) {
  ByteCursor file(data, size);
  file.Need(12, "RIFF header");
  const uint8_t* riff = file.Take(4, "RIFF id");
  file.Skip(4, "RIFF size");
  const uint8_t* wave = file.Take(4, "form type");
  if (!Is(riff, "RIFF") || !Is(wave, "WAVE")) {
    throw ContainerError("not a WAV file (no RIFF/WAVE header)", 0);
  }

  WavAudio audio;
  bool haveFormat = false;
  while (!file.AtEnd()) {
    const uint64_t chunkStart = file.Offset();
    if (file.Remaining() < 8) break;  // trailing padding or junk after the last chunk
    const uint8_t* id = file.Take(4, "chunk id");
    uint64_t chunkSize = file.LE32("chunk size");
    if (Is(id, "data")) {
      if (!haveFormat) throw ContainerError("WAV 'data' chunk comes before 'fmt '", chunkStart);
      if (chunkSize > file.Remaining()) {
        chunkSize = file.Remaining();
        audio.dataTruncated = true;
      }
      const size_t frameBytes = size_t{audio.format.numChannels} * audio.format.bitsPerSample / 8;
      const size_t frames = static_cast<size_t>(chunkSize) / frameBytes;
      DecodeSamples(file.Here(), frames, audio.format, audio.samples);
      return audio;
    }
    if (chunkSize > file.Remaining()) {
      throw ContainerError("WAV chunk '" + FourCCText(id) + "' declares " +
                               std::to_string(chunkSize) + " bytes but only " +
                               std::to_string(file.Remaining()) + " remain",
                           chunkStart);
    }
    ByteCursor chunk = file.Sub(static_cast<size_t>(chunkSize), "chunk");
    if (Is(id, "fmt ")) {
      audio.format = ParseFmt(chunk);
      haveFormat = true;
    }
    if ((chunkSize & 1u) != 0 && !file.AtEnd()) file.Skip(1, "chunk padding");
  }
  throw ContainerError(haveFormat ? "WAV file has no 'data' chunk" : "WAV file has no 'fmt ' chunk",
                       file.Offset());
}

std::vector<uint8_t> BuildWavHeader(const WavFormat& format, uint64_t dataBytes) {
  const bool extensible = format.numChannels > 2;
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
