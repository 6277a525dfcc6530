// SPDX-License-Identifier: Apache-2.0
// Benchmarks: the bit reader's reads on the direct path (three or more bytes
// left) against the bounds-checked tail path (the last two bytes), with the
// same reads in both: 8 reads of one bit over the first byte of a buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "alac/bit_reader.h"

namespace {

// Over a 64-byte buffer every read has at least three bytes left and loads
// its window directly; over a 1-byte buffer the 16- and 8-bit reads all
// take the tail path. A single-bit read needs one byte only, so it has no
// tail case before the end; it is measured on the direct path.
constexpr uint32_t kReadsPerPass = 8;

enum class Read { k16, k8, kBit };

template <Read kind>
void ReadOneByte(benchmark::State& state, uint32_t bufferBytes) {
  std::vector<uint8_t> buffer(bufferBytes);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 37u + 11u);
  uint32_t sum = 0;
  for (auto _ : state) {
    alac::AlacBitReader reader;
    alac::BitReaderInit(&reader, buffer.data(), bufferBytes);
    for (uint32_t i = 0; i < kReadsPerPass; ++i) {
      if (kind == Read::k16) sum += alac::BitReaderRead16(&reader, 1);
      if (kind == Read::k8) sum += alac::BitReaderRead8(&reader, 1);
      if (kind == Read::kBit) sum += alac::BitReaderReadBit(&reader);
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(reader);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kReadsPerPass);
}

constexpr uint32_t kDirect = 64;
constexpr uint32_t kTail = 1;

void BM_BitReaderRead16_Direct(benchmark::State& s) { ReadOneByte<Read::k16>(s, kDirect); }
void BM_BitReaderRead16_Tail(benchmark::State& s) { ReadOneByte<Read::k16>(s, kTail); }
void BM_BitReaderRead8_Direct(benchmark::State& s) { ReadOneByte<Read::k8>(s, kDirect); }
void BM_BitReaderRead8_Tail(benchmark::State& s) { ReadOneByte<Read::k8>(s, kTail); }
void BM_BitReaderReadBit_Direct(benchmark::State& s) { ReadOneByte<Read::kBit>(s, kDirect); }
BENCHMARK(BM_BitReaderRead16_Direct);
BENCHMARK(BM_BitReaderRead16_Tail);
BENCHMARK(BM_BitReaderRead8_Direct);
BENCHMARK(BM_BitReaderRead8_Tail);
BENCHMARK(BM_BitReaderReadBit_Direct);

// Wide fields over a long buffer, the frame headers' usual case.
void BM_BitReaderRead16_12BitFields(benchmark::State& state) {
  std::vector<uint8_t> buffer(4096 + 3);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 131u + 7u);
  constexpr uint32_t kFields = 4096 * 8 / 12;
  uint32_t sum = 0;
  for (auto _ : state) {
    alac::AlacBitReader reader;
    alac::BitReaderInit(&reader, buffer.data(), static_cast<uint32_t>(buffer.size()));
    for (uint32_t i = 0; i < kFields; ++i) sum += alac::BitReaderRead16(&reader, 12);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFields);
}
BENCHMARK(BM_BitReaderRead16_12BitFields);

}  // namespace
