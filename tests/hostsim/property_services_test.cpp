// SPDX-License-Identifier: Apache-2.0
// Tests of the stand-in host's basic-property services, the output-media-
// format query and the client PCM output validation.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host/tavo_result.h"
#include "host/tavo_services.h"
#include "hostsim/hostsim.h"
#include "tests/hostsim/hostsim_test_support.h"

namespace {

using hostsim_test::HostsimParamTest;
using hostsim_test::HostsimTest;
using hostsim_test::LittleEndianWords;

// Tests the host services that read and answer property lists, copy the output media format and
// validate a PCM output block. Most tests are table-driven: a case holds the input and the
// expected outcome, and the test compares the return code, the caller's variables and the host's
// own call records. Outputs start from recognisable values such as this one, so a variable that
// should stay untouched can be told from one that was written. Injected failures are armed through
// hostsim and checked alongside the normal results.
constexpr heap_id_t kHeapSentinel = 0xDEADBEEF;
constexpr event_cb_info_t kCallbackSentinel = {{0xCAFEF00D, 0x0BADF00D}};

struct EntryPayload {
  uint32_t id;
  std::vector<uint8_t> bytes;
};

// Builds a property list over owned payloads; the set services read
// actual_data_len, which is the payload's full size here.
class PropertyList {
 public:
  // The payloads are moved into the member before any address is taken, so the entries point at
  // bytes this object owns. Do not copy an object: the copy's entries and list would still point
  // into the source's vectors.
  explicit PropertyList(std::vector<EntryPayload> payloads) : payloads_(std::move(payloads)) {
    for (EntryPayload &payload : payloads_) {
      const auto len = static_cast<uint32_t>(payload.bytes.size());
      entries_.push_back(prop_entry_t{payload.id, data_buf_t{payload.bytes.data(), len, len}, {}});
    }
    // Set only after the loop, because push_back may move the entries and leave an earlier pointer
    // dangling. An empty list gets a count of 0.
    list_ = prop_list_t{static_cast<uint32_t>(entries_.size()), entries_.data()};
  }
  prop_list_t *list() { return &list_; }
  prop_entry_t &entry(size_t i) { return entries_[i]; }

 private:
  std::vector<EntryPayload> payloads_;
  std::vector<prop_entry_t> entries_;
  prop_list_t list_{};
};

// One property list with everything the call should leave behind. Heap id and callback are
// returned through the caller's variables; port counts and stream id can be seen only in the
// host's record of the call.
struct SetCase {
  std::string name;
  std::vector<EntryPayload> entries;
  uint32_t result;
  heap_id_t heap_id;
  event_cb_info_t cb_info;
  bool port_counts_seen;
  uint32_t input_ports;
  uint32_t output_ports;
  bool stream_id_seen;
  uint32_t stream_id;
};

// Used for payloads of the wrong length, such as 3 bytes where a heap id needs 4 or 7 where a
// callback needs 8.
std::vector<uint8_t> Bytes(size_t count, uint8_t value) {
  return std::vector<uint8_t>(count, value);
}

// clang-format off
const SetCase kSetCases[] = {
    {"HeapId", {{PROP_ID_HEAP_ID, LittleEndianWords({7})}}, RESULT_OK, 7, kCallbackSentinel,
     false, 0, 0, false, 0},
    {"EventCallback", {{PROP_ID_EVENT_CALLBACK, LittleEndianWords({0x11, 0x22})}}, RESULT_OK,
     kHeapSentinel, {{0x11, 0x22}}, false, 0, 0, false, 0},
    {"HeapIdShort", {{PROP_ID_HEAP_ID, Bytes(3, 1)}}, RESULT_BAD_PARAM, kHeapSentinel,
     kCallbackSentinel, false, 0, 0, false, 0},
    {"EventCallbackShort", {{PROP_ID_EVENT_CALLBACK, Bytes(7, 1)}}, RESULT_BAD_PARAM,
     kHeapSentinel, kCallbackSentinel, false, 0, 0, false, 0},
    {"PortCounts", {{PROP_ID_PORT_COUNTS, LittleEndianWords({1, 2})}}, RESULT_OK,
     kHeapSentinel, kCallbackSentinel, true, 1, 2, false, 0},
    {"PortCountsShort", {{PROP_ID_PORT_COUNTS, LittleEndianWords({1})}}, RESULT_BAD_PARAM,
     kHeapSentinel, kCallbackSentinel, false, 0, 0, false, 0},
    {"StreamId", {{PROP_ID_STREAM_ID, LittleEndianWords({0x5150})}}, RESULT_OK,
     kHeapSentinel, kCallbackSentinel, false, 0, 0, true, 0x5150},
    {"StreamIdShort", {{PROP_ID_STREAM_ID, Bytes(2, 9)}}, RESULT_BAD_PARAM, kHeapSentinel,
     kCallbackSentinel, false, 0, 0, false, 0},
    {"ModuleIdLeftAlone", {{0x10008, Bytes(3, 1)}, {0x10004, {}}}, RESULT_OK, kHeapSentinel,
     kCallbackSentinel, false, 0, 0, false, 0},
    {"GoodAndBadEntries",
     {{PROP_ID_HEAP_ID, LittleEndianWords({3})},
      {PROP_ID_EVENT_CALLBACK, Bytes(4, 1)},
      {PROP_ID_STREAM_ID, LittleEndianWords({9})}},
     RESULT_BAD_PARAM, 3, kCallbackSentinel, false, 0, 0, true, 9},
    {"Empty", {}, RESULT_OK, kHeapSentinel, kCallbackSentinel, false, 0, 0, false, 0},
};
// clang-format on

void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

class SetBasicPropertiesTest : public HostsimParamTest<SetCase> {};

TEST_P(SetBasicPropertiesTest, FillsKnownIdsAndRefusesShortPayloads) {
  const SetCase &c = GetParam();
  // The constructor takes its argument by value, so the shared const table is copied and stays
  // unchanged.
  PropertyList props(c.entries);
  heap_id_t heap_id = kHeapSentinel;
  event_cb_info_t cb_info = kCallbackSentinel;

  // A bad entry does not stop the others. In GoodAndBadEntries the heap id becomes 3, the 4-byte
  // callback is refused and the stream id 9 after it is still seen, while the call as a whole
  // returns RESULT_BAD_PARAM.
  EXPECT_EQ(tavo_cmn_set_basic_properties(props.list(), &heap_id, &cb_info, 1), c.result);

  EXPECT_EQ(heap_id, c.heap_id);
  EXPECT_EQ(cb_info.word[0], c.cb_info.word[0]);
  EXPECT_EQ(cb_info.word[1], c.cb_info.word[1]);
  // The record is made for refused lists too, with the result that was returned.
  ASSERT_EQ(hostsim::SetBasicPropsCalls().size(), 1u);
  const hostsim::SetBasicPropsCall &call = hostsim::SetBasicPropsCalls()[0];
  EXPECT_EQ(call.flag, 1u);
  EXPECT_EQ(call.result, c.result);
  EXPECT_EQ(call.port_counts_seen, c.port_counts_seen);
  EXPECT_EQ(call.input_ports, c.input_ports);
  EXPECT_EQ(call.output_ports, c.output_ports);
  EXPECT_EQ(call.stream_id_seen, c.stream_id_seen);
  EXPECT_EQ(call.stream_id, c.stream_id);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetBasicPropertiesTest, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SetCase> &param_info) {
                           // GoogleTest builds the test name from this, so each case name must be
                           // unique and use only letters, digits and underscores.
                           return param_info.param.name;
                         });

TEST_F(HostsimTest, SetBasicPropertiesRefusesNullListAndObeysInjectedFailure) {
  heap_id_t heap_id = kHeapSentinel;
  event_cb_info_t cb_info = kCallbackSentinel;
  EXPECT_EQ(tavo_cmn_set_basic_properties(nullptr, &heap_id, &cb_info, 1), RESULT_BAD_PARAM);

  PropertyList props({{PROP_ID_HEAP_ID, LittleEndianWords({5})}});
  // Two codes ORed together must come back exactly as given, even though the list itself is valid.
  hostsim::FailSetBasicProperties(RESULT_FAILED | RESULT_NO_MEMORY);
  EXPECT_EQ(tavo_cmn_set_basic_properties(props.list(), &heap_id, &cb_info, 1),
            RESULT_FAILED | RESULT_NO_MEMORY);
  EXPECT_EQ(heap_id, kHeapSentinel);  // a refused list fills nothing

  // Drops the injected failure, so the same list is now accepted and the heap id is filled in.
  hostsim::Reset();
  EXPECT_EQ(tavo_cmn_set_basic_properties(props.list(), &heap_id, &cb_info, 1), RESULT_OK);
  EXPECT_EQ(heap_id, 5u);
}

// The module's 24-byte record, every byte distinct so a wrong offset shows.
std::vector<uint8_t> DistinctRecord() {
  std::vector<uint8_t> record(24);
  // The bytes run from 0x40 to 0x57, so id 3, two bytes at offset 16, must be answered with 0x50
  // 0x51.
  for (size_t i = 0; i < record.size(); i++) record[i] = static_cast<uint8_t>(0x40 + i);
  return record;
}

struct GetCase {
  uint32_t id;
  uint32_t record_offset;
  uint32_t size;
};

// Ids 0 to 4 and where each answer lives in the record.
const GetCase kGetCases[] = {{0, 0, 4}, {1, 4, 4}, {2, 8, 8}, {3, 16, 2}, {4, 20, 4}};

void PrintTo(const GetCase &c, std::ostream *os) { *os << "id " << c.id; }

class GetBasicPropertiesTest : public HostsimParamTest<GetCase> {};

TEST_P(GetBasicPropertiesTest, AnswersFromRecordAndRefusesSmallPayloads) {
  const GetCase &c = GetParam();
  std::vector<uint8_t> record = DistinctRecord();
  // One payload just big enough, one a byte short, one roomy.
  for (uint32_t max_len : {c.size, c.size - 1, c.size + 8}) {
    SCOPED_TRACE("max_data_len " + std::to_string(max_len));
    // Sized for the roomy case, so the largest max_len is truthful and payload[c.size] is within
    // bounds in each round.
    std::vector<uint8_t> payload(c.size + 8, 0xEE);
    // The length 77 is a stale value that the service must replace, with the answer's size on
    // success or 0 on refusal.
    prop_entry_t entry{c.id, data_buf_t{payload.data(), 77, max_len}, {}};
    prop_list_t list{1, &entry};
    const bool fits = max_len >= c.size;

    EXPECT_EQ(tavo_cmn_get_basic_properties(&list, record.data()),
              fits ? RESULT_OK : RESULT_NEED_MORE);

    EXPECT_EQ(entry.payload.actual_data_len, fits ? c.size : 0u);
    if (fits) {
      EXPECT_EQ(0, std::memcmp(payload.data(), record.data() + c.record_offset, c.size));
      EXPECT_EQ(payload[c.size], 0xEE);  // nothing written past the answer
    } else {
      // A payload that is too small gets no partial answer.
      EXPECT_EQ(payload[0], 0xEE);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ids, GetBasicPropertiesTest, ::testing::ValuesIn(kGetCases));

// Mixes an id outside 0 to 4, an id that can be answered and one whose payload is too small. The
// call must carry on past each and combine their codes, so the single short entry decides the
// result.
TEST_F(HostsimTest, GetBasicPropertiesLeavesOtherIdsAndOrsEntryCodes) {
  std::vector<uint8_t> record = DistinctRecord();
  uint8_t answer[4] = {0, 0, 0, 0};
  uint8_t short_payload[1] = {0};
  uint8_t module_payload[4] = {1, 2, 3, 4};
  prop_entry_t entries[] = {
      {7, data_buf_t{module_payload, 4, 4}, {}},
      {4, data_buf_t{answer, 0, 4}, {}},
      {1, data_buf_t{short_payload, 1, 1}, {}},
  };
  prop_list_t list{3, entries};

  EXPECT_EQ(tavo_cmn_get_basic_properties(&list, record.data()), RESULT_NEED_MORE);

  EXPECT_EQ(entries[0].payload.actual_data_len, 4u);  // not the host's id: untouched
  EXPECT_EQ(module_payload[0], 1);
  EXPECT_EQ(entries[1].payload.actual_data_len, 4u);
  EXPECT_EQ(0, std::memcmp(answer, record.data() + 20, 4));
  // Id 1 needs 4 bytes but only 1 is offered, so its length drops from 1 to 0.
  EXPECT_EQ(entries[2].payload.actual_data_len, 0u);

  EXPECT_EQ(tavo_cmn_get_basic_properties(nullptr, record.data()), RESULT_BAD_PARAM);
  EXPECT_EQ(tavo_cmn_get_basic_properties(&list, nullptr), RESULT_BAD_PARAM);
  hostsim::FailGetBasicProperties(RESULT_FAILED);
  EXPECT_EQ(tavo_cmn_get_basic_properties(&list, record.data()), RESULT_FAILED);
  // Each call counts: the mixed list, the two with a null argument and the one with the injected
  // failure.
  EXPECT_EQ(hostsim::GetBasicPropsCalls(), 4u);
}

TEST_F(HostsimTest, OutputMediaFormatQueryCopiesWholeRecordOrNeedsMore) {
  out_media_fmt_t fmt{};
  fmt.fmt_id = MEDIA_FMT_ID_PCM;
  fmt.num_channels = 2;
  fmt.bits_per_sample = 24;
  fmt.sample_rate = 44100;
  fmt.channel_type[1] = 2;
  // Lies far beyond the two channels in use, so a copy that stopped at num_channels would fail the
  // comparison below.
  fmt.channel_type[31] = 9;
  for (uint32_t max_len : {99u, 100u, 120u}) {
    SCOPED_TRACE("max_data_len " + std::to_string(max_len));
    std::vector<uint8_t> payload(120, 0xEE);
    // As in the basic-property test, the preset length 55 must be overwritten in both outcomes.
    prop_entry_t entry{0x40003, data_buf_t{payload.data(), 55, max_len}, {}};
    const bool fits = max_len >= 100;

    EXPECT_EQ(tavo_cmn_handle_get_output_media_fmt_v2(&entry, &fmt),
              fits ? RESULT_OK : RESULT_NEED_MORE);

    EXPECT_EQ(entry.payload.actual_data_len, fits ? 100u : 0u);
    if (fits) {
      EXPECT_EQ(0, std::memcmp(payload.data(), &fmt, 100));
      EXPECT_EQ(payload[100], 0xEE);
    } else {
      EXPECT_EQ(payload[0], 0xEE);
    }
  }
  // The stated room of 100 bytes is enough, so the refusal comes from the null data pointer and is
  // RESULT_BAD_PARAM, not RESULT_NEED_MORE.
  prop_entry_t entry{0x40003, data_buf_t{nullptr, 0, 100}, {}};
  EXPECT_EQ(tavo_cmn_handle_get_output_media_fmt_v2(&entry, &fmt), RESULT_BAD_PARAM);
  EXPECT_EQ(tavo_cmn_handle_get_output_media_fmt_v2(nullptr, &fmt), RESULT_BAD_PARAM);
}

// Accepted widths are 16, 24, -1 and -2. Channel counts are accepted from -2 up to 32, as tried at
// -2, -1, 0, 1, 2 and 32, while -3 and 33 are refused. Zero is therefore valid as a channel count
// but not as a width.
struct PcmCase {
  int16_t bits_per_sample;
  int16_t num_channels;
  bool accepted;
};

const PcmCase kPcmCases[] = {
    {16, 2, true},  {24, 1, true},   {-1, 0, true},   {-2, -2, true},   {16, -1, true},
    {24, 32, true}, {16, 33, false}, {16, -3, false}, {32, 2, false},   {8, 2, false},
    {0, 2, false},  {-3, 2, false},  {20, 2, false},  {24, 100, false},
};

void PrintTo(const PcmCase &c, std::ostream *os) {
  *os << "bits " << c.bits_per_sample << " channels " << c.num_channels;
}

class ValidatePcmOutputCfgTest : public HostsimParamTest<PcmCase> {};

TEST_P(ValidatePcmOutputCfgTest, ChecksWidthAndChannelCount) {
  const PcmCase &c = GetParam();
  // A whole parameter payload; the client block starts at byte 12, here on
  // an odd address so that the service cannot rely on alignment.
  std::vector<uint8_t> storage(1 + 28, 0x33);
  // The extra 1 makes the address odd. Of the 28 payload bytes, 16 remain from here on, which is
  // the whole client block.
  uint8_t *block = storage.data() + 1 + 12;
  // Copied bytewise because an int16_t store through an odd address would be misaligned. The width
  // sits at offset 4 and the channel count in the last two bytes, 14 and 15; the 0x33 filler in
  // the others must not affect the result.
  std::memcpy(block + 4, &c.bits_per_sample, 2);
  std::memcpy(block + 14, &c.num_channels, 2);

  EXPECT_EQ(tavo_cmn_validate_client_pcm_output_cfg(block),
            c.accepted ? RESULT_OK : RESULT_BAD_PARAM);

  // The injected code must win whether the block was accepted or refused just before.
  hostsim::FailValidatePcmOutputCfg(RESULT_UNSUPPORTED);
  EXPECT_EQ(tavo_cmn_validate_client_pcm_output_cfg(block), RESULT_UNSUPPORTED);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ValidatePcmOutputCfgTest, ::testing::ValuesIn(kPcmCases));

TEST_F(HostsimTest, ValidatePcmOutputCfgRefusesNull) {
  EXPECT_EQ(tavo_cmn_validate_client_pcm_output_cfg(nullptr), RESULT_BAD_PARAM);
}

}  // namespace
