// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: unmixing of channel pairs, restoring of uncompressed
// low-order bits and packing into little-endian channel blocks.
#ifndef ALAC_UNMIX_H
#define ALAC_UNMIX_H

#include <cstdint>

#include "alac/cpu_features.h"

namespace alac {

// Output pointers are byte pointers with no alignment requirement; values are
// stored little-endian, byte by byte, truncated to 16 or 24 bits. Nothing is
// written when numSamples is 0 or less. A mixShift of 32 or more shifts like
// 31 (giving the sign of the product); shiftBytes above 2 restores as 2.

// The pair's first channel goes to halfwords 0 .. numSamples - 1 of out, the
// second to halfwords numSamples .. 2 * numSamples - 1. `simd` selects the
// code; every level stores the same bytes.
void UnmixStereo16(const int32_t* u, const int32_t* v, uint8_t* out, int32_t numSamples,
                   uint32_t mixShift, int32_t mixWeight, SimdLevel simd = SimdLevel::kPortable);

// The 24-bit pair, in two blocks of 3 * numSamples bytes. When shiftBytes is
// not 0, lowBits[2i] and lowBits[2i + 1] are restored below each value;
// lowBits is not read otherwise.
void UnmixStereo24(const int32_t* u, const int32_t* v, uint8_t* out, int32_t numSamples,
                   uint32_t mixShift, int32_t mixWeight, const uint16_t* lowBits,
                   uint32_t shiftBytes);

// One 24-bit channel block.
void CopyChannel24(const int32_t* in, uint8_t* out, int32_t numSamples);

// One 24-bit channel block with lowBits[i] restored below each value.
void CopyChannel24Shift(const int32_t* in, const uint16_t* lowBits, uint8_t* out,
                        int32_t numSamples, uint32_t shiftBytes);

// One 16-bit channel block: the low 16 bits of each value.
void CopyChannel16(const int32_t* in, uint8_t* out, int32_t numSamples);

}  // namespace alac

#endif  // ALAC_UNMIX_H
