// SPDX-License-Identifier: Apache-2.0
// Benchmarks: AdaptiveGolombDecode on residual blocks like those of music,
// in buffers that end with the block or leave room after it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "alac/adaptive_golomb.h"
#include "alac/alac_config.h"
#include "alac/bit_reader.h"
#include "tests/support/test_rng.h"
#include "tools/encoder/bit_writer.h"
#include "tools/encoder/golomb_encoder.h"

namespace {

constexpr uint32_t kBlockSamples = 4096;
constexpr uint32_t kSampleBits = 17;              // a channel of a 16-bit pair
const alacenc::GolombTuning kTuning{10, 40, 14};  // the usual mb, (4 * pb) >> 2, kb

// Laplacian residuals of the given mean magnitude; every `quietEvery`-th
// stretch of 64 is silent, which brings in the zero-run code.
std::vector<int32_t> Residuals(double meanMagnitude, uint32_t quietEvery, uint32_t seed) {
  alac_test::Rng rng(seed);
  std::vector<int32_t> r(kBlockSamples, 0);
  for (uint32_t i = 0; i < kBlockSamples; ++i) {
    if (quietEvery != 0 && (i / 64) % quietEvery == 0) continue;
    const double u = (rng.Unit() + 1.0) / 2.0;
    const auto magnitude = static_cast<int32_t>(-std::log(1.0 - 0.999 * u) * meanMagnitude);
    r[i] = (rng() & 1u) != 0 ? -magnitude : magnitude;
  }
  return r;
}

std::vector<uint8_t> EncodeBlock(const std::vector<int32_t>& residuals) {
  alacenc::BitWriter writer;
  if (!alacenc::EncodeResiduals(writer, residuals.data(), kBlockSamples, kSampleBits, kTuning)) {
    std::fprintf(stderr, "benchmark block cannot be coded\n");
    std::abort();
  }
  return writer.TakeBytes();
}

void DecodeBlock(benchmark::State& state, double meanMagnitude, uint32_t quietEvery, size_t slack) {
  std::vector<uint8_t> block = EncodeBlock(Residuals(meanMagnitude, quietEvery, 7));
  const size_t codedBytes = block.size();
  block.resize(codedBytes + slack, 0);
  std::vector<int32_t> out(kBlockSamples);
  alac::AdaptiveGolombParams params;
  alac::AdaptiveGolombSetParams(&params, kTuning.initialMean, kTuning.historyMult, kTuning.maxK);
  for (auto _ : state) {
    alac::AlacBitReader reader;
    alac::BitReaderInit(&reader, block.data(), static_cast<uint32_t>(block.size()));
    if (alac::AdaptiveGolombDecode(&params, &reader, out.data(), kBlockSamples, kSampleBits) != 0) {
      state.SkipWithError("block failed to decode");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlockSamples);
  state.counters["bits_per_sample"] = static_cast<double>(codedBytes * 8) / kBlockSamples;
}

// Magnitudes around 150: a 16-bit music channel after prediction.
void BM_AdaptiveGolomb_Music(benchmark::State& s) { DecodeBlock(s, 150.0, 0, 64); }
// Quiet passages with zero runs.
void BM_AdaptiveGolomb_QuietWithRuns(benchmark::State& s) { DecodeBlock(s, 3.0, 2, 64); }
// The music block ending exactly at the end of its buffer.
void BM_AdaptiveGolomb_Music_AtBufferEnd(benchmark::State& s) { DecodeBlock(s, 150.0, 0, 0); }
BENCHMARK(BM_AdaptiveGolomb_Music);
BENCHMARK(BM_AdaptiveGolomb_QuietWithRuns);
BENCHMARK(BM_AdaptiveGolomb_Music_AtBufferEnd);

}  // namespace
