// SPDX-License-Identifier: Apache-2.0
// Container tests: truncated and corrupted files give a ContainerError that
// says where, never a crash or a packet outside the file. Every buffer is
// an exactly sized copy, so a read past its end shows under ASan.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "tests/container/sample_streams.h"
#include "tests/support/test_rng.h"
#include "tools/container/alac_file.h"
#include "tools/container/caf.h"
#include "tools/container/container_error.h"
#include "tools/container/mp4.h"
#include "tools/container/wav.h"

namespace {

enum class Kind { kCaf, kMp4, kMp4Tagged, kWav };

struct DamageCase {
  const char* name;
  Kind kind;
};

std::vector<uint8_t> MakeFile(Kind kind) {
  alacio::EncodedStream stream = contest::MakeStream(6, 1024, 300, 40, 77);
  stream.gapless = contest::MakeGapless(stream, 100, 20, alacio::GaplessSource::kMp4EditList);
  alacio::Mp4WriteOptions tagged;
  tagged.gaplessTag = true;
  tagged.packetsPerChunk = 2;
  switch (kind) {
    case Kind::kCaf: return alacio::WriteCaf(stream);
    case Kind::kMp4: return alacio::WriteMp4(stream);
    case Kind::kMp4Tagged: return alacio::WriteMp4(stream, tagged);
    case Kind::kWav: return alacio::WriteWav(contest::MakeWav(3, 24, 20, 5));
  }
  return {};
}

enum class Outcome { kParsed, kRefused };

// Parses a copy of exactly `size` bytes; fails the test on anything but
// success or a well-formed ContainerError.
Outcome Parse(Kind kind, const std::vector<uint8_t>& bytes) {
  const std::vector<uint8_t> copy(bytes);
  try {
    if (kind == Kind::kWav) {
      const alacio::WavAudio wav = alacio::ReadWav(copy.data(), copy.size());
      EXPECT_LE(wav.samples.size() * 3, copy.size());
    } else {
      const alacio::AlacTrack track = alacio::ReadAlacTrack(copy.data(), copy.size());
      for (const alacio::PacketRef& p : track.packets) {
        EXPECT_LE(p.offset + p.size, copy.size()) << "a packet outside the file";
      }
    }
    return Outcome::kParsed;
  } catch (const alacio::ContainerError& e) {
    EXPECT_FALSE(e.reason().empty());
    EXPECT_LE(e.offset(), copy.size());
    EXPECT_NE(std::string(e.what()).find("at byte offset " + std::to_string(e.offset())),
              std::string::npos);
    return Outcome::kRefused;
  }
}

class DamagedFile : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, EveryTruncationIsRefusedClearly) {
  const Kind kind = GetParam().kind;
  const std::vector<uint8_t> file = MakeFile(kind);
  ASSERT_EQ(Parse(kind, file), Outcome::kParsed);
  for (size_t length = 0; length < file.size(); ++length) {
    const std::vector<uint8_t> cut(file.begin(),
                                   file.begin() + static_cast<std::ptrdiff_t>(length));
    const Outcome outcome = Parse(kind, cut);
    // The packets of CAF and MP4 files come last, so any cut loses audio
    // the file declares. A cut WAV file keeps its whole frames.
    if (kind != Kind::kWav) {
      EXPECT_EQ(outcome, Outcome::kRefused) << "length " << length;
    }
  }
}

TEST_P(DamagedFile, RandomCorruptionNeverCrashes) {
  const Kind kind = GetParam().kind;
  const std::vector<uint8_t> file = MakeFile(kind);
  alac_test::Rng rng(20240601u + static_cast<uint32_t>(kind));
  int refused = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<uint8_t> damaged = file;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int f = 0; f < flips; ++f) {
      const size_t at = rng() % damaged.size();
      // Mostly in the headers, where the structure is.
      const size_t target = (rng() % 4 != 0) ? at % std::min<size_t>(damaged.size(), 400) : at;
      damaged[target] = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
    }
    if (Parse(kind, damaged) == Outcome::kRefused) ++refused;
  }
  EXPECT_GT(refused, 0) << "corruption was never noticed";
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFile,
                         ::testing::Values(DamageCase{"Caf", Kind::kCaf},
                                           DamageCase{"Mp4", Kind::kMp4},
                                           DamageCase{"Mp4WithGaplessTag", Kind::kMp4Tagged},
                                           DamageCase{"Wav", Kind::kWav}),
                         [](const ::testing::TestParamInfo<DamageCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
