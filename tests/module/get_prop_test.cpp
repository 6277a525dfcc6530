// SPDX-License-Identifier: Apache-2.0
// Property queries: static and per instance.
#include "tests/module/module_harness.h"

namespace module_test {
namespace {

using ::module_test::operator<<;

class GetPropTest : public ModuleTest {};

port_info_t Port(uint8_t valid, uint8_t is_input, uint32_t index) {
  port_info_t p{};
  p.is_valid = valid;
  p.is_input_port = is_input;
  p.port_index = index;
  return p;
}

TEST_F(GetPropTest, StaticQueryWithNullListCallsNothing) {
  // Neither an instance nor a list is needed; the empty log shows that the call returns before it
  // logs anything.
  EXPECT_EQ(Module().get_static_properties()(nullptr, nullptr), RESULT_OK);
  EXPECT_TRUE(hostsim::Logs().empty());
}

TEST_F(GetPropTest, BasicRecordReportsTheRealInstanceSize) {
  PropList props;
  props.AddEmpty(PROP_ID_INSTANCE_SIZE, 4);
  props.AddEmpty(PROP_ID_STACK_SIZE, 4);
  props.AddEmpty(PROP_ID_MODULE_FLAGS, 2);
  ASSERT_EQ(Module().get_static_properties()(nullptr, props.list()), RESULT_OK);
  const uint32_t size = alac::LoadLE32(props.payload(0).data());
  EXPECT_GE(size, 256u);  // the record holds the output format and the channel map
  EXPECT_LT(size, 1024u);
  EXPECT_EQ(alac::LoadLE32(props.payload(1).data()), 1024u);
  EXPECT_EQ(props.payload(2)[0], 0);
  EXPECT_EQ(props.payload(2)[1], 1);
  // An instance of exactly that size constructs and ends without touching
  // the bytes after it.
  Instance inst;
  inst.Construct();
  EXPECT_TRUE(inst.TailIntact());
}

TEST_F(GetPropTest, StaticAnswersAndRefusals) {
  PropList props;
  props.AddEmpty(PROP_ID_STACK_ALIGNMENT_VALUE, 4);
  // Port index 0 is answered on the input and on the output; entry 4 asks for input index 1, one
  // past the last.
  props.AddEmpty(PROP_ID_PORT_DATA_THRESHOLD, 4, Port(1, 1, 0));
  props.AddEmpty(PROP_ID_PORT_DATA_THRESHOLD, 4, Port(1, 0, 0));
  props.AddEmpty(PROP_ID_OUTPUT_MEDIA_FORMAT, sizeof(out_media_fmt_t));
  props.AddEmpty(PROP_ID_PORT_DATA_THRESHOLD, 4, Port(1, 1, 1));
  props.Add(PROP_ID_INPUT_MEDIA_FORMAT, std::vector<uint8_t>(36, 0));
  props.AddEmpty(0x30001, 4);
  // The codes of the refused entries are joined with OR, and the walk goes on after each refusal:
  // 0x30001, the last entry, is still logged as done.
  EXPECT_EQ(Module().get_static_properties()(nullptr, props.list()),
            RESULT_FAILED | RESULT_BAD_PARAM | RESULT_UNSUPPORTED);
  EXPECT_EQ(alac::LoadLE32(props.payload(0).data()), 32u);
  EXPECT_EQ(props.entry(0).payload.actual_data_len, 4u);
  EXPECT_EQ(alac::LoadLE32(props.payload(1).data()), 131072u);
  EXPECT_EQ(alac::LoadLE32(props.payload(2).data()), 131072u);
  EXPECT_EQ(props.entry(2).payload.actual_data_len, 4u);
  EXPECT_TRUE(
      Logged("TAVO ALAC DEC: Get property id 0x40003 failed due to invalid/unexpected values", 3));
  EXPECT_TRUE(Logged("TAVOv2 ALAC_DEC: Get, Param id 0x30002 max input port is 1 asking for 1", 3));
  // A refused property reports no bytes, although room for 36 was given.
  EXPECT_EQ(props.entry(5).payload.actual_data_len, 0u);
  EXPECT_TRUE(Logged("TAVOv2 ALAC_DEC: Get property for 0x10008. Not supported.", 2));
  EXPECT_TRUE(Logged("TAVOv2 ALAC_DEC: Get property for 0x30001 done", 2));
}

TEST_F(GetPropTest, PortThresholdWithoutPortStopsTheList) {
  PropList props;
  props.AddEmpty(5, 4);  // unsupported: its flag is dropped by the early stop
  // The port is marked invalid, and unlike the refusals in the test above this ends the walk: the
  // third entry gets no answer and the result is this entry's code alone.
  props.AddEmpty(PROP_ID_PORT_DATA_THRESHOLD, 4, Port(0, 0, 0));
  props.AddEmpty(PROP_ID_STACK_ALIGNMENT_VALUE, 4);
  EXPECT_EQ(Module().get_static_properties()(nullptr, props.list()), RESULT_BAD_PARAM);
  EXPECT_TRUE(Logged("TAVOv2 ALAC_DEC: get, port id not valid", 3));
  EXPECT_FALSE(Logged("TAVOv2 ALAC_DEC: Get property for 0x30002 done", 2));
  EXPECT_EQ(props.entry(2).payload.actual_data_len, 0u);  // not answered
}

struct SizeCase {
  const char *name;
  uint32_t id;
  uint32_t max_len;
  uint32_t result;
  std::string message;
};

class SizeRefusalTest : public GetPropTest, public ::testing::WithParamInterface<SizeCase> {};

// Sizes are tested against the maximum length; the actual length stays as
// the host gave it.
TEST_P(SizeRefusalTest, TooSmall) {
  const SizeCase &c = GetParam();
  PropList props;
  // A successful answer would set the actual length to 4, so finding the 2 given here unchanged
  // shows that nothing was answered.
  prop_entry_t &e = props.Add(c.id, std::vector<uint8_t>(c.max_len, 0), 2, Port(1, 0, 0));
  (void)e;
  EXPECT_EQ(Module().get_static_properties()(nullptr, props.list()), c.result);
  // The empty test guards front(), which may not be called on an empty vector.
  EXPECT_TRUE(Logged(c.message, 3)) << (LogTexts().empty() ? "" : LogTexts().front());
  EXPECT_EQ(props.entry(0).payload.actual_data_len, 2u);
}

// Both properties need 4 bytes; 3 is the largest size that is still too small.
INSTANTIATE_TEST_SUITE_P(
    Ids, SizeRefusalTest,
    ::testing::Values(SizeCase{"threshold", PROP_ID_PORT_DATA_THRESHOLD, 3, RESULT_NEED_MORE,
                               "TAVOv2 ALAC_DEC: Get, Param id 0x30002 Bad param size 3"},
                      SizeCase{"alignment", PROP_ID_STACK_ALIGNMENT_VALUE, 2, RESULT_NEED_MORE,
                               "TAVOv2 ALAC_DEC: get,prop id 0x30003, bad param size 2"}),
    [](const auto &tp) { return std::string(tp.param.name); });

// flags holds the expected answer for each id and is empty where the list is refused, so the loop
// over it checks nothing there.
struct ExtnCase {
  const char *name;
  std::vector<uint32_t> ids;
  uint32_t max_len;
  uint32_t result;
  uint32_t actual_len;
  std::vector<uint8_t> flags;
};

class IntfExtnTest : public GetPropTest, public ::testing::WithParamInterface<ExtnCase> {};

TEST_P(IntfExtnTest, FlagsAndSizes) {
  const ExtnCase &c = GetParam();
  // The fill value makes bytes the module should leave alone recognisable.
  std::vector<uint8_t> payload(c.max_len, 0xEE);
  if (c.max_len >= 4) {
    const uint32_t n = static_cast<uint32_t>(c.ids.size());
    std::memcpy(payload.data(), &n, 4);
    // Each entry is 20 bytes after the 4-byte count, so ids start at bytes 4 and 24 and their
    // flags at 8 and 28. The bound writes an id only if its 4 bytes fit: with 43 bytes both ids
    // still fit, and just the end of the second entry is cut off.
    for (size_t i = 0; i < c.ids.size() && 4 + 20 * i + 4 <= c.max_len; ++i) {
      std::memcpy(payload.data() + 4 + 20 * i, &c.ids[i], 4);
    }
  }
  PropList props;
  props.Add(PROP_ID_INTF_EXTN_LIST, payload, 0);
  EXPECT_EQ(Module().get_static_properties()(nullptr, props.list()), c.result);
  EXPECT_EQ(props.entry(0).payload.actual_data_len, c.actual_len);
  for (size_t i = 0; i < c.flags.size(); ++i) {
    EXPECT_EQ(props.payload(0)[4 + 20 * i + 4], c.flags[i]) << i;
    EXPECT_EQ(props.payload(0)[4 + 20 * i + 5], 0xEE) << "bytes 5 to 19 stay";
  }
}

// Two entries need 4 + 2 * 20 = 44 bytes, so 43 is one short. An empty list is valid in 4 bytes,
// and 3 bytes cannot even hold the count.
INSTANTIATE_TEST_SUITE_P(
    Payloads, IntfExtnTest,
    ::testing::Values(ExtnCase{"two", {0x0A00101F, 0x0A001000}, 44, RESULT_OK, 44, {1, 0}},
                      ExtnCase{"none", {}, 4, RESULT_OK, 4, {}},
                      ExtnCase{"two_in_43", {0x0A00101F, 0x0A001000}, 43, RESULT_NEED_MORE, 0, {}},
                      ExtnCase{"no_count", {}, 3, RESULT_NEED_MORE, 0, {}}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(GetPropTest, HugeExtensionCountDoesNotWrap) {
  std::vector<uint8_t> payload(24, 0);
  // 20 * 214748365 is 4294967300, which is 4 in 32 bits; adding the count field gives 8, and that
  // would seem to fit in the 24 bytes here. The size has to be computed in a wider type or checked
  // by division.
  const uint32_t n = 0x0CCCCCCD;  // 4 + 20 * n wraps to a small value in 32 bits
  std::memcpy(payload.data(), &n, 4);
  PropList props;
  props.Add(PROP_ID_INTF_EXTN_LIST, payload, 0);
  EXPECT_EQ(Module().get_static_properties()(nullptr, props.list()), RESULT_NEED_MORE);
  EXPECT_TRUE(
      Logged("TAVO_ALAC_DEC: alac_dec_get_prop: prop id=(0x7), received bad param size=(24)", 3));
}

TEST_F(GetPropTest, InstanceAnswersOutputFormatAndRefusesOtherPorts) {
  Instance inst;
  inst.Construct();
  ASSERT_EQ(inst.SetMediaFormat(), RESULT_OK);
  PropList props;
  props.AddEmpty(PROP_ID_OUTPUT_MEDIA_FORMAT, sizeof(out_media_fmt_t));
  props.AddEmpty(PROP_ID_OUTPUT_MEDIA_FORMAT, sizeof(out_media_fmt_t), Port(1, 0, 0));
  props.AddEmpty(PROP_ID_OUTPUT_MEDIA_FORMAT, sizeof(out_media_fmt_t), Port(1, 0, 2));
  // One refused entry makes the whole call report failure, yet the two entries before it are still
  // filled in: one without a port and one for output port 0.
  EXPECT_EQ(inst.vtbl()->get_properties(inst.pif(), props.list()), RESULT_FAILED);
  for (size_t i = 0; i < 2; ++i) {
    out_media_fmt_t fmt;
    std::memcpy(&fmt, props.payload(i).data(), sizeof fmt);
    EXPECT_EQ(fmt.num_channels, 2u);
    EXPECT_EQ(fmt.sample_rate, 44100u);
    EXPECT_EQ(props.entry(i).payload.actual_data_len, sizeof(out_media_fmt_t));
  }
  EXPECT_EQ(inst.vtbl()->get_properties(nullptr, props.list()), RESULT_BAD_PARAM);
  EXPECT_EQ(inst.vtbl()->get_properties(inst.pif(), nullptr), RESULT_BAD_PARAM);
}

TEST_F(GetPropTest, BasicServiceFailureIsReturnedBeforeAnyEntry) {
  hostsim::FailGetBasicProperties(RESULT_NEED_MORE);
  PropList props;
  props.AddEmpty(0x30001, 4);
  EXPECT_EQ(Module().get_static_properties()(nullptr, props.list()), RESULT_NEED_MORE);
  // Comparing the complete log proves that the entry was never reached; the injected code is
  // returned as it is.
  EXPECT_EQ(LogTexts(), std::vector<std::string>{
                            "TAVOv2 ALAC_DEC: Get common basic properties failed with result 16"});
}

}  // namespace
}  // namespace module_test
