// SPDX-License-Identifier: Apache-2.0
// alacdec: which packets to decode and what to trim.
#include "tools/alacdec/decode_plan.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/alacdec/packet_peek.h"
#include "tools/common/command_line.h"

namespace alacdec {
namespace {

// The frames packet `index` holds by its own first element header, never
// more than the frame length.
uint32_t PeekedFrames(const alacio::AlacInput &input, size_t index, std::vector<uint8_t> &packet) {
  const alacio::AlacTrack &t = input.track();
  input.ReadPacket(index, packet);
  const uint32_t peeked =
      PeekPacketFrames(packet.data(), static_cast<uint32_t>(packet.size()), t.config.frameLength);
  return std::min(peeked, t.config.frameLength);
}

// Frames of every packet as the plan counts them; see DecodePlan. A CAF
// description gives one count for all packets, which a packet holding a
// partial frame inside the stream does not reach: each packet's own header
// says. MP4 gives each packet's count; its last packet may still be partial.
std::vector<uint32_t> PacketLengths(const alacio::AlacInput &input) {
  const alacio::AlacTrack &t = input.track();
  std::vector<uint32_t> lengths(t.packets.size());
  std::vector<uint8_t> packet;
  const bool each_own = t.format == alacio::ContainerFormat::kCaf;
  for (size_t i = 0; i < t.packets.size(); ++i) {
    const bool stream_end = i + 1 == t.packets.size() && t.missingPackets == 0;
    // A table that gives a packet no duration is wrong (every packet holds
    // a frame): its own header counts, and the decode reports the table.
    const bool no_duration = t.packets[i].frames == 0;
    lengths[i] = each_own || stream_end || no_duration ? PeekedFrames(input, i, packet)
                                                       : ContainerPacketFrames(t, i);
  }
  return lengths;
}

// The field that holds the priming, as the user can look it up.
std::string PrimingField(alacio::GaplessSource source) {
  switch (source) {
    case alacio::GaplessSource::kCafPacketTable: return "the packet table's priming frames";
    case alacio::GaplessSource::kMp4EditList: return "the edit list's media time";
    case alacio::GaplessSource::kMp4GaplessTag: return "the gapless tag's priming";
    default: return "the priming";
  }
}

// Priming that leaves no audio of a stream that says it has some (or that
// passes the packets' end outright) cannot be right.
std::string GaplessDamage(const alacio::AlacTrack &t, uint64_t decoded) {
  const alacio::GaplessInfo &g = t.gapless;
  if (g.source == alacio::GaplessSource::kNone || g.primingFrames == 0) return "";
  if (g.primingFrames < decoded || (g.primingFrames == decoded && g.validFrames == 0)) return "";
  return PrimingField(g.source) + " (" + std::to_string(g.primingFrames) +
         ") lies past the end of the stream's " + cli::Counted(decoded, "sample") + " per channel";
}

}  // namespace

uint32_t ContainerPacketFrames(const alacio::AlacTrack &track, size_t index) {
  return std::min(track.packets[index].frames, track.config.frameLength);
}

DecodePlan MakeDecodePlan(const alacio::AlacInput &input, const Options &options) {
  const alacio::AlacTrack &t = input.track();
  DecodePlan p;
  p.packet_frames = PacketLengths(input);
  // Frames the table counts for packets inside the stream that hold fewer.
  uint64_t shortfall = 0;
  for (size_t i = 0; i < t.packets.size(); ++i) {
    p.decoded_frames += p.packet_frames[i];
    if (i + 1 < t.packets.size())
      shortfall +=
          ContainerPacketFrames(t, i) - std::min(ContainerPacketFrames(t, i), p.packet_frames[i]);
  }

  // The gapless trims, as far as the packets reach. What follows the valid
  // frames (the remainder) is cut by ending the wanted range there.
  uint64_t valid = 0;
  if (options.gapless && t.missingPackets == 0)
    p.gapless_damage = GaplessDamage(t, p.decoded_frames);
  if (options.gapless && t.gapless.source != alacio::GaplessSource::kNone &&
      p.gapless_damage.empty()) {
    p.priming = std::min(t.gapless.primingFrames, p.decoded_frames);
    uint64_t stated = t.gapless.validFrames;
    if (stated == 0 && t.gapless.remainderFrames != 0 &&
        t.containerFrames > shortfall + p.priming + t.gapless.remainderFrames) {
      stated = t.containerFrames - shortfall - p.priming - t.gapless.remainderFrames;
    }
    const uint64_t held = p.decoded_frames - p.priming;
    valid = stated != 0 ? std::min(stated, held) : held;
    // Packets of a whole CAF file hold their own counts: fewer frames than
    // the table states is damage (a cut-short file has missingPackets).
    if (t.format == alacio::ContainerFormat::kCaf && t.missingPackets == 0 &&
        t.gapless.validFrames > held) {
      p.valid_frames_not_held = t.gapless.validFrames - held;
    }
  } else {
    valid = p.decoded_frames;
  }
  p.stream_frames = valid;

  const uint32_t rate = t.config.sampleRate;
  const uint64_t skip = options.skip.given ? options.skip.Resolve(rate, p.stream_frames) : 0;
  const uint64_t until =
      options.until.given ? options.until.Resolve(rate, p.stream_frames) : p.stream_frames;
  // As flac: a range that holds nothing is a mistake, not an empty file.
  if (skip != 0 && skip >= p.stream_frames) {
    throw std::runtime_error("--skip reaches past the end: the stream has " +
                             cli::Counted(p.stream_frames, "sample") + " per channel");
  }
  if (options.until.given && until <= skip) {
    throw std::runtime_error(skip == 0 ? "--until leaves nothing to decode"
                                       : "--until lies at or before --skip");
  }
  p.skipped_frames = skip;
  p.output_frames = until - skip;
  if (p.output_frames == 0) return p;

  // Decoded frames [from, to) are wanted; find the packets that hold them.
  const uint64_t from = p.priming + skip;
  const uint64_t to = p.priming + until;
  uint64_t start = 0;
  bool have_first = false;
  for (size_t i = 0; i < t.packets.size(); ++i) {
    const uint64_t length = p.packet_frames[i];
    if (!have_first && start + length > from) {
      p.first_packet = i;
      p.initial_silence = from - start;
      have_first = true;
    }
    if (have_first && start + length >= to) {
      p.end_packet = i + 1;
      p.trailing_silence = start + length - to;
      break;
    }
    start += length;
  }
  return p;
}

}  // namespace alacdec
