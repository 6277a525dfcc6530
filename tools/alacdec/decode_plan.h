// SPDX-License-Identifier: Apache-2.0
// alacdec: which packets to decode and what to trim, from the container's
// packet table and gapless information and the --skip/--until range.
#ifndef TOOLS_ALACDEC_DECODE_PLAN_H_
#define TOOLS_ALACDEC_DECODE_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/alacdec/options.h"
#include "tools/container/alac_file.h"

namespace alacdec {

struct DecodePlan {
  // Frames each packet decodes to, never more than the frame length: as its
  // own header says in a CAF file (whose description gives one count for all
  // packets, while packets inside the stream may hold partial frames); as
  // the container says in an MP4 file, but for the stream's last packet,
  // which may be partial while the container still counts a full packet.
  std::vector<uint32_t> packet_frames;
  uint64_t decoded_frames = 0;  // all packets together
  uint64_t priming = 0;         // stream frames before the audio
  uint64_t stream_frames = 0;   // the audio: what a whole decode writes
  // Valid frames the CAF packet table states beyond what the packets of a
  // whole file hold: a sign of damage, as the packets' own counts are the
  // audio (0 for MP4 and for a file cut short).
  uint64_t valid_frames_not_held = 0;
  // The container's gapless numbers cannot be right for the stream (its
  // priming lies past the packets' end): which field says what. The plan
  // then decodes the whole stream, untrimmed; empty when they are sound.
  std::string gapless_damage;
  // The part to decode: packets [first_packet, end_packet), from which the
  // module drops initial_silence frames at the start and trailing_silence at
  // the end, leaving output_frames.
  size_t first_packet = 0;
  size_t end_packet = 0;
  uint64_t initial_silence = 0;
  uint64_t trailing_silence = 0;
  uint64_t output_frames = 0;
  uint64_t skipped_frames = 0;  // of the audio, before the output's first frame
};

// The frames the container gives packet `index`, capped at the frame length:
// what a packet that fails to decode is replaced with.
uint32_t ContainerPacketFrames(const alacio::AlacTrack &track, size_t index);

// Throws std::runtime_error when the --skip/--until range holds nothing:
// --skip at or past the end, --until at or before --skip. Reads the packets
// whose own header gives their length (every packet of a CAF file, the last
// one of an MP4 file).
DecodePlan MakeDecodePlan(const alacio::AlacInput &input, const Options &options);

}  // namespace alacdec

#endif  // TOOLS_ALACDEC_DECODE_PLAN_H_
