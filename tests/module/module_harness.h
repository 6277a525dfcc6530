// SPDX-License-Identifier: Apache-2.0
// A host for the module's tests: loads libtavo_alac_dec.so with dlopen, gives
// it instance memory of the size it reports and drives it only through its
// two entry points and its operation table, with the stand-in host
// recording what the module did.
#ifndef TESTS_MODULE_MODULE_HARNESS_H_
#define TESTS_MODULE_MODULE_HARNESS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "alac/byte_order.h"
#include "host/tavo_records.h"
#include "host/tavo_result.h"
#include "hostsim/hostsim.h"
#include "hostsim/module_loader.h"
#include "module/tavo_alac_dec_api.h"
#include "tests/support/test_config.h"

namespace module_test {

constexpr uint8_t kPoison = 0xA5;

using alac_test::TestMediaFormat;

// The 36 payload bytes of a configuration, as the host sends them.
inline std::vector<uint8_t> Payload(const alac_media_fmt_t &fmt = TestMediaFormat()) {
  std::vector<uint8_t> bytes(ALAC_MEDIA_FMT_SIZE);
  alac_media_fmt_pack(&fmt, bytes.data());
  return bytes;
}

inline std::vector<uint8_t> U32Payload(uint32_t value) {
  std::vector<uint8_t> bytes(4);
  alac::StoreLE32(bytes.data(), value);
  return bytes;
}

// A PCM output-format payload: the header with its media format id, the
// client block, then the channel map.
inline std::vector<uint8_t> PcmOutputPayload(const pcm_client_cfg_t &client,
                                             const std::vector<uint8_t> &map = {},
                                             uint32_t fmt_id = MEDIA_FMT_ID_PCM) {
  std::vector<uint8_t> v(PCM_OUTPUT_CFG_MAP_OFFSET + map.size(), 0);
  alac::StoreLE32(v.data() + PCM_OUTPUT_CFG_FMT_ID_OFFSET, fmt_id);
  const int16_t fields[] = {client.opt0, client.opt1, client.bits_per_sample, client.opt3,
                            client.opt4, client.opt5, client.reserved,        client.num_channels};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    alac::StoreLE16(v.data() + PCM_OUTPUT_CFG_CLIENT_OFFSET + 2 * i,
                    static_cast<uint16_t>(fields[i]));
  }
  std::copy(map.begin(), map.end(), v.begin() + PCM_OUTPUT_CFG_MAP_OFFSET);
  return v;
}

// A client block that asks for an output width and leaves the rest as it is.
inline pcm_client_cfg_t OutputWidth(int16_t bits) {
  pcm_client_cfg_t c{PCM_VALUE_UNCHANGED, PCM_VALUE_UNCHANGED, bits, PCM_VALUE_UNCHANGED,
                     PCM_VALUE_UNCHANGED, PCM_VALUE_UNCHANGED, 0,    PCM_VALUE_UNCHANGED};
  return c;
}

// The fields of an output media format that describe its PCM, to compare
// in one go (the channel types are compared apart): fmt_id, num_channels,
// bits_per_sample, q_factor, sample_rate, is_signed, interleaving.
using PcmFormat = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;

inline PcmFormat PcmFormatOf(const out_media_fmt_t &f) {
  return PcmFormat{f.fmt_id,      f.num_channels, f.bits_per_sample, f.q_factor,
                   f.sample_rate, f.is_signed,    f.interleaving};
}

// A property list that owns its entries and payloads.
class PropList {
 public:
  // Adds an entry; `actual` defaults to the payload's size, the maximum
  // length is always the payload's size.
  prop_entry_t &Add(uint32_t id, std::vector<uint8_t> payload = {}, int64_t actual = -1,
                    port_info_t port = {});
  prop_entry_t &AddEmpty(uint32_t id, uint32_t max_len, port_info_t port = {});
  prop_list_t *list();
  prop_entry_t &entry(size_t i) { return entries_[i]; }
  std::vector<uint8_t> &payload(size_t i) { return *payloads_[i]; }

 private:
  std::vector<prop_entry_t> entries_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> payloads_;
  prop_list_t list_{};
};

inline prop_entry_t &PropList::Add(uint32_t id, std::vector<uint8_t> payload, int64_t actual,
                                   port_info_t port) {
  payloads_.push_back(std::make_unique<std::vector<uint8_t>>(std::move(payload)));
  std::vector<uint8_t> &bytes = *payloads_.back();
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  prop_entry_t e{};
  e.id = id;
  e.payload = data_buf_t{bytes.empty() ? nullptr : bytes.data(),
                         actual < 0 ? size : static_cast<uint32_t>(actual), size};
  e.port_info = port;
  entries_.push_back(e);
  return entries_.back();
}

inline prop_entry_t &PropList::AddEmpty(uint32_t id, uint32_t max_len, port_info_t port) {
  prop_entry_t &e = Add(id, std::vector<uint8_t>(max_len, 0), 0, port);
  return e;
}

inline prop_list_t *PropList::list() {
  list_.count = static_cast<uint32_t>(entries_.size());
  list_.entries = entries_.empty() ? nullptr : entries_.data();
  return &list_;
}

// The event-callback and heap basic properties a host passes at construction.
inline void AddBasicProperties(PropList &props, event_cb_info_t cb = {{0x1234, 0x5678}},
                               uint32_t heap = 7) {
  props.Add(PROP_ID_HEAP_ID, U32Payload(heap));
  std::vector<uint8_t> cb_bytes(sizeof cb);
  alac::StoreLE32(cb_bytes.data(), cb.word[0]);
  alac::StoreLE32(cb_bytes.data() + 4, cb.word[1]);
  props.Add(PROP_ID_EVENT_CALLBACK, cb_bytes);
}

// Loads the module once per process.
inline hostsim::ModuleLoader &Module() {
  static hostsim::ModuleLoader loader(hostsim::DefaultModulePath());
  return loader;
}

// Reads the instance size through the static properties.
inline uint32_t InstanceSize() {
  PropList props;
  props.AddEmpty(PROP_ID_INSTANCE_SIZE, 4);
  EXPECT_EQ(Module().get_static_properties()(nullptr, props.list()), RESULT_OK);
  return alac::LoadLE32(props.payload(0).data());
}

// Asked once, so that making an instance adds nothing to a test's records.
inline uint32_t CachedInstanceSize() {
  static const uint32_t size = InstanceSize();
  return size;
}

// One instance in poisoned host memory of the size the module reports.
class Instance {
 public:
  Instance() : memory_(CachedInstanceSize() + 8, kPoison) {}
  ~Instance() {
    if (constructed()) vtbl()->end(pif());
  }
  tavo_module_t *pif() { return reinterpret_cast<tavo_module_t *>(memory_.data()); }
  const tavo_vtbl_t *vtbl() { return pif()->vtbl; }
  // Initialised successfully and not ended through the table since.
  bool constructed() { return init_ok_ && pif()->vtbl != nullptr; }
  uint32_t Init(prop_list_t *props) {
    const uint32_t result = Module().init()(pif(), props);
    init_ok_ = result == RESULT_OK;
    return result;
  }
  // Constructs with the basic properties only; fails the test otherwise.
  void Construct();
  uint32_t SetMediaFormat(const alac_media_fmt_t &fmt = TestMediaFormat());
  uint32_t SetParam(uint32_t id, std::vector<uint8_t> payload);
  out_media_fmt_t OutputFormat();
  // The bytes past the reported size must never be touched.
  bool TailIntact() const {
    return memory_[memory_.size() - 8] == kPoison && memory_.back() == kPoison;
  }

 private:
  std::vector<uint8_t> memory_;
  bool init_ok_ = false;
};

inline void Instance::Construct() {
  PropList props;
  AddBasicProperties(props);
  ASSERT_EQ(Init(props.list()), RESULT_OK);
}

inline uint32_t Instance::SetMediaFormat(const alac_media_fmt_t &fmt) {
  PropList props;
  props.Add(PROP_ID_INPUT_MEDIA_FORMAT, Payload(fmt));
  return vtbl()->set_properties(pif(), props.list());
}

inline uint32_t Instance::SetParam(uint32_t id, std::vector<uint8_t> payload) {
  data_buf_t buf{payload.empty() ? nullptr : payload.data(), static_cast<uint32_t>(payload.size()),
                 static_cast<uint32_t>(payload.size())};
  port_info_t port{};
  return vtbl()->set_param(pif(), id, &port, &buf);
}

inline out_media_fmt_t Instance::OutputFormat() {
  PropList props;
  props.AddEmpty(PROP_ID_OUTPUT_MEDIA_FORMAT, sizeof(out_media_fmt_t));
  EXPECT_EQ(vtbl()->get_properties(pif(), props.list()), RESULT_OK);
  out_media_fmt_t fmt;
  std::memcpy(&fmt, props.payload(0).data(), sizeof fmt);
  return fmt;
}

// Starts each test from a clean host; checks that the module left no block
// behind and never freed a block twice.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Module().ok()) << Module().error();
    CachedInstanceSize();
    hostsim::Reset();
    hostsim::ResetMemory();
  }
  void TearDown() override { EXPECT_EQ(hostsim::BadFrees(), 0u); }
};

// Test cases of parameterised tests print as their name (pull it into a
// test file's namespace with `using ::module_test::operator<<;`).
template <typename Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
  return os << c.name;
}

// Messages of the log, text only, in order.
inline std::vector<std::string> LogTexts() {
  std::vector<std::string> texts;
  for (const hostsim::LogLine &line : hostsim::Logs()) texts.push_back(line.text);
  return texts;
}

inline bool Logged(const std::string &text, uint32_t level) {
  for (const hostsim::LogLine &line : hostsim::Logs()) {
    if (line.text == text && line.level == level) return true;
  }
  return false;
}

inline std::vector<hostsim::Event> EventsOf(hostsim::EventKind kind) {
  std::vector<hostsim::Event> out;
  for (const hostsim::Event &e : hostsim::Events()) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

}  // namespace module_test

#endif  // TESTS_MODULE_MODULE_HARNESS_H_
