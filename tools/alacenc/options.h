// SPDX-License-Identifier: Apache-2.0
// alacenc: the command line.
#ifndef TOOLS_ALACENC_OPTIONS_H
#define TOOLS_ALACENC_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/container/pcm_input.h"
#include "tools/encoder/alac_encoder.h"

namespace alacenc {

constexpr char kProgram[] = "alacenc";

struct CliOptions {
  std::vector<std::string> inputs;
  std::string output;  // -o, or the old second positional
  std::string outputDir;
  std::string format;  // "caf", "m4a" or empty
  bool force = false;
  bool preserveModtime = true;  // outputs take the input's permissions and times
  uint64_t priming = 0;
  bool padLastFrame = false;
  bool gaplessTag = false;
  uint32_t packetsPerChunk = 0;
  bool quiet = false;
  bool verbose = false;
  bool verify = false;            // -V: decode each packet through the module and compare
  bool deleteInput = false;       // --delete-input-file, after a verified encode
  bool warningsAsErrors = false;  // -w
  std::string module;             // --module: the decoder module -V loads
  bool rawInput = false;          // the inputs are raw PCM, described by `raw`
  alacio::RawPcmFormat raw;
  bool mixShiftGiven = false;
  bool mixWeightGiven = false;
  int level = kDefaultCompressionLevel;
  std::vector<std::string> tagAssignments;
  std::vector<std::string> pictures;
  AlacEncoderOptions encoder;
};

// "caf" or "m4a" for a path with that extension (or .mp4), else "".
std::string FormatOfExtension(const std::string& path);

// Parses the command line; exits with status 2 and a short message on a
// usage error, with status 0 after --help or --version.
void ParseArguments(int argc, char** argv, CliOptions& o);

}  // namespace alacenc

#endif  // TOOLS_ALACENC_OPTIONS_H
