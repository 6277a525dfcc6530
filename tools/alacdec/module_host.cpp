// SPDX-License-Identifier: Apache-2.0
// Drives the decoder module through its entry points and operation table.
#include "tools/alacdec/module_host.h"

#include <cstddef>
#include <stdexcept>

#include "alac/byte_order.h"
#include "host/tavo_result.h"
#include "hostsim/hostsim.h"
#include "module/tavo_alac_dec_api.h"
#include "tools/container/engine_config.h"

namespace alacdec {
namespace {

// The 36-byte input media format from the stream configuration.
std::vector<uint8_t> MediaFormatPayload(const alacio::AlacStreamConfig &c, uint32_t layout_tag) {
  std::vector<uint8_t> p(ALAC_MEDIA_FMT_SIZE, 0);
  // ToMediaFormat gives the fields as a struct, and the pack call lays them out as the byte
  // payload that set_properties takes in Start.
  const alac_media_fmt_t fmt = alacio::ToMediaFormat(c, layout_tag);
  alac_media_fmt_pack(&fmt, p.data());
  return p;
}

// The output threshold of the last event the module raised, or 0.
uint32_t LastOutputThreshold() {
  // The scan runs over every recorded event without stopping, so a later output threshold replaces
  // an earlier one. Zero doubles as "none raised", which SetOutputBits relies on to keep its
  // buffer.
  uint32_t threshold = 0;
  for (const hostsim::Event &e : hostsim::Events()) {
    if (e.kind == hostsim::EventKind::PortThreshold && e.is_input == 0) threshold = e.a;
  }
  return threshold;
}

// What a result code means, for a message (the codes are flags).
std::string ResultText(uint32_t result) {
  if ((result & RESULT_NO_MEMORY) != 0) return "out of memory";
  if ((result & RESULT_UNSUPPORTED) != 0) return "not supported";
  if ((result & RESULT_BAD_PARAM) != 0) return "a value out of range";
  if ((result & RESULT_NEED_MORE) != 0) return "a buffer too small";
  return "failed";
}

std::runtime_error ModuleError(const std::string &what, uint32_t result) {
  return std::runtime_error(what + ": " + ResultText(result));
}

}  // namespace

ModuleHost::ModuleHost(const std::string &module_path)
    : loader_(std::make_unique<hostsim::ModuleLoader>(module_path)) {
  // The entry points are read from the loader only after this check, so a failed load ends with
  // the loader's own message.
  if (!loader_->ok())
    throw std::runtime_error("cannot load the decoder module: " + loader_->error());
  init_ = loader_->init();
  Construct(loader_->get_static_properties());
}

ModuleHost::ModuleHost(tavo_get_static_properties_fn get_static_properties, tavo_init_fn init)
    : init_(init) {
  Construct(get_static_properties);
}

void ModuleHost::Construct(tavo_get_static_properties_fn get_static_properties) {
  // Asks for one property with an empty 4-byte buffer: the length goes in as 0, and the module
  // must set it to what it wrote.
  prop_entry_t entry{};
  uint8_t size_bytes[4] = {};
  entry.id = PROP_ID_INSTANCE_SIZE;
  entry.payload = data_buf_t{size_bytes, 0, sizeof size_bytes};
  prop_list_t list{1, &entry};
  const uint32_t r = get_static_properties(nullptr, &list);
  // Both conditions matter: a call that succeeds but fills another length would leave size_bytes
  // incomplete. In that case the message carries RESULT_OK as its code.
  if (r != RESULT_OK || entry.payload.actual_data_len != 4) {
    throw ModuleError("the decoder module did not report its instance size", r);
  }
  // The size arrives little-endian, so the bytes 00 10 00 00 give a 4096-byte instance. The memory
  // is zeroed but not yet a live module; that takes init_ in Start. Nothing resizes instance_
  // later, so the pointer from pif() stays the same.
  instance_.assign(alac::LoadLE32(size_bytes), 0);
}

ModuleHost::~ModuleHost() {
  // Without a successful init_ there is no operation table to call through. The members are
  // destroyed after this body, and loader_ last of them because it is declared first, so the
  // loader still exists while end runs.
  if (constructed_) pif()->vtbl->end(pif());
}

void ModuleHost::Start(const alacio::AlacStreamConfig &config, uint32_t channel_layout_tag) {
  // The basic properties: the event callback and the heap this host uses.
  uint8_t heap[4] = {};
  uint8_t callback[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  prop_entry_t basics[2] = {};
  basics[0].id = PROP_ID_HEAP_ID;
  basics[0].payload = data_buf_t{heap, sizeof heap, sizeof heap};
  basics[1].id = PROP_ID_EVENT_CALLBACK;
  basics[1].payload = data_buf_t{callback, sizeof callback, sizeof callback};
  prop_list_t init{2, basics};
  const uint32_t r = init_(pif(), &init);
  if (r != RESULT_OK) throw ModuleError("the decoder module could not be constructed", r);
  constructed_ = true;

  hostsim::Reset();
  std::vector<uint8_t> fmt = MediaFormatPayload(config, channel_layout_tag);
  prop_entry_t entry{};
  entry.id = PROP_ID_INPUT_MEDIA_FORMAT;
  entry.payload =
      data_buf_t{fmt.data(), static_cast<uint32_t>(fmt.size()), static_cast<uint32_t>(fmt.size())};
  prop_list_t list{1, &entry};
  const uint32_t set = pif()->vtbl->set_properties(pif(), &list);
  if (set != RESULT_OK)
    throw ModuleError("the decoder module refused the stream configuration (" +
                          alacio::DescribeConfig(config) + ")",
                      set);

  // Buffers are sized from the thresholds the module asked for.
  uint32_t input_threshold = 0;
  for (const hostsim::Event &e : hostsim::Events()) {
    if (e.kind == hostsim::EventKind::PortThreshold)
      (e.is_input ? input_threshold : output_threshold_) = e.a;
    if (e.kind == hostsim::EventKind::OutputMediaFormat) out_fmt_ = e.media_fmt;
  }
  if (output_threshold_ == 0)
    throw std::runtime_error("the decoder module raised no output threshold");
  output_.assign(output_threshold_, 0);
  input_.reserve(input_threshold);
}

// Returns the module's code instead of throwing, so each caller can name the parameter that was
// refused. The value travels as four little-endian bytes: 576 is sent as 40 02 00 00.
uint32_t ModuleHost::SetU32Param(uint32_t id, uint32_t value) {
  uint8_t bytes[4];
  alac::StoreLE32(bytes, value);
  data_buf_t buf{bytes, sizeof bytes, sizeof bytes};
  port_info_t port{};
  return pif()->vtbl->set_param(pif(), id, &port, &buf);
}

void ModuleHost::SetInitialSilence(uint32_t samples) {
  const uint32_t r = SetU32Param(PARAM_ID_REMOVE_INITIAL_SILENCE, samples);
  if (r != RESULT_OK) throw ModuleError("the decoder module refused the initial silence", r);
}

void ModuleHost::SetTrailingSilence(uint32_t samples) {
  const uint32_t r = SetU32Param(PARAM_ID_REMOVE_TRAILING_SILENCE, samples);
  if (r != RESULT_OK) throw ModuleError("the decoder module refused the trailing silence", r);
}

void ModuleHost::SetOutputBits(int16_t bits) {
  // A complete client block: the width asked for, the stream's channel count
  // and, as the map, the stream's own channel codes in their order, so that
  // no field depends on what the module keeps from an earlier request.
  const uint32_t channels = out_fmt_.num_channels;
  if (channels == 0 || channels > OUT_MEDIA_FMT_MAX_CHANNELS)
    throw std::runtime_error("the decoder module reported no channel count");
  uint8_t p[PCM_OUTPUT_CFG_MAP_OFFSET + OUT_MEDIA_FMT_MAX_CHANNELS] = {};
  alac::StoreLE32(p + PCM_OUTPUT_CFG_FMT_ID_OFFSET, MEDIA_FMT_ID_PCM);
  const int16_t client[] = {
      PCM_VALUE_UNCHANGED, PCM_VALUE_UNCHANGED, bits, PCM_VALUE_UNCHANGED,
      PCM_VALUE_UNCHANGED, PCM_VALUE_UNCHANGED, 0,    static_cast<int16_t>(channels)};
  static_assert(sizeof client == sizeof(pcm_client_cfg_t), "one value per field");
  for (size_t i = 0; i < sizeof client / sizeof client[0]; ++i) {
    alac::StoreLE16(p + PCM_OUTPUT_CFG_CLIENT_OFFSET + 2 * i, static_cast<uint16_t>(client[i]));
  }
  for (uint32_t i = 0; i < channels; ++i) {
    p[PCM_OUTPUT_CFG_MAP_OFFSET + i] = static_cast<uint8_t>(out_fmt_.channel_type[i]);
  }
  const uint32_t length = PCM_OUTPUT_CFG_MAP_OFFSET + channels;
  data_buf_t buf{p, length, length};
  port_info_t port{};
  hostsim::Reset();
  const uint32_t r = pif()->vtbl->set_param(pif(), PARAM_ID_PCM_OUTPUT_FORMAT_CFG, &port, &buf);
  if (r != RESULT_OK) throw ModuleError("the decoder module refused the output width", r);
  out_fmt_.bits_per_sample = static_cast<uint32_t>(bits);
  // A new width that changes the bytes of a frame comes with a new threshold.
  const uint32_t threshold = LastOutputThreshold();
  if (threshold != 0) {
    output_threshold_ = threshold;
    output_.assign(output_threshold_, 0);
  }
}

PacketResult ModuleHost::Process(const uint8_t *data, uint32_t size, bool last) {
  // A private copy: the module reads the packet from host memory that holds
  // exactly the packet.
  input_.assign(data, data + size);
  data_buf_t in_buf{input_.data(), size, size};
  data_buf_t out_buf{output_.data(), 0, static_cast<uint32_t>(output_.size())};
  // Each call carries one whole frame, so end-of-frame is set every time and end-of-stream is
  // added only for the last packet.
  stream_data_t in_rec{STREAM_FLAG_END_OF_FRAME | (last ? STREAM_FLAG_END_OF_STREAM : 0u),
                       0,
                       0,
                       &in_buf,
                       1,
                       nullptr};
  stream_data_t out_rec{STREAM_FLAG_TIMESTAMP_VALID, 0, timestamp_, &out_buf, 1, nullptr};
  stream_data_t *ins[] = {&in_rec};
  stream_data_t *outs[] = {&out_rec};
  PacketResult pr;
  pr.result = pif()->vtbl->process(pif(), ins, outs);
  // The field went in as the packet size and is read back as the count the module consumed.
  pr.consumed = in_buf.actual_data_len;
  // A length beyond the buffer is reported as 0, so a caller that reads `produced` bytes from
  // Output() stays inside it. The result code is passed on unchecked, for the caller to judge.
  pr.produced = out_buf.actual_data_len <= output_.size() ? out_buf.actual_data_len : 0;
  return pr;
}

uint32_t ModuleHost::OutputBits() const { return out_fmt_.bits_per_sample; }
uint32_t ModuleHost::OutputChannels() const { return out_fmt_.num_channels; }

}  // namespace alacdec
