// ALAC decoding engine: the prediction filter's kernels behind PredictorDecode.
// Each runs samples first .. last - 1 of a block whose earlier samples are
// already decoded, and leaves the adapted coefficients in coefs. The SIMD
// kernels are exact only where PredictorDecode has checked the block's range.
#ifndef ALAC_PREDICTION_KERNELS_H
#define ALAC_PREDICTION_KERNELS_H

#include <cstdint>

namespace alac::detail {

// Orders 1 to 8; first must be at least max(8, order + 2).
void PredictUpTo8Avx2(const int32_t* in, int32_t* out, int32_t first, int32_t last,
                      int16_t* coefs, uint32_t order, uint32_t wrapShift, uint32_t quantShift);

}  // namespace alac::detail

#endif  // ALAC_PREDICTION_KERNELS_H
