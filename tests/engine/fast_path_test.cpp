// SPDX-License-Identifier: Apache-2.0
// Engine tests: every loop of the prediction filter by name against the
// reference model, the chooser as a table of blocks and the loops it picks,
// the channel-pair entry points and the zero-block shortcut against the
// single passes and the reference model, bit for bit, on random blocks and on
// blocks built to sit at the edges of the range checks that guard the fast
// loops, and the pair's schedule as a table of pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "alac/adaptive_golomb.h"
#include "alac/alac_config.h"
#include "alac/bit_reader.h"
#include "alac/cpu_features.h"
#include "alac/prediction_filter.h"
#include "alac/prediction_kernels.h"
#include "alac/unmix.h"
#include "tests/engine/reference_model.h"
#include "tests/support/bit_writer.h"
#include "tests/support/test_rng.h"

namespace alac {
namespace {

using alac::SimdLevel;

using Block = alac_test::FilterBlock;

struct Result {
  std::vector<int32_t> samples;
  std::vector<int16_t> coefs;
  FilterLoop ran;  // what PredictorDecode reports
};

Result Filter(const Block& b, SimdLevel level) {
  std::vector<int32_t> io = b.residuals;  // in place, as the frame decoder runs it
  std::vector<int16_t> coefs = b.coefs;
  const FilterLoop ran =
      PredictorDecode(io.data(), io.data(), static_cast<int32_t>(b.residuals.size()) - 32,
                      coefs.data(), b.order, b.sampleBits, b.quantShift, level);
  return {io, coefs, ran};
}

// The kinds of residual blocks: ordinary music-like values, values at the
// largest magnitude the sample width allows, values that defeat the range
// check, all zeros, and zeros with a single spike.
// kQuiet: stretches of zeros with values of a few units between them, where
// the entropy coder writes zero runs and adapts after each.
enum class Kind { kSmall, kWide, kHuge, kZero, kSpike, kQuiet };
constexpr Kind kBlockKindsOfPairs[] = {Kind::kSmall, Kind::kWide, Kind::kHuge, Kind::kZero};

Block MakeBlock(alac_test::Rng& rng, uint32_t order, uint32_t num, Kind kind) {
  Block b;
  b.order = order;
  const uint32_t widths[] = {16, 17, 24, 25, 30, 31, 32};
  b.sampleBits = widths[rng() % 7];
  b.quantShift = rng() % 4 == 0 ? rng() % 32 : 9 + rng() % 5;
  // One block in eight has coefficients at the wrap, one in eight a few
  // hundred samples from it, where the unwrapped loops' runs end.
  const uint32_t coefKind = rng() % 8;
  for (uint32_t i = 0; i < order; ++i) {
    const int32_t c = coefKind == 0   ? 32767 - static_cast<int32_t>(rng() % 8)
                      : coefKind == 1 ? 32767 - 200 - static_cast<int32_t>(rng() % 400)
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
      case Kind::kQuiet:
        v = (j / 48) % 2 == 0 || r % 8 == 0 ? static_cast<int32_t>(r % 9) - 4 : 0;
        break;
    }
    b.residuals[j] = v;
  }
  return b;
}

bool Avx2Runs() { return alac::SimdLevelSupported(SimdLevel::kAvx2); }

PredictorPass PassOf(Block& b, std::vector<int32_t>& io) {
  return {io.data(), io.data(),    b.coefs.empty() ? nullptr : b.coefs.data(),
          b.order,   b.sampleBits, b.quantShift};
}

// The loops that may run this block: what the chooser gives for it at each
// level this processor runs, alone and in a pair, and the loops this build
// has that take any block of their orders (the windowed ones, kWrapped).
std::vector<FilterLoop> LoopsFor(Block b, int32_t num) {
  std::vector<int32_t> io = b.residuals;
  const PredictorPass pass = PassOf(b, io);
  std::vector<FilterLoop> loops;
  const auto add = [&loops](FilterLoop l) {
    if (std::find(loops.begin(), loops.end(), l) == loops.end()) loops.push_back(l);
  };
  add(ChooseFilterLoop(pass, num, SimdLevel::kPortable, false));
  if (Avx2Runs()) {
    add(ChooseFilterLoop(pass, num, SimdLevel::kAvx2, false));
    add(ChooseFilterLoop(pass, num, SimdLevel::kAvx2, true));
  }
  const auto addBuilt = [&add](FilterLoop l) {
    if (FilterLoopBuilt(l)) add(l);
  };
  if (b.order >= 1 && b.order <= 16) addBuilt(FilterLoop::kWindow16);
  if (b.order >= 1 && b.order <= 30) {
    addBuilt(FilterLoop::kWindow32);
    addBuilt(FilterLoop::kWrapped);
  }
  return loops;
}

// Every loop that may take block b (LoopsFor), over its first n samples,
// against the reference model: the same samples and the same coefficients
// after. The loops compared are added to `compared` when it is given.
::testing::AssertionResult LoopsMatchTheReference(const Block& b, int32_t n,
                                                  std::vector<FilterLoop>* compared = nullptr) {
  const uint32_t order = b.order > 31 ? 31 : b.order;
  const alac_test::RefPrediction ref =
      alac_test::RefPredict(b.residuals, n, b.coefs, order, b.sampleBits, b.quantShift);
  for (FilterLoop loop : LoopsFor(b, n)) {
    Block run = b;
    std::vector<int32_t> io = run.residuals;
    PredictorDecodeWith(loop, PassOf(run, io), n);
    for (int32_t i = 0; i < n; ++i) {
      if (io[static_cast<size_t>(i)] != ref.samples[static_cast<size_t>(i)]) {
        return ::testing::AssertionFailure()
               << FilterLoopName(loop) << ": sample " << i << " is " << io[static_cast<size_t>(i)]
               << ", the reference's " << ref.samples[static_cast<size_t>(i)];
      }
    }
    if (run.coefs != ref.coefs) {
      return ::testing::AssertionFailure() << FilterLoopName(loop) << ": coefficients differ";
    }
    if (compared != nullptr &&
        std::find(compared->begin(), compared->end(), loop) == compared->end()) {
      compared->push_back(loop);
    }
  }
  return ::testing::AssertionSuccess();
}

// Every loop by name, and PredictorDecode at every level, against the
// reference model: every order, quantShift range, width and block kind, with
// lengths around the kernels' first samples (8, 10, 16, 18) and full frames.
// Each loop this build has and this processor runs must have been compared.
TEST(FastPaths, EachLoopMatchesTheReference) {
  alac_test::Rng rng(20261224);
  const uint32_t lengths[] = {1, 2, 8, 9, 10, 11, 16, 17, 18, 19, 33, 200, 4096};
  const Kind kinds[] = {Kind::kSmall, Kind::kWide,  Kind::kHuge,
                        Kind::kZero,  Kind::kSpike, Kind::kQuiet};
  std::vector<FilterLoop> compared;
  for (uint32_t order = 0; order <= 32; ++order) {
    for (uint32_t num : lengths) {
      for (Kind kind : kinds) {
        Block b = MakeBlock(rng, order, num, kind);
        const auto n = static_cast<int32_t>(num);
        SCOPED_TRACE(testing::Message()
                     << "order " << order << " num " << num << " kind " << static_cast<int>(kind)
                     << " bits " << b.sampleBits << " shift " << b.quantShift);
        const std::vector<int16_t> refCoefs(b.coefs.begin(), b.coefs.end());
        const alac_test::RefPrediction ref = alac_test::RefPredict(
            b.residuals, n, refCoefs, order > 31 ? 31 : order, b.sampleBits, b.quantShift);
        const std::vector<int32_t> expected(ref.samples.begin(), ref.samples.begin() + n);
        ASSERT_TRUE(LoopsMatchTheReference(b, n, &compared));
        for (SimdLevel level : {SimdLevel::kPortable, SimdLevel::kAvx2}) {
          if (!alac::SimdLevelSupported(level)) continue;
          const Result r = Filter(b, level);
          ASSERT_EQ(std::vector<int32_t>(r.samples.begin(), r.samples.begin() + n), expected)
              << alac::SimdLevelName(level);
          ASSERT_EQ(r.coefs, ref.coefs) << alac::SimdLevelName(level);
          std::vector<int32_t> io = b.residuals;
          ASSERT_STREQ(FilterLoopName(r.ran),
                       FilterLoopName(ChooseFilterLoop(PassOf(b, io), n, level, false)))
              << alac::SimdLevelName(level) << ": PredictorDecode ran another loop";
        }
      }
    }
  }
  for (uint32_t i = 0; i < kFilterLoopCount; ++i) {
    const auto loop = static_cast<FilterLoop>(i);
    if (!FilterLoopBuilt(loop) || (loop == FilterLoop::kAvx2 && !Avx2Runs())) continue;
    EXPECT_NE(std::find(compared.begin(), compared.end(), loop), compared.end())
        << FilterLoopName(loop) << " was never compared";
  }
}

// Every order from 1 to 30 at every coefficient shift from 0 to 15, each
// loop that may take the block against the reference model: coefficients as
// a plain fit gives them, and at the 16-bit limit as an encoder that clamps
// them writes at the larger shifts, over residuals of 16- and 24-bit music
// and of the sample width's full range.
TEST(FastPaths, EveryOrderAndShiftMatchesTheReference) {
  alac_test::Rng rng(20270104);
  for (uint32_t order = 1; order <= 30; ++order) {
    for (uint32_t shift = 0; shift <= 15; ++shift) {
      for (const bool atTheWrap : {false, true}) {
        Block b = MakeBlock(rng, order, 600, rng() % 3 == 0 ? Kind::kWide : Kind::kSmall);
        b.sampleBits = rng() % 2 ? 16 + rng() % 2 : 24 + rng() % 2;
        b.quantShift = shift;
        for (uint32_t i = 0; i < order; ++i) {
          const int32_t c = atTheWrap ? 32767 : static_cast<int32_t>(rng() % 1201) - 600;
          b.coefs[i] = static_cast<int16_t>(atTheWrap && rng() % 2 ? -32768 : c);
        }
        SCOPED_TRACE(testing::Message() << "order " << order << " shift " << shift << " bits "
                                        << b.sampleBits << (atTheWrap ? " at the wrap" : ""));
        ASSERT_TRUE(LoopsMatchTheReference(b, 600));
      }
    }
  }
}

// Residuals on both sides of the bound past which a residual keeps its sign
// through every tap, where the wrapped loop takes that bound from the peak
// of the samples it has made (the larger shifts of wide samples): a quiet
// start keeps the peak low, then residuals of every magnitude up to the
// width's, at the orders whose taps before the newest number 1, 2, 12 and 29.
TEST(FastPaths, ResidualsAroundTheEveryTapBoundMatchTheReference) {
  alac_test::Rng rng(20270105);
  for (const uint32_t order : {2u, 3u, 13u, 30u}) {
    for (uint32_t shift = 12; shift <= 15; ++shift) {
      for (const uint32_t bits : {17u, 24u, 25u, 30u}) {
        Block b = MakeBlock(rng, order, 1200, Kind::kZero);
        b.sampleBits = bits;
        b.quantShift = shift;
        for (uint32_t i = 0; i < order; ++i) {
          const int32_t c = rng() % 2 ? 32767 : static_cast<int32_t>(rng() % 1201) - 600;
          b.coefs[i] = static_cast<int16_t>(rng() % 4 == 0 ? -c : c);
        }
        for (uint32_t j = 0; j < 1200; ++j) {
          const uint32_t magnitudeBits = j < 100 ? 4 : 1 + rng() % (bits - 2);
          const auto v = static_cast<int32_t>(rng() & ((1u << magnitudeBits) - 1u));
          b.residuals[j] = rng() % 2 ? v : -v;
        }
        SCOPED_TRACE(testing::Message()
                     << "order " << order << " shift " << shift << " bits " << bits);
        ASSERT_TRUE(LoopsMatchTheReference(b, 1200));
      }
    }
  }
}

// What a row of the chooser's table builds: a block of num residuals of the
// kind, over coefficients of the given magnitude.
struct ChoiceRow {
  const char* what;
  uint32_t order;
  uint32_t num;
  Kind kind;
  int32_t coef;  // every coefficient, alternating in sign
  uint32_t sampleBits;
  SimdLevel simd;
  bool paired;
  FilterLoop expected;         // on a build that has it; see Expected
  uint32_t residualBound = 0;  // what the block's pass tells of its residuals
};

// The row's loop on this build: kAvx2 where the build has no AVX2 kernels
// becomes the portable choice (the unrolled loops where their runs stay
// clear of the coefficients' wrap, the plain loop where the whole block
// does, else the exact loop); kUnwrappedPlain where the windows vectorise
// becomes the window of its order, and a window where they do not kWrapped.
FilterLoop Expected(const ChoiceRow& row) {
  FilterLoop loop = row.expected;
  if (loop == FilterLoop::kAvx2 && !FilterLoopBuilt(loop)) {
    const int32_t headroom = 32767 - row.coef;
    const bool wholeBlockClear = headroom >= static_cast<int32_t>(row.num);
    const bool runClear = wholeBlockClear || headroom >= 256;
    const FilterLoop exact = row.order <= 16 ? FilterLoop::kWindow16 : FilterLoop::kWindow32;
    if (row.order == 4 && runClear) return FilterLoop::kUnwrapped4;
    if (row.order == 8 && runClear) return FilterLoop::kUnwrapped8;
    loop = wholeBlockClear ? FilterLoop::kUnwrappedPlain : exact;
  }
  if (loop == FilterLoop::kUnwrappedPlain && !FilterLoopBuilt(loop)) {
    loop = row.order <= 16 ? FilterLoop::kWindow16 : FilterLoop::kWindow32;
  }
  if ((loop == FilterLoop::kWindow16 || loop == FilterLoop::kWindow32) && !FilterLoopBuilt(loop)) {
    loop = FilterLoop::kWrapped;
  }
  return loop;
}

Block RowBlock(const ChoiceRow& row) {
  Block b;
  b.order = row.order;
  b.sampleBits = row.sampleBits;
  b.quantShift = 9;
  for (uint32_t i = 0; i < row.order && i < 32; ++i) {
    b.coefs.push_back(static_cast<int16_t>(i % 2 ? -row.coef : row.coef));
  }
  alac_test::Rng rng(row.order * 7919u + row.num);
  b.residuals.assign(row.num + 32, 0);
  for (uint32_t j = 0; j < row.num; ++j) {
    const uint32_t r = rng();
    switch (row.kind) {
      case Kind::kSmall: b.residuals[j] = static_cast<int32_t>(r % 2001) - 1000; break;
      case Kind::kHuge: b.residuals[j] = static_cast<int32_t>(r | 0x40000000u); break;
      case Kind::kSpike: b.residuals[j] = j == row.num / 2 ? 1000 : 0; break;
      default: break;
    }
  }
  return b;
}

// The chooser as a table: which loop runs for which block. Every loop this
// build has is the expected choice of some row, so that a fast path that is
// never chosen fails here.
TEST(FastPaths, ChooserPicksEachLoopForItsBlocks) {
  using L = FilterLoop;
  // The levels of the rows: kP portable, kA AVX2.
  const SimdLevel kP = SimdLevel::kPortable;
  const SimdLevel kA = SimdLevel::kAvx2;
  // What the residual decoder gives at the streams' usual Rice limit.
  const uint32_t kDecoderBound = alac::AdaptiveGolombResidualBound(14, 16);
  const ChoiceRow rows[] = {
      {"order 0", 0, 4096, Kind::kSmall, 0, 16, kA, false, L::kCopy},
      {"order 31", 31, 4096, Kind::kSmall, 0, 16, kA, true, L::kRunningSum},
      {"order above 31", 40, 4096, Kind::kSmall, 0, 16, kP, false, L::kRunningSum},
      {"silence", 8, 4096, Kind::kZero, 300, 17, kA, true, L::kZeroResiduals},
      {"silence, near the wrap", 8, 4096, Kind::kZero, 32767, 17, kP, false, L::kZeroResiduals},
      {"order 4", 4, 4096, Kind::kSmall, 300, 16, kP, false, L::kUnwrapped4},
      {"order 4 alone with AVX2", 4, 4096, Kind::kSmall, 300, 16, kA, false, L::kUnwrapped4},
      {"order 4, 24-bit pair", 4, 4096, Kind::kSmall, 300, 25, kP, true, L::kUnwrapped4},
      {"order 8", 8, 4096, Kind::kSmall, 300, 17, kP, false, L::kUnwrapped8},
      {"order 8 alone with AVX2", 8, 4096, Kind::kSmall, 300, 16, kA, false, L::kUnwrapped8},
      {"order 8 paired with AVX2", 8, 4096, Kind::kSmall, 300, 17, kA, true, L::kAvx2},
      {"order 4 paired with AVX2", 4, 4096, Kind::kSmall, 300, 17, kA, true, L::kAvx2},
      {"order 8 paired, window not filled", 8, 10, Kind::kSmall, 300, 17, kA, true, L::kUnwrapped8},
      {"order 8 paired, window filled", 8, 11, Kind::kSmall, 300, 17, kA, true, L::kAvx2},
      {"order 6 alone with AVX2", 6, 4096, Kind::kSmall, 300, 16, kA, false, L::kAvx2},
      {"order 16 with AVX2", 16, 4096, Kind::kSmall, 300, 16, kA, false, L::kAvx2},
      {"order 6", 6, 4096, Kind::kSmall, 300, 16, kP, false, L::kUnwrappedPlain},
      {"order 12", 12, 4096, Kind::kSmall, 300, 16, kP, false, L::kUnwrappedPlain},
      {"order 13", 13, 4096, Kind::kSmall, 300, 16, kP, false, L::kUnwrappedPlain},
      {"order 17 with AVX2", 17, 4096, Kind::kSmall, 300, 16, kA, true, L::kAvx2},
      {"order 24 paired with AVX2", 24, 4096, Kind::kSmall, 300, 17, kA, true, L::kAvx2},
      {"order 30 alone with AVX2", 30, 4096, Kind::kSmall, 300, 16, kA, false, L::kAvx2},
      {"order 30 with AVX2, no sample past the window", 30, 32, Kind::kSmall, 300, 16, kA, true,
       L::kUnwrappedPlain},
      {"order 30 with AVX2, one sample past the window", 30, 33, Kind::kSmall, 300, 16, kA, true,
       L::kAvx2},
      {"order 20 with AVX2, coefficients at the wrap", 20, 4096, Kind::kSmall, 32767, 16, kA, false,
       L::kAvx2},
      {"order 8 alone with AVX2, coefficients that may wrap in a run", 8, 4096, Kind::kSmall,
       32767 - 255, 16, kA, false, L::kAvx2},
      {"order 30", 30, 4096, Kind::kSmall, 300, 16, kP, false, L::kUnwrappedPlain},
      {"order 29, 24-bit", 29, 4096, Kind::kSmall, 300, 24, kP, false, L::kUnwrappedPlain},
      // Coefficients at the 16-bit limit, as an encoder that clamps them
      // writes at coefficient shift 15.
      {"order 8, coefficients at the wrap", 8, 4096, Kind::kSmall, 32767, 16, kP, false,
       L::kWindow16},
      {"order 24, coefficients at the wrap", 24, 4096, Kind::kSmall, 32767, 17, kA, true, L::kAvx2},
      {"order 30, residuals whose steps may wrap", 30, 4096, Kind::kHuge, 300, 16, kP, false,
       L::kWindow32},
      {"coefficients that may wrap in the block, not in a run", 8, 4096, Kind::kSmall, 32767 - 4000,
       16, kP, true, L::kUnwrapped8},
      {"paired with AVX2, coefficients that may wrap in the block", 8, 4096, Kind::kSmall,
       32767 - 4000, 16, kA, true, L::kAvx2},
      {"coefficients that may wrap in a run", 8, 4096, Kind::kSmall, 32767 - 255, 16, kP, false,
       L::kWindow16},
      {"coefficients a run from the wrap", 4, 4096, Kind::kSmall, 32767 - 256, 16, kP, false,
       L::kUnwrapped4},
      {"order 6, coefficients a run from the wrap", 6, 4096, Kind::kSmall, 32767 - 300, 16, kP,
       false, L::kWindow16},
      {"near the wrap, a block that stays", 8, 200, Kind::kSmall, 32767 - 200, 17, kA, true,
       L::kAvx2},
      {"coefficients that just stay", 8, 4096, Kind::kSmall, 32767 - 4096, 16, kP, false,
       L::kUnwrapped8},
      {"residuals whose steps may wrap", 8, 4096, Kind::kHuge, 300, 17, kA, true, L::kWindow16},
      {"31-bit samples", 4, 4096, Kind::kSmall, 300, 31, kP, false, L::kWindow16},
      {"32-bit samples", 8, 4096, Kind::kSmall, 300, 32, kA, true, L::kWindow16},
      {"no sample past the warm-up", 8, 8, Kind::kSmall, 300, 16, kP, false, L::kWindow16},
      {"order 20, no sample past the warm-up", 20, 5, Kind::kSmall, 300, 16, kP, false,
       L::kWindow32},
      {"one spike", 8, 4096, Kind::kSpike, 300, 16, kP, false, L::kUnwrapped8},
      // A bound that keeps the steps bounded stands in for the scan: here
      // one that does not hold is taken as it is.
      {"small residuals, the decoder's bound", 8, 4096, Kind::kSmall, 300, 16, kP, false,
       L::kUnwrapped8, kDecoderBound},
      {"silence, the decoder's bound", 8, 4096, Kind::kZero, 300, 16, kP, true, L::kZeroResiduals,
       kDecoderBound},
      {"huge residuals, a bound given", 8, 4096, Kind::kHuge, 300, 16, kP, false, L::kUnwrapped8,
       kDecoderBound},
      {"small residuals, a bound too large", 8, 4096, Kind::kSmall, 300, 16, kP, false,
       L::kUnwrapped8, 0x80000000u},
      {"huge residuals, a bound too large", 8, 4096, Kind::kHuge, 300, 16, kP, false, L::kWindow16,
       0x7FFFFFFFu},
  };
  std::vector<FilterLoop> chosen;
  for (const ChoiceRow& row : rows) {
    Block b = RowBlock(row);
    std::vector<int32_t> io = b.residuals;
    PredictorPass pass = PassOf(b, io);
    pass.residualBound = row.residualBound;
    const FilterLoop loop =
        ChooseFilterLoop(pass, static_cast<int32_t>(row.num), row.simd, row.paired);
    EXPECT_EQ(FilterLoopName(loop), std::string(FilterLoopName(Expected(row)))) << row.what;
    chosen.push_back(loop);
  }
  for (uint32_t i = 0; i < kFilterLoopCount; ++i) {
    const auto loop = static_cast<FilterLoop>(i);
    if (!FilterLoopBuilt(loop)) continue;
    EXPECT_NE(std::find(chosen.begin(), chosen.end(), loop), chosen.end())
        << FilterLoopName(loop) << " is no row's choice";
  }
}

// The first sample is never wrapped, and it is the anchor of the first
// sample the filter predicts: with a residual near 2^30 there, a bounded
// block's steps for that one sample reach 2^31. Built so that the residual
// of sample order + 1 falls to exactly INT32_MIN at the second tap, where the
// adaptation must stop; at every order the fast loops take.
TEST(FastPaths, HugeFirstSampleAsTheAnchorStopsTheAdaptation) {
  for (uint32_t order : {2u, 4u, 6u, 8u, 12u, 16u, 21u, 30u}) {
    Block b;
    b.order = order;
    b.sampleBits = 16;
    b.quantShift = 0;
    b.coefs.assign(order, 0);
    b.residuals.assign(64 + 32, 0);
    b.residuals[0] = 0x41000000;          // a multiple of 2^16: the warm-up wraps it to 0
    b.residuals[order + 1] = 0x43000000;  // less 0x41000000, then less twice that: INT32_MIN
    const auto n = static_cast<int32_t>(64);
    EXPECT_TRUE(LoopsMatchTheReference(b, n)) << "order " << order;
  }
}

// Every loop with the samples written to an array apart from the residuals,
// as the frame decoder runs single channels, gives what it gives in place
// and leaves the residuals as they were.
TEST(FastPaths, EachLoopWritesApartAsInPlace) {
  alac_test::Rng rng(777);
  for (uint32_t order : {1u, 4u, 6u, 8u, 12u, 16u, 20u, 31u, 0u}) {
    for (uint32_t num : {9u, 18u, 300u, 4096u}) {
      const Block b = MakeBlock(rng, order, num, rng() % 3 == 0 ? Kind::kWide : Kind::kSmall);
      const auto n = static_cast<int32_t>(num);
      for (FilterLoop loop : LoopsFor(b, n)) {
        Block inPlace = b;
        std::vector<int32_t> io = inPlace.residuals;
        PredictorDecodeWith(loop, PassOf(inPlace, io), n);
        Block apart = b;
        std::vector<int32_t> in = apart.residuals;
        std::vector<int32_t> out(in.size(), 0x5A5A5A5A);
        PredictorPass pass = PassOf(apart, in);
        pass.out = out.data();
        PredictorDecodeWith(loop, pass, n);
        SCOPED_TRACE(testing::Message()
                     << "order " << order << " num " << num << " " << FilterLoopName(loop));
        ASSERT_EQ(std::vector<int32_t>(out.begin(), out.begin() + n),
                  std::vector<int32_t>(io.begin(), io.begin() + n));
        ASSERT_EQ(apart.coefs, inPlace.coefs);
        ASSERT_EQ(in, b.residuals);
      }
    }
  }
}

// Coefficients a few hundred samples from the 16-bit wrap: the unwrapped
// loops run up to the headroom, check it again, and give the rest of the
// block to the exact loops once it is shorter than a run; the AVX2 kernels
// wrap the coefficients as they go. Every loop that may run such a block
// against the reference model.
TEST(FastPaths, CoefficientsNearTheWrap) {
  alac_test::Rng rng(4242);
  for (uint32_t order : {4u, 6u, 8u, 12u, 16u, 23u, 24u, 30u}) {
    for (int32_t headroom : {0, 1, 255, 256, 257, 300, 511, 700}) {
      for (Kind kind : {Kind::kSmall, Kind::kWide, Kind::kSpike}) {
        Block b = MakeBlock(rng, order, 4096, kind);
        b.sampleBits = 16 + rng() % 2;
        b.quantShift = 9 + rng() % 7;
        // One block in two has only the newest eight taps near the wrap, as
        // high coefficient shifts give them; the AVX2 kernels then wrap
        // those alone.
        const bool newestOnly = rng() % 2 == 0;
        for (uint32_t i = 0; i < order; ++i) {
          const auto c = static_cast<int16_t>(32767 - headroom - static_cast<int32_t>(i % 3));
          b.coefs[i] = static_cast<int16_t>(rng() % 2 ? c : -c);
          if (newestOnly && i >= 8) b.coefs[i] = static_cast<int16_t>(rng() % 601) - 300;
        }
        const int32_t n = 4096;
        SCOPED_TRACE(testing::Message() << "order " << order << " headroom " << headroom << " kind "
                                        << static_cast<int>(kind) << " newest only " << newestOnly);
        ASSERT_TRUE(LoopsMatchTheReference(b, n));
      }
    }
  }
}

// The pair entry point against the reference model, channel by channel, for
// equal and different orders and widths, at every level this processor runs
// (so that a build without a pair kernel still compares its loops with
// something that shares no code with them).
TEST(FastPaths, PairMatchesTheReference) {
  alac_test::Rng rng(99);
  const uint32_t orders[] = {1, 4, 7, 8, 9, 12, 16, 17, 24, 30, 31, 0};
  for (uint32_t a : orders) {
    for (uint32_t b : orders) {
      for (uint32_t num : {5u, 12u, 20u, 4096u}) {
        const Kind kind = rng() % 5 == 0 ? Kind::kWide : Kind::kSmall;
        const Block x = MakeBlock(rng, a, num, kind);
        Block y = MakeBlock(rng, b, num, rng() % 7 == 0 ? Kind::kZero : kind);
        y.sampleBits = rng() % 2 ? x.sampleBits : y.sampleBits;
        SCOPED_TRACE(testing::Message() << "orders " << a << "/" << b << " num " << num);
        const auto n = static_cast<int32_t>(num);
        const alac_test::RefPrediction rx = alac_test::RefPredict(x, n);
        const alac_test::RefPrediction ry = alac_test::RefPredict(y, n);
        for (SimdLevel level : {SimdLevel::kPortable, SimdLevel::kAvx2}) {
          if (!alac::SimdLevelSupported(level)) continue;
          Block px = x;
          Block py = y;
          std::vector<int32_t> u = x.residuals;
          std::vector<int32_t> v = y.residuals;
          PredictorDecodePair(PassOf(px, u), PassOf(py, v), n, level);
          u.resize(num);
          v.resize(num);
          ASSERT_EQ(u, std::vector<int32_t>(rx.samples.begin(), rx.samples.begin() + n))
              << alac::SimdLevelName(level);
          ASSERT_EQ(v, std::vector<int32_t>(ry.samples.begin(), ry.samples.begin() + n))
              << alac::SimdLevelName(level);
          ASSERT_EQ(px.coefs, rx.coefs) << alac::SimdLevelName(level);
          ASSERT_EQ(py.coefs, ry.coefs) << alac::SimdLevelName(level);
        }
      }
    }
  }
}

// PredictorDecodePair reports the loops ChoosePairLoops gives, at every
// level this processor runs, and its samples and coefficients are the
// reference model's: pairs that step together (both kAvx2), pairs whose
// channels run apart, and orders beyond the kernels.
TEST(FastPaths, PairRunsTheChosenLoops) {
  alac_test::Rng rng(7171);
  const uint32_t orders[] = {1, 4, 8, 9, 16, 17, 24, 30, 31, 0};
  for (uint32_t a : orders) {
    for (uint32_t b : orders) {
      for (uint32_t num : {12u, 300u, 4096u}) {
        const Kind kind = kBlockKindsOfPairs[rng() % 4];
        Block x = MakeBlock(rng, a, num, kind);
        Block y = MakeBlock(rng, b, num, kind);
        const auto n = static_cast<int32_t>(num);
        const alac_test::RefPrediction rx =
            alac_test::RefPredict(x.residuals, n, x.coefs, a, x.sampleBits, x.quantShift);
        const alac_test::RefPrediction ry =
            alac_test::RefPredict(y.residuals, n, y.coefs, b, y.sampleBits, y.quantShift);
        for (SimdLevel level : {SimdLevel::kPortable, SimdLevel::kAvx2}) {
          if (!alac::SimdLevelSupported(level)) continue;
          SCOPED_TRACE(testing::Message() << "orders " << a << "/" << b << " num " << num << " "
                                          << alac::SimdLevelName(level));
          Block px = x;
          Block py = y;
          std::vector<int32_t> u = px.residuals;
          std::vector<int32_t> v = py.residuals;
          const FilterRun want = ChoosePairLoops(PassOf(px, u), PassOf(py, v), n, level);
          const FilterRun ran = PredictorDecodePair(PassOf(px, u), PassOf(py, v), n, level);
          EXPECT_STREQ(FilterLoopName(ran.first), FilterLoopName(want.first));
          EXPECT_STREQ(FilterLoopName(ran.second), FilterLoopName(want.second));
          EXPECT_EQ(ran.schedule, ResidualSchedule::kResidualsFirst);
          ASSERT_EQ(std::vector<int32_t>(u.begin(), u.begin() + n),
                    std::vector<int32_t>(rx.samples.begin(), rx.samples.begin() + n));
          ASSERT_EQ(std::vector<int32_t>(v.begin(), v.begin() + n),
                    std::vector<int32_t>(ry.samples.begin(), ry.samples.begin() + n));
          ASSERT_EQ(px.coefs, rx.coefs);
          ASSERT_EQ(py.coefs, ry.coefs);
        }
      }
    }
  }
}

// A pair for PredictorDecodePairBesideResiduals: the first channel's
// residuals decoded, the second's coded after a few bits of something else,
// with the entropy coder's parameters of the pair.
struct BesidePair {
  Block first;
  Block second;
  uint32_t maxK;
  uint32_t mean;
  uint32_t historyMult;
  std::vector<uint8_t> bytes;
  uint32_t startBits;
};

// What encoders write (half the pairs), else any mean and a multiplier up
// to what the configuration's 8 bits and the 3-bit factor allow, so that the
// decoder's adaptation is tested beside the filters too.
constexpr uint32_t kBesideMean = 10;
constexpr uint32_t kBesideHistoryMult = 40;
constexpr uint32_t kLargestHistoryMult = 255 * 7 / 4;

BesidePair MakeBesidePair(alac_test::Rng& rng, uint32_t orderA, uint32_t orderB, uint32_t num,
                          Kind kind) {
  BesidePair p{MakeBlock(rng, orderA, num, kind),
               MakeBlock(rng, orderB, num, kind),
               0,
               kBesideMean,
               kBesideHistoryMult,
               {},
               0};
  p.second.sampleBits = p.first.sampleBits;
  p.maxK = rng() % 4 == 0 ? 1 + rng() % 31 : 14;
  if (rng() % 2 == 0) {
    p.mean = rng() % 70000;
    p.historyMult = rng() % (kLargestHistoryMult + 1);
  }
  // The coder escapes what does not fit; the values must fit the escape width.
  const uint32_t bits = p.first.sampleBits;
  for (uint32_t j = 0; j < num; ++j) {
    int32_t& v = p.second.residuals[j];
    if (bits < 32) v = static_cast<int32_t>(static_cast<uint32_t>(v) << (32 - bits)) >> (32 - bits);
  }
  alac_test::BitWriter w;
  p.startBits = rng() % 13;
  w.Put(0x5A5, p.startBits);
  const std::vector<int32_t> coded(p.second.residuals.begin(),
                                   p.second.residuals.begin() + static_cast<std::ptrdiff_t>(num));
  alac_test::GolombEncoder(w, {p.mean, p.historyMult, p.maxK}, bits).Encode(coded);
  w.Put(0x3C, 7);
  p.bytes = w.Bytes();
  return p;
}

struct BesideResult {
  int32_t status;
  uint32_t position;
  std::vector<int32_t> first;
  std::vector<int32_t> second;
  std::vector<int16_t> firstCoefs;
  std::vector<int16_t> secondCoefs;
  FilterRun ran{};  // what the entry point reports
};

// The second channel's entropy decoding as the pair starts it: the decoder's
// parameters and a reader at the stream's start, over its first `size` bytes.
class BesideInput {
 public:
  BesideInput(const BesidePair& p, size_t size)
      : bytes_(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(size)) {
    AdaptiveGolombSetParams(&params, p.mean, p.historyMult, p.maxK);
    BitReaderInit(&reader, bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    BitReaderSkip(&reader, p.startBits);
  }
  BesideInput(const BesideInput&) = delete;
  BesideInput& operator=(const BesideInput&) = delete;

  AdaptiveGolombParams params{};
  AlacBitReader reader{};

 private:
  std::vector<uint8_t> bytes_;
};

// The pair through PredictorDecodePairBesideResiduals, over the first `size`
// bytes of the stream; `alone`, its second channel through
// PredictorDecodeBesideResiduals and the first left as it is.
BesideResult RunBeside(BesidePair p, size_t size, SimdLevel simd, bool alone = false) {
  const auto num = static_cast<int32_t>(p.first.residuals.size()) - 32;
  BesideInput in(p, size);
  std::vector<int32_t> u = p.first.residuals;
  std::vector<int32_t> v(p.second.residuals.size(), 0x77777777);
  const CodedResiduals coded{&in.params, &in.reader};
  const FilterResult r = alone
                             ? PredictorDecodeBesideResiduals(PassOf(p.second, v), num, simd, coded)
                             : PredictorDecodePairBesideResiduals(
                                   PassOf(p.first, u), PassOf(p.second, v), num, simd, coded);
  u.resize(static_cast<size_t>(num));
  v.resize(static_cast<size_t>(num));
  return {r.status, BitReaderPosition(&in.reader), u, v, p.first.coefs, p.second.coefs, r.ran};
}

// The same with AdaptiveGolombDecode and the reference model.
BesideResult ReferenceBeside(const BesidePair& p, size_t size, bool alone = false) {
  const auto num = static_cast<int32_t>(p.first.residuals.size()) - 32;
  BesideInput in(p, size);
  std::vector<int32_t> v(p.second.residuals.size(), 0);
  const int32_t status = AdaptiveGolombDecode(&in.params, &in.reader, v.data(),
                                              static_cast<uint32_t>(num), p.first.sampleBits);
  const alac_test::RefPrediction a =
      alone ? alac_test::RefPrediction{p.first.residuals, p.first.coefs}
            : alac_test::RefPredict(p.first.residuals, num, p.first.coefs, p.first.order,
                                    p.first.sampleBits, p.first.quantShift);
  const alac_test::RefPrediction b = alac_test::RefPredict(
      v, num, p.second.coefs, p.second.order, p.second.sampleBits, p.second.quantShift);
  return {status,
          BitReaderPosition(&in.reader),
          std::vector<int32_t>(a.samples.begin(), a.samples.begin() + num),
          std::vector<int32_t>(b.samples.begin(), b.samples.begin() + num),
          a.coefs,
          b.coefs};
}

// What PredictorDecodeBesideResiduals (alone) or
// PredictorDecodePairBesideResiduals must report having run: the schedule
// chosen, and the loops the choosers give the decoded residuals. Beside,
// both filters run the AVX2 kernel; a lone channel whose first residuals
// are all 0 (the kernel's zero start: SimdFirstSample(8) + kBesideLag of
// them) is only decoded beside and then takes its own loop.
FilterRun ExpectedRun(const BesidePair& p, bool alone, SimdLevel level) {
  const auto num = static_cast<int32_t>(p.first.residuals.size()) - 32;
  Block first = p.first;
  Block second = p.second;
  std::vector<int32_t> u = first.residuals;
  std::vector<int32_t> v = second.residuals;
  PredictorPass a = PassOf(first, u);
  PredictorPass b = PassOf(second, v);
  const ResidualSchedule schedule = alone ? ChooseChannelSchedule(b, num, level, p.maxK)
                                          : ChoosePairSchedule(a, b, num, level, p.maxK);
  b.residualBound = AdaptiveGolombResidualBound(p.maxK, p.first.sampleBits);
  if (alone) {
    const int32_t zeroStart = detail::SimdFirstSample(8) + detail::kBesideLag;
    const bool decodedOnly = std::all_of(v.begin(), v.begin() + std::min(zeroStart, num),
                                         [](int32_t x) { return x == 0; });
    const FilterLoop loop = schedule == ResidualSchedule::kAvx2Beside && !decodedOnly
                                ? FilterLoop::kAvx2
                                : ChooseFilterLoop(b, num, level, false);
    return {schedule, loop, loop};
  }
  if (schedule == ResidualSchedule::kAvx2Beside) {
    return {schedule, FilterLoop::kAvx2, FilterLoop::kAvx2};
  }
  return ChoosePairLoops(a, b, num, level);
}

// The pair (or its second channel alone) beside its residuals against the
// reference at every level this processor runs, over the whole stream and
// over the stream cut short: where the decoder fails, the status and the
// position must agree. besideRan is set when kAvx2Beside was chosen.
::testing::AssertionResult BesideMatches(const BesidePair& p, bool alone, bool& besideRan) {
  const auto num = static_cast<int32_t>(p.first.residuals.size()) - 32;
  Block first = p.first;
  Block second = p.second;
  std::vector<int32_t> u = first.residuals;
  std::vector<int32_t> v = second.residuals;
  for (SimdLevel level : {SimdLevel::kPortable, SimdLevel::kAvx2}) {
    if (!alac::SimdLevelSupported(level)) continue;
    const ResidualSchedule schedule =
        alone ? ChooseChannelSchedule(PassOf(second, v), num, level, p.maxK)
              : ChoosePairSchedule(PassOf(first, u), PassOf(second, v), num, level, p.maxK);
    besideRan |= schedule == ResidualSchedule::kAvx2Beside;
    for (size_t size : {p.bytes.size(), p.bytes.size() / 2}) {
      const BesideResult expected = ReferenceBeside(p, size, alone);
      const BesideResult r = RunBeside(p, size, level, alone);
      const char* differs = r.status != expected.status             ? "status"
                            : r.position != expected.position       ? "position"
                            : expected.status != 0                  ? nullptr
                            : r.first != expected.first             ? "first channel"
                            : r.second != expected.second           ? "second channel"
                            : r.firstCoefs != expected.firstCoefs   ? "first coefficients"
                            : r.secondCoefs != expected.secondCoefs ? "second coefficients"
                                                                    : nullptr;
      if (differs != nullptr) {
        return ::testing::AssertionFailure()
               << differs << " differs at " << alac::SimdLevelName(level) << ", size " << size;
      }
      // The stream cut short may still decode, to other residuals.
      const FilterRun want = ExpectedRun(p, alone, level);
      if (r.status == 0 && size == p.bytes.size() &&
          (r.ran.schedule != want.schedule || r.ran.first != want.first ||
           r.ran.second != want.second)) {
        return ::testing::AssertionFailure()
               << "ran " << ResidualScheduleName(r.ran.schedule) << ", "
               << FilterLoopName(r.ran.first) << " / " << FilterLoopName(r.ran.second)
               << ", chosen " << ResidualScheduleName(want.schedule) << ", "
               << FilterLoopName(want.first) << " / " << FilterLoopName(want.second) << " at "
               << alac::SimdLevelName(level);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The blocks of the two tests below: orders 1 to 9 and 0, lengths around the
// schedule's smallest block (75) and full frames, every block kind.
constexpr uint32_t kBesideOrders[] = {1, 2, 4, 5, 8, 9, 0};
constexpr uint32_t kBesideLengths[] = {20, 74, 75, 76, 300, 4096};
constexpr Kind kBlockKinds[] = {Kind::kSmall, Kind::kWide,  Kind::kHuge,
                                Kind::kZero,  Kind::kSpike, Kind::kQuiet};

void ExpectBesideRan(bool besideRan) {
  if (FilterLoopBuilt(FilterLoop::kAvx2) && Avx2Runs()) {
    EXPECT_TRUE(besideRan) << "kAvx2Beside was never compared";
  }
}

// PredictorDecodePairBesideResiduals against AdaptiveGolombDecode and the
// reference model: each pair of orders at each length, a block kind for
// each, escape widths to 32 bits and Rice limits to 31. kAvx2Beside must
// have run.
TEST(FastPaths, PairBesideResidualsMatchesTheReference) {
  alac_test::Rng rng(4242);
  bool besideRan = false;
  for (uint32_t a : kBesideOrders) {
    for (uint32_t b : kBesideOrders) {
      for (uint32_t num : kBesideLengths) {
        const Kind kind = kBlockKinds[rng() % std::size(kBlockKinds)];
        const BesidePair p = MakeBesidePair(rng, a, b, num, kind);
        ASSERT_TRUE(BesideMatches(p, false, besideRan))
            << "orders " << a << "/" << b << " num " << num << " kind " << static_cast<int>(kind)
            << " bits " << p.first.sampleBits << " maxK " << p.maxK << " mean " << p.mean
            << " historyMult " << p.historyMult;
      }
    }
  }
  ExpectBesideRan(besideRan);
}

// PredictorDecodeBesideResiduals likewise, on every block kind at each order
// and length: silence and a block that starts silent (a spike in the middle)
// take the kernel's zero start, which leaves the filter to the block's loop.
TEST(FastPaths, ChannelBesideResidualsMatchesTheReference) {
  alac_test::Rng rng(2424);
  bool besideRan = false;
  for (uint32_t order : kBesideOrders) {
    for (uint32_t num : kBesideLengths) {
      for (Kind kind : kBlockKinds) {
        const BesidePair p = MakeBesidePair(rng, 0, order, num, kind);
        ASSERT_TRUE(BesideMatches(p, true, besideRan))
            << "order " << order << " num " << num << " kind " << static_cast<int>(kind) << " bits "
            << p.first.sampleBits << " maxK " << p.maxK << " mean " << p.mean << " historyMult "
            << p.historyMult;
      }
    }
  }
  ExpectBesideRan(besideRan);
}

// A row of the schedule's table: the pair of RowBlocks of the two rows'
// shapes, and the second channel's Rice limit; `alone`, the second channel
// by itself.
struct ScheduleRow {
  const char* what;
  ChoiceRow first;
  ChoiceRow second;
  uint32_t maxK;
  bool inPlace;
  ResidualSchedule expected;  // on an AVX2 build; kResidualsFirst elsewhere
  bool alone = false;
};

// The schedule as a table, each pair's first channel a block of decoded
// residuals and the decoded channel (a pair's second one, or a channel by
// itself) the decoder's parameters. Every schedule this build has is some
// row's choice.
TEST(FastPaths, ChooserPicksEachSchedule) {
  using S = ResidualSchedule;
  const SimdLevel portable = SimdLevel::kPortable;
  const SimdLevel avx2 = SimdLevel::kAvx2;
  const auto row = [](uint32_t order, uint32_t num, Kind kind, int32_t coef, uint32_t bits,
                      SimdLevel simd) {
    return ChoiceRow{"", order, num, kind, coef, bits, simd, true, FilterLoop::kCopy};
  };
  // A channel by itself: its row stands for both sides.
  const auto alone = [](const char* what, const ChoiceRow& c, uint32_t maxK, bool inPlace,
                        ResidualSchedule expected) {
    return ScheduleRow{what, c, c, maxK, inPlace, expected, true};
  };
  const ScheduleRow rows[] = {
      {"orders 8 and 8 with AVX2", row(8, 4096, Kind::kSmall, 300, 17, avx2),
       row(8, 4096, Kind::kSmall, 300, 17, avx2), 14, true, S::kAvx2Beside},
      {"orders 4 and 8, 24-bit", row(4, 4096, Kind::kSmall, 300, 25, avx2),
       row(8, 4096, Kind::kSmall, 300, 25, avx2), 14, true, S::kAvx2Beside},
      {"order 1 second", row(8, 4096, Kind::kSmall, 300, 17, avx2),
       row(1, 4096, Kind::kSmall, 300, 17, avx2), 14, true, S::kAvx2Beside},
      {"portable", row(8, 4096, Kind::kSmall, 300, 17, portable),
       row(8, 4096, Kind::kSmall, 300, 17, portable), 14, true, S::kResidualsFirst},
      {"smallest block", row(8, 75, Kind::kSmall, 300, 17, avx2),
       row(8, 75, Kind::kSmall, 300, 17, avx2), 14, true, S::kAvx2Beside},
      {"block one too short", row(8, 74, Kind::kSmall, 300, 17, avx2),
       row(8, 74, Kind::kSmall, 300, 17, avx2), 14, true, S::kResidualsFirst},
      {"first order 9", row(9, 4096, Kind::kSmall, 300, 17, avx2),
       row(8, 4096, Kind::kSmall, 300, 17, avx2), 14, true, S::kResidualsFirst},
      {"second order 9", row(8, 4096, Kind::kSmall, 300, 17, avx2),
       row(9, 4096, Kind::kSmall, 300, 17, avx2), 14, true, S::kResidualsFirst},
      {"second order 0", row(8, 4096, Kind::kSmall, 300, 17, avx2),
       row(0, 4096, Kind::kSmall, 300, 17, avx2), 14, true, S::kResidualsFirst},
      {"first silent", row(8, 4096, Kind::kZero, 300, 17, avx2),
       row(8, 4096, Kind::kSmall, 300, 17, avx2), 14, true, S::kResidualsFirst},
      {"first unbounded", row(8, 4096, Kind::kHuge, 300, 17, avx2),
       row(8, 4096, Kind::kSmall, 300, 17, avx2), 14, true, S::kResidualsFirst},
      {"second's coefficients may wrap", row(8, 4096, Kind::kSmall, 300, 17, avx2),
       row(8, 4096, Kind::kSmall, 32767 - 4000, 17, avx2), 14, true, S::kResidualsFirst},
      {"first's coefficients may wrap", row(8, 4096, Kind::kSmall, 32767 - 4000, 17, avx2),
       row(8, 4096, Kind::kSmall, 300, 17, avx2), 14, true, S::kResidualsFirst},
      {"Rice limit 24 still bounded", row(8, 4096, Kind::kSmall, 300, 17, avx2),
       row(8, 4096, Kind::kSmall, 300, 17, avx2), 24, true, S::kAvx2Beside},
      {"Rice limit 28: codes may reach 2^31", row(8, 4096, Kind::kSmall, 300, 17, avx2),
       row(8, 4096, Kind::kSmall, 300, 17, avx2), 28, true, S::kResidualsFirst},
      {"30-bit samples", row(8, 4096, Kind::kSmall, 300, 30, avx2),
       row(8, 4096, Kind::kSmall, 300, 30, avx2), 14, true, S::kAvx2Beside},
      {"31-bit samples", row(4, 4096, Kind::kSmall, 300, 31, avx2),
       row(4, 4096, Kind::kSmall, 300, 31, avx2), 14, true, S::kResidualsFirst},
      {"not in place", row(8, 4096, Kind::kSmall, 300, 17, avx2),
       row(8, 4096, Kind::kSmall, 300, 17, avx2), 14, false, S::kResidualsFirst},
      alone("a channel of order 8", row(8, 4096, Kind::kSmall, 300, 16, avx2), 14, true,
            S::kAvx2Beside),
      alone("a channel of order 1, 24-bit", row(1, 4096, Kind::kSmall, 300, 24, avx2), 14, true,
            S::kAvx2Beside),
      alone("a channel, smallest block", row(4, 75, Kind::kSmall, 300, 16, avx2), 14, true,
            S::kAvx2Beside),
      alone("a channel, block one too short", row(4, 74, Kind::kSmall, 300, 16, avx2), 14, true,
            S::kResidualsFirst),
      alone("a channel, portable", row(8, 4096, Kind::kSmall, 300, 16, portable), 14, true,
            S::kResidualsFirst),
      alone("a channel of order 9", row(9, 4096, Kind::kSmall, 300, 16, avx2), 14, true,
            S::kResidualsFirst),
      alone("a channel of order 0", row(0, 4096, Kind::kSmall, 300, 16, avx2), 14, true,
            S::kResidualsFirst),
      alone("a channel whose coefficients may wrap",
            row(8, 4096, Kind::kSmall, 32767 - 4000, 16, avx2), 14, true, S::kResidualsFirst),
      alone("a channel, Rice limit 28", row(8, 4096, Kind::kSmall, 300, 16, avx2), 28, true,
            S::kResidualsFirst),
      alone("a channel not in place", row(8, 4096, Kind::kSmall, 300, 16, avx2), 14, false,
            S::kResidualsFirst),
  };
  std::vector<ResidualSchedule> chosen;
  for (const ScheduleRow& r : rows) {
    Block a = RowBlock(r.first);
    Block b = RowBlock(r.second);
    std::vector<int32_t> u = a.residuals;
    std::vector<int32_t> v = b.residuals;
    std::vector<int32_t> w = b.residuals;
    PredictorPass second = PassOf(b, v);
    if (!r.inPlace) second.out = w.data();
    const auto num = static_cast<int32_t>(r.first.num);
    const ResidualSchedule schedule =
        r.alone ? ChooseChannelSchedule(second, num, r.second.simd, r.maxK)
                : ChoosePairSchedule(PassOf(a, u), second, num, r.first.simd, r.maxK);
    const bool avx2Build = FilterLoopBuilt(FilterLoop::kAvx2);
    const ResidualSchedule expected = avx2Build ? r.expected : S::kResidualsFirst;
    EXPECT_EQ(ResidualScheduleName(schedule), std::string(ResidualScheduleName(expected)))
        << r.what;
    chosen.push_back(schedule);
  }
  for (ResidualSchedule s : {S::kResidualsFirst, S::kAvx2Beside}) {
    if (s == S::kAvx2Beside && !FilterLoopBuilt(FilterLoop::kAvx2)) continue;
    EXPECT_NE(std::find(chosen.begin(), chosen.end(), s), chosen.end())
        << ResidualScheduleName(s) << " is no row's choice";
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

// 16-bit unmixing against the reference model with every mix shift and a
// spread of weights, at lengths around the kernel's groups of eight, on
// values up to the full 32 bits, at every level this processor runs.
TEST(FastPaths, Unmix16MatchesTheReference) {
  alac_test::Rng rng(5150);
  for (uint32_t shift = 0; shift <= 33; ++shift) {
    for (int32_t weight : {-128, -77, -1, 1, 2, 3, 4, 63, 127}) {
      for (int32_t n : {1, 7, 8, 9, 16, 23, 4096}) {
        const auto un = static_cast<size_t>(n);
        std::vector<int32_t> u(un);
        std::vector<int32_t> v(un);
        const uint32_t bits = 1 + rng() % 32;
        for (size_t i = 0; i < un; ++i) {
          u[i] = static_cast<int32_t>(rng() >> (32 - bits)) * (rng() % 2 ? 1 : -1);
          v[i] = static_cast<int32_t>(rng());
        }
        // Two channel blocks of the low 16 bits, little-endian.
        std::vector<uint8_t> expected(4 * un);
        for (size_t i = 0; i < un; ++i) {
          const alac_test::RefUnmixed r = alac_test::RefUnmix(u[i], v[i], shift, weight);
          for (size_t at : {2 * i, 2 * un + 2 * i}) {
            const auto value = static_cast<uint32_t>(at < 2 * un ? r.first : r.second);
            expected[at] = static_cast<uint8_t>(value);
            expected[at + 1] = static_cast<uint8_t>(value >> 8);
          }
        }
        for (SimdLevel level : {SimdLevel::kPortable, SimdLevel::kAvx2}) {
          if (!alac::SimdLevelSupported(level)) continue;
          std::vector<uint8_t> out(4 * un, 0x5A);
          UnmixStereo16(u.data(), v.data(), out.data(), n, shift, weight, level);
          ASSERT_EQ(out, expected) << "shift " << shift << " weight " << weight << " n " << n << " "
                                   << alac::SimdLevelName(level);
        }
      }
    }
  }
}

}  // namespace
}  // namespace alac
