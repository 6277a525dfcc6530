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
#include "tools/container/container_error.h"

int main(int argc, char **argv) {
  const alacdec::Options options = alacdec::ParseArgs(argc, argv);
  int status = 0;
  for (const std::string &input : options.inputs) {
    const std::string name = cli::InputDisplayName(input);
    try {
      status = std::max(status, alacdec::DecodeFile(options, input));
    } catch (const alacio::NotAlacError &e) {
      std::fprintf(stderr, "alacdec: %s: %s\n", name.c_str(), e.reason().c_str());
      status = 1;
    } catch (const alacio::ContainerError &e) {
      std::fprintf(stderr, "alacdec: %s: not a usable ALAC file: %s\n", name.c_str(),
                   cli::WithoutName(e.what(), name).c_str());
      status = 1;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "alacdec: %s: %s\n", name.c_str(),
                   cli::WithoutName(e.what(), name).c_str());
      status = 1;
    }
  }
  return status;
}
