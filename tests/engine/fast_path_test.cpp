// SPDX-License-Identifier: Apache-2.0
// Engine tests: every fast path of the prediction filter against its exact
// twin. The SIMD kernels (where this processor runs them), the channel-pair
// entry point and the zero-block shortcut must give the portable loops'
// samples and adapted coefficients bit for bit, on random blocks and on blocks
// built to sit at the edges of the range checks that guard the kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alac/cpu_features.h"
#include "alac/prediction_filter.h"
#include "alac/unmix.h"
#include "tests/engine/reference_model.h"
#include "tests/support/test_rng.h"

namespace alac {
namespace {

using alac::SimdLevel;

struct Block {
  std::vector<int32_t> residuals;
  std::vector<int16_t> coefs;
  uint32_t order;
  uint32_t sampleBits;
  uint32_t quantShift;
};

struct Result {
  std::vector<int32_t> samples;
  std::vector<int16_t> coefs;
};

Result Filter(const Block& b, SimdLevel level) {
  std::vector<int32_t> io = b.residuals;  // in place, as the frame decoder runs it
  std::vector<int16_t> coefs = b.coefs;
  PredictorDecode(io.data(), io.data(), static_cast<int32_t>(b.residuals.size()) - 32, coefs.data(),
                  b.order, b.sampleBits, b.quantShift, level);
  return {io, coefs};
}

// The kinds of residual blocks: ordinary music-like values, values at the
// largest magnitude the sample width allows, values that defeat the range
// check, all zeros, and zeros with a single spike.
enum class Kind { kSmall, kWide, kHuge, kZero, kSpike };

Block MakeBlock(alac_test::Rng& rng, uint32_t order, uint32_t num, Kind kind) {
  Block b;
  b.order = order;
  const uint32_t widths[] = {16, 17, 24, 25, 30, 31, 32};
  b.sampleBits = widths[rng() % 7];
  b.quantShift = rng() % 4 == 0 ? rng() % 32 : 9 + rng() % 5;
  const bool extremeCoefs = rng() % 8 == 0;
  for (uint32_t i = 0; i < order; ++i) {
    const int32_t c = extremeCoefs ? 32767 - static_cast<int32_t>(rng() % 8)
                                   : static_cast<int32_t>(rng() % 2049) - 1024;
    b.coefs.push_back(static_cast<int16_t>(rng() % 2 ? c : -c));
  }
  const uint32_t limitBits = b.sampleBits >= 32 ? 31 : b.sampleBits - 1;
  // 32 spare entries: the warm-up of a short block reads past num.
  b.residuals.resize(num + 32, 0);
  for (uint32_t j = 0; j < num; ++j) {
    uint32_t r = rng();
    int32_t v = 0;
    switch (kind) {
      case Kind::kSmall: v = static_cast<int32_t>(r % 2001) - 1000; break;
      case Kind::kWide: v = static_cast<int32_t>(r >> (32 - limitBits)) * (r & 1 ? 1 : -1); break;
      case Kind::kHuge: v = static_cast<int32_t>(r); break;
      case Kind::kZero: break;
      case Kind::kSpike: v = j == num / 2 ? static_cast<int32_t>(r % 65536) - 32768 : 0; break;
    }
    b.residuals[j] = v;
  }
  return b;
}

std::vector<SimdLevel> FastLevels() {
  std::vector<SimdLevel> levels;
  for (SimdLevel l : {SimdLevel::kSse41, SimdLevel::kAvx2, SimdLevel::kNeon}) {
    if (alac::SimdLevelSupported(l)) levels.push_back(l);
  }
  return levels;
}

// Every order, quantShift range, width and block kind; lengths around the
// kernels' first samples (8, 10, 16, 18) and full frames.
TEST(FastPaths, PredictorKernelsMatchThePortableLoopsAndTheReference) {
  alac_test::Rng rng(20261224);
  const uint32_t lengths[] = {1, 2, 8, 9, 10, 11, 16, 17, 18, 19, 33, 200, 4096};
  const Kind kinds[] = {Kind::kSmall, Kind::kWide, Kind::kHuge, Kind::kZero, Kind::kSpike};
  const std::vector<SimdLevel> levels = FastLevels();
  for (uint32_t order = 1; order <= 31; ++order) {
    for (uint32_t num : lengths) {
      for (Kind kind : kinds) {
        const Block b = MakeBlock(rng, order, num, kind);
        SCOPED_TRACE(testing::Message()
                     << "order " << order << " num " << num << " kind " << static_cast<int>(kind)
                     << " bits " << b.sampleBits << " shift " << b.quantShift);
        const Result exact = Filter(b, SimdLevel::kPortable);
        const std::vector<int16_t> refCoefs(b.coefs.begin(), b.coefs.end());
        const alac_test::RefPrediction ref = alac_test::RefPredict(
            b.residuals, static_cast<int32_t>(num), refCoefs, order, b.sampleBits, b.quantShift);
        for (uint32_t j = 0; j < num; ++j) ASSERT_EQ(exact.samples[j], ref.samples[j]) << j;
        ASSERT_EQ(exact.coefs, ref.coefs);
        // The exact loop, which the fuzz target compares the fast paths with.
        std::vector<int32_t> plain = b.residuals;
        std::vector<int16_t> plainCoefs = b.coefs;
        PredictorDecodeExact(plain.data(), plain.data(), static_cast<int32_t>(num),
                             plainCoefs.data(), order, b.sampleBits, b.quantShift);
        ASSERT_EQ(plain, exact.samples);
        ASSERT_EQ(plainCoefs, exact.coefs);
        for (SimdLevel level : levels) {
          const Result fast = Filter(b, level);
          ASSERT_EQ(fast.samples, exact.samples) << alac::SimdLevelName(level);
          ASSERT_EQ(fast.coefs, exact.coefs) << alac::SimdLevelName(level);
        }
      }
    }
  }
}

// The pair entry point equals two single passes, for equal and different
// orders and widths, with the level this processor runs best.
TEST(FastPaths, PairMatchesTwoSinglePasses) {
  alac_test::Rng rng(99);
  const SimdLevel best = alac::DetectSimdLevel();
  const uint32_t orders[] = {1, 4, 7, 8, 9, 12, 16, 17, 24, 30, 31, 0};
  for (uint32_t a : orders) {
    for (uint32_t b : orders) {
      for (uint32_t num : {5u, 12u, 20u, 4096u}) {
        const Kind kind = rng() % 5 == 0 ? Kind::kWide : Kind::kSmall;
        Block x = MakeBlock(rng, a, num, kind);
        Block y = MakeBlock(rng, b, num, rng() % 7 == 0 ? Kind::kZero : kind);
        y.sampleBits = rng() % 2 ? x.sampleBits : y.sampleBits;
        SCOPED_TRACE(testing::Message() << "orders " << a << "/" << b << " num " << num);
        const Result ex = Filter(x, SimdLevel::kPortable);
        const Result ey = Filter(y, SimdLevel::kPortable);
        std::vector<int32_t> u = x.residuals;
        std::vector<int32_t> v = y.residuals;
        PredictorDecodePair({u.data(), u.data(), x.coefs.data(), a, x.sampleBits, x.quantShift},
                            {v.data(), v.data(), y.coefs.data(), b, y.sampleBits, y.quantShift},
                            static_cast<int32_t>(num), best);
        ASSERT_EQ(u, ex.samples);
        ASSERT_EQ(v, ey.samples);
        ASSERT_EQ(x.coefs, ex.coefs);
        ASSERT_EQ(y.coefs, ey.coefs);
      }
    }
  }
}

// A zero block over nonzero coefficients yields zeros and leaves the
// coefficients as they were, on every level.
TEST(FastPaths, ZeroBlockKeepsCoefficients) {
  Block b{std::vector<int32_t>(4096 + 32, 0), {1200, -800, 300, -20, 5, 0, -1, 9}, 8, 17, 9};
  for (SimdLevel level : {SimdLevel::kPortable, alac::DetectSimdLevel()}) {
    const Result r = Filter(b, level);
    EXPECT_EQ(r.samples, std::vector<int32_t>(4096 + 32, 0));
    EXPECT_EQ(r.coefs, b.coefs);
  }
}

// 16-bit unmixing with every mix shift and a spread of weights, at lengths
// around the kernel's groups of eight, on values up to the full 32 bits.
TEST(FastPaths, Unmix16MatchesThePortableLoop) {
  alac_test::Rng rng(5150);
  const SimdLevel best = alac::DetectSimdLevel();
  for (uint32_t shift = 0; shift <= 33; ++shift) {
    for (int32_t weight : {-128, -77, -1, 1, 2, 3, 4, 63, 127}) {
      for (int32_t n : {1, 7, 8, 9, 16, 23, 4096}) {
        std::vector<int32_t> u(static_cast<size_t>(n));
        std::vector<int32_t> v(static_cast<size_t>(n));
        const uint32_t bits = 1 + rng() % 32;
        for (int32_t i = 0; i < n; ++i) {
          u[static_cast<size_t>(i)] =
              static_cast<int32_t>(rng() >> (32 - bits)) * (rng() % 2 ? 1 : -1);
          v[static_cast<size_t>(i)] = static_cast<int32_t>(rng());
        }
        std::vector<uint8_t> exact(4 * static_cast<size_t>(n), 0xA5);
        std::vector<uint8_t> fast(4 * static_cast<size_t>(n), 0x5A);
        UnmixStereo16(u.data(), v.data(), exact.data(), n, shift, weight, SimdLevel::kPortable);
        UnmixStereo16(u.data(), v.data(), fast.data(), n, shift, weight, best);
        ASSERT_EQ(fast, exact) << "shift " << shift << " weight " << weight << " n " << n;
      }
    }
  }
}

}  // namespace
}  // namespace alac
