// SPDX-License-Identifier: Apache-2.0
// alacenc: one input encoded into its output file, frame by frame.
#ifndef TOOLS_ALACENC_FILE_ENCODER_H
#define TOOLS_ALACENC_FILE_ENCODER_H

#include <string>

#include "tools/alacenc/options.h"

namespace alacenc {

// Encodes one input as the options ask; throws FileError,
// alacio::ContainerError, std::invalid_argument (settings the encoder
// refuses) or std::runtime_error, after removing any partial output.
void EncodeFile(const CliOptions& o, const std::string& inputPath);

}  // namespace alacenc

#endif  // TOOLS_ALACENC_FILE_ENCODER_H
