// SPDX-License-Identifier: Apache-2.0
// Side-by-side benchmark: the check of decoded channel blocks against the WAV file.
#include "bench/compare/pcm_blocks.h"

#include <utility>

#include "tools/container/byte_order.h"

namespace bench_compare {

PcmCheck::PcmCheck(const alacio::WavAudio& wav, std::vector<uint32_t> wavChannel)
    : wav_(wav), wavChannel_(std::move(wavChannel)) {}

void PcmCheck::Block(const uint8_t* blocks, uint32_t frames, uint32_t channels, uint32_t bytes) {
  if (!mismatch_.empty()) return;
  const uint32_t wavChannels = wav_.format.numChannels;
  if (channels != wavChannels || bytes * 8 != wav_.format.bitsPerSample) {
    mismatch_ = "decoded " + std::to_string(channels) + " channels of " +
                std::to_string(bytes * 8) + " bits, the WAV file has " +
                std::to_string(wavChannels) + " of " + std::to_string(wav_.format.bitsPerSample);
    return;
  }
  if (frame_ + frames > wav_.Frames()) {
    mismatch_ = "decoded more frames than the WAV file holds (" + std::to_string(frame_ + frames) +
                " > " + std::to_string(wav_.Frames()) + ")";
    return;
  }
  for (uint32_t c = 0; c < channels; ++c) {
    const uint8_t* block = blocks + size_t{c} * frames * bytes;
    for (uint32_t i = 0; i < frames; ++i) {
      const int32_t want =
          wav_.samples[static_cast<size_t>(frame_ + i) * wavChannels + wavChannel_[c]];
      const int32_t got = alacio::LoadSignedLE(block + size_t{i} * bytes, bytes);
      if (got != want) {
        mismatch_ = "frame " + std::to_string(frame_ + i) + ", channel " + std::to_string(c) +
                    ": decoded " + std::to_string(got) + ", the WAV file has " +
                    std::to_string(want);
        return;
      }
    }
  }
  frame_ += frames;
}

std::string PcmCheck::Verdict() const {
  if (!mismatch_.empty()) return mismatch_;
  // Block already rejects surplus frames, so a difference here means that too few came.
  if (frame_ != wav_.Frames()) {
    return "decoded " + std::to_string(frame_) + " frames, the WAV file has " +
           std::to_string(wav_.Frames());
  }
  return {};
}

}  // namespace bench_compare
