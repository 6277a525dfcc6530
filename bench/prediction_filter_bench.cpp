// SPDX-License-Identifier: Apache-2.0
// Benchmarks: PredictorDecode per sample, for the unrolled orders 4 and 8
// and for orders that take the windowed loops, and each loop of the filter
// by name on a block it takes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alac/cpu_features.h"
#include "alac/prediction_filter.h"
#include "tests/support/test_rng.h"

namespace {

constexpr int32_t kSamples = 4096;
constexpr uint32_t kSampleBits = 16;
constexpr uint32_t kQuantShift = 9;

// Residuals of a block of kSamples, and a smooth low-pass start for its
// coefficients, which the filter adapts as it goes.
struct FilterBlock {
  std::vector<int32_t> residuals;
  std::vector<int16_t> startCoefs;
};

FilterBlock MakeFilterBlock(uint32_t order) {
  alac_test::Rng rng(3);
  FilterBlock b{std::vector<int32_t>(kSamples), std::vector<int16_t>(32, 0)};
  for (int32_t& r : b.residuals) r = static_cast<int32_t>(rng() % 401u) - 200;
  for (uint32_t i = 0; i < order && i < 32; ++i)
    b.startCoefs[i] = static_cast<int16_t>(i == 0 ? 700 : 300 / (i + 1));
  return b;
}

void BM_PredictorDecode(benchmark::State& state) {
  const auto order = static_cast<uint32_t>(state.range(0));
  const FilterBlock block = MakeFilterBlock(order);
  const std::vector<int32_t>& residuals = block.residuals;
  const std::vector<int16_t>& start = block.startCoefs;
  std::vector<int32_t> out(kSamples);
  std::vector<int16_t> coefs(32);
  for (auto _ : state) {
    coefs = start;
    alac::PredictorDecode(residuals.data(), out.data(), kSamples, coefs.data(), order, kSampleBits,
                          kQuantShift);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}
// Whatever the chooser picks for each order on this machine (BM_FilterLoop
// names the loops): 4 and 8 have unrolled loops, 5 and 12 the plain loop or a
// vector kernel, 16 the vector kernel or the 16-tap window, 20 to 30 the
// 32-tap window; 31 is the running sum.
BENCHMARK(BM_PredictorDecode)
    ->ArgName("order")
    ->Arg(4)
    ->Arg(8)
    ->Arg(5)
    ->Arg(12)
    ->Arg(16)
    ->Arg(20)
    ->Arg(24)
    ->Arg(30)
    ->Arg(31);

// One loop by name, on a block of order `order` that it takes: every loop but
// the exact windows is checked to be the chooser's choice for the block.
void BM_FilterLoop(benchmark::State& state, alac::FilterLoop loop, uint32_t order) {
  if (!alac::FilterLoopBuilt(loop) ||
      (loop == alac::FilterLoop::kAvx2 && !alac::SimdLevelSupported(alac::SimdLevel::kAvx2))) {
    state.SkipWithError("not built or not run here");
    return;
  }
  FilterBlock block = MakeFilterBlock(order);
  std::vector<int32_t>& residuals = block.residuals;
  const std::vector<int16_t>& start = block.startCoefs;
  std::vector<int32_t> out(kSamples);
  std::vector<int16_t> coefs = start;
  const alac::PredictorPass pass{residuals.data(), out.data(), coefs.data(), order,
                                 kSampleBits,      kQuantShift};
  const bool exact = loop == alac::FilterLoop::kWindow16 || loop == alac::FilterLoop::kWindow32;
  const bool paired = loop == alac::FilterLoop::kAvx2;
  if (!exact && alac::ChooseFilterLoop(pass, kSamples, alac::SimdLevel::kAvx2, paired) != loop &&
      alac::ChooseFilterLoop(pass, kSamples, alac::SimdLevel::kPortable, paired) != loop) {
    state.SkipWithError("the chooser does not pick this loop for the block");
    return;
  }
  for (auto _ : state) {
    coefs = start;
    alac::PredictorDecodeWith(loop, pass, kSamples);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}
BENCHMARK_CAPTURE(BM_FilterLoop, unwrapped4, alac::FilterLoop::kUnwrapped4, 4);
BENCHMARK_CAPTURE(BM_FilterLoop, unwrapped8, alac::FilterLoop::kUnwrapped8, 8);
BENCHMARK_CAPTURE(BM_FilterLoop, unwrappedPlain6, alac::FilterLoop::kUnwrappedPlain, 6);
BENCHMARK_CAPTURE(BM_FilterLoop, avx2_8, alac::FilterLoop::kAvx2, 8);
BENCHMARK_CAPTURE(BM_FilterLoop, window16_8, alac::FilterLoop::kWindow16, 8);
BENCHMARK_CAPTURE(BM_FilterLoop, window16_12, alac::FilterLoop::kWindow16, 12);
BENCHMARK_CAPTURE(BM_FilterLoop, window32_24, alac::FilterLoop::kWindow32, 24);

}  // namespace
