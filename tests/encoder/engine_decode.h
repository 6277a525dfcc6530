// SPDX-License-Identifier: Apache-2.0
// Encoder tests: a decoder harness that runs packets through the engine.
#ifndef TESTS_ENCODER_ENGINE_DECODE_H
#define TESTS_ENCODER_ENGINE_DECODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/container/alac_cookie.h"

namespace enctest {

// Decodes each packet with the engine into interleaved samples. On a decode
// failure returns false and describes it in *error.
bool DecodeWithEngine(const alacio::AlacStreamConfig& config,
                      const std::vector<std::vector<uint8_t>>& packets,
                      std::vector<int32_t>* interleaved, std::string* error);

}  // namespace enctest

#endif  // TESTS_ENCODER_ENGINE_DECODE_H
