// ALAC decoding engine: construction of the decoder object over its work arrays.
#include "alac/alac_decoder.h"

// The configuration is cleared so that the object never holds indeterminate
// values; the module copies a complete configuration in before decoding.
CAlacDecoder::CAlacDecoder(int32_t* mixBufferU_, int32_t* mixBufferV_, int32_t* residualBuffer_,
                           uint16_t* lowBitsBuffer_)
    : config{},
      mixBufferU(mixBufferU_),
      mixBufferV(mixBufferV_),
      residualBuffer(residualBuffer_),
      lowBitsBuffer(lowBitsBuffer_),
      simd(alac::DetectSimdLevel()),
      coefs{} {}
