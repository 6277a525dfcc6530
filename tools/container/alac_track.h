// SPDX-License-Identifier: Apache-2.0
// Container tools: what a CAF or MP4 file says about its ALAC track, and
// what the writers need to store one.
#ifndef TOOLS_CONTAINER_ALAC_TRACK_H
#define TOOLS_CONTAINER_ALAC_TRACK_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/container/alac_cookie.h"
#include "tools/container/channel_layout.h"
#include "tools/container/metadata.h"

namespace alacio {

enum class ContainerFormat { kCaf, kMp4 };

// Where the gapless (trim) information came from.
enum class GaplessSource { kNone, kCafPacketTable, kMp4EditList, kMp4GaplessTag };

// The frames to drop: decoded output = primingFrames, then validFrames of
// real audio, then (at most) remainderFrames of padding.
struct GaplessInfo {
  GaplessSource source = GaplessSource::kNone;
  uint64_t primingFrames = 0;
  uint64_t remainderFrames = 0;
  uint64_t validFrames = 0;
};

struct PacketRef {
  uint64_t offset = 0;  // file offset of the packet's first byte
  uint32_t size = 0;
  // Frames the container says this packet holds (CAF: frames per packet;
  // MP4: its time-to-sample duration). A damaged packet's own header is not
  // to be trusted; this is.
  uint32_t frames = 0;
};

// How strictly a reader takes a damaged file.
struct ReadOptions {
  // A file cut short gives the packets that are whole (missingPackets
  // counts the others) instead of an error.
  bool allowTruncation = false;
};

struct AlacTrack {
  ContainerFormat format = ContainerFormat::kCaf;
  std::array<uint8_t, kAlacCookieSize> cookie{};  // as stored, big-endian
  AlacStreamConfig config;                        // the cookie's fields
  std::vector<PacketRef> packets;
  // Frames the container assigns to all packets together (CAF: packets times
  // frames per packet; MP4: the sum of the time-to-sample table).
  uint64_t containerFrames = 0;
  GaplessInfo gapless;
  // Packets the container lists beyond the end of a truncated file (only
  // with ReadOptions::allowTruncation).
  uint64_t missingPackets = 0;
  // The channel layout record as stored (CAF 'chan' chunk, MP4 'chan' box
  // without its version and flags); empty when the file has none.
  std::vector<uint8_t> channelLayout;
  // The metadata as stored: the MP4 'ilst' box body or the CAF 'info' chunk.
  std::vector<uint8_t> mp4Items;
  std::vector<uint8_t> cafInfo;
  // What the reader repaired or passed over, for the user to hear of.
  std::vector<std::string> warnings;
};

// A whole encoded stream, ready for a writer.
struct EncodedStream {
  AlacStreamConfig config;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint32_t> packetFrames;  // samples per channel in each packet
  GaplessInfo gapless;                 // written when source is not kNone
  bool hasLayout = false;              // write `layout` (CAF 'chan', MP4 'chan')
  ChannelLayout layout;
  Tags tags;  // CAF 'info' (no cover art), MP4 'ilst'
};

}  // namespace alacio

#endif  // TOOLS_CONTAINER_ALAC_TRACK_H
