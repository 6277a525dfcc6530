// A host for the module's tests: loads libtavo_alac_dec.so with dlopen, gives
// it instance memory of the size it reports and drives it only through its
// two entry points and its operation table, with the stand-in host
// recording what the module did.
#ifndef TESTS_MODULE_MODULE_HARNESS_H_
#define TESTS_MODULE_MODULE_HARNESS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/tavo_records.h"
#include "host/tavo_result.h"
#include "hostsim/hostsim.h"
#include "hostsim/module_loader.h"
#include "module/tavo_alac_dec.h"

namespace module_test {

constexpr uint8_t kPoison = 0xA5;

// The stream configuration as the host sends it.
struct MediaFormat {
  uint32_t data_format = 2;
  uint32_t fmt_id = 0x0A001234;
  uint32_t frame_length = 4096;
  uint8_t compatible_version = 0;
  uint8_t bit_depth = 16;
  uint8_t mean_multiplier = 40;
  uint8_t initial_mean = 10;
  uint8_t rice_limit = 14;
  uint8_t num_channels = 2;
  uint16_t max_run = 255;
  uint32_t max_frame_bytes = 0;
  uint32_t avg_bit_rate = 0;
  uint32_t sample_rate = 44100;
  uint32_t channel_layout_tag = 0;

  std::vector<uint8_t> Payload() const;
};

inline void PutU32(std::vector<uint8_t> &v, uint32_t x) {
  for (int s = 0; s < 32; s += 8) v.push_back(static_cast<uint8_t>(x >> s));
}
inline void PutU16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
inline uint32_t GetU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline std::vector<uint8_t> MediaFormat::Payload() const {
  std::vector<uint8_t> v;
  PutU32(v, data_format);
  PutU32(v, fmt_id);
  PutU32(v, frame_length);
  for (uint8_t b :
       {compatible_version, bit_depth, mean_multiplier, initial_mean, rice_limit, num_channels}) {
    v.push_back(b);
  }
  PutU16(v, max_run);
  PutU32(v, max_frame_bytes);
  PutU32(v, avg_bit_rate);
  PutU32(v, sample_rate);
  PutU32(v, channel_layout_tag);
  return v;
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
  std::vector<uint8_t> heap_bytes;
  PutU32(heap_bytes, heap);
  props.Add(hostsim::kPropHeapId, heap_bytes);
  std::vector<uint8_t> cb_bytes;
  PutU32(cb_bytes, cb.word[0]);
  PutU32(cb_bytes, cb.word[1]);
  props.Add(hostsim::kPropEventCallback, cb_bytes);
}

// Loads the module once per process.
inline hostsim::ModuleLoader &Module() {
  static hostsim::ModuleLoader loader(hostsim::DefaultModulePath());
  return loader;
}

// Reads the instance size through the static properties.
inline uint32_t InstanceSize() {
  PropList props;
  props.AddEmpty(hostsim::kPropInstanceSize, 4);
  EXPECT_EQ(Module().get_static_properties()(nullptr, props.list()), RESULT_OK);
  return GetU32(props.payload(0).data());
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
  uint32_t SetMediaFormat(const MediaFormat &fmt);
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

inline uint32_t Instance::SetMediaFormat(const MediaFormat &fmt) {
  PropList props;
  props.Add(PROP_ID_INPUT_MEDIA_FORMAT, fmt.Payload());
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
