// SPDX-License-Identifier: Apache-2.0
// Container tests: made-up encoded streams and PCM for the writers.
#ifndef TESTS_CONTAINER_SAMPLE_STREAMS_H
#define TESTS_CONTAINER_SAMPLE_STREAMS_H

#include <cstdint>
#include <vector>

#include "tools/container/alac_track.h"
#include "tools/container/wav.h"

namespace contest {

// A stream of `packets` packets of pseudo-random bytes and sizes up to
// maxPacketBytes; the last packet is partial when lastFrames is below the
// frame length. Containers do not look inside packets, so they need not be
// real ALAC.
alacio::EncodedStream MakeStream(uint32_t packets, uint32_t frameLength, uint32_t lastFrames,
                                 uint32_t maxPacketBytes, uint32_t seed);

// Gapless information for a stream: priming frames, and valid frames that
// end `trailing` frames before the end of the decoded output.
alacio::GaplessInfo MakeGapless(const alacio::EncodedStream& stream, uint64_t priming,
                                uint64_t trailing, alacio::GaplessSource source);

alacio::WavAudio MakeWav(uint32_t channels, uint32_t bits, uint64_t frames, uint32_t seed);

}  // namespace contest

#endif  // TESTS_CONTAINER_SAMPLE_STREAMS_H
