// SPDX-License-Identifier: Apache-2.0
// alacenc: what the user sees of one file — the progress line on a
// terminal, the -v report and the closing summary line.
#ifndef TOOLS_ALACENC_SUMMARY_H
#define TOOLS_ALACENC_SUMMARY_H

#include <chrono>
#include <cstdint>
#include <string>

#include "tools/container/pcm_input.h"
#include "tools/encoder/alac_encoder.h"

namespace alacenc {

// A progress line on a terminal, at most a few times a second.
class Progress {
 public:
  Progress(bool enabled, const std::string& name, uint64_t totalFrames, uint32_t rate)
      : enabled_(enabled), name_(name), total_(totalFrames), rate_(rate) {}
  void Update(uint64_t frames);
  void Clear();

 private:
  bool enabled_;
  std::string name_;
  uint64_t total_;
  uint32_t rate_;
  std::chrono::steady_clock::time_point last_{};
  bool shown_ = false;
};

// What one encode did.
struct EncodeResult {
  uint64_t frames = 0;  // of the input, per channel
  uint64_t packets = 0;
};

// -v: the stream configuration, the element counts, a widened sample format.
void PrintVerboseReport(const std::string& inputName, const AlacEncoder& encoder,
                        const alacio::PcmFormat& format);

struct FileSummary {
  std::string inputName, outputName;
  const char* inputContainer = "";
  alacio::PcmFormat format;
  EncodeResult result;
  uint64_t fileBytes = 0;
  double totalSeconds = 0;   // the whole file, headers and tables included
  double encodeSeconds = 0;  // the frames alone
  bool verified = false;     // -V: every packet decoded back to the input
};

// One line: the input's format and length, the output, its size and ratio,
// and the speed; an input without samples has neither ratio nor speed.
void PrintSummary(const FileSummary& s);

}  // namespace alacenc

#endif  // TOOLS_ALACENC_SUMMARY_H
