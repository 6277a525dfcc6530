// SPDX-License-Identifier: Apache-2.0
// Encoder tests: how PcmInput takes the length a WAV header declares: the
// unknown length of a stream (0xFFFFFFFF), read to the end and past 4 GiB,
// and a data chunk that declares 0 bytes while audio follows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/container/byte_order.h"
#include "tools/container/container_error.h"
#include "tools/container/pcm_input.h"

namespace {

constexpr uint32_t kUnknown = 0xFFFFFFFFu;

// A 16-bit stereo WAV header declaring riffSize and dataSize.
std::vector<uint8_t> StereoHeader(uint32_t riffSize, uint32_t dataSize) {
  alacio::ByteSink w;
  w.PutFourCC("RIFF");
  w.PutLE32(riffSize);
  w.PutFourCC("WAVE");
  w.PutFourCC("fmt ");
  w.PutLE32(16);
  w.PutLE16(1);
  w.PutLE16(2);
  w.PutLE32(44100);
  w.PutLE32(44100 * 4);
  w.PutLE16(4);
  w.PutLE16(16);
  w.PutFourCC("data");
  w.PutLE32(dataSize);
  return w.bytes();
}

// The value of sample i of the generated audio, which repeats every
// kPeriod samples.
constexpr uint64_t kPeriod = 1u << 16;
int16_t SampleAt(uint64_t i) { return static_cast<int16_t>(((i % kPeriod) * 40503u) >> 5); }

// A pipe: a header, then `sampleBytes` bytes of generated 16-bit samples,
// made as they are read, so that gigabytes cost no memory.
class GeneratedPipe : public alacio::ByteStream {
 public:
  GeneratedPipe(std::vector<uint8_t> header, uint64_t sampleBytes)
      : header_(std::move(header)), end_(header_.size() + sampleBytes) {
    for (uint64_t i = 0; i < kPeriod; ++i) {
      const uint16_t value = static_cast<uint16_t>(SampleAt(i));
      pattern_.push_back(static_cast<uint8_t>(value));
      pattern_.push_back(static_cast<uint8_t>(value >> 8));
    }
  }
  size_t Read(void* into, size_t n) override {
    uint8_t* out = static_cast<uint8_t*>(into);
    size_t done = 0;
    while (done < n && position_ < end_) {
      const bool inHeader = position_ < header_.size();
      const uint64_t at = inHeader ? position_ : (position_ - header_.size()) % pattern_.size();
      const std::vector<uint8_t>& from = inHeader ? header_ : pattern_;
      const size_t step =
          static_cast<size_t>(std::min<uint64_t>({n - done, from.size() - at, end_ - position_}));
      std::memcpy(out + done, from.data() + at, step);
      done += step;
      position_ += step;
    }
    return done;
  }
  bool Seek(uint64_t) override { return false; }
  bool Seekable() const override { return false; }
  uint64_t Position() const override { return position_; }

 private:
  std::vector<uint8_t> header_;
  std::vector<uint8_t> pattern_;  // one period of the samples' bytes
  uint64_t end_;
  uint64_t position_ = 0;
};

std::vector<uint8_t> WithSamples(std::vector<uint8_t> file, uint64_t frames) {
  for (uint64_t i = 0; i < frames * 2; ++i) {
    const uint16_t value = static_cast<uint16_t>(SampleAt(i));
    file.push_back(static_cast<uint8_t>(value));
    file.push_back(static_cast<uint8_t>(value >> 8));
  }
  return file;
}

// Reads every frame; checks the samples against the generator on the way.
uint64_t ReadAll(alacio::PcmInput& input, bool* samplesMatch) {
  std::vector<int32_t> block(4096 * 2);
  uint64_t frames = 0;
  *samplesMatch = true;
  for (;;) {
    const size_t got = input.Read(block.data(), 4096);
    if (got == 0) break;
    for (size_t k = 0; k < got * 2; ++k) {
      *samplesMatch = *samplesMatch && block[k] == SampleAt(frames * 2 + k);
    }
    frames += got;
  }
  return frames;
}

TEST(PcmInputLength, ReadsAStreamOfUnknownLengthPast4GiB) {
  // 0xFFFFFFFF in both sizes means "until the end": 2^30 + 1000 frames are
  // 4 GiB and 4000 bytes of samples, more than any 32-bit size can declare.
  const uint64_t frames = (uint64_t{1} << 30) + 1000;
  alacio::PcmInput input(
      std::make_unique<GeneratedPipe>(StereoHeader(kUnknown, kUnknown), frames * 4));
  EXPECT_EQ(input.DeclaredFrames(), 0u);
  bool samplesMatch = false;
  EXPECT_EQ(ReadAll(input, &samplesMatch), frames);
  EXPECT_TRUE(samplesMatch);
  EXPECT_FALSE(input.Truncated());
}

struct LengthCase {
  const char* name;
  uint32_t riffSize;
  uint32_t dataSize;
  uint64_t framesPresent;
  uint32_t extraBytes;  // after the whole frames: part of one more frame
  uint64_t framesExpected;
  bool truncated;
};

class PcmInputLengths : public ::testing::TestWithParam<std::tuple<LengthCase, bool>> {};

TEST_P(PcmInputLengths, ReadsWhatTheHeaderAndTheBytesSay) {
  const LengthCase& c = std::get<0>(GetParam());
  const bool pipe = std::get<1>(GetParam());
  std::vector<uint8_t> file = WithSamples(StereoHeader(c.riffSize, c.dataSize), c.framesPresent);
  file.resize(file.size() + c.extraBytes, 0);
  std::unique_ptr<alacio::ByteStream> source =
      pipe ? std::unique_ptr<alacio::ByteStream>(std::make_unique<GeneratedPipe>(
                 StereoHeader(c.riffSize, c.dataSize), c.framesPresent * 4 + c.extraBytes))
           : alacio::OpenMemoryStream(file.data(), file.size());
  alacio::PcmInput input(std::move(source));
  bool samplesMatch = false;
  if (c.extraBytes != 0) {
    // A frame cut in two is refused, as flac refuses it.
    EXPECT_THROW(ReadAll(input, &samplesMatch), alacio::ContainerError) << c.name;
    return;
  }
  EXPECT_EQ(ReadAll(input, &samplesMatch), c.framesExpected) << c.name;
  EXPECT_TRUE(samplesMatch) << c.name;
  EXPECT_EQ(input.Truncated(), c.truncated) << c.name;
}

const LengthCase kLengthCases[] = {
    {"unknown length, a short stream", kUnknown, kUnknown, 3000, 0, 3000, false},
    {"unknown data size only", 4000, kUnknown, 3000, 0, 3000, false},
    {"unknown length ending inside a frame", kUnknown, kUnknown, 3000, 3, 3000, true},
    {"declared length, all present", 36 + 12000, 12000, 3000, 0, 3000, false},
    {"declared length overstated", 36 + 16000, 16000, 3000, 0, 3000, true},
    {"an empty data chunk at the end", 36, 0, 0, 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PcmInputLengths,
                         ::testing::Combine(::testing::ValuesIn(kLengthCases), ::testing::Bool()));

TEST(PcmInputLength, RefusesAnEmptyDataChunkThatAudioFollows) {
  // As flac does: a header whose sizes were never filled in must not turn
  // the audio into an empty file. Tags after an empty chunk are not audio.
  const std::vector<uint8_t> file = WithSamples(StereoHeader(36, 0), 500);
  for (const bool pipe : {false, true}) {
    std::unique_ptr<alacio::ByteStream> source =
        pipe ? std::unique_ptr<alacio::ByteStream>(
                   std::make_unique<GeneratedPipe>(StereoHeader(36, 0), 500 * 4))
             : alacio::OpenMemoryStream(file.data(), file.size());
    try {
      alacio::PcmInput input(std::move(source));
      ADD_FAILURE() << "accepted; pipe " << pipe;
    } catch (const alacio::ContainerError& e) {
      EXPECT_NE(std::string(e.what()).find(
                    "WAV 'data' chunk declares 0 bytes but more of the file follows it"),
                std::string::npos)
          << e.what();
    }
  }
  alacio::ByteSink tagged;
  const std::vector<uint8_t> header = StereoHeader(36 + 8 + 14, 0);
  tagged.PutBytes(header.data(), header.size());
  tagged.PutFourCC("LIST");
  tagged.PutLE32(14);
  tagged.PutFourCC("INFO");
  tagged.PutFourCC("INAM");
  tagged.PutLE32(2);
  tagged.PutBytes("a\0", 2);
  alacio::PcmInput input(alacio::OpenMemoryStream(tagged.bytes().data(), tagged.size()));
  bool samplesMatch = false;
  EXPECT_EQ(ReadAll(input, &samplesMatch), 0u);
  EXPECT_EQ(input.tags().title, "a");
}

TEST(PcmInputLength, RefusesW64ChunkSizesNoFileCanHave) {
  // A chunk size below its own header, or so large that the next chunk's
  // offset would wrap back into the file.
  for (const uint64_t size : {uint64_t{10}, ~uint64_t{0} - 7}) {
    alacio::ByteSink w;
    const uint8_t riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                              0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    const uint8_t tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                              0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    w.PutBytes(riff, 16);
    w.PutLE32(200);
    w.PutLE32(0);
    w.PutFourCC("wave");
    w.PutBytes(tail, 12);
    w.PutFourCC("junk");
    w.PutBytes(tail, 12);
    w.PutLE32(static_cast<uint32_t>(size));
    w.PutLE32(static_cast<uint32_t>(size >> 32));
    w.PutBytes(std::vector<uint8_t>(64, 0).data(), 64);
    try {
      alacio::PcmInput input(alacio::OpenMemoryStream(w.bytes().data(), w.size()));
      ADD_FAILURE() << "accepted a chunk of " << size << " bytes";
    } catch (const alacio::ContainerError& e) {
      EXPECT_NE(
          std::string(e.what()).find("W64 chunk size " + std::to_string(size) + " is impossible"),
          std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
