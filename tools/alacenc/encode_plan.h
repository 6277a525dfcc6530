// SPDX-License-Identifier: Apache-2.0
// alacenc: what one input becomes — the output's name and container, the
// encoder's settings, the channel order, and what the file stores besides
// the audio — decided before a byte is written.
#ifndef TOOLS_ALACENC_ENCODE_PLAN_H
#define TOOLS_ALACENC_ENCODE_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/alacenc/options.h"
#include "tools/container/alac_writer.h"
#include "tools/container/pcm_input.h"
#include "tools/encoder/alac_encoder.h"

namespace alacenc {

// Problems that end one file's encoding, already phrased for the user.
struct FileError {
  std::string message;
};

struct EncodePlan {
  std::string outputPath;  // "-": standard output
  alacio::ContainerFormat container = alacio::ContainerFormat::kMp4;
  AlacEncoderOptions encoder;
  // The WAV channel index of each ALAC channel.
  std::vector<uint32_t> channelMap;
  alacio::TrackExtras extras;
  // For the user, unless -q: what the file cannot store as asked.
  std::vector<std::string> warnings;
};

// Throws FileError for a --picture that cannot be used.
EncodePlan MakeEncodePlan(const CliOptions& o, const std::string& inputPath,
                          const alacio::PcmInput& input);

}  // namespace alacenc

#endif  // TOOLS_ALACENC_ENCODE_PLAN_H
