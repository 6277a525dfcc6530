// SPDX-License-Identifier: Apache-2.0
// Tests of the stand-in host's event services: the recorded sequence and the
// injected failure of the nth event of a kind.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "host/tavo_result.h"
#include "host/tavo_services.h"
#include "hostsim/hostsim.h"
#include "tests/hostsim/hostsim_test_support.h"

namespace {

using hostsim::EventKind;
using hostsim_test::HostsimParamTest;
using hostsim_test::HostsimTest;

// Raises one event of `kind` with arguments derived from `tag`.
uint32_t RaiseTagged(EventKind kind, event_cb_info_t *cb, uint32_t tag) {
  // The tag lands in a different argument for each kind: the kpps value, the first bandwidth
  // figure (with tag + 1 as the second), the threshold, or the sample rate of an otherwise zeroed
  // format.
  switch (kind) {
    case EventKind::Kpps: return tavo_cmn_update_kpps_event(cb, tag);
    case EventKind::Bandwidth: return tavo_cmn_update_bandwidth_event(cb, tag, tag + 1);
    case EventKind::PortThreshold: return tavo_cmn_update_port_data_threshold_event(cb, tag, 1, 0);
    case EventKind::OutputMediaFormat: {
      out_media_fmt_t fmt{};
      fmt.sample_rate = tag;
      return tavo_cmn_output_media_fmt_event_v2(cb, &fmt, 0, 0);
    }
  }
  // Reached only when kind holds none of the four values above. As there is no default label,
  // compilers can warn if EventKind gains a value that the switch lacks.
  return RESULT_FAILED;
}

TEST_F(HostsimTest, RecordsEveryEventWithItsArguments) {
  event_cb_info_t cb{{0xA1, 0xB2}};
  out_media_fmt_t fmt{};
  fmt.fmt_id = MEDIA_FMT_ID_PCM;
  fmt.num_channels = 3;
  fmt.channel_type[2] = 5;

  EXPECT_EQ(tavo_cmn_update_kpps_event(&cb, 50000), RESULT_OK);
  EXPECT_EQ(tavo_cmn_update_bandwidth_event(&cb, 0, 1048576), RESULT_OK);
  // After the threshold come the is_input flag and the port index. The two calls differ in all
  // three values, so swapped fields would show in the checks below.
  EXPECT_EQ(tavo_cmn_update_port_data_threshold_event(&cb, 8192, 1, 0), RESULT_OK);
  EXPECT_EQ(tavo_cmn_update_port_data_threshold_event(&cb, 131072, 0, 2), RESULT_OK);
  EXPECT_EQ(tavo_cmn_output_media_fmt_event_v2(&cb, &fmt, 0, 0), RESULT_OK);

  const auto &events = hostsim::Events();
  // An assertion, not an expectation, because the fixed indices below would run past the end of a
  // shorter list.
  ASSERT_EQ(events.size(), 5u);
  for (const hostsim::Event &event : events) {
    EXPECT_EQ(event.cb_info.word[0], 0xA1u);
    EXPECT_EQ(event.cb_info.word[1], 0xB2u);
    EXPECT_EQ(event.result, RESULT_OK);
  }
  EXPECT_EQ(events[0].kind, EventKind::Kpps);
  EXPECT_EQ(events[0].a, 50000u);
  EXPECT_EQ(events[1].kind, EventKind::Bandwidth);
  EXPECT_EQ(events[1].a, 0u);
  EXPECT_EQ(events[1].b, 1048576u);
  EXPECT_EQ(events[2].kind, EventKind::PortThreshold);
  EXPECT_EQ(events[2].a, 8192u);
  EXPECT_EQ(events[2].is_input, 1u);
  EXPECT_EQ(events[2].port_index, 0u);
  EXPECT_EQ(events[3].is_input, 0u);
  EXPECT_EQ(events[3].port_index, 2u);
  EXPECT_EQ(events[4].kind, EventKind::OutputMediaFormat);
  // The event holds the format record itself, compared byte for byte, so the fields left at zero
  // are checked as well.
  EXPECT_EQ(0, std::memcmp(&events[4].media_fmt, &fmt, sizeof(fmt)));
}

// A missing callback or a missing format gives RESULT_BAD_PARAM, yet each refused call still adds
// an event that carries this result.
TEST_F(HostsimTest, EventWithoutCallbackIsRecordedAndRefused) {
  out_media_fmt_t fmt{};
  event_cb_info_t cb{{1, 2}};
  EXPECT_EQ(tavo_cmn_update_kpps_event(nullptr, 1), RESULT_BAD_PARAM);
  EXPECT_EQ(tavo_cmn_output_media_fmt_event_v2(nullptr, &fmt, 0, 0), RESULT_BAD_PARAM);
  EXPECT_EQ(tavo_cmn_output_media_fmt_event_v2(&cb, nullptr, 0, 0), RESULT_BAD_PARAM);
  ASSERT_EQ(hostsim::Events().size(), 3u);
  EXPECT_EQ(hostsim::Events()[2].result, RESULT_BAD_PARAM);
}

// n counts from 1 and covers only events of this kind.
struct NthCase {
  EventKind kind;
  uint32_t n;
};

void PrintTo(const NthCase &c, std::ostream *os) {
  *os << "kind " << static_cast<int>(c.kind) << " n " << c.n;
}

class FailNthEventTest : public HostsimParamTest<NthCase> {};

// Three events of the chosen kind interleaved with events of every other
// kind: only the nth of the chosen kind fails, and all are still recorded.
TEST_P(FailNthEventTest, FailsExactlyTheNthOfItsKind) {
  const NthCase &c = GetParam();
  const EventKind kinds[] = {EventKind::Kpps, EventKind::Bandwidth, EventKind::PortThreshold,
                             EventKind::OutputMediaFormat};
  event_cb_info_t cb{{3, 4}};
  // Arms a single failure with a chosen result code, which must come back unchanged from the event
  // call.
  hostsim::FailNthEvent(c.kind, c.n, RESULT_NO_MEMORY);

  uint32_t seen_of_kind = 0;
  size_t raised = 0;
  for (uint32_t round = 1; round <= 3; round++) {
    for (EventKind kind : kinds) {
      const uint32_t result = RaiseTagged(kind, &cb, round);
      raised++;
      // The order of the operands matters: && raises the counter only for events of the chosen
      // kind. For Bandwidth with n = 2, the counter reads 1, 2, 3 over the rounds, so chosen is
      // true in round 2 alone, and the third Bandwidth event must succeed again.
      const bool chosen = kind == c.kind && ++seen_of_kind == c.n;
      EXPECT_EQ(result, chosen ? RESULT_NO_MEMORY : RESULT_OK)
          << "round " << round << " kind " << static_cast<int>(kind);
      // Checked after each event, so a failed one that went unrecorded is caught at once. Twelve
      // events are raised in all.
      ASSERT_EQ(hostsim::Events().size(), raised);
      EXPECT_EQ(hostsim::Events().back().result, result);
    }
  }
}

// Keep n between 1 and 3, as the test raises three events of each kind. With a larger n no event
// would be expected to fail, and the test would pass without exercising the injection.
INSTANTIATE_TEST_SUITE_P(KindsAndCounts, FailNthEventTest,
                         ::testing::Values(NthCase{EventKind::Kpps, 1},
                                           NthCase{EventKind::Bandwidth, 1},
                                           NthCase{EventKind::Bandwidth, 2},
                                           NthCase{EventKind::PortThreshold, 2},
                                           NthCase{EventKind::PortThreshold, 3},
                                           NthCase{EventKind::OutputMediaFormat, 3}));

TEST_F(HostsimTest, ResetClearsEventsAndFailures) {
  event_cb_info_t cb{{0, 0}};
  // Armed for the very next Kpps event, so the RESULT_OK below can only come from Reset having
  // dropped the failure.
  hostsim::FailNthEvent(EventKind::Kpps, 1);
  hostsim::Reset();
  EXPECT_EQ(tavo_cmn_update_kpps_event(&cb, 1), RESULT_OK);
  ASSERT_EQ(hostsim::Events().size(), 1u);
  hostsim::Reset();
  EXPECT_TRUE(hostsim::Events().empty());
}

}  // namespace
