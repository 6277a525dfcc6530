// SPDX-License-Identifier: Apache-2.0
// The input media format: checks, thresholds, the output media format and
// its event, bandwidth, and what stays after a refusal.
#include "tests/module/module_harness.h"

namespace module_test {
namespace {

using ::module_test::operator<<;

using hostsim::EventKind;

// Gives each test a constructed instance with no media format yet, so the output format still
// holds its creation values, such as 0xFFFFFFFF channels. Several tests read that value to tell
// that a format was never stored.
class MediaFormatTest : public ModuleTest {
 protected:
  // The base SetUp comes first because it checks that the module loaded and clears the host.
  // Construct then raises its own load and bandwidth events, and the final Reset drops them so
  // that tests can count events from zero.
  void SetUp() override {
    ModuleTest::SetUp();
    inst_.Construct();
    hostsim::Reset();
  }
  Instance inst_;
};

// The packer writes each field little-endian at its place in the payload, and
// the unpacker reads it back; bytes a short payload lacks read as zero.
TEST(MediaFormatPayload, PacksAndUnpacksTheDocumentedLayout) {
  // Every payload byte is given its own position counted from 1, so a field that is misplaced or
  // byte-swapped cannot go unnoticed. For example bit_depth is 0x0E, the 14th byte, hence offset
  // 13, and num_channels is 0x12, hence offset 17; the refusal cases below patch those offsets.
  alac_media_fmt_t fmt;
  fmt.data_format = 0x04030201;
  fmt.fmt_id = 0x08070605;
  fmt.frame_length = 0x0C0B0A09;
  fmt.compatible_version = 0x0D;
  fmt.bit_depth = 0x0E;
  fmt.mean_multiplier = 0x0F;
  fmt.initial_mean = 0x10;
  fmt.rice_limit = 0x11;
  fmt.num_channels = 0x12;
  fmt.max_run = 0x1413;
  fmt.max_frame_bytes = 0x18171615;
  fmt.avg_bit_rate = 0x1C1B1A19;
  fmt.sample_rate = 0x201F1E1D;
  fmt.channel_layout_tag = 0x24232221;
  std::vector<uint8_t> expected(ALAC_MEDIA_FMT_SIZE);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(Payload(fmt), expected);

  alac_media_fmt_t back;
  alac_media_fmt_unpack(expected.data(), ALAC_MEDIA_FMT_SIZE, &back);
  EXPECT_EQ(std::memcmp(&back, &fmt, sizeof fmt), 0);

  // back still holds the full configuration, so the zeros below show that lacking fields are
  // overwritten, not left alone. The two bytes present of fmt_id, 05 and 06, read as 0x0605.
  alac_media_fmt_unpack(expected.data(), 6, &back);  // data format and half of fmt_id
  EXPECT_EQ(back.data_format, 0x04030201u);
  EXPECT_EQ(back.fmt_id, 0x0605u);
  EXPECT_EQ(back.frame_length, 0u);
  EXPECT_EQ(back.channel_layout_tag, 0u);
  alac_media_fmt_unpack(nullptr, 0, &back);
  EXPECT_EQ(back.data_format, 0u);
}

// The output threshold is channels x bytes per sample x 4096, and the input threshold adds 8 per
// channel: 6 channels at 24 bits give 6 x 3 x 4096 = 73728, then 73728 + 48 = 73776. In the rows
// below, bandwidth depends on whether there are more than 2 channels and whether the rate is above
// 48000; the sample width does not change it.
struct FormatCase {
  const char *name;
  uint8_t bits;
  uint8_t channels;
  uint32_t rate;
  uint32_t input_threshold;
  uint32_t output_threshold;
  uint32_t bandwidth;
  std::vector<uint16_t> channel_types;
};

class FormatTableTest : public MediaFormatTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTableTest, RaisesThresholdsFormatAndBandwidthInOrder) {
  const FormatCase &c = GetParam();
  alac_media_fmt_t fmt = TestMediaFormat();
  fmt.bit_depth = c.bits;
  fmt.num_channels = c.channels;
  fmt.sample_rate = c.rate;
  ASSERT_EQ(inst_.SetMediaFormat(fmt), RESULT_OK);

  const auto &events = hostsim::Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, EventKind::PortThreshold);
  EXPECT_EQ(events[0].a, c.input_threshold);
  EXPECT_EQ(events[0].is_input, 1u);
  EXPECT_EQ(events[0].port_index, 0u);
  EXPECT_EQ(events[1].kind, EventKind::PortThreshold);
  EXPECT_EQ(events[1].a, c.output_threshold);
  EXPECT_EQ(events[1].is_input, 0u);
  EXPECT_EQ(events[2].kind, EventKind::OutputMediaFormat);
  EXPECT_EQ(events[2].is_input, 0u);
  EXPECT_EQ(events[3].kind, EventKind::Bandwidth);
  EXPECT_EQ(events[3].a, 0u);
  EXPECT_EQ(events[3].b, c.bandwidth);

  const out_media_fmt_t &raised = events[2].media_fmt;
  const bool wide = c.bits == 24;
  EXPECT_EQ(PcmFormatOf(raised),
            (PcmFormat{0x09001000u, c.channels, wide ? 24u : 16u, wide ? 23u : 15u, c.rate, 1, 1}));
  for (size_t i = 0; i < c.channel_types.size(); ++i)
    EXPECT_EQ(raised.channel_type[i], c.channel_types[i]) << i;
  for (size_t i = c.channel_types.size(); i < 32; ++i)
    EXPECT_EQ(raised.channel_type[i], 0xFFFF) << i;
  const out_media_fmt_t current = inst_.OutputFormat();
  EXPECT_EQ(std::memcmp(&raised, &current, sizeof raised), 0);

  EXPECT_TRUE(Logged("TAVO ALAC_DEC: Set: Media fmt id 0xa001234", 2));
  EXPECT_TRUE(Logged("TAVO ALAC_DEC: media format for alac configured", 2));
  EXPECT_TRUE(Logged("TAVOv2 ALAC_DEC: Raised event for out media fmt change", 2));
}

// The rows at 48000 and 48001 with 2 channels sit on either side of the rate limit: 1048576
// against 16777216. The 3-channel row at 48000 crosses the channel limit alone and gives 8388608;
// crossing both gives 24117248.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTableTest,
    ::testing::Values(
        FormatCase{"s16_2ch_44100", 16, 2, 44100, 16400, 16384, 1048576, {1, 2}},
        FormatCase{"s24_6ch_96000", 24, 6, 96000, 73776, 73728, 24117248, {3, 1, 2, 4, 5, 6}},
        FormatCase{"s16_2ch_48000", 16, 2, 48000, 16400, 16384, 1048576, {1, 2}},
        FormatCase{"s16_2ch_48001", 16, 2, 48001, 16400, 16384, 16777216, {1, 2}},
        FormatCase{"s16_3ch_48000", 16, 3, 48000, 24600, 24576, 8388608, {3, 1, 2}},
        FormatCase{"s16_1ch_8000", 16, 1, 8000, 8200, 8192, 1048576, {3}},
        FormatCase{"s24_4ch_44100", 24, 4, 44100, 49184, 49152, 8388608, {3, 1, 2, 7}},
        FormatCase{"s16_5ch_32000", 16, 5, 32000, 41000, 40960, 8388608, {3, 1, 2, 4, 5}},
        FormatCase{"s16_7ch_48000", 16, 7, 48000, 57400, 57344, 8388608, {3, 1, 2, 4, 5, 7, 6}},
        FormatCase{
            "s24_8ch_192000", 24, 8, 192000, 98368, 98304, 24117248, {3, 13, 14, 1, 2, 4, 5, 6}}),
    [](const auto &tp) { return std::string(tp.param.name); });

// Only the output media format event depends on a change. Thresholds and bandwidth are raised
// again for an identical configuration, three events in all.
TEST_F(MediaFormatTest, SameFormatAgainRaisesNoFormatEvent) {
  alac_media_fmt_t fmt = TestMediaFormat();
  ASSERT_EQ(inst_.SetMediaFormat(fmt), RESULT_OK);
  hostsim::Reset();
  ASSERT_EQ(inst_.SetMediaFormat(fmt), RESULT_OK);
  EXPECT_EQ(EventsOf(EventKind::PortThreshold).size(), 2u);
  EXPECT_EQ(EventsOf(EventKind::OutputMediaFormat).size(), 0u);
  EXPECT_EQ(EventsOf(EventKind::Bandwidth).size(), 1u);
}

// Applying a format writes just as many channel types as it has channels. Eight channels store 3,
// 13, 14, 1, 2, 4, 5, 6; two channels then replace the first two with 1 and 2, and the rest stay.
// A reader must therefore stop at num_channels.
TEST_F(MediaFormatTest, LaterChannelTypesKeepTheirValuesAfterFewerChannels) {
  alac_media_fmt_t fmt = TestMediaFormat();
  fmt.num_channels = 8;
  ASSERT_EQ(inst_.SetMediaFormat(fmt), RESULT_OK);
  fmt.num_channels = 2;
  ASSERT_EQ(inst_.SetMediaFormat(fmt), RESULT_OK);
  const out_media_fmt_t out = inst_.OutputFormat();
  EXPECT_EQ(out.num_channels, 2u);
  const uint16_t expected[8] = {1, 2, 14, 1, 2, 4, 5, 6};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out.channel_type[i], expected[i]) << i;
}

// result is what set_properties returns, and it may be RESULT_OK: some payloads are passed over
// without an error code, yet still change nothing.
struct RefusalCase {
  const char *name;
  std::vector<uint8_t> payload;
  uint32_t result;
  std::vector<std::pair<std::string, uint32_t>> messages;  // text, level
};

// Changes one raw byte of the standard payload. The offsets used are 0 for the low byte of
// data_format, 13 for bit_depth and 17 for num_channels.
std::vector<uint8_t> WithByte(size_t offset, uint8_t value) {
  std::vector<uint8_t> p = Payload();
  p[offset] = value;
  return p;
}

// Shortens the payload before it reaches PropList::Add, so both the actual and the maximum length
// of the entry shrink with it.
std::vector<uint8_t> Truncated(size_t len) {
  std::vector<uint8_t> p = Payload();
  p.resize(len);
  return p;
}

class RefusalTest : public MediaFormatTest, public ::testing::WithParamInterface<RefusalCase> {};

// Whatever the return code, a payload that is not applied must raise no event and leave the output
// format at its creation values.
TEST_P(RefusalTest, RefusesWithoutEventsOrChanges) {
  const RefusalCase &c = GetParam();
  PropList props;
  props.Add(PROP_ID_INPUT_MEDIA_FORMAT, c.payload);
  EXPECT_EQ(inst_.vtbl()->set_properties(inst_.pif(), props.list()), c.result);
  EXPECT_TRUE(hostsim::Events().empty());
  for (const auto &[text, level] : c.messages) EXPECT_TRUE(Logged(text, level)) << text;
  // Opening and closing lines of the entry, plus exactly the listed messages.
  EXPECT_EQ(hostsim::Logs().size(), c.messages.size() + 2);
  EXPECT_EQ(inst_.OutputFormat().num_channels, 0xFFFFFFFFu);
}

// Built through the struct because 4097, or 0x1001, differs from the standard 4096 in a multi-byte
// field; this keeps the byte order in the packer.
std::vector<uint8_t> FrameLength(uint32_t n) {
  alac_media_fmt_t fmt = TestMediaFormat();
  fmt.frame_length = n;
  return Payload(fmt);
}

// The lengths fall just short of a field's end: 3 lacks the last byte of data_format and is an
// error, 7 lacks the last byte of fmt_id and passes silently, and 35 lacks one byte of the whole,
// so the id is logged but nothing follows. Depth and channel refusals add the copy failure
// message, whose trailing space matters because Logged compares the full text; the frame length
// refusal does not add it.
INSTANTIATE_TEST_SUITE_P(
    Payloads, RefusalTest,
    ::testing::Values(
        RefusalCase{"len3",
                    Truncated(3),
                    RESULT_BAD_PARAM,
                    {{"TAVOv2 ALAC_DEC: Set Prop: Bad param size 3", 3}}},
        RefusalCase{"data_format1",
                    WithByte(0, 1),
                    RESULT_OK,
                    {{"TAVOv2 ALAC_DEC: Set Prop: Unsupported Data Format 1", 3}}},
        RefusalCase{"len7", Truncated(7), RESULT_OK, {}},
        RefusalCase{
            "len35", Truncated(35), RESULT_OK, {{"TAVO ALAC_DEC: Set: Media fmt id 0xa001234", 2}}},
        RefusalCase{"bits20",
                    WithByte(13, 20),
                    RESULT_BAD_PARAM,
                    {{"TAVO ALAC_DEC: Set: Media fmt id 0xa001234", 2},
                     {"TAVO ALAC_DEC: Set: bit depth = 20 is unsupported", 3},
                     {"TAVO ALAC_DEC: input format copy failed ", 2}}},
        RefusalCase{"bits32",
                    WithByte(13, 32),
                    RESULT_BAD_PARAM,
                    {{"TAVO ALAC_DEC: Set: Media fmt id 0xa001234", 2},
                     {"TAVO ALAC_DEC: Set: bit depth = 32 is unsupported", 3},
                     {"TAVO ALAC_DEC: input format copy failed ", 2}}},
        RefusalCase{"channels0",
                    WithByte(17, 0),
                    RESULT_BAD_PARAM,
                    {{"TAVO ALAC_DEC: Set: Media fmt id 0xa001234", 2},
                     {"TAVO ALAC_DEC: Set: num channels = 0", 2},
                     {"TAVO ALAC_DEC: input format copy failed ", 2}}},
        RefusalCase{"channels9",
                    WithByte(17, 9),
                    RESULT_BAD_PARAM,
                    {{"TAVO ALAC_DEC: Set: Media fmt id 0xa001234", 2},
                     {"TAVO ALAC_DEC: Set: num channels = 9", 2},
                     {"TAVO ALAC_DEC: input format copy failed ", 2}}},
        RefusalCase{"frame4097",
                    FrameLength(4097),
                    RESULT_BAD_PARAM,
                    {{"TAVO ALAC_DEC: Set: Media fmt id 0xa001234", 2},
                     {"TAVO ALAC_DEC: Set: frame length = 4097 exceeds the maximum of 4096", 3}}}),
    [](const auto &tp) { return std::string(tp.param.name); });

// An unsupported id before the media format leaves RESULT_UNSUPPORTED in the
// list result, which stops the entry after its input threshold event.
TEST_F(MediaFormatTest, EarlierFlagOfTheListStopsAfterInputThreshold) {
  PropList props;
  props.Add(0x20002, std::vector<uint8_t>(4, 0));
  props.Add(PROP_ID_INPUT_MEDIA_FORMAT, Payload());
  EXPECT_EQ(inst_.vtbl()->set_properties(inst_.pif(), props.list()), RESULT_UNSUPPORTED);
  ASSERT_EQ(hostsim::Events().size(), 1u);
  EXPECT_EQ(hostsim::Events()[0].kind, EventKind::PortThreshold);
  EXPECT_EQ(hostsim::Events()[0].is_input, 1u);
  EXPECT_TRUE(Logged("TAVO ALAC_DEC: media format for alac configured", 2));
  // The configuration reached the decoder although the events stopped.
  EXPECT_EQ(inst_.OutputFormat().num_channels, 0xFFFFFFFFu);
}

// The reverse order of the test above: the format is handled while the list result is still
// RESULT_OK, so all four events go out, and the later entry only changes what the call returns.
TEST_F(MediaFormatTest, LaterUnsupportedIdDoesNotStopTheEvents) {
  PropList props;
  props.Add(PROP_ID_INPUT_MEDIA_FORMAT, Payload());
  props.Add(0x20002, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(inst_.vtbl()->set_properties(inst_.pif(), props.list()), RESULT_UNSUPPORTED);
  EXPECT_EQ(hostsim::Events().size(), 4u);
}

// The refused entry raises nothing but leaves RESULT_BAD_PARAM in the list result, so the second
// entry stops after its input threshold. The one event belongs to the mono format: 1 x 2 x 4096 +
// 8 = 8200, where stereo would give 16400.
TEST_F(MediaFormatTest, SecondFormatAfterRefusedOneRaisesOnlyItsInputThreshold) {
  PropList props;
  props.Add(PROP_ID_INPUT_MEDIA_FORMAT, WithByte(13, 20));
  alac_media_fmt_t second = TestMediaFormat();
  second.num_channels = 1;
  props.Add(PROP_ID_INPUT_MEDIA_FORMAT, Payload(second));
  EXPECT_EQ(inst_.vtbl()->set_properties(inst_.pif(), props.list()), RESULT_BAD_PARAM);
  ASSERT_EQ(hostsim::Events().size(), 1u);
  EXPECT_EQ(hostsim::Events()[0].a, 1u * 2 * 4096 + 8);
}

// code is what the host returns for the failing event, and result is what set_properties makes of
// it. nth counts within the kind, so the output threshold is the second PortThreshold.
struct EventFailure {
  const char *name;
  EventKind kind;
  uint32_t nth;
  uint32_t code;
  uint32_t result;
  size_t events;          // events raised, the failing one included
  uint32_t out_channels;  // out_media_fmt afterwards
};

class EventFailureTest : public MediaFormatTest,
                         public ::testing::WithParamInterface<EventFailure> {};

// An event that fails is still recorded, so the event count shows how far the sequence got before
// it stopped.
TEST_P(EventFailureTest, StopsWhereTheEventFailed) {
  const EventFailure &c = GetParam();
  hostsim::FailNthEvent(c.kind, c.nth, c.code);
  EXPECT_EQ(inst_.SetMediaFormat(), c.result);
  EXPECT_EQ(hostsim::Events().size(), c.events);
  EXPECT_EQ(inst_.OutputFormat().num_channels, c.out_channels);
}

// The output format is stored after the output threshold event and before the format event: a
// failed threshold leaves 0xFFFFFFFF channels, while a failed format event already leaves 2.
// Threshold and format failures turn RESULT_BAD_PARAM into RESULT_FAILED, but the bandwidth code
// is returned as it came.
INSTANTIATE_TEST_SUITE_P(
    Events, EventFailureTest,
    ::testing::Values(EventFailure{"input_threshold", EventKind::PortThreshold, 1, RESULT_BAD_PARAM,
                                   RESULT_FAILED, 1, 0xFFFFFFFFu},
                      EventFailure{"output_threshold", EventKind::PortThreshold, 2,
                                   RESULT_BAD_PARAM, RESULT_FAILED, 2, 0xFFFFFFFFu},
                      EventFailure{"media_format", EventKind::OutputMediaFormat, 1,
                                   RESULT_BAD_PARAM, RESULT_FAILED, 3, 2},
                      EventFailure{"bandwidth", EventKind::Bandwidth, 1, RESULT_NO_MEMORY,
                                   RESULT_NO_MEMORY, 4, 2}),
    [](const auto &tp) { return std::string(tp.param.name); });

// The failure is logged at level 3, in place of the level 2 message that a raised format event
// gets.
TEST_F(MediaFormatTest, FailedFormatEventIsLogged) {
  hostsim::FailNthEvent(EventKind::OutputMediaFormat, 1);
  inst_.SetMediaFormat();
  EXPECT_TRUE(Logged("TAVOv2 ALAC_DEC: Failed to raise event for out media fmt change", 3));
}

}  // namespace
}  // namespace module_test
