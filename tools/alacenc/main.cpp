// SPDX-License-Identifier: Apache-2.0
// alacenc: encodes PCM audio (WAV, RF64, W64, AIFF, AIFF-C) to ALAC in CAF or
// MP4 files, streaming: memory stays the same whatever the length. Options
// force each coding feature for test streams.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "tools/alacenc/encode_plan.h"
#include "tools/alacenc/file_encoder.h"
#include "tools/alacenc/options.h"
#include "tools/common/command_line.h"
#include "tools/common/safe_output.h"

int main(int argc, char** argv) {
  alacenc::CliOptions options;
  alacenc::ParseArguments(argc, argv, options);
  cli::SafeOutput::GuardRunOutputs();  // a run never replaces its own output
  int status = 0;
  for (const std::string& input : options.inputs) {
    const std::string name = cli::InputDisplayName(input);
    try {
      alacenc::EncodeFile(options, input);
      continue;
    } catch (const alacenc::FileError& e) {
      std::fprintf(stderr, "%s: %s: %s\n", alacenc::kProgram, name.c_str(),
                   cli::WithoutName(e.message, name).c_str());
    } catch (const std::exception& e) {
      // SafeOutput names the output in its messages; a byte source names
      // the input, which is already there.
      std::fprintf(stderr, "%s: %s: %s\n", alacenc::kProgram, name.c_str(),
                   cli::WithoutName(e.what(), name).c_str());
    }
    status = 1;
  }
  return status;
}
