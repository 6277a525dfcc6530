// SPDX-License-Identifier: Apache-2.0
// alacdec: which packets to decode and what to trim, from the container's
// packet table and gapless information and the --skip/--until range.
#ifndef TOOLS_ALACDEC_DECODE_PLAN_H_
#define TOOLS_ALACDEC_DECODE_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/alacdec/options.h"
#include "tools/container/alac_file.h"

namespace alacdec {

struct DecodePlan {
  // Frames of each packet as the container says, never more than the frame
  // length; the stream's last packet as its own header says (it may be
  // partial while the container still counts a full packet).
  uint64_t decodedFrames = 0;  // all packets together
  uint64_t priming = 0;        // stream frames before the audio
  uint64_t streamFrames = 0;   // the audio: what a whole decode writes
  // The part to decode: packets [firstPacket, endPacket), from which the
  // module drops initialSilence frames at the start and trailingSilence at
  // the end, leaving outputFrames.
  size_t firstPacket = 0;
  size_t endPacket = 0;
  uint64_t initialSilence = 0;
  uint64_t trailingSilence = 0;
  uint64_t outputFrames = 0;
  uint64_t skippedFrames = 0;  // of the audio, before the output's first frame
};

// The frames the container gives packet `index`, capped at the frame length:
// what a packet that fails to decode is replaced with.
uint32_t ContainerPacketFrames(const alacio::AlacTrack &track, size_t index);

// Throws std::runtime_error when the --skip/--until range holds nothing:
// --skip at or past the end, --until at or before --skip. Reads the last
// packet's header (one packet) to see whether it is partial.
DecodePlan MakeDecodePlan(const alacio::AlacInput &input, const Options &options);

}  // namespace alacdec

#endif  // TOOLS_ALACDEC_DECODE_PLAN_H_
