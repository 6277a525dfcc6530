// SPDX-License-Identifier: Apache-2.0
// Drives the decoder module exactly as a host does: loads the library,
// constructs an instance in memory of the reported size, sets the input
// media format and the silence to remove, and processes one packet per call.
#ifndef TOOLS_ALACDEC_MODULE_HOST_H_
#define TOOLS_ALACDEC_MODULE_HOST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/tavo_records.h"
#include "hostsim/module_loader.h"
#include "tools/container/alac_cookie.h"

namespace alacdec {

// What one process call did.
struct PacketResult {
  uint32_t result = 0;    // the module's result code
  uint32_t consumed = 0;  // input bytes the module reports as consumed
  uint32_t produced = 0;  // output bytes, in channel blocks
};

class ModuleHost {
 public:
  // Loads the module; throws std::runtime_error when it cannot.
  explicit ModuleHost(const std::string &module_path);
  // A module linked into the program (the fuzz target): its entry points.
  ModuleHost(tavo_get_static_properties_fn get_static_properties, tavo_init_fn init);
  ~ModuleHost();
  ModuleHost(const ModuleHost &) = delete;
  ModuleHost &operator=(const ModuleHost &) = delete;

  // Constructs the instance and configures it for the stream. Throws with
  // the module's result code when it refuses.
  void Start(const alacio::AlacStreamConfig &config, uint32_t channel_layout_tag = 0);
  // Samples per channel to drop at the start and at the end of the stream.
  void SetInitialSilence(uint32_t samples);
  void SetTrailingSilence(uint32_t samples);
  // Asks the module for a given output width (16 or 24).
  void SetOutputBits(int16_t bits);

  // One compressed frame; `last` marks the end of the stream.
  PacketResult Process(const uint8_t *data, uint32_t size, bool last);
  // The PCM of the last call, `produced` bytes in channel blocks.
  const uint8_t *Output() const { return output_.data(); }

  uint32_t OutputThreshold() const { return output_threshold_; }
  uint32_t InstanceSize() const { return static_cast<uint32_t>(instance_.size()); }
  uint32_t OutputBits() const;  // as the module reports its output format
  uint32_t OutputChannels() const;

 private:
  uint32_t SetU32Param(uint32_t id, uint32_t value);
  tavo_module_t *pif() { return reinterpret_cast<tavo_module_t *>(instance_.data()); }

  void Construct(tavo_get_static_properties_fn get_static_properties);

  std::unique_ptr<hostsim::ModuleLoader> loader_;
  tavo_init_fn init_ = nullptr;
  std::vector<uint8_t> instance_;
  bool constructed_ = false;
  uint32_t output_threshold_ = 0;
  out_media_fmt_t out_fmt_{};
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
  int64_t timestamp_ = 0;
};

}  // namespace alacdec

#endif  // TOOLS_ALACDEC_MODULE_HOST_H_
