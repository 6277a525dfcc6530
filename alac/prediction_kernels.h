// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the prediction filter's kernels behind PredictorDecode.
// Each runs samples first .. last - 1 of a block whose earlier samples are
// already decoded, and leaves the adapted coefficients in coefs. The SIMD
// kernels are exact only where PredictorDecode has checked the block's range.
#ifndef ALAC_PREDICTION_KERNELS_H
#define ALAC_PREDICTION_KERNELS_H

#include <cstdint>

#include "alac/adaptive_golomb.h"
#include "alac/bit_reader.h"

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

// The AVX2 kernels are built for x86-64, chosen at run time. A 32-bit x86
// build has eight vector registers: the kernels' state would spill into stack
// frames that break the module's 1 KiB stack budget, and their code its
// 32 KiB code budget. It runs the portable loops, as the 32-bit DSP does.
#if defined(__x86_64__)
#define ALAC_AVX2_KERNELS 1
#else
#define ALAC_AVX2_KERNELS 0
#endif

// The largest order the AVX2 kernels take.
constexpr uint32_t kAvx2MaxOrder = 16;

// The OR of a block's residuals, and the OR of each folded to x ^ (x >> 31)
// (|x| for x >= 0, |x| - 1 below).
struct ResidualBits {
  uint32_t any;
  uint32_t folded;
};
ResidualBits SummariseAvx2(const int32_t* in, int32_t num);

// Samples first .. last - 1 of orders 1 to kAvx2MaxOrder; first is at least
// SimdFirstSample(order), and the earlier samples are decoded.
void PredictAvx2(const PredictorChannel& c, int32_t first, int32_t last);

// Two independent channels stepped together, each as PredictAvx2 (x86-64 only).
void PredictPairAvx2(const PredictorChannel& a, const PredictorChannel& b, int32_t first,
                     int32_t last);

// The samples before a loop's first sample `last`: the running-sum warm-up
// of entries 1 to order, then the general loop (prediction_filter.cpp).
void WarmUp(const PredictorChannel& c, int32_t last);

// True when the first num residuals are all 0 (prediction_filter.cpp).
bool AllZero(const int32_t* in, int32_t num);

// A channel's residual block still to decode, with AdaptiveGolombDecode's
// arguments but the array; numSamples is the block's length.
struct ResidualSource {
  const AdaptiveGolombParams* params;
  AlacBitReader* reader;
  uint32_t numSamples;
  uint32_t sampleBits;
};

// How far a filter stays behind its channel's residual decoder in the
// kernels below: it reads residuals decoded that many steps before, off the
// decoder's chain.
constexpr int32_t kBesideLag = 32;

// A channel pair of orders 1 to 8, each filtered in place (in == out),
// whose first channel's residuals are decoded and whose second channel's are
// decoded here, from `next` into b.out. Each step of the decoder takes one
// sample of each filter beside it, kBesideLag samples behind the decoder, so
// that the processor overlaps the three dependency chains (x86-64 only).
// Samples first .. last - 1 as PredictPairAvx2: those of a before first are
// decoded, those of b are decoded here. last is next.numSamples, more than
// first + kBesideLag. Returns AdaptiveGolombDecode's status; on an error the
// filters stop.
int32_t PredictPairAvx2BesideResiduals(const PredictorChannel& a, const PredictorChannel& b,
                                       int32_t first, int32_t last, const ResidualSource& next);

// One channel of order 1 to 8 filtered in place beside its own residual
// decoder, from `next` into c.out, kBesideLag samples behind it: the decoder's
// chain and the filter's overlap. Samples first .. last - 1 as PredictAvx2,
// with the same conditions and result as PredictPairAvx2BesideResiduals. A
// block whose first first + kBesideLag residuals are all 0 (silence, most
// likely) is only decoded, and `filtered` false: the caller filters it, where
// a zero block takes no filter at all.
int32_t PredictAvx2BesideResiduals(const PredictorChannel& c, int32_t first, int32_t last,
                                   const ResidualSource& next, bool& filtered);

// The first sample a SIMD kernel decodes: its window holds eight or sixteen
// samples, and out[0], never wrapped, must not be the anchor of a sample it
// decodes.
inline int32_t SimdFirstSample(uint32_t order) {
  const int32_t window = order <= 8 ? 8 : 16;
  const auto n = static_cast<int32_t>(order);
  return n + 2 > window ? n + 2 : window;
}

}  // namespace alac::detail

#endif  // ALAC_PREDICTION_KERNELS_H
