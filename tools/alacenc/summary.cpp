// SPDX-License-Identifier: Apache-2.0
// alacenc: what the user sees of one file.
#include "tools/alacenc/summary.h"

#include <algorithm>
#include <cstdio>

#include "tools/alacenc/options.h"
#include "tools/common/command_line.h"
#include "tools/container/alac_cookie.h"

namespace alacenc {

void Progress::Update(uint64_t frames) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  if (total_ > 0) {
    std::fprintf(stderr, "\r%s: %3u%% complete", name_.c_str(),
                 static_cast<unsigned>(std::min<uint64_t>(100, frames * 100 / total_)));
  } else {
    std::fprintf(stderr, "\r%s: %.0f s encoded", name_.c_str(),
                 static_cast<double>(frames) / rate_);
  }
  shown_ = true;
}

void Progress::Clear() {
  if (shown_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(name_.size() + 20), "");
  shown_ = false;
}

void PrintVerboseReport(const std::string& inputName, const AlacEncoder& encoder,
                        const alacio::PcmFormat& format) {
  std::fprintf(stderr, "%s: %s: configuration: %s\n", kProgram, inputName.c_str(),
               alacio::DescribeConfig(encoder.Config()).c_str());
  std::fprintf(stderr, "%s: %s: elements: %llu compressed, %llu uncompressed\n", kProgram,
               inputName.c_str(),
               static_cast<unsigned long long>(encoder.Stats().compressedElements),
               static_cast<unsigned long long>(encoder.Stats().uncompressedElements));
  if (format.containerBits != format.bitDepth) {
    std::fprintf(stderr, "%s: %s: %u-bit samples (%u valid bits) stored as %u-bit\n", kProgram,
                 inputName.c_str(), format.containerBits, format.validBits, format.bitDepth);
  }
}

void PrintSummary(const FileSummary& s) {
  const alacio::PcmFormat& format = s.format;
  const double duration = static_cast<double>(s.result.frames) / format.sampleRate;
  const double pcmBytes =
      static_cast<double>(s.result.frames) * format.numChannels * format.containerBits / 8.0;
  std::string figures;
  if (s.result.frames > 0) {
    char text[128];
    std::snprintf(text, sizeof text, ", ratio %.4f, %.1fx realtime (encoding %.1fx)",
                  static_cast<double>(s.fileBytes) / pcmBytes,
                  s.totalSeconds > 0 ? duration / s.totalSeconds : 0.0,
                  s.encodeSeconds > 0 ? duration / s.encodeSeconds : 0.0);
    figures = text;
  }
  // ALAC has no 8-bit form: the samples go in as 16-bit ones, and the coder
  // pays for their empty low byte.
  if (format.containerBits == 8 && s.result.frames > 0) {
    figures += static_cast<double>(s.fileBytes) >= pcmBytes
                   ? ", 8-bit stored as 16-bit: larger than the input"
                   : ", 8-bit stored as 16-bit";
  }
  std::fprintf(stderr, "%s: %s %u ch, %u-bit, %u Hz, %s (%s) -> %s: %s, %s%s%s\n",
               s.inputName.c_str(), s.inputContainer, format.numChannels, format.validBits,
               format.sampleRate, cli::Counted(s.result.frames, "frame").c_str(),
               cli::FormatDuration(s.result.frames, format.sampleRate).c_str(),
               s.outputName.c_str(), cli::Counted(s.result.packets, "packet").c_str(),
               cli::Counted(s.fileBytes, "byte").c_str(), figures.c_str(),
               s.verified ? ", verified" : "");
}

}  // namespace alacenc
