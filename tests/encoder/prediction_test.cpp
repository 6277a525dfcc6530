// SPDX-License-Identifier: Apache-2.0
// Encoder tests: the forward prediction filter against the engine's
// PredictorDecode: the decoder must rebuild the samples and end with the
// same adapted coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "alac/prediction_filter.h"
#include "tests/support/test_rng.h"
#include "tools/encoder/prediction.h"

namespace {

// Runs the encoder's forward predictor and the engine's inverse one over the same samples and
// requires equal samples and equal coefficients. MakeSamples supplies the signal, random starting
// coefficients are copied for both sides, and the residuals pass from one to the other directly,
// with no entropy coding between. In two-pass cases a running-sum step is added after the
// prediction and undone before it.
struct PredictionCase {
  uint32_t order;
  uint32_t sampleBits;
  uint32_t quantShift;
  uint32_t num;
  bool twoPass;
};

void PrintTo(const PredictionCase& c, std::ostream* os) {
  *os << "order " << c.order << " bits " << c.sampleBits << " shift " << c.quantShift << " num "
      << c.num << (c.twoPass ? " two-pass" : "");
}

// A smooth signal with noise, wrapped into sampleBits; with big
// coefficients the prediction also overflows and wraps.
std::vector<int32_t> MakeSamples(uint32_t num, uint32_t bits, alac_test::Rng& rng) {
  std::vector<int32_t> x(num);
  const int64_t range = int64_t{1} << (bits - 1);
  // The noise spans about 1/64 of the range on either side: for 9 bits the range is 256 and the
  // noise lies within -5 to 5.
  std::uniform_int_distribution<int64_t> noise(-range / 64 - 1, range / 64 + 1);
  double phase = 0.0;
  for (uint32_t i = 0; i < num; ++i) {
    phase += 0.05 + 0.001 * (i % 50);
    const int64_t v =
        static_cast<int64_t>(0.8 * static_cast<double>(range) * std::sin(phase)) + noise(rng);
    x[i] = static_cast<int32_t>(std::clamp<int64_t>(v, -range, range - 1));
  }
  return x;
}

class PredictionRoundTrip : public ::testing::TestWithParam<PredictionCase> {};

TEST_P(PredictionRoundTrip, DecoderRebuildsSamplesAndCoefficients) {
  const PredictionCase& c = GetParam();
  // The seed depends on the case alone, so a failure repeats. The generator runs on through the
  // trials, which gives each its own samples and coefficients.
  alac_test::Rng rng(c.order * 131 + c.sampleBits * 7 + c.quantShift);
  for (int trial = 0; trial < 3; ++trial) {
    const std::vector<int32_t> samples = MakeSamples(c.num, c.sampleBits, rng);
    std::array<int16_t, 32> coefs{};
    // The first two trials use moderate coefficients; the third draws from all of int16_t to force
    // wrapping predictions.
    std::uniform_int_distribution<int32_t> coef(trial == 2 ? -32768 : -700,
                                                trial == 2 ? 32767 : 700);
    for (uint32_t i = 0; i < c.order && i < 31; ++i) coefs[i] = static_cast<int16_t>(coef(rng));
    // Both filters adapt their coefficients in place, so each needs its own copy of the same
    // start.
    std::array<int16_t, 32> encoderCoefs = coefs, decoderCoefs = coefs;

    // The decoder's arrays must hold order + 1 entries for the warm-up.
    const size_t capacity = std::max<size_t>(c.num, c.order + 1);
    std::vector<int32_t> residuals(capacity, 0);
    alacenc::PredictorEncode(samples.data(), residuals.data(), c.num, encoderCoefs.data(), c.order,
                             c.sampleBits, c.quantShift);
    if (c.twoPass) alacenc::RunningSumEncode(residuals.data(), c.num, c.sampleBits);

    std::vector<int32_t> decoded(capacity, 0);
    if (c.twoPass) {
      // Order 31 is a plain running sum that needs no coefficients. It works in place and must
      // come first, because the encoder applied its counterpart last.
      alac::PredictorDecode(residuals.data(), residuals.data(), static_cast<int32_t>(c.num),
                            nullptr, 31, c.sampleBits, 0);
    }
    alac::PredictorDecode(residuals.data(), decoded.data(), static_cast<int32_t>(c.num),
                          decoderCoefs.data(), c.order, c.sampleBits, c.quantShift);
    for (uint32_t i = 0; i < c.num; ++i) {
      ASSERT_EQ(decoded[i], samples[i]) << "trial " << trial << " sample " << i;
    }
    // Orders 0 and 31 have no adapted coefficients to compare.
    if (c.order >= 1 && c.order <= 30) {
      for (uint32_t i = 0; i < c.order; ++i) {
        EXPECT_EQ(encoderCoefs[i], decoderCoefs[i]) << "trial " << trial << " coefficient " << i;
      }
    }
  }
}

std::vector<PredictionCase> PredictionCases() {
  std::vector<PredictionCase> cases;
  for (uint32_t order : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u, 16u, 24u, 30u, 31u}) {
    for (uint32_t bits : {9u, 16u, 17u, 24u, 25u, 32u}) {
      for (uint32_t shift : {0u, 1u, 9u, 15u}) {
        cases.push_back({order, bits, shift, 1024, false});
      }
    }
    // Blocks no longer than the warm-up: the main loop never runs.
    for (uint32_t num : {1u, 2u, order, order + 1, order + 2}) {
      // The guard drops the empty block that order 0 would put in the list.
      if (num >= 1) cases.push_back({order, 16, 9, num, false});
    }
    cases.push_back({order, 16, 9, 777, true});
    cases.push_back({order, 25, 9, 777, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Filters, PredictionRoundTrip, ::testing::ValuesIn(PredictionCases()));

}  // namespace
