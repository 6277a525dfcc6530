// SPDX-License-Identifier: Apache-2.0
// Parameters: silence counts, the metadata handler, the client's PCM output
// format and the refusals of get.
#include "tests/module/module_harness.h"

namespace module_test {
namespace {

using ::module_test::operator<<;

// Tests start from a constructed instance that has no input media format; those that depend on a
// stream width or sample rate call SetMediaFormat themselves. The instance is a member, so
// consecutive Set calls within one test build on the state the earlier ones left.
class ParamTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    inst_.Construct();
    // Reset comes after Construct so that log lines and events from construction are not counted.
    // NullArgumentsAreRefused, for example, expects exactly three log lines.
    hostsim::Reset();
  }
  uint32_t Set(uint32_t id, std::vector<uint8_t> payload) {
    return inst_.SetParam(id, std::move(payload));
  }
  Instance inst_;
};

// Joins the words in order into one payload, so U32s({100, 7}) gives eight bytes. Cases use it to
// send more words than a parameter needs, or a structure made of 32-bit fields.
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> v;
  for (uint32_t w : words) {
    const std::vector<uint8_t> bytes = U32Payload(w);
    v.insert(v.end(), bytes.begin(), bytes.end());
  }
  return v;
}

// A PCM output payload with every optional field set, so that a field read
// from the wrong offset shows.
std::vector<uint8_t> PcmPayload(int16_t bits, int16_t channels, std::vector<uint8_t> map,
                                uint32_t fmt_id = MEDIA_FMT_ID_PCM) {
  // Width and channel count sit among distinct filler values. The count is not checked against the
  // size of the map, which lets PcmRefusalTest build payloads where the two disagree with the
  // rules, such as a count of -3 with an empty map.
  const pcm_client_cfg_t client{1, 2, bits, 3, 4, 5, 0, channels};
  return PcmOutputPayload(client, map, fmt_id);
}

// The three calls leave out one argument at a time: first the port, then the instance, then the
// buffer. The others stay valid, so a refusal can be pinned on the one that is null.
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
  // One line per refused call. The text is compared by prefix, since rfind with position 0 matches
  // only at the start and the pointer value printed after it differs between runs.
  ASSERT_EQ(hostsim::Logs().size(), 3u);
  for (const auto &line : hostsim::Logs()) {
    EXPECT_EQ(line.level, 3u);
    EXPECT_EQ(line.text.rfind("TAVO ALAC_DEC: set param received null ptr. _pif = ", 0), 0u)
        << line.text;
  }
}

// Result and log level are separate expectations because they do not go together here: a silence
// parameter that is too short logs at level 3 and still returns RESULT_OK.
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
  // This must stop the test when nothing was logged, because the failure message below calls
  // front() on the list of log texts, which is undefined for an empty vector.
  ASSERT_FALSE(hostsim::Logs().empty());
  EXPECT_TRUE(Logged(c.message, c.level)) << LogTexts().front();
}

// Short payloads differ by parameter: the two silence counts and the PCM format return RESULT_OK,
// the metadata handler RESULT_NEED_MORE. The handler case sends ten words and expects the second,
// 0xBEEF, in the log. The unknown id 0x0A00101F lies one below the handler's id, so a match on a
// range of ids would show. In the initial silence case the extra word 7 must not affect the logged
// count of 100.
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
  // The first read of the output format comes before this reset, so the count of one log line
  // covers just the Set call and the read after it is not part of it either.
  hostsim::Reset();
  EXPECT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, std::vector<uint8_t>(11, 0)), RESULT_OK);
  EXPECT_EQ(hostsim::Logs().size(), 1u);
  const out_media_fmt_t after = inst_.OutputFormat();
  // Comparing the whole record catches a change in any field, including channel types that no
  // single expectation names.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// The record changes without an output-media-format event; the wider width
// raises only the output threshold again (see OutputThresholdTest).
TEST_F(ParamTest, PcmOutputFormatEditsTheOutputRecordWithoutFormatEvent) {
  alac_media_fmt_t fmt = TestMediaFormat();
  fmt.sample_rate = 32000;
  ASSERT_EQ(inst_.SetMediaFormat(fmt), RESULT_OK);
  hostsim::Reset();
  EXPECT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmPayload(24, 2, {1, 2})), RESULT_OK);
  EXPECT_TRUE(EventsOf(hostsim::EventKind::OutputMediaFormat).empty());
  EXPECT_EQ(hostsim::Events().size(), EventsOf(hostsim::EventKind::PortThreshold).size());
  EXPECT_TRUE(Logged("TAVOv2 ALAC_DEC: Media Format - 0x9001000", 2));
  EXPECT_TRUE(Logged("TAVO ALAC_DEC: PARAM_ID_PCM_OUTPUT_FORMAT_CFG, entry", 2));
  const out_media_fmt_t out = inst_.OutputFormat();
  EXPECT_EQ(PcmFormatOf(out), (PcmFormat{MEDIA_FMT_ID_PCM, 2, 24, 23, 32000, 1, 1}));
  EXPECT_EQ(out.channel_type[0], 1);
  EXPECT_EQ(out.channel_type[1], 2);
}

// One request for an output width and channel count, and the output
// threshold it must raise (0: none).
struct WidthRequest {
  int16_t bits;
  int16_t channels;
  uint32_t threshold;
};

// The requests of a case run in order on one instance, so a later one starts from the width the
// earlier one stored. That is how a repeated width can be expected to raise nothing.
struct ThresholdCase {
  const char *name;
  uint8_t stream_bits;  // 0: no input media format
  uint8_t stream_channels;
  std::vector<WidthRequest> requests;
};

class OutputThresholdTest : public ParamTest,
                            public ::testing::WithParamInterface<ThresholdCase> {};

// When the client's width changes the bytes a frame takes in the output, the
// output threshold is raised again with 4096 x the stream's channels x the
// wider of the two widths, and nothing else is raised.
TEST_P(OutputThresholdTest, RaisedWhenTheWidthChangesTheFrameBytes) {
  const ThresholdCase &c = GetParam();
  if (c.stream_bits != 0) {
    alac_media_fmt_t fmt = TestMediaFormat();
    fmt.bit_depth = c.stream_bits;
    fmt.num_channels = c.stream_channels;
    ASSERT_EQ(inst_.SetMediaFormat(fmt), RESULT_OK);
  }
  for (size_t i = 0; i < c.requests.size(); ++i) {
    const WidthRequest &r = c.requests[i];
    // Clearing the events before each request leaves only those of that request to be counted, not
    // those from the media format or from earlier requests.
    hostsim::Reset();
    const pcm_client_cfg_t client{
        PCM_VALUE_UNCHANGED, PCM_VALUE_UNCHANGED, r.bits, PCM_VALUE_UNCHANGED,
        PCM_VALUE_UNCHANGED, PCM_VALUE_UNCHANGED, 0,      r.channels};
    // The map holds one entry per requested channel. A negative count such as kKeep gets an empty
    // map; cast directly to size_t it would become a huge size.
    const std::vector<uint8_t> map(r.channels > 0 ? static_cast<size_t>(r.channels) : 0, 1);
    EXPECT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmOutputPayload(client, map)), RESULT_OK) << i;
    const auto &events = hostsim::Events();
    if (r.threshold == 0) {
      EXPECT_TRUE(events.empty()) << i;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << i;
    EXPECT_EQ(events[0].kind, hostsim::EventKind::PortThreshold) << i;
    EXPECT_EQ(events[0].a, r.threshold) << i;
    EXPECT_EQ(events[0].is_input, 0u) << i;
    EXPECT_EQ(events[0].port_index, 0u) << i;
  }
}

constexpr int16_t kKeep = PCM_VALUE_UNCHANGED;

// With a 16-bit stereo stream, 24 bits needs 4096 x 2 x 3 = 24576 bytes, the same request again
// changes nothing, and 16 bits returns to 4096 x 2 x 2 = 16384. Asking for one client channel
// still counts the stream's two. An invalid width counts as three bytes. For the 24-bit stream
// with six channels the wider width stays 24 whichever is requested, so nothing is raised; eight
// channels give 4096 x 8 x 3 = 98304.
INSTANTIATE_TEST_SUITE_P(
    Widths, OutputThresholdTest,
    ::testing::Values(
        ThresholdCase{
            "s16_wider_then_back", 16, 2, {{24, kKeep, 24576}, {24, kKeep, 0}, {16, kKeep, 16384}}},
        ThresholdCase{"s16_wider_for_fewer_client_channels", 16, 2, {{24, 1, 24576}}},
        ThresholdCase{
            "s16_invalid_width_is_produced_wide", 16, 2, {{PCM_VALUE_INVALID, kKeep, 24576}}},
        ThresholdCase{"s16_same_width", 16, 2, {{16, kKeep, 0}, {kKeep, 1, 0}}},
        ThresholdCase{
            "s24_narrower_needs_the_stream_width", 24, 6, {{16, kKeep, 0}, {24, kKeep, 0}}},
        ThresholdCase{"s16_8ch", 16, 8, {{24, kKeep, 98304}}},
        ThresholdCase{"no_media_format", 0, 0, {{24, kKeep, 0}}}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(ParamTest, FailedOutputThresholdEventFailsTheParameter) {
  ASSERT_EQ(inst_.SetMediaFormat(), RESULT_OK);
  hostsim::Reset();
  // Armed after SetMediaFormat has succeeded, so the event that fails is the one raised for the
  // new width and not one from the setup.
  hostsim::FailNthEvent(hostsim::EventKind::PortThreshold, 1);
  EXPECT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmOutputPayload(OutputWidth(24))), RESULT_FAILED);
  EXPECT_TRUE(
      Logged("TAVOv2 ALAC_DEC: Failed to raise output threshold 24576 for the output width", 3));
  EXPECT_EQ(inst_.OutputFormat().bits_per_sample, 24u);  // the width itself is stored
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
  // The map is empty in these cases, which is valid because none of the channel counts is
  // positive.
  EXPECT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmPayload(c.bits, c.channels, {})), RESULT_OK);
  const out_media_fmt_t out = inst_.OutputFormat();
  EXPECT_EQ(out.bits_per_sample, c.out_bits);
  EXPECT_EQ(out.num_channels, c.out_channels);
  EXPECT_EQ(out.q_factor, c.q_factor);
}

// A width of 0 is reported with a factor of 23, not with one derived from 0; the 16-bit case gives
// 15. No media format is set, so the zeros come from the stored client values alone.
INSTANTIATE_TEST_SUITE_P(Values, PcmValueTest,
                         ::testing::Values(WidthCase{"unchanged_at_creation", -2, -2, 0, 0, 23},
                                           WidthCase{"invalid", -1, -1, 0, 0, 23},
                                           WidthCase{"s16_no_channels", 16, 0, 16, 0, 15}),
                         [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(ParamTest, UnchangedKeepsAnEarlierValue) {
  ASSERT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmPayload(24, 1, {3})), RESULT_OK);
  // A count of -2 brings no map of its own, yet the one channel stored by the first call must
  // survive, as must the 24 bits.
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
  // The record is read before the refused call and compared as a whole afterwards, so a width or
  // channel count stored ahead of the length checks would show.
  const out_media_fmt_t before = inst_.OutputFormat();
  EXPECT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, GetParam().payload), RESULT_BAD_PARAM);
  const out_media_fmt_t after = inst_.OutputFormat();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// Cuts bytes from the end and leaves the counts inside the payload as they were. The cut must not
// exceed the size, since the unsigned subtraction would wrap.
std::vector<uint8_t> Shortened(std::vector<uint8_t> v, size_t by) {
  v.resize(v.size() - by);
  return v;
}

// A count of 0 leaves no map, so the missing byte cuts the client block; with three channels it
// cuts the map. The count -3 is neither of the special values -1 and -2, which are accepted. The
// 33 entries are present in full, so that case can be refused only for the size of the map.
INSTANTIATE_TEST_SUITE_P(
    Payloads, PcmRefusalTest,
    ::testing::Values(PcmRefusal{"client_block_cut", Shortened(PcmPayload(24, 0, {}), 1)},
                      PcmRefusal{"map_cut", Shortened(PcmPayload(24, 3, {1, 2, 3}), 1)},
                      PcmRefusal{"negative_count", PcmPayload(24, -3, {})},
                      PcmRefusal{"count_above_map",
                                 PcmPayload(24, 33, std::vector<uint8_t>(33, 1))}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(ParamTest, HostValidationRefusalIsPassedOnWithFailed) {
  // The payload itself is valid and would be accepted, so the refusal comes from the simulated
  // host. Its code is combined with RESULT_FAILED, and the expectation checks for both bits.
  hostsim::FailValidatePcmOutputCfg(RESULT_BAD_PARAM);
  EXPECT_EQ(Set(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmPayload(24, 2, {1, 2})),
            RESULT_BAD_PARAM | RESULT_FAILED);
  EXPECT_TRUE(Logged("TAVO ALAC_DEC: Set: OUTPUT FORMAT CFG: Unsupported parameters provided", 3));
  // The payload asked for 24 bits; 16 here shows that validation comes before the width is stored,
  // unlike a failed threshold event, which leaves the new width in place.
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
  // The fill pattern makes a write by get_param visible. The buffer has a capacity of eight in
  // both cases, and only the actual length varies.
  std::vector<uint8_t> bytes(8, 0x5A);
  data_buf_t buf{bytes.data(), c.actual_len, 8};
  port_info_t port{};
  EXPECT_EQ(inst_.vtbl()->get_param(inst_.pif(), PARAM_ID_REMOVE_INITIAL_SILENCE, &port, &buf),
            c.result);
  EXPECT_TRUE(Logged(c.message, c.level));
  EXPECT_EQ(bytes, std::vector<uint8_t>(8, 0x5A));
  EXPECT_EQ(buf.actual_data_len, c.actual_len);
}

// Eight bytes pass the length check and the call still ends in RESULT_FAILED, because this
// parameter cannot be read. With a length of zero the length check answers first, with
// RESULT_NEED_MORE and a line at level 3.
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
