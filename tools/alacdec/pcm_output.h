// SPDX-License-Identifier: Apache-2.0
// alacdec: where decoded PCM goes — a WAV, AIFF or raw file written safely, and
// the MD5 of the audio in FLAC's convention.
#ifndef TOOLS_ALACDEC_PCM_OUTPUT_H_
#define TOOLS_ALACDEC_PCM_OUTPUT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/safe_output.h"
#include "tools/container/wav.h"

namespace alacdec {

// What the decoded audio is written as.
enum class OutputFormat { kWav, kAiff, kRaw };

// "WAV", "AIFF" or "raw", for messages.
const char *OutputFormatName(OutputFormat format);

// A WAV, AIFF or raw PCM file (signed little-endian, as WAV holds it),
// written as the audio comes. The header announces `expected_frames` (WAV:
// RF64 past 4 GiB; AIFF refuses audio past 4 GiB) and is corrected at
// Finish() when another count came and the output can seek. AIFF takes the
// channels in the order WAV has them, as flac writes it.
class PcmFile {
 public:
  // `keep_input_attributes`: the finished file takes the input's
  // permissions and times (see cli::SafeOutput).
  PcmFile(const std::string &path, bool force, const std::string &input, OutputFormat kind,
          const alacio::WavFormat &format, uint64_t expected_frames,
          bool keep_input_attributes = true);
  void Append(const std::vector<int32_t> &interleaved);
  // Completes the file; until then nothing exists under its name.
  void Finish();
  std::string DisplayName() const { return out_.DisplayName(); }
  bool ToStandardOutput() const { return out_.IsStandardOutput(); }

 private:
  uint64_t DataBytes(uint64_t frames) const;

  cli::SafeOutput out_;
  OutputFormat kind_;
  alacio::WavFormat format_;
  alacio::WavHeaderPlan header_;
  uint64_t header_frames_;
  uint64_t frames_ = 0;
  std::vector<uint8_t> buffer_;
};

// The MD5 of interleaved signed little-endian samples at the stream's width
// (2 bytes for 16 bits, 3 for 20 and 24), as FLAC's STREAMINFO holds it.
class PcmMd5 {
 public:
  static bool Available();  // false in a build without the MD5 library
  PcmMd5(uint32_t stream_bits, uint32_t sample_bits);
  ~PcmMd5();
  PcmMd5(const PcmMd5 &) = delete;
  PcmMd5 &operator=(const PcmMd5 &) = delete;
  void Append(const std::vector<int32_t> &interleaved);
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint32_t stream_bits_;
  uint32_t shift_;  // from the output's width down to the stream's
  std::vector<uint8_t> buffer_;
};

}  // namespace alacdec

#endif  // TOOLS_ALACDEC_PCM_OUTPUT_H_
