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
