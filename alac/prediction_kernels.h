// ALAC decoding engine: the prediction filter's kernels behind PredictorDecode.
// Each runs samples first .. last - 1 of a block whose earlier samples are
// already decoded, and leaves the adapted coefficients in coefs. The SIMD
// kernels are exact only where PredictorDecode has checked the block's range.
#ifndef ALAC_PREDICTION_KERNELS_H
#define ALAC_PREDICTION_KERNELS_H

#include <cstdint>

namespace alac::detail {

// One channel's block, with the shifts derived: samples are wrapped by a
// left then arithmetic right shift of wrapShift, and quantShift is at most 31.
struct PredictorChannel {
  const int32_t* in;
  int32_t* out;
  int16_t* coefs;
  uint32_t order;
  uint32_t wrapShift;
  uint32_t quantShift;
};

// Samples first .. last - 1 of orders 1 to 8; first is at least
// max(8, order + 2), and the earlier samples are decoded.
void PredictUpTo8Avx2(const PredictorChannel& c, int32_t first, int32_t last);

// Two independent channels stepped together, each as PredictUpTo8Avx2.
void PredictPairUpTo8Avx2(const PredictorChannel& a, const PredictorChannel& b, int32_t first,
                          int32_t last);

}  // namespace alac::detail

#endif  // ALAC_PREDICTION_KERNELS_H
