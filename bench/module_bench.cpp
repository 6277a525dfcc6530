// SPDX-License-Identifier: Apache-2.0
// Benchmarks: the module's process call through its operation table, one
// frame per call, with the module loaded as a host loads it and the stand-in
// host's services (including message capture) in the loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "alac/byte_order.h"
#include "bench/bench_streams.h"
#include "host/tavo_records.h"
#include "host/tavo_result.h"
#include "hostsim/hostsim.h"
#include "hostsim/module_loader.h"
#include "module/tavo_alac_dec_api.h"
#include "tools/container/engine_config.h"

namespace {

using alac_bench::EncodedStream;

// Sets up a module instance in a byte vector, sized by the module's own answer to a property
// query, and times process calls that cycle through a stream's encoded packets. The order matters:
// the module must be loaded before an instance is built, and init must succeed before process is
// called. One loader serves both benchmarks, while each run builds its own instance, buffers and
// stream descriptors ahead of the timed loop.
std::vector<uint8_t> MediaFormatPayload(const alacio::AlacStreamConfig& cfg) {
  std::vector<uint8_t> p(ALAC_MEDIA_FMT_SIZE);
  const alac_media_fmt_t fmt = alacio::ToMediaFormat(cfg);
  alac_media_fmt_pack(&fmt, p.data());
  return p;
}

// One constructed and configured instance in host memory.
class ModuleInstance {
 public:
  ModuleInstance(hostsim::ModuleLoader& loader, const alacio::AlacStreamConfig& cfg) {
    uint8_t size[4] = {};
    prop_entry_t query{};
    query.id = PROP_ID_INSTANCE_SIZE;
    // The payload starts with no bytes used and room for four; the module's answer is read back
    // below as a little-endian 32-bit size.
    query.payload = data_buf_t{size, 0, sizeof size};
    prop_list_t queryList{1, &query};
    loader.get_static_properties()(nullptr, &queryList);
    memory_.assign(alac::LoadLE32(size), 0);

    uint8_t heap[4] = {7, 0, 0, 0};
    uint8_t callback[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    std::vector<uint8_t> format = MediaFormatPayload(cfg);
    prop_entry_t entries[3] = {};
    entries[0].id = PROP_ID_HEAP_ID;
    entries[0].payload = data_buf_t{heap, sizeof heap, sizeof heap};
    entries[1].id = PROP_ID_EVENT_CALLBACK;
    entries[1].payload = data_buf_t{callback, sizeof callback, sizeof callback};
    entries[2].id = PROP_ID_INPUT_MEDIA_FORMAT;
    const auto len = static_cast<uint32_t>(format.size());
    entries[2].payload = data_buf_t{format.data(), len, len};
    // The list and its payloads are locals of this constructor, so they are valid only until it
    // returns.
    prop_list_t list{3, entries};
    ok_ = loader.init()(pif(), &list) == RESULT_OK;
  }
  // Calls end only after a successful init. The body runs before memory_ is destroyed, so the
  // instance's storage still exists during the call.
  ~ModuleInstance() {
    if (ok_) pif()->vtbl->end(pif());
  }
  bool ok() const { return ok_; }
  // The instance begins at the first byte of memory_, which is not resized after the constructor
  // has set it up, so the pointer stays the same.
  tavo_module_t* pif() { return reinterpret_cast<tavo_module_t*>(memory_.data()); }

 private:
  std::vector<uint8_t> memory_;
  bool ok_ = false;
};

hostsim::ModuleLoader& Loader() {
  // Built on first use and kept until the program exits, so the module outlasts every
  // ModuleInstance made in ProcessStream.
  static hostsim::ModuleLoader loader(hostsim::DefaultModulePath());
  return loader;
}

void BM_ModuleProcess(benchmark::State& state, const EncodedStream& stream) {
  if (!Loader().ok()) {
    state.SkipWithError(Loader().error().c_str());
    return;
  }
  hostsim::Reset();
  ModuleInstance instance(Loader(), stream.config);
  if (!instance.ok()) {
    state.SkipWithError("the module did not construct");
    return;
  }
  std::vector<std::vector<uint8_t>> packets = stream.packets;  // the host's buffers are writable
  const uint32_t bytes = stream.config.bitDepth == 16 ? 2 : 3;
  std::vector<uint8_t> output(static_cast<size_t>(stream.config.frameLength) *
                              stream.config.numChannels * bytes);

  data_buf_t inBuf{};
  data_buf_t outBuf{output.data(), 0, static_cast<uint32_t>(output.size())};
  stream_data_t input{};
  input.flags = STREAM_FLAG_END_OF_FRAME;
  input.bufs = &inBuf;
  input.bufs_num = 1;
  stream_data_t out{};
  out.bufs = &outBuf;
  out.bufs_num = 1;
  stream_data_t* inputs[1] = {&input};
  stream_data_t* outputs[1] = {&out};
  const tavo_vtbl_t* vtbl = instance.pif()->vtbl;

  size_t next = 0;
  uint32_t calls = 0;
  for (auto _ : state) {
    std::vector<uint8_t>& packet = packets[next];
    const auto len = static_cast<uint32_t>(packet.size());
    inBuf = data_buf_t{packet.data(), len, len};
    outBuf.actual_data_len = 0;
    if (vtbl->process(instance.pif(), inputs, outputs) != RESULT_OK) {
      state.SkipWithError("process failed");
      break;
    }
    benchmark::DoNotOptimize(outBuf.actual_data_len);
    next = next + 1 == packets.size() ? 0 : next + 1;
    // The stand-in host keeps every message and call; drop them now and then.
    if (++calls % 256 == 0) hostsim::Reset();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * stream.config.frameLength *
                          stream.config.numChannels);
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * stream.FrameSeconds(), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_ModuleProcess, Stereo16, alac_bench::Stereo16Stream());
BENCHMARK_CAPTURE(BM_ModuleProcess, Six24, alac_bench::Six24Stream());

}  // namespace
