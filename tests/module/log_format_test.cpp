// SPDX-License-Identifier: Apache-2.0
// The module's fallback log formatter.
#include <gtest/gtest.h>

#include <string>

#include "hostsim/hostsim.h"
#include "module/alac_dec_log.h"

namespace {

// Calls the function directly, so level, file and line are the values given here and must arrive
// unchanged beside the formatted text.
TEST(AlacDecLogTest, FormatsAndPassesTextLevelFileAndLine) {
  hostsim::Reset();
  alac_dec_log(3, "some_file.cpp", 42, "value %d and 0x%lx", -7, 0xABCul);
  ASSERT_EQ(hostsim::Logs().size(), 1u);
  const hostsim::LogLine &line = hostsim::Logs()[0];
  EXPECT_EQ(line.text, "value -7 and 0xabc");
  EXPECT_EQ(line.level, 3u);
  EXPECT_EQ(line.file, "some_file.cpp");
  EXPECT_EQ(line.line, 42u);
  EXPECT_FALSE(line.via_v2);
}

// Of 300 characters the first 255 arrive and the other 45 are dropped, still as one message.
TEST(AlacDecLogTest, LongMessagesAreCutTo255Characters) {
  hostsim::Reset();
  const std::string text(300, 'x');
  alac_dec_log(2, "f.cpp", 1, "%s", text.c_str());
  ASSERT_EQ(hostsim::Logs().size(), 1u);
  EXPECT_EQ(hostsim::Logs()[0].text, std::string(255, 'x'));
}

TEST(AlacDecLogTest, MacroFallsBackWhenDebugV2IsAbsent) {
  hostsim::Reset();
  // The fallback path is taken only without RUV_debug_v2, so the test means nothing if the process
  // provides it.
  ASSERT_FALSE(hostsim::HasDebugV2());
  ALAC_DEC_LOG(kLogProgress, "through the macro %u", 5u);
  ASSERT_EQ(hostsim::Logs().size(), 1u);
  EXPECT_EQ(hostsim::Logs()[0].text, "through the macro 5");
  EXPECT_EQ(hostsim::Logs()[0].file, "log_format_test.cpp");
}

}  // namespace
