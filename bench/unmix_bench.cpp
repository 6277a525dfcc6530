// SPDX-License-Identifier: Apache-2.0
// Benchmarks: unmixing of channel pairs and packing into 16- and 24-bit
// channel blocks, per sample frame of the pair (or of the channel).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "alac/unmix.h"
#include "tests/support/test_rng.h"

namespace {

// Times the unmixing and copying routines on pseudo-random samples from a fixed seed. Each
// benchmark fills one Channels object before its timed loop, then runs a single routine over the
// same kSamples inputs in every iteration. KeepOutput follows each call so that the compiler
// cannot drop the writes.
constexpr int32_t kSamples = 4096;

struct Channels {
  std::vector<int32_t> u = std::vector<int32_t>(kSamples);
  std::vector<int32_t> v = std::vector<int32_t>(kSamples);
  // Two entries per frame, enough for both channels of a pair; the single-channel benchmark passes
  // the same array.
  std::vector<uint16_t> lowBits = std::vector<uint16_t>(2 * kSamples);
  // Sized for the widest output, two channels of three bytes: 2 * 3 * 4096 = 24576 bytes. The
  // 16-bit routines and the single-channel ones need less.
  std::vector<uint8_t> out = std::vector<uint8_t>(2 * 3 * kSamples);
  explicit Channels(uint32_t bits) {
    alac_test::Rng rng(5);
    const uint32_t mask = (1u << bits) - 1u;
    const int32_t half = static_cast<int32_t>(1u << (bits - 1));
    for (int32_t i = 0; i < kSamples; ++i) {
      // Subtracting half centres the masked value on zero: for 16 bits, 0..65535 becomes
      // -32768..32767. The shifts need bits to be from 1 to 31.
      u[static_cast<size_t>(i)] = static_cast<int32_t>(rng() & mask) - half;
      v[static_cast<size_t>(i)] = static_cast<int32_t>(rng() & mask) - half;
    }
    for (uint16_t& b : lowBits) b = static_cast<uint16_t>(rng());
  }
};

// DoNotOptimize lets the output pointer escape, and ClobberMemory then makes the compiler assume
// that the memory behind it is read; both are needed to keep the stores.
void KeepOutput(Channels& c) {
  benchmark::DoNotOptimize(c.out.data());
  benchmark::ClobberMemory();
}

void BM_UnmixStereo16(benchmark::State& state) {
  Channels c(16);
  const auto weight = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    alac::UnmixStereo16(c.u.data(), c.v.data(), c.out.data(), kSamples, 2, weight);
    KeepOutput(c);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}
// Weight 0 is the plain copy of both channels; 3 undoes the mixing.
BENCHMARK(BM_UnmixStereo16)->ArgName("mixWeight")->Arg(0)->Arg(3);

void BM_UnmixStereo24(benchmark::State& state) {
  // With one shift byte, 8 of the 24 bits come from lowBits, so u and v are filled with 16-bit
  // values only.
  Channels c(state.range(1) == 0 ? 24 : 16);
  const auto weight = static_cast<int32_t>(state.range(0));
  const auto shiftBytes = static_cast<uint32_t>(state.range(1));
  for (auto _ : state) {
    alac::UnmixStereo24(c.u.data(), c.v.data(), c.out.data(), kSamples, 2, weight, c.lowBits.data(),
                        shiftBytes);
    KeepOutput(c);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}
// Each pair gives range(0), the weight, then range(1), the shift bytes; the three cases cover no
// mixing, mixing, and mixing with separate low bits.
BENCHMARK(BM_UnmixStereo24)
    ->ArgNames({"mixWeight", "shiftBytes"})
    ->Args({0, 0})
    ->Args({3, 0})
    ->Args({3, 1});

// A single channel's packer over a whole work array of `bits`-bit samples.
template <typename Pack>
void BM_CopyChannel(benchmark::State& state, uint32_t bits, Pack pack) {
  Channels c(bits);
  for (auto _ : state) {
    pack(c);
    KeepOutput(c);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}
BENCHMARK_CAPTURE(BM_CopyChannel, 16, 16,
                  [](Channels& c) { alac::CopyChannel16(c.u.data(), c.out.data(), kSamples); });
BENCHMARK_CAPTURE(BM_CopyChannel, 24, 24,
                  [](Channels& c) { alac::CopyChannel24(c.u.data(), c.out.data(), kSamples); });
BENCHMARK_CAPTURE(BM_CopyChannel, 24Shift, 16, [](Channels& c) {
  alac::CopyChannel24Shift(c.u.data(), c.lowBits.data(), c.out.data(), kSamples, 1);
});

}  // namespace
