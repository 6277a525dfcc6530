// SPDX-License-Identifier: Apache-2.0
// alacenc -V: each packet decoded through the module and compared.
#include "tools/alacenc/stream_verifier.h"

#include <stdexcept>

#include "host/tavo_result.h"
#include "hostsim/hostsim.h"
#include "hostsim/module_loader.h"
#include "tools/alacdec/module_host.h"
#include "tools/container/byte_order.h"
#include "tools/container/channel_layout.h"

namespace alacenc {

StreamVerifier::StreamVerifier(const std::string& modulePath,
                               const alacio::AlacStreamConfig& config)
    : host_(std::make_unique<alacdec::ModuleHost>(modulePath.empty() ? hostsim::DefaultModulePath()
                                                                     : modulePath)),
      channels_(config.numChannels) {
  host_->Start(config, alacio::DefaultLayoutTag(config.numChannels));
  // Nothing is trimmed: every packet decodes to all the frames it holds.
  bytesPerSample_ = host_->OutputBits() == 16 ? 2 : 3;
  if (host_->OutputBits() != config.bitDepth) {
    throw std::runtime_error("the decoder module gives " + std::to_string(host_->OutputBits()) +
                             "-bit samples for a " + std::to_string(config.bitDepth) +
                             "-bit stream: nothing to compare with");
  }
}

StreamVerifier::~StreamVerifier() = default;

void StreamVerifier::Check(const std::vector<uint8_t>& packet, const int32_t* samples,
                           uint32_t frames) {
  hostsim::Reset();  // the stand-in host's records of one packet at a time
  const alacdec::PacketResult r =
      host_->Process(packet.data(), static_cast<uint32_t>(packet.size()), false);
  const std::string where = "verify failed: packet " + std::to_string(packets_);
  if (r.result != RESULT_OK) {
    throw std::runtime_error(where + " does not decode (module result " + std::to_string(r.result) +
                             ")");
  }
  const uint32_t decoded = r.produced / (channels_ * bytesPerSample_);
  if (decoded != frames) {
    throw std::runtime_error(where + " decodes to " + std::to_string(decoded) +
                             " samples per channel, not " + std::to_string(frames));
  }
  const uint8_t* blocks = host_->Output();
  for (uint32_t ch = 0; ch < channels_; ++ch) {
    const uint8_t* block = blocks + size_t{ch} * frames * bytesPerSample_;
    for (uint32_t i = 0; i < frames; ++i) {
      const int32_t got =
          alacio::LoadSignedLE(block + size_t{i} * bytesPerSample_, bytesPerSample_);
      const int32_t want = samples[size_t{i} * channels_ + ch];
      if (got != want) {
        throw std::runtime_error(
            where + ", channel " + std::to_string(ch) + ", sample " + std::to_string(frames_ + i) +
            ": decodes to " + std::to_string(got) + " where the input has " + std::to_string(want));
      }
    }
  }
  ++packets_;
  frames_ += frames;
}

}  // namespace alacenc
