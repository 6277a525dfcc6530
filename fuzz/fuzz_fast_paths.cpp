// SPDX-License-Identifier: Apache-2.0
// Fuzz target: each fast path of the engine against its exact twin, bit for
// bit. The prediction filter with the best SIMD level this processor runs,
// with the portable loops and, where it is built, through the loop that
// takes any block (kWrapped) against the tests' reference model (which
// shares no code with the engine's loops), the channel-pair entry point
// against it too, the entry points that decode a channel's residuals beside
// the filters (a pair's second channel, a lone channel) against the entropy
// decoder alone and the model, the entropy
// decoder's fast loop against its general loop (which checks every load) and
// over an exactly sized buffer against the same bytes followed by zero padding
// (which moves more of the block into the fast loop without changing a single
// bit it reads), and the 16-bit unmixing against its portable loop.
//
// Input: a one-byte mode, then the mode's fields (FuzzInput reads zeros past
// the end). The residuals are built from the input with a chosen magnitude,
// so that values near the sample width's wrap limits are as easy to reach as
// small ones.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "alac/adaptive_golomb.h"
#include "alac/alac_config.h"
#include "alac/bit_reader.h"
#include "alac/cpu_features.h"
#include "alac/prediction_filter.h"
#include "alac/unmix.h"
#include "fuzz/fuzz_formats.h"
#include "fuzz/fuzz_input.h"
#include "tests/engine/reference_model.h"

using alac_fuzz::Check;
using alac_fuzz::FuzzInput;

namespace {

constexpr size_t kSpare = 32;  // the warm-up of a short block reads past num

struct FilterCase : alac_test::FilterBlock {
  uint32_t residualBound = 0;  // what the filter is told of the residuals' magnitudes
  bool boundHolds = true;      // false where the input chose a bound that may not hold
};

// The largest magnitude among the first num residuals, plus 1 (2^31 for INT32_MIN).
uint32_t TrueBound(const std::vector<int32_t>& residuals, uint32_t num) {
  uint32_t largest = 0;
  for (uint32_t j = 0; j < num; ++j) {
    const auto r = static_cast<uint32_t>(residuals[j]);
    const uint32_t magnitude = residuals[j] < 0 ? 0u - r : r;
    largest = magnitude > largest ? magnitude : largest;
  }
  return largest + (largest < 0x80000000u ? 1u : 0u);
}

// No bound, a true one (with some slack), or any: a bound that does not hold
// may give other samples, but must still read and write only the arrays.
void ChooseBound(FuzzInput& in, FilterCase& c, uint32_t num) {
  const uint32_t mode = in.U8() % 3u;
  const uint32_t value = in.U32();
  c.residualBound = 0;
  c.boundHolds = true;
  if (mode == 1) {
    const uint32_t bound = TrueBound(c.residuals, num);
    const uint32_t slack = value >> (value & 31u);
    c.residualBound = bound + (slack < 0x80000000u - bound ? slack : 0u);
  } else if (mode == 2) {
    c.residualBound = value;
    c.boundHolds = value == 0 || value >= TrueBound(c.residuals, num);
  }
}

alac::PredictorPass PassOf(FilterCase& c) {
  return {c.residuals.data(),
          c.residuals.data(),
          c.coefs.empty() ? nullptr : c.coefs.data(),
          c.order,
          c.sampleBits,
          c.quantShift,
          c.residualBound};
}

FilterCase ReadFilterCase(FuzzInput& in, uint32_t num) {
  FilterCase c;
  c.order = in.U8() % 32u;
  c.sampleBits = in.U8() % 34u;
  c.quantShift = in.U8() % 33u;
  const uint32_t magnitudeBits = 1u + in.U8() % 32u;
  for (uint32_t i = 0; i < c.order; ++i) c.coefs.push_back(static_cast<int16_t>(in.U16()));
  c.residuals.assign(num + kSpare, 0);
  for (uint32_t j = 0; j < num && !in.Empty(); ++j) {
    const uint32_t raw = in.U32();
    // Values of up to magnitudeBits bits, sign from the top bit of raw.
    const uint32_t mask = magnitudeBits >= 32 ? 0xFFFFFFFFu : (1u << magnitudeBits) - 1u;
    const uint32_t value = raw & mask;
    c.residuals[j] = static_cast<int32_t>((raw >> 31) != 0 ? 0u - value : value);
  }
  ChooseBound(in, c, num);
  return c;
}

// PredictorDecode in place; the loop it reports running must be the one the
// chooser gives the block.
void FilterInPlace(FilterCase& c, uint32_t num, alac::SimdLevel level) {
  const auto n = static_cast<int32_t>(num);
  const alac::FilterLoop chosen = alac::ChooseFilterLoop(PassOf(c), n, level, false);
  Check(alac::PredictorDecode(PassOf(c), n, level) == chosen,
        "PredictorDecode runs the loop the chooser gives");
}

alac_test::RefPrediction Reference(const FilterCase& c, uint32_t num) {
  return alac_test::RefPredict(c, static_cast<int32_t>(num));
}

bool Matches(const FilterCase& c, const alac_test::RefPrediction& ref, uint32_t num) {
  return std::equal(c.residuals.begin(), c.residuals.begin() + static_cast<std::ptrdiff_t>(num),
                    ref.samples.begin()) &&
         c.coefs == ref.coefs;
}

// The best SIMD level and the portable loops (whose choice holds fast loops
// of its own) against the reference model.
void CheckFilter(FuzzInput& in, alac::SimdLevel best) {
  const uint32_t num = in.U16() % (alac::kAlacMaxFrameSamples + 1u);
  const FilterCase start = ReadFilterCase(in, num);
  const alac_test::RefPrediction ref = Reference(start, num);
  FilterCase portable = start;
  FilterCase fast = start;
  FilterInPlace(portable, num, alac::SimdLevel::kPortable);
  FilterInPlace(fast, num, best);
  // The loop that takes any block where the windows are not built, whatever
  // the chooser picks for this one; it reads no bound.
  if (alac::FilterLoopBuilt(alac::FilterLoop::kWrapped) && start.order >= 1 && start.order <= 30) {
    FilterCase wrapped = start;
    alac::PredictorDecodeWith(alac::FilterLoop::kWrapped, PassOf(wrapped),
                              static_cast<int32_t>(num));
    Check(Matches(wrapped, ref, num), "wrapped loop equals the reference model");
  }
  if (!start.boundHolds) return;
  Check(Matches(portable, ref, num), "portable filter equals the reference model");
  Check(Matches(fast, ref, num), "SIMD filter equals the reference model");
}

void CheckPair(FuzzInput& in, alac::SimdLevel best) {
  const uint32_t num = in.U16() % (alac::kAlacMaxFrameSamples + 1u);
  FilterCase a = ReadFilterCase(in, num);
  FilterCase b = ReadFilterCase(in, num);
  const alac_test::RefPrediction refA = Reference(a, num);
  const alac_test::RefPrediction refB = Reference(b, num);
  const auto n = static_cast<int32_t>(num);
  const alac::FilterRun chosen = alac::ChoosePairLoops(PassOf(a), PassOf(b), n, best);
  const alac::FilterRun ran = alac::PredictorDecodePair(PassOf(a), PassOf(b), n, best);
  Check(ran.first == chosen.first && ran.second == chosen.second,
        "PredictorDecodePair runs the loops ChoosePairLoops gives");
  if (!a.boundHolds || !b.boundHolds) return;
  Check(Matches(a, refA, num) && Matches(b, refB, num), "pair equals the reference model");
}

// A pair whose second channel's residuals are coded in the input's last
// bytes: PredictorDecodePairBesideResiduals at the best level against
// AdaptiveGolombDecode and the reference model, status and position too;
// `alone`, the second channel through PredictorDecodeBesideResiduals.
void CheckBeside(FuzzInput& in, alac::SimdLevel best, bool alone) {
  const uint32_t num = in.U16() % (alac::kAlacMaxFrameSamples + 1u);
  FilterCase a = ReadFilterCase(in, num);
  FilterCase b = ReadFilterCase(in, 0);
  b.sampleBits = a.sampleBits;
  b.residuals.assign(num + kSpare, 0);
  alac::AdaptiveGolombParams params;
  const uint32_t mean = in.U32();
  const uint32_t historyMult = in.U16();
  alac::AdaptiveGolombSetParams(&params, mean, historyMult, in.U8());
  const uint32_t startBits = in.U8() & 7u;
  size_t size = 0;
  const uint8_t* data = in.Bytes(in.Remaining(), &size);
  const std::vector<uint8_t> bytes(data, data + size);

  alac::AlacBitReader exactReader;
  alac::BitReaderInit(&exactReader, bytes.data(), static_cast<uint32_t>(bytes.size()));
  alac::BitReaderSkip(&exactReader, startBits);
  const int32_t exactStatus =
      alac::AdaptiveGolombDecode(&params, &exactReader, b.residuals.data(), num, b.sampleBits);
  FilterCase fastA = a;
  FilterCase fastB = b;
  std::fill(fastB.residuals.begin(), fastB.residuals.end(), 0);
  alac::AlacBitReader reader;
  alac::BitReaderInit(&reader, bytes.data(), static_cast<uint32_t>(bytes.size()));
  alac::BitReaderSkip(&reader, startBits);
  // The decoded channel's bound is the decoder's, whatever its pass says.
  const auto n = static_cast<int32_t>(num);
  const alac::ResidualSchedule chosen =
      alone ? alac::ChooseChannelSchedule(PassOf(fastB), n, best, params.maxK)
            : alac::ChoosePairSchedule(PassOf(fastA), PassOf(fastB), n, best, params.maxK);
  const alac::FilterResult result =
      alone ? alac::PredictorDecodeBesideResiduals(PassOf(fastB), n, best, {&params, &reader})
            : alac::PredictorDecodePairBesideResiduals(PassOf(fastA), PassOf(fastB), n, best,
                                                       {&params, &reader});
  const int32_t status = result.status;
  Check(result.ran.schedule == chosen, "beside the residuals: the schedule chosen runs");
  Check(status == exactStatus, "beside the residuals: the decoder's status");
  Check(alac::BitReaderPosition(&reader) == alac::BitReaderPosition(&exactReader),
        "beside the residuals: the decoder's position");
  if (status != 0) return;
  Check(Matches(fastB, Reference(b, num), num),
        "the channel decoded beside its filter equals the reference model");
  if (alone || !a.boundHolds) return;
  Check(Matches(fastA, Reference(a, num), num),
        "the pair's first channel beside the residuals equals the reference model");
}

struct GolombRun {
  int32_t status;
  std::vector<int32_t> out;
  uint32_t position;
};

using GolombDecoder = int32_t (*)(const alac::AdaptiveGolombParams*, alac::AlacBitReader*, int32_t*,
                                  uint32_t, uint32_t);

GolombRun DecodeGolomb(const alac_fuzz::GolombSetup& s, const uint8_t* bytes, size_t size,
                       size_t padding, GolombDecoder decoder = &alac::AdaptiveGolombDecode) {
  std::vector<uint8_t> buffer(bytes, bytes + size);
  buffer.resize(size + padding, 0);
  alac::AdaptiveGolombParams params;
  alac::AdaptiveGolombSetParams(&params, s.mean, s.historyMult, s.maxK);
  alac::AlacBitReader reader;
  alac::BitReaderInit(&reader, buffer.data(), static_cast<uint32_t>(buffer.size()));
  alac::BitReaderSkip(&reader, s.startBits);
  GolombRun run{0, std::vector<int32_t>(s.numSamples, 0), 0};
  run.status = decoder(&params, &reader, run.out.data(), s.numSamples, s.sampleBits);
  run.position = alac::BitReaderPosition(&reader);
  return run;
}

void CheckGolomb(FuzzInput& in) {
  const alac_fuzz::GolombSetup setup = alac_fuzz::ReadGolombSetup(in);
  const size_t padding = 1u + in.U8() % 64u;
  size_t size = 0;
  const uint8_t* bytes = in.Bytes(in.Remaining(), &size);
  const GolombRun exact = DecodeGolomb(setup, bytes, size, 0);
  const GolombRun general = DecodeGolomb(setup, bytes, size, 0, &alac::AdaptiveGolombDecodeExact);
  Check(exact.status == general.status, "the fast loop's status equals the general loop's");
  Check(exact.out == general.out, "the fast loop's residuals equal the general loop's");
  Check(exact.position == general.position, "the fast loop's position equals the general loop's");
  if (exact.status != 0) return;  // padding may turn a block that ran out into a good one
  Check(TrueBound(exact.out, setup.numSamples) <=
            alac::AdaptiveGolombResidualBound(setup.maxK, setup.sampleBits),
        "every residual is within the decoder's bound");
  const GolombRun padded = DecodeGolomb(setup, bytes, size, padding);
  Check(padded.status == 0, "a block that decodes still decodes with padding");
  Check(padded.out == exact.out, "padding changes no residual");
  Check(padded.position == exact.position, "padding changes no position");
}

void CheckUnmix(FuzzInput& in, alac::SimdLevel best) {
  const uint32_t shift = in.U8();
  const auto weight = static_cast<int32_t>(static_cast<int8_t>(in.U8()));
  const uint32_t num = in.U16() % (alac::kAlacMaxFrameSamples + 1u);
  std::vector<int32_t> u(num);
  std::vector<int32_t> v(num);
  for (uint32_t i = 0; i < num; ++i) {
    u[i] = static_cast<int32_t>(in.U32());
    v[i] = static_cast<int32_t>(in.U32());
  }
  const auto n = static_cast<int32_t>(num);
  std::vector<uint8_t> exact(4u * num + 1, 0);
  std::vector<uint8_t> fast(4u * num + 1, 0);
  alac::UnmixStereo16(u.data(), v.data(), exact.data(), n, shift, weight,
                      alac::SimdLevel::kPortable);
  alac::UnmixStereo16(u.data(), v.data(), fast.data(), n, shift, weight, best);
  Check(fast == exact, "SIMD unmixing stores the portable loop's bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const alac::SimdLevel best = alac::DetectSimdLevel();
  switch (in.U8() % 6u) {
    case 0: CheckFilter(in, best); break;
    case 1: CheckPair(in, best); break;
    case 2: CheckGolomb(in); break;
    case 3: CheckUnmix(in, best); break;
    case 4: CheckBeside(in, best, false); break;
    default: CheckBeside(in, best, true); break;
  }
  return 0;
}
