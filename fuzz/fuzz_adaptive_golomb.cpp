// SPDX-License-Identifier: Apache-2.0
// Fuzz target: AdaptiveGolombDecode alone, with its parameters, residual count
// and escape width chosen by the input and the rest of the input as the
// residual block, in a heap block of exactly that size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alac/adaptive_golomb.h"
#include "alac/alac_config.h"
#include "alac/bit_reader.h"
#include "fuzz/fuzz_formats.h"
#include "fuzz/fuzz_input.h"

using alac_fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  alac_fuzz::FuzzInput in(data, size);
  const alac_fuzz::GolombSetup setup = alac_fuzz::ReadGolombSetup(in);
  size_t blockSize = 0;
  const uint8_t* blockBytes = in.Bytes(in.Remaining(), &blockSize);

  // Exactly sized blocks: the residual block and numSamples outputs.
  uint8_t* block = static_cast<uint8_t*>(std::malloc(blockSize ? blockSize : 1));
  int32_t* out =
      static_cast<int32_t*>(std::malloc(setup.numSamples ? setup.numSamples * sizeof(int32_t) : 1));
  Check(block != nullptr && out != nullptr, "allocation");
  if (blockSize != 0) std::memcpy(block, blockBytes, blockSize);

  alac::AdaptiveGolombParams params;
  alac::AdaptiveGolombSetParams(&params, setup.mean, setup.historyMult, setup.maxK);
  const uint32_t bytes = static_cast<uint32_t>(blockSize);
  alac::AlacBitReader reader;
  alac::BitReaderInit(&reader, block, bytes);
  alac::BitReaderSkip(&reader, setup.startBits);
  const uint32_t before = alac::BitReaderPosition(&reader);

  const int32_t result =
      alac::AdaptiveGolombDecode(&params, &reader, out, setup.numSamples, setup.sampleBits);

  Check(result == 0 || result == alac::ALAC_PARAM_ERROR, "result is 0 or ALAC_PARAM_ERROR");
  Check(reader.endPtr == block + bytes, "the reader's end never moves");
  Check(reader.bytePtr >= block && reader.bytePtr <= reader.endPtr,
        "bytePtr stays within the buffer");
  Check(reader.bytePtr == reader.endPtr || reader.bitOffset <= 7,
        "bitOffset below 8 inside the buffer");
  Check(alac::BitReaderPosition(&reader) >= before, "the reader only moves forward");
  Check(result != 0 || !alac::BitReaderPastEnd(&reader),
        "a successful block ends within the buffer");

  std::free(out);
  std::free(block);
  return 0;
}
