// SPDX-License-Identifier: Apache-2.0
// Output names derived from input names.
#include <gtest/gtest.h>

#include "tools/common/command_line.h"

namespace {

TEST(DerivedOutputPathTest, ReplacesTheLastExtensionOfTheFileName) {
  struct Case {
    const char* input;
    const char* directory;
    const char* expected;
  };
  const Case cases[] = {
      {"song.m4a", "", "song.wav"},
      {"dir.v2/song", "", "dir.v2/song.wav"},  // a dot in a folder is not an extension
      {"a/b.c/song.tar.caf", "", "a/b.c/song.tar.wav"},
      {".hidden", "", ".hidden.wav"},  // a leading dot is not an extension
      {"x/song.caf", "out", "out/song.wav"},
      {"x/song.caf", "out//", "out/song.wav"},
      {"song.caf", "/", "/song.wav"},
      {"-", "", "-"},
      {"-", "out", "out/stdin.wav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::DerivedOutputPath(c.input, ".wav", c.directory), c.expected)
        << c.input << " in '" << c.directory << "'";
  }
}

}  // namespace

namespace {

// Milliseconds rounded to the nearest, a half up, in integers: the same in
// both tools and for any length.
TEST(FormatDurationTest, ShowsMinutesAndHoursAsPlayersDo) {
  struct Case {
    uint64_t frames;
    uint32_t rate;
    const char* expected;
  };
  const Case cases[] = {
      {0, 44100, "0:00.000"},
      {22, 44100, "0:00.000"},  // 0.4989 ms
      {23, 44100, "0:00.001"},  // 0.5215 ms
      {1, 2000, "0:00.001"},    // exactly half a millisecond rounds up
      {12345, 8000, "0:01.543"},
      {44100 * 59 + 44099, 44100, "1:00.000"},                 // 59.99998 s carries into the minute
      {uint64_t{44100} * 3599 + 44090, 44100, "1:00:00.000"},  // and into the hour
      {uint64_t{1125000000}, 44100, "7:05:10.204"},            // 25510.204 s
      {uint64_t{1} << 40, 8000, "38177:29:13.472"},
      {100, 0, "0:00.000"},  // no rate: no length to speak of
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::FormatDuration(c.frames, c.rate), c.expected) << c.frames << " at " << c.rate;
  }
}

}  // namespace
