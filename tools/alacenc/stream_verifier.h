// SPDX-License-Identifier: Apache-2.0
// alacenc -V: every packet, as it is written, decoded through the decoder
// module (driven as alacdec drives it) and compared with the samples it was
// made from, as flac -V checks its frames while it encodes.
#ifndef TOOLS_ALACENC_STREAM_VERIFIER_H
#define TOOLS_ALACENC_STREAM_VERIFIER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/container/alac_cookie.h"

namespace alacdec {
class ModuleHost;
}

namespace alacenc {

class StreamVerifier {
 public:
  // Loads the module (`modulePath`, or the one beside the program when
  // empty) and configures it for the stream; throws std::runtime_error
  // when it cannot.
  StreamVerifier(const std::string& modulePath, const alacio::AlacStreamConfig& config);
  ~StreamVerifier();
  StreamVerifier(const StreamVerifier&) = delete;
  StreamVerifier& operator=(const StreamVerifier&) = delete;

  // Decodes `packet` and compares it with `samples` (`frames` x channels,
  // interleaved in the stream's channel order). Throws std::runtime_error
  // saying where the first difference is.
  void Check(const std::vector<uint8_t>& packet, const int32_t* samples, uint32_t frames);

  uint64_t packetsChecked() const { return packets_; }

 private:
  std::unique_ptr<alacdec::ModuleHost> host_;
  uint32_t channels_;
  uint32_t bytesPerSample_;
  uint64_t packets_ = 0;
  uint64_t frames_ = 0;  // decoded before this packet, per channel
};

}  // namespace alacenc

#endif  // TOOLS_ALACENC_STREAM_VERIFIER_H
