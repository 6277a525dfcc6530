// SPDX-License-Identifier: Apache-2.0
// Several instances decode different streams at the same time, one thread
// each, as a host with several processing threads runs them: every output
// is bit-exact. Built with ThreadSanitizer (the tsan CI step), this also
// shows that instances share no mutable state inside the module.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/module/encoded_stream.h"
#include "tests/module/module_harness.h"
#include "tests/support/test_signals.h"
#include "tools/container/engine_config.h"
#include "tools/encoder/alac_encoder.h"

namespace module_test {
namespace {

struct StreamCase {
  alac_test::Signal signal;
  uint32_t channels;
  uint32_t bits;
  uint32_t rate;
  uint32_t frame_length;
};

// Different layouts, widths and frame lengths, so that each thread runs
// other paths of the frame decoder (single channels, pairs, 24-bit shifts).
const StreamCase kStreams[] = {
    {alac_test::Signal::kMusic, 2, 16, 44100, 4096},
    {alac_test::Signal::kSineSweep, 1, 16, 48000, 4096},
    {alac_test::Signal::kMusic, 6, 24, 96000, 1024},
    {alac_test::Signal::kWhiteNoise, 2, 24, 44100, 352},
    {alac_test::Signal::kImpulses, 8, 16, 48000, 4096},
};

struct Stream {
  StreamCase c;
  std::vector<int32_t> pcm;
  std::vector<std::vector<uint8_t>> packets;
  alac_media_fmt_t media_fmt;
};

// Encoded up front, on the test's thread: only the decoding runs concurrently.
Stream Encode(const StreamCase &c, uint32_t seed) {
  alacenc::AlacEncoderOptions options;
  options.numChannels = c.channels;
  options.bitDepth = c.bits;
  options.sampleRate = c.rate;
  options.frameLength = c.frame_length;
  alacenc::AlacEncoder encoder(options);
  Stream s{c, {}, {}, {}};
  // Several full frames and a partial one.
  const uint64_t frames = 6 * uint64_t{c.frame_length} + 77;
  s.pcm = alac_test::MakeSignal(c.signal, c.channels, c.bits, frames, c.rate, seed);
  s.packets = EncodePackets(encoder, s.pcm, c.channels, c.frame_length);
  s.media_fmt = alacio::ToMediaFormat(encoder.Config());
  return s;
}

// Decodes the stream `rounds` times on the calling thread, each round in a
// fresh instance; returns what went wrong, or nothing. Every instance waits
// at `start` until all threads have theirs, so that they live and decode at
// the same time.
std::string DecodeOnThisThread(const Stream &s, int rounds, std::atomic<int> &waiting) {
  hostsim::Reset();
  hostsim::ResetMemory();
  std::vector<uint8_t> output(size_t{s.c.frame_length} * s.c.channels * (s.c.bits / 8));
  for (int round = 0; round < rounds; ++round) {
    {
      Instance inst;
      PropList props;
      AddBasicProperties(props);
      const bool constructed = inst.Init(props.list()) == RESULT_OK;
      const bool configured = constructed && inst.SetMediaFormat(s.media_fmt) == RESULT_OK;
      if (round == 0) {  // also after a failure, so that no thread waits for ever
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
      }
      if (!configured) return constructed ? "the media format was refused" : "init failed";
      for (size_t p = 0; p < s.packets.size(); ++p) {
        uint32_t produced = 0;
        if (ProcessPacket(inst, s.packets[p], output, produced) != RESULT_OK) {
          return "packet " + std::to_string(p) + " failed";
        }
        const size_t start = p * s.c.frame_length;
        const auto frames = static_cast<uint32_t>(
            std::min<size_t>(s.c.frame_length, s.pcm.size() / s.c.channels - start));
        const std::vector<uint8_t> want =
            ChannelBlocks(s.pcm.data() + start * s.c.channels, frames, s.c.channels, s.c.bits);
        if (produced != want.size() || !std::equal(want.begin(), want.end(), output.begin())) {
          return "packet " + std::to_string(p) + " decoded wrongly in round " +
                 std::to_string(round);
        }
      }
    }
    if (hostsim::OutstandingBlocks() != 0 || hostsim::BadFrees() != 0) {
      return "the instance did not give its blocks back cleanly";
    }
  }
  return "";
}

class ConcurrentInstancesTest : public ModuleTest {};

TEST_F(ConcurrentInstancesTest, EachThreadDecodesItsOwnStreamBitExactly) {
  std::vector<Stream> streams;
  uint32_t seed = 1;
  for (const StreamCase &c : kStreams) streams.push_back(Encode(c, seed++));

  constexpr int kRounds = 3;
  std::atomic<int> waiting{static_cast<int>(streams.size())};
  std::vector<std::string> failures(streams.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < streams.size(); ++i) {
    threads.emplace_back(
        [&, i] { failures[i] = DecodeOnThisThread(streams[i], kRounds, waiting); });
  }
  for (std::thread &t : threads) t.join();
  for (size_t i = 0; i < streams.size(); ++i) {
    EXPECT_EQ(failures[i], "") << "stream " << i << " (" << streams[i].c.channels << " ch, "
                               << streams[i].c.bits << "-bit)";
  }
}

}  // namespace
}  // namespace module_test
