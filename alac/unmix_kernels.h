// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the SIMD kernels behind the unmixing functions.
#ifndef ALAC_UNMIX_KERNELS_H
#define ALAC_UNMIX_KERNELS_H

#include <cstdint>

#include "alac/build_switches.h"

namespace alac::detail {

// Unmixes and packs the first whole groups of eight pairs of a mixed 16-bit
// channel pair (mixWeight not 0, mixShift at most 31) exactly as
// UnmixStereo16 does, and returns how many pairs it did.
int32_t UnmixStereo16Avx2(const int32_t* u, const int32_t* v, uint8_t* out, int32_t numSamples,
                          uint32_t mixShift, int32_t mixWeight);

}  // namespace alac::detail

#endif  // ALAC_UNMIX_KERNELS_H
