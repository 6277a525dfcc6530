// SPDX-License-Identifier: Apache-2.0
// Benchmarks: whole frames through CAlacDecoder::Process, and what the end
// of the input buffer costs a frame that ends exactly there.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_streams.h"

namespace {

using alac_bench::DecoderRig;
using alac_bench::EncodedStream;

// Throughput in samples (all channels) per second and the real-time factor.
void ReportThroughput(benchmark::State& state, const EncodedStream& stream) {
  const double frames = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * stream.config.frameLength *
                          stream.config.numChannels);
  state.counters["x_realtime"] =
      benchmark::Counter(frames * stream.FrameSeconds(), benchmark::Counter::kIsRate);
  state.counters["bits_per_sample"] = stream.BitsPerSample();
}

// One frame per iteration, going round the stream's frames.
void BM_DecodeFrame(benchmark::State& state, const EncodedStream& stream) {
  DecoderRig rig(stream.config);
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& packet = stream.packets[next];
    benchmark::DoNotOptimize(rig.Decode(packet.data(), static_cast<uint32_t>(packet.size())));
    benchmark::ClobberMemory();
    next = next + 1 == stream.packets.size() ? 0 : next + 1;
  }
  ReportThroughput(state, stream);
}

BENCHMARK_CAPTURE(BM_DecodeFrame, Stereo16, alac_bench::Stereo16Stream());
BENCHMARK_CAPTURE(BM_DecodeFrame, Six24, alac_bench::Six24Stream());

// The same frames, each alone in its buffer (its last byte is the buffer's
// last byte, so the final reads take the bounds-checked tail path) or
// followed by kSlack spare bytes (every read takes the direct path). The
// difference is what the end handling costs a frame.
constexpr size_t kSlack = 64;

void BM_FrameEnd(benchmark::State& state, const EncodedStream& stream, size_t slack) {
  std::vector<std::vector<uint8_t>> buffers;
  for (const std::vector<uint8_t>& packet : stream.packets) {
    buffers.push_back(packet);
    buffers.back().resize(packet.size() + slack, 0);
  }
  DecoderRig rig(stream.config);
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& buffer = buffers[next];
    benchmark::DoNotOptimize(rig.Decode(buffer.data(), static_cast<uint32_t>(buffer.size())));
    benchmark::ClobberMemory();
    next = next + 1 == buffers.size() ? 0 : next + 1;
  }
  ReportThroughput(state, stream);
}

BENCHMARK_CAPTURE(BM_FrameEnd, Stereo16_AtBufferEnd, alac_bench::Stereo16Stream(), 0);
BENCHMARK_CAPTURE(BM_FrameEnd, Stereo16_WithSlack, alac_bench::Stereo16Stream(), kSlack);
BENCHMARK_CAPTURE(BM_FrameEnd, Six24_AtBufferEnd, alac_bench::Six24Stream(), 0);
BENCHMARK_CAPTURE(BM_FrameEnd, Six24_WithSlack, alac_bench::Six24Stream(), kSlack);

}  // namespace
