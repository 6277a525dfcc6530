// SPDX-License-Identifier: Apache-2.0
// alacdec --info: what a file holds.
#ifndef TOOLS_ALACDEC_STREAM_INFO_H_
#define TOOLS_ALACDEC_STREAM_INFO_H_

#include <string>

#include "tools/alacdec/decode_plan.h"
#include "tools/container/alac_file.h"

namespace alacdec {

// The channel layout to decode to: the module's tag, and the WAV mask.
struct OutputLayout {
  uint32_t tag = 0;
  uint32_t wav_mask = 0;
  std::string warning;  // set when the file's layout cannot be represented
};
OutputLayout LayoutOf(const alacio::AlacTrack &track);

// Prints the --info report of a file to standard output. The frame count
// is the one a decode writes (`plan`).
void PrintInfo(const std::string &name, const alacio::AlacInput &input, const DecodePlan &plan);

}  // namespace alacdec

#endif  // TOOLS_ALACDEC_STREAM_INFO_H_
