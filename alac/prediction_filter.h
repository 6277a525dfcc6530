// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: adaptive prediction filter that turns residuals into samples.
#ifndef ALAC_PREDICTION_FILTER_H
#define ALAC_PREDICTION_FILTER_H

#include <cstdint>

#include "alac/adaptive_golomb.h"
#include "alac/bit_reader.h"
#include "alac/cpu_features.h"

namespace alac {

// The filter's loops, each named by the condition that selects it; the table
// at the head of prediction_filter.cpp says which builds have each, why it
// exists and which test compares it. "Bounded" is the condition of the fast
// loops (see PredictorDecode).
enum class FilterLoop : uint8_t {
  kCopy,            // order 0: the residuals are the samples
  kRunningSum,      // order 31 and above
  kZeroResiduals,   // every residual 0: the samples are 0, the coefficients stay
  kAvx2,            // AVX2 (x86-64), orders 1 to 30, alone but 4 and 8; bounded steps
  kUnwrapped4,      // order 4, bounded
  kUnwrapped8,      // order 8, bounded
  kUnwrappedPlain,  // orders 1 to 30 but 4 and 8 where the windows do not vectorise; bounded
  kWrapped,         // where the windows do not vectorise, the other blocks of orders 1 to 30
  kWindow16,        // elsewhere, the other blocks of orders 1 to 16
  kWindow32,        // elsewhere, the other blocks of orders 17 to 30
};
constexpr uint32_t kFilterLoopCount = 10;

// How the entry points beside the residuals below run (see the table at the
// head of prediction_filter.cpp).
enum class ResidualSchedule : uint8_t {
  kResidualsFirst,  // the decoded channel's residuals, then the filters
  kAvx2Beside,      // the filters beside the decoded channel's residual decoder
};

// What an entry point below ran, so that the tests can hold it against the
// choosers: the schedule and each channel's loop. The loops are named where
// they run, not copied from a choice. A lone channel's loop is in both
// fields; a pair steps its channels together exactly when both are kAvx2.
struct FilterRun {
  ResidualSchedule schedule;
  FilterLoop first;   // the channel's loop, or a pair's first channel's
  FilterLoop second;  // a pair's second channel's loop
};

// The status of an entry point that decodes residuals, and what it ran.
struct FilterResult {
  int32_t status;  // AdaptiveGolombDecode's
  FilterRun ran;
};

// Reconstructs num samples from the residuals in `in` into `out` (which may be
// the same array) and leaves the adapted coefficients in coefs.
// order 0 copies, order 31 is a running sum, orders 1 to 30 run the adaptive
// predictor with `order` coefficients (coefs may be null for 0 and 31).
// Both arrays must hold at least max(num, order + 1) entries: the warm-up
// always fills entries 1 to order. Results are wrapped to sampleBits bits; a
// width outside 1 to 32 wraps nothing, like 32. Orders above 31 act as 31 and
// quantShift values above 31 as 31.
// `simd` selects the kernels; every level gives the same results. The fast
// loops run only on bounded blocks, whose values keep them exact: no
// coefficient can reach the 16-bit wrap and no adaptation step can overflow.
// Other blocks take the windowed loops, which wrap exactly. ChooseFilterLoop
// below makes the choice. The level must be supported by the processor.
// Returns the loop it ran.
FilterLoop PredictorDecode(const int32_t* in, int32_t* out, int32_t num, int16_t* coefs,
                           uint32_t order, uint32_t sampleBits, uint32_t quantShift,
                           SimdLevel simd = SimdLevel::kPortable);

// One channel's pass: PredictorDecode's arguments, and what is known of the
// residuals. residualBound, when not 0, bounds their magnitudes (each is
// below it; AdaptiveGolombResidualBound gives the residual decoder's): where
// it keeps the block bounded, the choice of loop does not scan the block for
// its largest residual. A bound that does not hold gives other samples,
// never an access outside the arrays.
struct PredictorPass {
  const int32_t* in;
  int32_t* out;
  int16_t* coefs;
  uint32_t order;
  uint32_t sampleBits;
  uint32_t quantShift;
  uint32_t residualBound = 0;  // 0: none known
};

// PredictorDecode of one pass.
FilterLoop PredictorDecode(const PredictorPass& block, int32_t num,
                           SimdLevel simd = SimdLevel::kPortable);

// PredictorDecode at order 31 in place: the running sum that a channel of a
// nonzero mode takes before its filter.
void PredictorRunningSum(int32_t* samples, int32_t num, uint32_t sampleBits);

// Two independent channels of num samples each, with the results of two
// PredictorDecode calls; where a SIMD kernel can take both, it steps them
// together so that their dependency chains overlap. Returns the loops it ran
// (ChoosePairLoops says which), schedule kResidualsFirst.
FilterRun PredictorDecodePair(const PredictorPass& first, const PredictorPass& second, int32_t num,
                              SimdLevel simd = SimdLevel::kPortable);

// A channel's residual block that is next in the reader, and how it is coded
// (for the entry points that decode it beside the filters). runningSum: the
// channel's mode is not 0, so that its decoded residuals take the running
// sum (PredictorRunningSum) before the filter; such a channel is decoded
// first, then filtered.
struct CodedResiduals {
  const AdaptiveGolombParams* params;
  AlacBitReader* reader;
  bool runningSum = false;
};

// A channel whose residuals are next in the reader, coded with params, of
// block.sampleBits escape width: decodes them into block.out, which must be
// block.in, and then filters it, with the results of AdaptiveGolombDecode,
// PredictorRunningSum where asked and PredictorDecode; block.residualBound
// is not read (the decoder's is taken, none after a running sum). Without a
// running sum ChooseChannelSchedule says how; with kAvx2Beside the filter steps beside its residual
// decoder, which overlaps the two dependency chains. Returns the decoder's status and what ran; on
// an error the samples are not all decoded. A block whose first residuals are all 0 is only decoded
// beside, and then takes the loop PredictorDecode takes (a silent one none): the loop reported.
[[nodiscard]] FilterResult PredictorDecodeBesideResiduals(const PredictorPass& block, int32_t num,
                                                          SimdLevel simd,
                                                          const CodedResiduals& residuals);

// A channel pair whose first channel's residuals are decoded (in
// first.in, its running sum taken) and whose second channel's residuals are
// next in the reader, coded with params, of first.sampleBits escape width:
// decodes them into second.out, which must be second.in, and then the pair,
// with the results of AdaptiveGolombDecode, PredictorRunningSum where asked
// and PredictorDecodePair. Without a running sum ChoosePairSchedule says how; with kAvx2Beside both
// filters step beside the residual decoder, which overlaps the three dependency chains. Returns the
// decoder's status and what ran; on an error the samples are not all decoded.
[[nodiscard]] FilterResult PredictorDecodePairBesideResiduals(const PredictorPass& first,
                                                              const PredictorPass& second,
                                                              int32_t num, SimdLevel simd,
                                                              const CodedResiduals& residuals);

const char* ResidualScheduleName(ResidualSchedule schedule);

// The schedule of a channel, and of a pair, for a decoder (the channel's, the
// second channel's) of largest Rice parameter maxK; the decoded channel's in
// is not read.
ResidualSchedule ChooseChannelSchedule(const PredictorPass& block, int32_t num, SimdLevel simd,
                                       uint32_t maxK);
ResidualSchedule ChoosePairSchedule(const PredictorPass& first, const PredictorPass& second,
                                    int32_t num, SimdLevel simd, uint32_t maxK);

const char* FilterLoopName(FilterLoop loop);

// True when this build has the loop's code (kAvx2 on x86-64 only,
// kUnwrappedPlain and kWrapped where the windows do not vectorise, kWindow16
// and kWindow32 where they do).
bool FilterLoopBuilt(FilterLoop loop);

// The loop PredictorDecode (paired false) or, for each of its channels,
// PredictorDecodePair (paired true) runs on this block. A pair runs its
// channels together only when both choose kAvx2; otherwise each runs the
// loop chosen for it alone.
FilterLoop ChooseFilterLoop(const PredictorPass& block, int32_t num, SimdLevel simd, bool paired);

// The loops PredictorDecodePair runs on the two channels: both kAvx2 when
// both choose it paired (the channels then step together), otherwise each
// channel's loop alone.
FilterRun ChoosePairLoops(const PredictorPass& first, const PredictorPass& second, int32_t num,
                          SimdLevel simd);

// PredictorDecode through the named loop, which must be one that
// ChooseFilterLoop can give for this block (kWindow16 for orders 1 to 16,
// kWindow32 and kWrapped for 1 to 30 take any block), which this build has,
// and whose level the processor runs:
// what the tests compare each loop with the reference model through.
void PredictorDecodeWith(FilterLoop loop, const PredictorPass& block, int32_t num);

}  // namespace alac

#endif  // ALAC_PREDICTION_FILTER_H
