// SPDX-License-Identifier: Apache-2.0
// Tests of the stand-in host's debug-message capture and printing, built
// both with and without the optional RUV_debug_v2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "host/tavo_services.h"
#include "hostsim/hostsim.h"
#include "tests/hostsim/hostsim_test_support.h"

namespace {

using hostsim_test::HostsimParamTest;
using hostsim_test::HostsimTest;

// Checks that messages sent through RUV_debug and the optional RUV_debug_v2 end up in
// hostsim::Logs() with level, file, line and text, and that via_v2 tells the two routes apart.
// Null text is recorded as "(null)", and Reset empties the log. The parameterised test at the end
// covers printing to stderr, which is switched separately from capture. The RUV_debug_v2 test is
// compiled only when HOSTSIM_EXPECT_DEBUG_V2 is nonzero.
TEST_F(HostsimTest, CapturesEveryMessage) {
  RUV_debug("TAVO ALAC_DEC: first", 2, "tavo_alac_dec.cpp", 120);
  RUV_debug("second", 3, "other.cpp", 7);
  RUV_debug(nullptr, 3, nullptr, 0);
  const auto &logs = hostsim::Logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].level, 2u);
  EXPECT_EQ(logs[0].file, "tavo_alac_dec.cpp");
  EXPECT_EQ(logs[0].line, 120u);
  EXPECT_EQ(logs[0].text, "TAVO ALAC_DEC: first");
  EXPECT_FALSE(logs[0].via_v2);
  EXPECT_EQ(logs[1].text, "second");
  EXPECT_EQ(logs[1].level, 3u);
  EXPECT_EQ(logs[2].text, "(null)");
  hostsim::Reset();
  EXPECT_TRUE(hostsim::Logs().empty());
}

TEST(HostsimDebugV2, PresenceMatchesTheLinkedLibraries) {
  // The build states through the macro whether the function should be there; comparing with 0
  // turns that number into a bool to match.
  EXPECT_EQ(hostsim::HasDebugV2(), HOSTSIM_EXPECT_DEBUG_V2 != 0);
}

#if HOSTSIM_EXPECT_DEBUG_V2
TEST_F(HostsimTest, DebugV2FormatsAndMarksItsMessages) {
  RUV_debug_v2(3, "f.cpp", 9, "TAVO ALAC_DEC: Set property called for 0x%x, %s %d", 0x10008u, "x",
               -5);
  // Longer than any fixed buffer the host might have used.
  const std::string long_text(600, 'q');
  RUV_debug_v2(2, "g.cpp", 10, "%s", long_text.c_str());
  ASSERT_EQ(hostsim::Logs().size(), 2u);
  EXPECT_EQ(hostsim::Logs()[0].text, "TAVO ALAC_DEC: Set property called for 0x10008, x -5");
  EXPECT_TRUE(hostsim::Logs()[0].via_v2);
  EXPECT_EQ(hostsim::Logs()[0].level, 3u);
  EXPECT_EQ(hostsim::Logs()[0].file, "f.cpp");
  EXPECT_EQ(hostsim::Logs()[0].line, 9u);
  EXPECT_EQ(hostsim::Logs()[1].text, long_text);
}
#endif

struct PrintCase {
  bool setter;
  const char *environment;  // HOSTSIM_VERBOSE, or null for unset
  bool printed;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe a failing
// parameter, so it must stay in the namespace of PrintCase.
void PrintTo(const PrintCase &c, std::ostream *os) {
  *os << "setter " << c.setter << " env " << (c.environment != nullptr ? c.environment : "unset");
}

class PrintSwitchTest : public HostsimParamTest<PrintCase> {
 protected:
  // The environment belongs to the whole process and outlives the fixture, so both switches are
  // put back for the tests that follow.
  void TearDown() override {
    hostsim::SetPrintLogs(false);
    unsetenv("HOSTSIM_VERBOSE");
  }
};

TEST_P(PrintSwitchTest, PrintsOnlyWhenAsked) {
  const PrintCase &c = GetParam();
  hostsim::SetPrintLogs(c.setter);
  if (c.environment != nullptr) {
    setenv("HOSTSIM_VERBOSE", c.environment, 1);
  } else {
    unsetenv("HOSTSIM_VERBOSE");
  }
  ::testing::internal::CaptureStderr();
  RUV_debug("TAVO ALAC_DEC: hello 5", 3, "tavo_alac_dec.cpp", 42);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // The line is "[L" + level + "] " + file:line + text and a newline. When printing is off, stderr
  // must stay empty.
  EXPECT_EQ(printed, c.printed ? "[L3] tavo_alac_dec.cpp:42 TAVO ALAC_DEC: hello 5\n" : "");
  EXPECT_EQ(hostsim::Logs().size(), 1u);  // captured either way
}

// The value "0" counts as off, not merely as being set, and the last case shows that it does not
// override a setter that is on.
INSTANTIATE_TEST_SUITE_P(Switches, PrintSwitchTest,
                         ::testing::Values(PrintCase{false, nullptr, false},
                                           PrintCase{true, nullptr, true},
                                           PrintCase{false, "1", true},
                                           PrintCase{false, "0", false},
                                           PrintCase{true, "0", true}));

}  // namespace
