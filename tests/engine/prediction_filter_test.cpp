// SPDX-License-Identifier: Apache-2.0
// Engine tests: the prediction filter's fixed orders, warm-up, wrapping and
// coefficient adaptation, and every order against the reference filter, also
// across the block lengths where its specialised loops take over.
#include "alac/prediction_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/engine/reference_model.h"
#include "tests/support/test_rng.h"

namespace alac {
namespace {

using alac_test::RefPredict;
using alac_test::RefPrediction;

struct Filtered {
  std::vector<int32_t> samples;
  std::vector<int16_t> coefs;
};

// Runs the filter over separate arrays, or in place, sized for the warm-up.
Filtered Filter(std::vector<int32_t> in, int32_t num, std::vector<int16_t> coefs, uint32_t order,
                uint32_t sampleBits, uint32_t quantShift, bool inPlace) {
  in.resize(std::max<size_t>({in.size(), static_cast<size_t>(order) + 1, 1}), 0);
  std::vector<int32_t> out(in.size(), 0x5A5A5A5A);
  if (inPlace) {
    PredictorDecode(in.data(), in.data(), num, coefs.empty() ? nullptr : coefs.data(), order,
                    sampleBits, quantShift);
    return {in, coefs};
  }
  PredictorDecode(in.data(), out.data(), num, coefs.empty() ? nullptr : coefs.data(), order,
                  sampleBits, quantShift);
  return {out, coefs};
}

TEST(PredictionFilter, SingleSampleCopiesAndStillWarmsUp) {
  for (uint32_t order : {0u, 1u, 4u, 8u, 13u, 30u, 31u}) {
    std::vector<int32_t> in{123456, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                            16,     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    const std::vector<int16_t> coefs(order == 31 ? 0 : order, 7);
    const Filtered f = Filter(in, 1, coefs, order, 16, 3, false);
    EXPECT_EQ(f.samples[0], 123456) << "order " << order << ": first sample is not wrapped";
    if (order >= 1 && order <= 30) {
      int32_t running = 123456;
      for (uint32_t j = 1; j <= order; ++j) {
        running = alac_test::WrapToBits(int64_t{running} + in[j], 16);
        EXPECT_EQ(f.samples[j], running) << "warm-up entry " << j << " of order " << order;
      }
      EXPECT_EQ(f.coefs, coefs);
    }
  }
}

TEST(PredictionFilter, OrderZeroCopiesWithoutWrapping) {
  const std::vector<int32_t> in{5, 0x12345, -70000, 7};
  const Filtered f = Filter(in, 4, {}, 0, 16, 0, false);
  EXPECT_EQ(std::vector<int32_t>(f.samples.begin(), f.samples.begin() + 4), in);
}

TEST(PredictionFilter, OrderThirtyOneWrapsTheRunningSum) {
  const std::vector<int32_t> in{40000, 30000, 2767, 1, -5};
  const Filtered f = Filter(in, 5, {}, 31, 16, 0, false);
  EXPECT_EQ(f.samples[0], 40000);          // never wrapped
  EXPECT_EQ(f.samples[1], 70000 - 65536);  // 4464
  EXPECT_EQ(f.samples[2], 4464 + 2767);    // 7231
  EXPECT_EQ(f.samples[3], 7232);
  EXPECT_EQ(f.samples[4], 7227);
  const Filtered g = Filter({32767, 1}, 2, {}, 31, 16, 0, false);
  EXPECT_EQ(g.samples[1], -32768);
}

// Order 2, zero coefficients, quantShift q: the history is out[1] = 10,
// out[2] = 30 with anchor out[0] = 0, so the prediction for sample 3 is 0 and
// both tap differences are negative (-10 for the oldest tap, -30 for the newest).
struct AdaptCase {
  int32_t residual;
  uint32_t quantShift;
  std::vector<int16_t> expectedCoefs;  // {newest, oldest}
};

class Adaptation : public testing::TestWithParam<AdaptCase> {};

TEST_P(Adaptation, MovesCoefficientsBySignFromTheOldestTap) {
  const AdaptCase& c = GetParam();
  const Filtered f = Filter({0, 10, 20, c.residual}, 4, {0, 0}, 2, 32, c.quantShift, false);
  EXPECT_EQ(f.samples[3], c.residual);
  EXPECT_EQ(f.coefs, c.expectedCoefs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Adaptation,
    testing::Values(AdaptCase{0, 0, {0, 0}},      // no residual, no change
                    AdaptCase{5, 0, {0, 1}},      // 5 - 10 <= 0: oldest tap only
                    AdaptCase{10, 0, {0, 1}},     // exactly the first step
                    AdaptCase{11, 0, {1, 1}},     // sign survives: both taps
                    AdaptCase{-5, 0, {0, -1}},    // -5 + 10 >= 0: oldest only
                    AdaptCase{-11, 0, {-1, -1}},  // both
                    // quantShift 2: d > 0 takes 10 >> 2 = 2, d < 0 gives back 3.
                    AdaptCase{2, 2, {0, 1}}, AdaptCase{3, 2, {1, 1}}, AdaptCase{-3, 2, {0, -1}},
                    AdaptCase{-4, 2, {-1, -1}}));

TEST(PredictionFilter, CoefficientsWrapAtSixteenBits) {
  // History below the anchor: tap differences are positive, so a negative
  // residual raises the coefficients, and 32767 + 1 wraps to -32768.
  const Filtered f = Filter({0, -10, -20, -1}, 4, {0, 32767}, 2, 32, 0, false);
  EXPECT_EQ(f.coefs[1], -32768);
}

TEST(PredictionFilter, ShortBlocksLeaveCoefficientsAndWarmUpOnly) {
  for (uint32_t order : {1u, 3u, 4u, 5u, 8u, 9u, 12u, 16u, 17u, 24u, 30u}) {
    std::vector<int16_t> used(order);
    for (uint32_t i = 0; i < order; ++i) {
      used[i] = static_cast<int16_t>((i % 2 == 0 ? 1 : -1) * static_cast<int32_t>(100 * (i + 1)));
    }
    std::vector<int32_t> in(order + 1);
    for (uint32_t j = 0; j <= order; ++j) in[j] = static_cast<int32_t>(j + 1);
    for (int32_t num : {static_cast<int32_t>(order), static_cast<int32_t>(order) + 1}) {
      const Filtered f = Filter(in, num, used, order, 24, 9, false);
      EXPECT_EQ(f.coefs, used) << order;
      EXPECT_EQ(f.samples[order], static_cast<int32_t>((order + 1) * (order + 2) / 2)) << order;
    }
  }
}

// Every adaptive order, each block length from the warm-up through the first
// samples of the main loop and past 8, 16 and 32 samples (where faster loops can
// take over from slower ones), with the widths the decoder uses, quantShift 0,
// 15, 31 and one above 31 (which acts as 31), separate and in place, on
// full-range residuals that wrap, small ones, and coefficients at the 16-bit
// limits: samples and final coefficients equal the reference filter's.
TEST(PredictionFilter, EveryOrderMatchesTheReferenceAcrossLoopBoundaries) {
  const uint32_t widths[] = {16, 24, 32};
  const uint32_t shifts[] = {0, 15, 31, 40};
  for (uint32_t order = 1; order <= 30; ++order) {
    const auto o = static_cast<int32_t>(order);
    const int32_t nums[] = {0,  1,  2,  o,  o + 1, o + 2, o + 3, 7,  8,  9,  15,
                            16, 17, 18, 31, 32,    33,    34,    35, 70, 257};
    for (int32_t num : nums) {
      for (uint32_t pattern = 0; pattern < 3; ++pattern) {
        alac_test::Rng rng(order * 1000u + static_cast<uint32_t>(num) * 10u + pattern);
        std::vector<int32_t> in(static_cast<size_t>(std::max<int32_t>(num, 1)));
        for (auto& x : in) {
          const uint32_t r = rng();
          x = pattern == 0 ? static_cast<int32_t>(r) : static_cast<int32_t>(r % 513) - 256;
        }
        std::vector<int16_t> coefs(order);
        for (auto& c : coefs) {
          c = pattern == 2 ? static_cast<int16_t>(rng() % 2 == 0 ? 32767 : -32768)
                           : static_cast<int16_t>(static_cast<int32_t>(rng() % 4001) - 2000);
        }
        for (uint32_t sampleBits : widths) {
          for (uint32_t quantShift : shifts) {
            SCOPED_TRACE(testing::Message()
                         << "order " << order << " num " << num << " pattern " << pattern
                         << " bits " << sampleBits << " shift " << quantShift);
            const RefPrediction ref =
                RefPredict(in, num, coefs, order, sampleBits, std::min(quantShift, 31u));
            const size_t compared =
                std::max<size_t>(static_cast<size_t>(std::max(num, 1)), order + 1);
            for (bool inPlace : {false, true}) {
              const Filtered f = Filter(in, num, coefs, order, sampleBits, quantShift, inPlace);
              for (size_t j = 0; j < compared; ++j) {
                ASSERT_EQ(f.samples[j], ref.samples[j]) << "j " << j << " in place " << inPlace;
              }
              ASSERT_EQ(f.coefs, ref.coefs) << "in place " << inPlace;
            }
          }
        }
      }
    }
  }
}

// Every order, lengths around the warm-up, all shifts and widths (including
// out-of-range widths, which wrap nothing), separate and in place: samples and
// final coefficients equal the reference filter's. This covers the unrolled
// orders 4 and 8 and the windowed loops against the general procedure.
TEST(PredictionFilter, AllOrdersMatchTheReference) {
  alac_test::Rng rng(2024);
  const uint32_t widths[] = {1, 8, 16, 17, 24, 25, 32, 0, 40};
  for (int trial = 0; trial < 6000; ++trial) {
    const uint32_t order = trial < 64 ? static_cast<uint32_t>(trial % 32) : rng() % 32;
    const uint32_t choice = rng() % 4;
    const int32_t num = static_cast<int32_t>(choice == 0 ? rng() % (order + 3) : rng() % 600);
    const uint32_t sampleBits = widths[rng() % 9];
    const uint32_t quantShift = rng() % 16;
    std::vector<int32_t> in(static_cast<size_t>(std::max<int32_t>(num, 1)));
    const uint32_t scale = rng() % 3;
    for (auto& x : in) {
      const uint32_t r = static_cast<uint32_t>(rng());
      x = scale == 0   ? static_cast<int32_t>(r % 21) - 10
          : scale == 1 ? static_cast<int32_t>(r % 60001) - 30000
                       : static_cast<int32_t>(r);
    }
    std::vector<int16_t> coefs(order == 31 ? 0 : order);
    for (auto& c : coefs) {
      c = static_cast<int16_t>(rng() % 3 == 0 ? static_cast<int32_t>(rng() % 65536) - 32768
                                              : static_cast<int32_t>(rng() % 2001) - 1000);
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << " order " << order << " num " << num
                                    << " bits " << sampleBits << " shift " << quantShift);
    const RefPrediction ref = RefPredict(in, num, coefs, order, sampleBits, quantShift);
    const size_t compared = std::max<size_t>(
        {static_cast<size_t>(std::max(num, 1)), static_cast<size_t>(order == 31 ? 1 : order + 1)});
    for (bool inPlace : {false, true}) {
      const Filtered f = Filter(in, num, coefs, order, sampleBits, quantShift, inPlace);
      for (size_t j = 0; j < compared; ++j) ASSERT_EQ(f.samples[j], ref.samples[j]) << "j " << j;
      if (order != 31) {
        ASSERT_EQ(f.coefs, ref.coefs);
      }
    }
  }
}

}  // namespace
}  // namespace alac
