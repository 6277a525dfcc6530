// SPDX-License-Identifier: Apache-2.0
// alacdec: where decoded PCM goes.
#include "tools/alacdec/pcm_output.h"

#include <cstdio>

#include "tools/container/aiff.h"

#if ALACDEC_HAVE_MD5
#include <md5.h>
#endif

namespace alacdec {

const char *OutputFormatName(OutputFormat format) {
  switch (format) {
    case OutputFormat::kWav: return "WAV";
    case OutputFormat::kAiff: return "AIFF";
    case OutputFormat::kRaw: return "raw";
  }
  return "?";
}

PcmFile::PcmFile(const std::string &path, bool force, const std::string &input, OutputFormat kind,
                 const alacio::WavFormat &format, uint64_t expected_frames,
                 bool keep_input_attributes)
    : out_(path, force, {input}, keep_input_attributes),
      kind_(kind),
      format_(format),
      header_(format, DataBytes(expected_frames)),
      header_frames_(expected_frames) {
  if (kind_ == OutputFormat::kWav) out_.Write(header_.First());
  if (kind_ == OutputFormat::kAiff) out_.Write(alacio::BuildAiffHeader(format_, expected_frames));
}

uint64_t PcmFile::DataBytes(uint64_t frames) const {
  // The product is 64-bit because `frames` is: 1000 stereo frames at 24 bits are 6000 bytes.
  return frames * format_.numChannels * (format_.bitsPerSample / 8);
}

void PcmFile::Append(const std::vector<int32_t> &interleaved) {
  buffer_.clear();
  const alacio::PcmByteOrder order = kind_ == OutputFormat::kAiff
                                         ? alacio::PcmByteOrder::kBigEndian
                                         : alacio::PcmByteOrder::kLittleEndian;
  alacio::AppendPcm(buffer_, interleaved.data(), interleaved.size(), format_.bitsPerSample, order);
  out_.Write(buffer_);
  frames_ += interleaved.size() / format_.numChannels;
}

void PcmFile::Finish() {
  if (kind_ != OutputFormat::kRaw) {
    const uint64_t bytes = DataBytes(frames_);
    if ((bytes & 1u) != 0) out_.Write("", 1);  // RIFF and IFF chunks have even sizes
    // A pipe keeps the announced size.
    if (frames_ != header_frames_ && out_.SeekTo(0)) {
      out_.Write(kind_ == OutputFormat::kWav ? header_.For(bytes)
                                             : alacio::BuildAiffHeader(format_, frames_));
    }
  }
  out_.Commit();
}

#if ALACDEC_HAVE_MD5
struct PcmMd5::State {
  MD5_CTX context;
};
bool PcmMd5::Available() { return true; }
#else
struct PcmMd5::State {};
bool PcmMd5::Available() { return false; }
#endif

PcmMd5::PcmMd5(uint32_t stream_bits, uint32_t sample_bits)
    : state_(std::make_unique<State>()),
      stream_bits_(stream_bits),
      shift_(sample_bits > stream_bits ? sample_bits - stream_bits : 0) {
#if ALACDEC_HAVE_MD5
  MD5Init(&state_->context);
#endif
}

PcmMd5::~PcmMd5() = default;

void PcmMd5::Append(const std::vector<int32_t> &interleaved) {
  const uint32_t bytes = (stream_bits_ + 7) / 8;
  buffer_.resize(interleaved.size() * bytes);
  uint8_t *p = buffer_.data();
  for (const int32_t sample : interleaved) {
    const uint32_t v = static_cast<uint32_t>(sample >> shift_);
    for (uint32_t b = 0; b < bytes; ++b) *p++ = static_cast<uint8_t>(v >> (8 * b));
  }
#if ALACDEC_HAVE_MD5
  MD5Update(&state_->context, buffer_.data(), buffer_.size());
#endif
}

std::string PcmMd5::HexDigest() {
  std::string hex;
#if ALACDEC_HAVE_MD5
  // MD5Final closes the context, so this is called once, after the last Append.
  uint8_t digest[MD5_DIGEST_LENGTH];
  MD5Final(digest, &state_->context);
  char two[3];
  for (uint8_t byte : digest) {
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
#endif
  // Empty in a build without MD5; Available() tells the two cases apart.
  return hex;
}

}  // namespace alacdec
