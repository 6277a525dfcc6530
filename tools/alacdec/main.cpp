// SPDX-License-Identifier: Apache-2.0
// alacdec: decodes the ALAC stream of CAF or MP4 files to WAV or raw PCM,
// through the decoder module, driven exactly as a host drives it.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "tools/alacdec/file_decoder.h"
#include "tools/alacdec/options.h"
#include "tools/common/command_line.h"
#include "tools/common/safe_output.h"
#include "tools/container/container_error.h"

int main(int argc, char **argv) {
  const alacdec::Options options = alacdec::ParseArgs(argc, argv);
  cli::SafeOutput::GuardRunOutputs();  // a run never replaces its own output
  int status = 0;
  for (const std::string &input : options.inputs) {
    const std::string name = cli::InputDisplayName(input);
    bool failed = false;
    try {
      const int result = alacdec::DecodeFile(options, input);
      status = std::max(status, result);
    } catch (const alacio::NotAlacError &e) {
      std::fprintf(stderr, "alacdec: %s: %s\n", name.c_str(), e.reason().c_str());
      failed = true;
    } catch (const alacio::TruncatedFileError &e) {
      std::fprintf(stderr,
                   "alacdec: %s: the file is cut short: %s; --keep-going decodes the packets "
                   "before the cut\n",
                   name.c_str(), cli::WithoutName(e.what(), name).c_str());
      failed = true;
    } catch (const alacio::ContainerError &e) {
      std::fprintf(stderr, "alacdec: %s: not a usable ALAC file: %s\n", name.c_str(),
                   cli::WithoutName(e.what(), name).c_str());
      failed = true;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "alacdec: %s: %s\n", name.c_str(),
                   cli::WithoutName(e.what(), name).c_str());
      failed = true;
    }
    if (failed) {
      // -t names every file that fails, whatever the failure.
      if (options.test) std::fprintf(stderr, "%s: FAILED\n", name.c_str());
      status = 1;
    }
  }
  return status;
}
