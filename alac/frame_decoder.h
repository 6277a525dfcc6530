// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the walk over a frame's elements, behind
// CAlacDecoder::Process (alac/alac_decoder.h), and its helpers.
#ifndef ALAC_FRAME_DECODER_H
#define ALAC_FRAME_DECODER_H

#include <cstdint>

#include "alac/bit_reader.h"
#include "alac/compiler.h"

namespace alac {

class CAlacDecoder;

// Element tags, the first three bits of every element of a frame.
enum AlacElementTag : uint32_t {
  kAlacTagSce = 0,  // single channel
  kAlacTagCpe = 1,  // channel pair
  kAlacTagCce = 2,  // coupling channel, not supported
  kAlacTagLfe = 3,  // low-frequency effects, decoded like a single channel
  kAlacTagDse = 4,  // data stream, skipped
  kAlacTagPce = 5,  // program config, not supported
  kAlacTagFil = 6,  // fill, skipped
  kAlacTagEnd = 7,  // end of frame
};

// Sample counts above this fail the element header test (the work arrays
// allow still fewer; see CAlacDecoder::Process).
constexpr uint32_t kAlacMaxElementSamples = 16384;

// Skips a data stream element whose tag has been read. Returns ALAC_PARAM_ERROR
// when its data ends beyond the end of the input (ending exactly there is fine).
[[nodiscard]] int32_t SkipDataStream(AlacBitReader* reader);

// Skips a fill element whose tag has been read; fails like SkipDataStream.
[[nodiscard]] int32_t SkipFillElement(AlacBitReader* reader);

// Decodes the elements of one frame into `out` for CAlacDecoder::Process,
// which has checked the arguments; capacity is the samples per channel the
// work arrays and `out` hold.
[[nodiscard]] ALAC_INTERNAL int32_t DecodeFrame(CAlacDecoder& decoder, AlacBitReader* reader,
                                                uint8_t* out, uint32_t numSamples,
                                                uint32_t numChannels, uint32_t capacity,
                                                uint32_t* outNumSamples);

}  // namespace alac

#endif  // ALAC_FRAME_DECODER_H
