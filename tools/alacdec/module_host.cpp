// Drives the decoder module through its entry points and operation table.
#include "tools/alacdec/module_host.h"

#include <cstring>
#include <stdexcept>

#include "host/tavo_result.h"
#include "hostsim/hostsim.h"
#include "module/tavo_alac_dec.h"

namespace alacdec {
namespace {

void PutLE32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The 36-byte little-endian input media format from the stream configuration.
std::vector<uint8_t> MediaFormatPayload(const alacio::AlacStreamConfig &c, uint32_t layout_tag) {
  std::vector<uint8_t> p(ALAC_MEDIA_FMT_SIZE, 0);
  PutLE32(&p[0], ALAC_MEDIA_FMT_DATA_FORMAT);
  PutLE32(&p[4], 0);
  PutLE32(&p[8], c.frameLength);
  p[12] = c.compatibleVersion;
  p[13] = c.bitDepth;
  p[14] = c.meanMultiplier;
  p[15] = c.initialMean;
  p[16] = c.riceLimit;
  p[17] = c.numChannels;
  p[18] = static_cast<uint8_t>(c.maxRun);
  p[19] = static_cast<uint8_t>(c.maxRun >> 8);
  PutLE32(&p[20], c.maxFrameBytes);
  PutLE32(&p[24], c.avgBitRate);
  PutLE32(&p[28], c.sampleRate);
  PutLE32(&p[32], layout_tag);
  return p;
}

std::runtime_error ModuleError(const std::string &what, uint32_t result) {
  return std::runtime_error(what + " (module result " + std::to_string(result) + ")");
}

}  // namespace

ModuleHost::ModuleHost(const std::string &module_path) : loader_(module_path) {
  if (!loader_.ok()) throw std::runtime_error("cannot load the decoder module: " + loader_.error());
  prop_entry_t entry{};
  uint8_t size_bytes[4] = {};
  entry.id = hostsim::kPropInstanceSize;
  entry.payload = data_buf_t{size_bytes, 0, sizeof size_bytes};
  prop_list_t list{1, &entry};
  const uint32_t r = loader_.get_static_properties()(nullptr, &list);
  if (r != RESULT_OK || entry.payload.actual_data_len != 4) {
    throw ModuleError("the decoder module did not report its instance size", r);
  }
  instance_.assign(GetLE32(size_bytes), 0);
}

ModuleHost::~ModuleHost() {
  if (constructed_) pif()->vtbl->end(pif());
}

void ModuleHost::Start(const alacio::AlacStreamConfig &config, uint32_t channel_layout_tag) {
  // The basic properties: the event callback and the heap this host uses.
  uint8_t heap[4] = {};
  uint8_t callback[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  prop_entry_t basics[2] = {};
  basics[0].id = hostsim::kPropHeapId;
  basics[0].payload = data_buf_t{heap, sizeof heap, sizeof heap};
  basics[1].id = hostsim::kPropEventCallback;
  basics[1].payload = data_buf_t{callback, sizeof callback, sizeof callback};
  prop_list_t init{2, basics};
  const uint32_t r = loader_.init()(pif(), &init);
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
    throw ModuleError("the decoder module refused the stream configuration", set);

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

uint32_t ModuleHost::SetU32Param(uint32_t id, uint32_t value) {
  uint8_t bytes[4];
  PutLE32(bytes, value);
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
  uint8_t p[28] = {};
  PutLE32(p + 4, MEDIA_FMT_ID_PCM);
  const int16_t fields[8] = {PCM_VALUE_UNCHANGED, PCM_VALUE_UNCHANGED, bits, PCM_VALUE_UNCHANGED,
                             PCM_VALUE_UNCHANGED, PCM_VALUE_UNCHANGED, 0,    PCM_VALUE_UNCHANGED};
  std::memcpy(p + 12, fields, sizeof fields);  // little-endian host
  data_buf_t buf{p, sizeof p, sizeof p};
  port_info_t port{};
  const uint32_t r = pif()->vtbl->set_param(pif(), PARAM_ID_PCM_OUTPUT_FORMAT_CFG, &port, &buf);
  if (r != RESULT_OK) throw ModuleError("the decoder module refused the output width", r);
  out_fmt_.bits_per_sample = static_cast<uint32_t>(bits);
  // The output buffer must hold a frame at the wider width.
  const uint32_t needed = 4096u * out_fmt_.num_channels * 3;
  if (output_.size() < needed) output_.assign(needed, 0);
}

PacketResult ModuleHost::Process(const uint8_t *data, uint32_t size, bool last) {
  // A private copy: the module reads the packet from host memory that holds
  // exactly the packet.
  input_.assign(data, data + size);
  data_buf_t in_buf{input_.data(), size, size};
  data_buf_t out_buf{output_.data(), 0, static_cast<uint32_t>(output_.size())};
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
  pr.consumed = in_buf.actual_data_len;
  pr.produced = out_buf.actual_data_len <= output_.size() ? out_buf.actual_data_len : 0;
  return pr;
}

uint32_t ModuleHost::OutputBits() const { return out_fmt_.bits_per_sample; }
uint32_t ModuleHost::OutputChannels() const { return out_fmt_.num_channels; }

}  // namespace alacdec
