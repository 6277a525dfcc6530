// SPDX-License-Identifier: Apache-2.0
// Construction, end and set properties of a module instance, driven through
// the exported entry points and the operation table.
#include "tests/module/module_harness.h"

namespace module_test {
namespace {

using ::module_test::operator<<;

using hostsim::EventKind;

// Adds nothing to ModuleTest: each test makes its own Instance so that it can choose the list
// given to Init and arm a failure beforehand. The hostsim records belong to the whole process, so
// SetUp clears them, and a test that looks at a later step calls hostsim::Reset again after
// Construct.
class LifecycleTest : public ModuleTest {};

TEST_F(LifecycleTest, ConstructionRaisesLoadThenBandwidthAndHoldsTwoBlocks) {
  Instance inst;
  PropList props;
  AddBasicProperties(props, {{0xCAFE, 0xF00D}}, 9);
  ASSERT_EQ(inst.Init(props.list()), RESULT_OK);
  ASSERT_NE(inst.vtbl(), nullptr);

  const auto &events = hostsim::Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, EventKind::Kpps);
  EXPECT_EQ(events[0].a, 50000u);
  EXPECT_EQ(events[1].kind, EventKind::Bandwidth);
  EXPECT_EQ(events[1].a, 0u);
  EXPECT_EQ(events[1].b, 1048576u);
  for (const auto &e : events) {
    EXPECT_EQ(e.cb_info.word[0], 0xCAFEu);  // the callback the list carried
    EXPECT_EQ(e.cb_info.word[1], 0xF00Du);
  }
  EXPECT_EQ(hostsim::OutstandingBlocks(), 2u);
  // Both blocks come from heap 0, whatever heap the list named.
  EXPECT_EQ(hostsim::AllocationHeaps(), (std::vector<heap_id_t>{0, 0}));
  EXPECT_GE(hostsim::OutstandingBytes(), 49152u);

  // Creation values of the output media format.
  const out_media_fmt_t fmt = inst.OutputFormat();
  EXPECT_EQ(PcmFormatOf(fmt), (PcmFormat{0x09001000u, 0xFFFFFFFFu, 16, 15, 0xFFFFFFFFu, 1, 1}));
  for (uint16_t type : fmt.channel_type) EXPECT_EQ(type, 0xFFFF);
  EXPECT_TRUE(inst.TailIntact());
}

TEST_F(LifecycleTest, NullListConstructsWithZeroCallback) {
  Instance inst;
  ASSERT_EQ(inst.Init(nullptr), RESULT_OK);
  ASSERT_EQ(hostsim::Events().size(), 2u);
  EXPECT_EQ(hostsim::Events()[0].cb_info.word[0], 0u);
  EXPECT_EQ(hostsim::Events()[0].cb_info.word[1], 0u);
}

TEST_F(LifecycleTest, NullInstanceIsRefused) {
  // Goes to the entry point directly, since Instance::Init passes its own memory. The refusal
  // comes before any allocation.
  EXPECT_EQ(Module().init()(nullptr, nullptr), RESULT_BAD_PARAM);
  EXPECT_EQ(hostsim::AllocationCount(), 0u);
}

TEST_F(LifecycleTest, EndFreesBothBlocksAndCanBeRepeated) {
  Instance inst;
  inst.Construct();
  // Kept because end clears the instance's table pointer and the repeated call below still needs
  // the table. The cleared pointer also makes constructed() false, so ~Instance does not call end
  // again.
  const tavo_vtbl_t *vtbl = inst.vtbl();
  hostsim::Reset();
  EXPECT_EQ(vtbl->end(inst.pif()), RESULT_OK);
  EXPECT_EQ(inst.vtbl(), nullptr);
  EXPECT_EQ(hostsim::OutstandingBlocks(), 0u);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"TAVOv2 ALAC_DEC: End done"});
  EXPECT_TRUE(Logged("TAVOv2 ALAC_DEC: End done", 2));

  EXPECT_EQ(vtbl->end(inst.pif()), RESULT_OK);  // frees nothing, logs again
  EXPECT_EQ(hostsim::BadFrees(), 0u);
  EXPECT_EQ(LogTexts().size(), 2u);

  hostsim::Reset();
  // A null instance also gives RESULT_OK but, unlike the repeated end, logs nothing.
  EXPECT_EQ(vtbl->end(nullptr), RESULT_OK);
  EXPECT_TRUE(hostsim::Logs().empty());
}

// The nth allocation fails: 1 is the work block, 2 the decoder object.
class AllocationFailureTest : public ModuleTest, public ::testing::WithParamInterface<uint32_t> {};

// With 1 nothing has been obtained yet; with 2 the work block already exists, so zero outstanding
// blocks shows that it was freed on the way out. The empty event list shows that load and
// bandwidth wait until both allocations have succeeded.
TEST_P(AllocationFailureTest, ReturnsNoMemoryAndGivesEverythingBack) {
  Instance inst;
  hostsim::FailNthAllocation(GetParam());
  EXPECT_EQ(inst.Init(nullptr), RESULT_NO_MEMORY);
  EXPECT_EQ(inst.vtbl(), nullptr);
  EXPECT_EQ(hostsim::OutstandingBlocks(), 0u);
  EXPECT_TRUE(hostsim::Events().empty());
}

INSTANTIATE_TEST_SUITE_P(WorkBlockThenDecoder, AllocationFailureTest, ::testing::Values(1u, 2u));

// nth counts events of the given kind only, so the bandwidth case uses 1 although bandwidth is the
// second event of construction.
struct EventFailureCase {
  const char *name;
  EventKind kind;
  uint32_t nth;
};

class ConstructionEventFailureTest : public ModuleTest,
                                     public ::testing::WithParamInterface<EventFailureCase> {};

// Init has to free the blocks itself: after a failed Init, constructed() is false and ~Instance
// does not call end.
TEST_P(ConstructionEventFailureTest, FailsAndFreesBothBlocks) {
  Instance inst;
  hostsim::FailNthEvent(GetParam().kind, GetParam().nth);
  EXPECT_EQ(inst.Init(nullptr), RESULT_FAILED);
  EXPECT_EQ(inst.vtbl(), nullptr);
  EXPECT_EQ(hostsim::OutstandingBlocks(), 0u);
  // Both events are raised whatever the first returned.
  EXPECT_EQ(hostsim::Events().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(LoadOrBandwidth, ConstructionEventFailureTest,
                         ::testing::Values(EventFailureCase{"load", EventKind::Kpps, 1},
                                           EventFailureCase{"bandwidth", EventKind::Bandwidth, 1}),
                         [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(LifecycleTest, UnsupportedIdInInitialListStillConstructs) {
  Instance inst;
  PropList props;
  // Add sets the actual length to 4, and the module zeroes it to mark the entry as unsupported.
  // Init still returns RESULT_OK, whereas set_properties reports RESULT_UNSUPPORTED for such an
  // id.
  props.Add(0x10004, std::vector<uint8_t>(4, 1));
  EXPECT_EQ(inst.Init(props.list()), RESULT_OK);
  EXPECT_EQ(props.entry(0).payload.actual_data_len, 0u);
  EXPECT_TRUE(Logged("TAVOv2 ALAC_DEC: Set property for 0x10004. Not supported.", 2));
}

TEST_F(LifecycleTest, BasicPropertyFailureStopsConstructionBeforeAllocating) {
  Instance inst;
  hostsim::FailSetBasicProperties(RESULT_BAD_PARAM);
  PropList props;
  AddBasicProperties(props);
  // The injected code comes back unchanged and is the number printed in the message.
  EXPECT_EQ(inst.Init(props.list()), RESULT_BAD_PARAM);
  EXPECT_EQ(hostsim::AllocationCount(), 0u);
  EXPECT_TRUE(Logged("TAVO ALAC_DEC: Set basic properties failed with result 2", 3));
  EXPECT_EQ(LogTexts().size(), 1u);  // no entry was looked at
}

TEST_F(LifecycleTest, RefusedMediaFormatInInitialListFailsWithoutAllocating) {
  Instance inst;
  PropList props;
  alac_media_fmt_t fmt = TestMediaFormat();
  // A depth of 20 is refused while the list is being read, ahead of the allocations and of the
  // load and bandwidth events, so there is nothing to undo.
  fmt.bit_depth = 20;
  props.Add(PROP_ID_INPUT_MEDIA_FORMAT, Payload(fmt));
  EXPECT_EQ(inst.Init(props.list()), RESULT_BAD_PARAM);
  EXPECT_EQ(hostsim::AllocationCount(), 0u);
  EXPECT_TRUE(hostsim::Events().empty());
}

// A media format in the initial list is applied once the decoder object
// exists: its events follow the load and bandwidth events, and the stream
// decodes with the frame length it named.
TEST_F(LifecycleTest, MediaFormatInInitialListIsAppliedAfterConstruction) {
  Instance inst;
  PropList props;
  AddBasicProperties(props);
  alac_media_fmt_t fmt = TestMediaFormat();
  fmt.frame_length = 352;
  fmt.num_channels = 1;
  props.Add(PROP_ID_INPUT_MEDIA_FORMAT, Payload(fmt));
  ASSERT_EQ(inst.Init(props.list()), RESULT_OK);

  const auto &events = hostsim::Events();
  // Two events from construction, then the four that applying a media format raises: input
  // threshold, output threshold, output media format and bandwidth.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].kind, EventKind::Kpps);
  EXPECT_EQ(events[1].kind, EventKind::Bandwidth);
  EXPECT_EQ(events[2].kind, EventKind::PortThreshold);
  // One channel of 2-byte samples over 4096 frames, plus 8, gives 8200. The frame length of 352
  // does not lower it, as the threshold is sized for the 4096 maximum.
  EXPECT_EQ(events[2].a, 1u * 2 * 4096 + 8);
  EXPECT_EQ(events[3].kind, EventKind::PortThreshold);
  EXPECT_EQ(events[4].kind, EventKind::OutputMediaFormat);
  EXPECT_EQ(events[4].media_fmt.num_channels, 1u);
  EXPECT_EQ(events[5].kind, EventKind::Bandwidth);
  EXPECT_EQ(inst.OutputFormat().channel_type[0], 3);
}

TEST_F(LifecycleTest, SetPropertiesRefusesNullArguments) {
  Instance inst;
  inst.Construct();
  hostsim::Reset();
  // A null instance is refused before anything is logged; a null list is refused even when the
  // instance is good.
  EXPECT_EQ(inst.vtbl()->set_properties(nullptr, nullptr), RESULT_BAD_PARAM);
  EXPECT_TRUE(hostsim::Logs().empty());
  EXPECT_EQ(inst.vtbl()->set_properties(inst.pif(), nullptr), RESULT_BAD_PARAM);
}

TEST_F(LifecycleTest, SetPropertiesListSemantics) {
  Instance inst;
  inst.Construct();

  hostsim::Reset();
  PropList empty;
  // For an empty PropList, list() gives a count of 0 and a null entries pointer, which is
  // accepted.
  EXPECT_EQ(inst.vtbl()->set_properties(inst.pif(), empty.list()), RESULT_OK);
  EXPECT_TRUE(hostsim::Logs().empty());

  hostsim::Reset();
  PropList basic;
  AddBasicProperties(basic);
  basic.Add(PROP_ID_STREAM_ID, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(inst.vtbl()->set_properties(inst.pif(), basic.list()), RESULT_OK);
  // Entries are handled in list order, each with an opening and a closing line. The heap and
  // callback ids are still accepted after construction.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "TAVO ALAC_DEC: Set property called for 0x10001",
                            "TAVOv2 ALAC_DEC: Set property for 0x10001 done",
                            "TAVO ALAC_DEC: Set property called for 0x10002",
                            "TAVOv2 ALAC_DEC: Set property for 0x10002 done",
                            "TAVO ALAC_DEC: Set property called for 0x20001",
                            "TAVOv2 ALAC_DEC: Set property for 0x20001 done",
                        }));

  hostsim::Reset();
  PropList mixed;
  mixed.Add(0x20002, std::vector<uint8_t>(8, 0));
  mixed.Add(PROP_ID_STREAM_ID, std::vector<uint8_t>(4, 0));
  // One unsupported entry does not spoil its neighbour: entry 0 drops from 8 to 0 while the stream
  // id keeps its 4. The list result stays RESULT_UNSUPPORTED although the last entry succeeded.
  EXPECT_EQ(inst.vtbl()->set_properties(inst.pif(), mixed.list()), RESULT_UNSUPPORTED);
  EXPECT_EQ(mixed.entry(0).payload.actual_data_len, 0u);
  EXPECT_EQ(mixed.entry(1).payload.actual_data_len, 4u);
}

// Every message carries the file and line it came from, and goes through
// RUV_debug_v2 when the process provides it.
TEST_F(LifecycleTest, MessagesAreTaggedWithFileAndLine) {
  Instance inst;
  inst.Construct();
  hostsim::Reset();
  inst.vtbl()->end(inst.pif());
  ASSERT_EQ(hostsim::Logs().size(), 1u);
  const hostsim::LogLine &line = hostsim::Logs()[0];
  // The file is recorded by name alone, without its directory.
  EXPECT_EQ(line.file, "tavo_alac_dec.cpp");
  EXPECT_GT(line.line, 0u);
  EXPECT_EQ(line.via_v2, hostsim::HasDebugV2());
}

}  // namespace
}  // namespace module_test
