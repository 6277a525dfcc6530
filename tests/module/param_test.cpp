// Parameters: silence counts, the metadata handler, the client's PCM output
// format and the refusals of get.
#include "tests/module/module_harness.h"

namespace module_test {
namespace {

using ::module_test::operator<<;

class ParamTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    inst_.Construct();
    hostsim::Reset();
  }
  uint32_t Set(uint32_t id, std::vector<uint8_t> payload) {
    return inst_.SetParam(id, std::move(payload));
  }
  Instance inst_;
};

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> v;
  for (uint32_t w : words) PutU32(v, w);
  return v;
}

// A PCM output payload: header, client block, channel map.
std::vector<uint8_t> PcmPayload(int16_t bits, int16_t channels, std::vector<uint8_t> map,
                                uint32_t fmt_id = 0x09001000) {
  std::vector<uint8_t> v = U32s({0, fmt_id, 0});
  for (int16_t field :
       {int16_t{1}, int16_t{2}, bits, int16_t{3}, int16_t{4}, int16_t{5}, int16_t{0}, channels}) {
    PutU16(v, static_cast<uint16_t>(field));
  }
  v.insert(v.end(), map.begin(), map.end());
  return v;
}

TEST_F(ParamTest, NullArgumentsAreRefused) {
  data_buf_t buf{};
  port_info_t port{};
  const tavo_vtbl_t *vtbl = inst_.vtbl();
  EXPECT_EQ(vtbl->set_param(inst_.pif(), PARAM_ID_REMOVE_INITIAL_SILENCE, nullptr, &buf),
            RESULT_BAD_PARAM);
  EXPECT_EQ(vtbl->set_param(nullptr, PARAM_ID_REMOVE_INITIAL_SILENCE, &port, &buf),
            RESULT_BAD_PARAM);
  EXPECT_EQ(vtbl->set_param(inst_.pif(), PARAM_ID_REMOVE_INITIAL_SILENCE, &port, nullptr),
            RESULT_BAD_PARAM);
  ASSERT_EQ(hostsim::Logs().size(), 3u);
  for (const auto &line : hostsim::Logs()) {
    EXPECT_EQ(line.level, 3u);
    EXPECT_EQ(line.text.rfind("TAVO ALAC_DEC: set param received null ptr. _pif = ", 0), 0u)
        << line.text;
  }
}

struct SimpleCase {
  const char *name;
  uint32_t id;
  std::vector<uint8_t> payload;
  uint32_t result;
  std::string message;
  uint32_t level;
};

class SimpleParamTest : public ParamTest, public ::testing::WithParamInterface<SimpleCase> {};

TEST_P(SimpleParamTest, ResultAndMessage) {
  const SimpleCase &c = GetParam();
  EXPECT_EQ(Set(c.id, c.payload), c.result);
  ASSERT_FALSE(hostsim::Logs().empty());
  EXPECT_TRUE(Logged(c.message, c.level)) << LogTexts().front();
}

INSTANTIATE_TEST_SUITE_P(
    Ids, SimpleParamTest,
    ::testing::Values(
        SimpleCase{
            "initial", PARAM_ID_REMOVE_INITIAL_SILENCE, U32s({100, 7}), RESULT_OK,
            "TAVOv2 ALAC_DEC: Receieved PARAM_ID_REMOVE_INITIAL_SILENCE 100 + 0 samples per ch ",
            2},
        SimpleCase{"initial_short",
                   PARAM_ID_REMOVE_INITIAL_SILENCE,
                   {1, 0},
                   RESULT_OK,
                   "TAVO ALAC_DEC: Param id 0x800114b Bad param size 2",
                   3},
        SimpleCase{
            "trailing", PARAM_ID_REMOVE_TRAILING_SILENCE, U32s({64}), RESULT_OK,
            "TAVOv2 ALAC_DEC: Receieved PARAM_ID_REMOVE_TRAILING_SILENCE 64 - 0 samples per ch", 2},
        SimpleCase{"trailing_short",
                   PARAM_ID_REMOVE_TRAILING_SILENCE,
                   {1, 2, 3},
                   RESULT_OK,
                   "TAVO ALAC_DEC: Param id 0x800115d Bad param size 3",
                   3},
        SimpleCase{"handler", INTF_EXTN_PARAM_ID_METADATA_HANDLER,
                   U32s({1, 0xBEEF, 3, 4, 5, 6, 7, 8, 9, 10}), RESULT_OK,
                   "TAVO ALAC_DEC: Received INTF_EXTN_PARAM_ID_METADATA_HANDLER beef", 2},
        SimpleCase{"handler_short", INTF_EXTN_PARAM_ID_METADATA_HANDLER,
                   std::vector<uint8_t>(31, 1), RESULT_NEED_MORE,
                   "TAVO ALAC_DEC: Param id 0xa001020 Bad param size 31", 3},
        SimpleCase{"unknown", 0x0A00101F, U32s({1}), RESULT_UNSUPPORTED,
                   "TAVO ALAC_DEC: Unsupported Setparam id = 0xa00101f", 3},
        SimpleCase{"pcm_short", PARAM_ID_PCM_OUTPUT_FORMAT_CFG, std::vector<uint8_t>(11, 0),
                   RESULT_OK, "TAVOv2 ALAC_DEC: PARAM_ID_PCM_OUTPUT_FORMAT_CFG", 2},
        SimpleCase{"pcm_fmt_id", PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmPayload(24, 2, {1, 2}, 0x1234),
                   RESULT_FAILED,
                   "TAVOv2 ALAC_DEC: Set: OUTPUT FORMAT CFG: Unsupported fmt_id 0x1234 provided",
                   3}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(ParamTest, ShortPcmPayloadLogsOnceAndChangesNothing) {
  const out_media_fmt_t before = inst_.OutputFormat();
  hostsim::Reset();
  EXPECT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, std::vector<uint8_t>(11, 0)), RESULT_OK);
  EXPECT_EQ(hostsim::Logs().size(), 1u);
  const out_media_fmt_t after = inst_.OutputFormat();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(ParamTest, PcmOutputFormatEditsTheOutputRecordWithoutEvent) {
  MediaFormat fmt;
  fmt.sample_rate = 32000;
  ASSERT_EQ(inst_.SetMediaFormat(fmt), RESULT_OK);
  hostsim::Reset();
  EXPECT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmPayload(24, 2, {1, 2})), RESULT_OK);
  EXPECT_TRUE(hostsim::Events().empty());
  EXPECT_TRUE(Logged("TAVOv2 ALAC_DEC: Media Format - 0x9001000", 2));
  EXPECT_TRUE(Logged("TAVO ALAC_DEC: PARAM_ID_PCM_OUTPUT_FORMAT_CFG, entry", 2));
  const out_media_fmt_t out = inst_.OutputFormat();
  EXPECT_EQ(out.num_channels, 2u);
  EXPECT_EQ(out.bits_per_sample, 24u);
  EXPECT_EQ(out.q_factor, 23u);
  EXPECT_EQ(out.is_signed, 1u);
  EXPECT_EQ(out.interleaving, 1u);
  EXPECT_EQ(out.sample_rate, 32000u);
  EXPECT_EQ(out.channel_type[0], 1);
  EXPECT_EQ(out.channel_type[1], 2);
}

struct WidthCase {
  const char *name;
  int16_t bits;
  int16_t channels;
  uint32_t out_bits;
  uint32_t out_channels;
  uint32_t q_factor;
};

class PcmValueTest : public ParamTest, public ::testing::WithParamInterface<WidthCase> {};

// -2 keeps the stored value (0 at creation); -1 is stored and reported as 0.
TEST_P(PcmValueTest, SpecialValues) {
  const WidthCase &c = GetParam();
  EXPECT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmPayload(c.bits, c.channels, {})), RESULT_OK);
  const out_media_fmt_t out = inst_.OutputFormat();
  EXPECT_EQ(out.bits_per_sample, c.out_bits);
  EXPECT_EQ(out.num_channels, c.out_channels);
  EXPECT_EQ(out.q_factor, c.q_factor);
}

INSTANTIATE_TEST_SUITE_P(Values, PcmValueTest,
                         ::testing::Values(WidthCase{"unchanged_at_creation", -2, -2, 0, 0, 23},
                                           WidthCase{"invalid", -1, -1, 0, 0, 23},
                                           WidthCase{"s16_no_channels", 16, 0, 16, 0, 15}),
                         [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(ParamTest, UnchangedKeepsAnEarlierValue) {
  ASSERT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmPayload(24, 1, {3})), RESULT_OK);
  ASSERT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmPayload(-2, -2, {})), RESULT_OK);
  const out_media_fmt_t out = inst_.OutputFormat();
  EXPECT_EQ(out.bits_per_sample, 24u);
  EXPECT_EQ(out.num_channels, 1u);
}

struct PcmRefusal {
  const char *name;
  std::vector<uint8_t> payload;
};

class PcmRefusalTest : public ParamTest, public ::testing::WithParamInterface<PcmRefusal> {};

// A payload whose client block or channel map runs past its length, or
// whose map would not fit, is refused whole.
TEST_P(PcmRefusalTest, RefusedWithBadParamAndNothingStored) {
  const out_media_fmt_t before = inst_.OutputFormat();
  EXPECT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, GetParam().payload), RESULT_BAD_PARAM);
  const out_media_fmt_t after = inst_.OutputFormat();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

std::vector<uint8_t> Shortened(std::vector<uint8_t> v, size_t by) {
  v.resize(v.size() - by);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, PcmRefusalTest,
    ::testing::Values(PcmRefusal{"client_block_cut", Shortened(PcmPayload(24, 0, {}), 1)},
                      PcmRefusal{"map_cut", Shortened(PcmPayload(24, 3, {1, 2, 3}), 1)},
                      PcmRefusal{"negative_count", PcmPayload(24, -3, {})},
                      PcmRefusal{"count_above_map",
                                 PcmPayload(24, 33, std::vector<uint8_t>(33, 1))}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(ParamTest, HostValidationRefusalIsPassedOnWithFailed) {
  hostsim::FailValidatePcmOutputCfg(RESULT_BAD_PARAM);
  EXPECT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmPayload(24, 2, {1, 2})),
            RESULT_BAD_PARAM | RESULT_FAILED);
  EXPECT_TRUE(Logged("TAVO ALAC_DEC: Set: OUTPUT FORMAT CFG: Unsupported parameters provided", 3));
  EXPECT_EQ(inst_.OutputFormat().bits_per_sample, 16u);
}

struct GetCase {
  const char *name;
  uint32_t actual_len;
  uint32_t result;
  std::string message;
  uint32_t level;
};

class GetParamTest : public ParamTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(GetParamTest, NothingCanBeReadBack) {
  const GetCase &c = GetParam();
  std::vector<uint8_t> bytes(8, 0x5A);
  data_buf_t buf{bytes.data(), c.actual_len, 8};
  port_info_t port{};
  EXPECT_EQ(inst_.vtbl()->get_param(inst_.pif(), PARAM_ID_REMOVE_INITIAL_SILENCE, &port, &buf),
            c.result);
  EXPECT_TRUE(Logged(c.message, c.level));
  EXPECT_EQ(bytes, std::vector<uint8_t>(8, 0x5A));
  EXPECT_EQ(buf.actual_data_len, c.actual_len);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, GetParamTest,
    ::testing::Values(GetCase{"eight", 8, RESULT_FAILED,
                              "TAVO ALAC_DEC: Get param for 0x800114b failed", 2},
                      GetCase{"zero", 0, RESULT_NEED_MORE,
                              "TAVO ALAC_DEC: Get, Param id 0x800114b Bad param size 0", 3}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(ParamTest, GetWithNullBufferIsRefused) {
  port_info_t port{};
  EXPECT_EQ(inst_.vtbl()->get_param(inst_.pif(), PARAM_ID_REMOVE_INITIAL_SILENCE, &port, nullptr),
            RESULT_BAD_PARAM);
}

}  // namespace
}  // namespace module_test
