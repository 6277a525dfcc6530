// SPDX-License-Identifier: Apache-2.0
// Side-by-side benchmark: decoded PCM as both decoders hand it on, one
// block of little-endian samples per channel, and the check of such blocks
// against the PCM of the source WAV file.
#ifndef BENCH_COMPARE_PCM_BLOCKS_H_
#define BENCH_COMPARE_PCM_BLOCKS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/container/wav.h"

namespace bench_compare {

// Receives each decoded block: `channels` blocks of `frames` samples of
// `bytes` bytes each, one after the other.
class PcmBlockSink {
 public:
  virtual ~PcmBlockSink() = default;
  virtual void Block(const uint8_t* blocks, uint32_t frames, uint32_t channels, uint32_t bytes) = 0;
};

// Compares every block with the WAV file's samples, in order. Channel c of a
// block is WAV channel wavChannel[c]. Records the first difference.
class PcmCheck : public PcmBlockSink {
 public:
  PcmCheck(const alacio::WavAudio& wav, std::vector<uint32_t> wavChannel);
  void Block(const uint8_t* blocks, uint32_t frames, uint32_t channels, uint32_t bytes) override;
  // Empty when every sample matched and all of the WAV file's frames came;
  // else what differed first.
  std::string Verdict() const;

 private:
  const alacio::WavAudio& wav_;
  std::vector<uint32_t> wavChannel_;
  uint64_t frame_ = 0;
  std::string mismatch_;
};

}  // namespace bench_compare

#endif  // BENCH_COMPARE_PCM_BLOCKS_H_
