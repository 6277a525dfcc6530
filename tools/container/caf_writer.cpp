// SPDX-License-Identifier: Apache-2.0
// Container tools: writing CAF files holding one ALAC stream.
#include <cstring>
#include <string>

#include "tools/container/alac_writer.h"
#include "tools/container/byte_order.h"
#include "tools/container/caf.h"

// Chunks: a four-character type, a signed 64-bit big-endian size, the data.
// The packet sizes are known only at the end. When the writer is told how
// many packets to expect, it keeps room for the largest 'pakt' those can
// need before 'data' (a 'free' chunk, which readers skip) and writes the
// table there at the end, leaving the slack as a smaller 'free' chunk: a file
// cut short then still has its table and every whole packet. Otherwise, or
// when the table outgrows the room, 'pakt' follows 'data'. The 'kuki'
// configuration and the 'data' size are patched at the end; the whole-stream
// writer puts 'pakt' first.
namespace alacio {
namespace {

constexpr char kDesc[] = "desc";
constexpr char kKuki[] = "kuki";
constexpr char kChan[] = "chan";
constexpr char kInfo[] = "info";
constexpr char kPakt[] = "pakt";
constexpr char kData[] = "data";
constexpr char kFree[] = "free";
constexpr size_t kChunkHeaderSize = 12;
constexpr size_t kPaktHeaderSize = 24;  // packet count, valid, priming, remainder
// Every ALAC packet is below 2^21 bytes (4096 frames of 8 channels of
// 24 bits, with headers, stay under 100 kB): three 7-bit groups hold its size.
constexpr size_t kMaxPacketSizeBytes = 3;
constexpr size_t kDescSize = 32;
constexpr size_t kEditCountSize = 4;  // at the start of 'data'

// desc format flags for ALAC: the source bit depth.
uint32_t BitDepthFlag(uint32_t bitDepth) {
  switch (bitDepth) {
    case 16: return 1;
    case 20: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

// Packet sizes are stored 7 bits per byte, most significant group first,
// with the top bit set on every byte but the last.
void PutVarInt(ByteSink& out, uint32_t value) {
  uint8_t groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<uint8_t>(value & 0x7Fu);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.PutU8(groups[--count] | 0x80u);
  out.PutU8(groups[0]);
}

void PutChunkHeader(ByteSink& out, const char* type, uint64_t size) {
  out.PutFourCC(type);
  out.PutBE64(size);
}

void PutChunk(ByteSink& out, const char* type, const std::vector<uint8_t>& body) {
  PutChunkHeader(out, type, body.size());
  out.PutBytes(body.data(), body.size());
}

uint64_t DoubleBits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// File header, 'desc', 'kuki', and 'chan' and 'info' when there is
// something to say. kukiAt receives the offset of the configuration bytes.
std::vector<uint8_t> HeaderChunks(const AlacStreamConfig& config, const TrackExtras& extras,
                                  size_t& kukiAt) {
  ByteSink out;
  out.PutFourCC("caff");
  out.PutBE16(1);
  out.PutBE16(0);

  PutChunkHeader(out, kDesc, kDescSize);
  out.PutBE64(DoubleBits(static_cast<double>(config.sampleRate)));
  out.PutFourCC("alac");
  out.PutBE32(BitDepthFlag(config.bitDepth));
  out.PutBE32(0);  // bytes per packet: variable
  out.PutBE32(config.frameLength);
  out.PutBE32(config.numChannels);
  out.PutBE32(0);  // bits per channel: none for a compressed format

  PutChunkHeader(out, kKuki, kAlacCookieSize);
  kukiAt = out.size();
  const auto cookie = SerializeCookie(config);
  out.PutBytes(cookie.data(), cookie.size());

  if (extras.hasLayout) PutChunk(out, kChan, BuildLayoutPayload(extras.layout));
  const std::vector<uint8_t> info = BuildCafInfo(extras.tags);
  if (!info.empty()) PutChunk(out, kInfo, info);
  return std::move(out.bytes());
}

// The packet table. Its counts add up: packets x frames per packet =
// priming + valid + remainder; without gapless information the priming is
// 0 and the valid frames are those the packets decode to.
std::vector<uint8_t> PaktChunk(const std::vector<uint32_t>& sizes, uint32_t frameLength,
                               uint64_t decodedFrames, GaplessInfo gapless) {
  const uint64_t packetFrames = uint64_t{frameLength} * sizes.size();
  if (gapless.source == GaplessSource::kNone) {
    gapless.primingFrames = 0;
    gapless.validFrames = decodedFrames;
  }
  const uint64_t used = gapless.primingFrames + gapless.validFrames;
  gapless.remainderFrames = packetFrames > used ? packetFrames - used : 0;
  ByteSink table;
  table.PutBE64(sizes.size());
  table.PutBE64(gapless.validFrames);
  table.PutBE32(static_cast<uint32_t>(gapless.primingFrames));
  table.PutBE32(static_cast<uint32_t>(gapless.remainderFrames));
  for (uint32_t size : sizes) PutVarInt(table, size);
  ByteSink out;
  PutChunk(out, kPakt, table.bytes());
  return std::move(out.bytes());
}

// A 'free' chunk filling `size` bytes (at least a chunk header), zeros inside.
void AppendFreeChunk(OutputSink& sink, uint64_t size) {
  ByteSink header;
  PutChunkHeader(header, kFree, size - kChunkHeaderSize);
  sink.Append(header.bytes().data(), header.size());
  AppendZeros(sink, size - kChunkHeaderSize);
}

class CafStreamWriter : public AlacTrackWriter {
 public:
  CafStreamWriter(OutputSink& sink, const AlacStreamConfig& initial, const TrackExtras& extras)
      : sink_(sink), frameLength_(initial.frameLength) {
    size_t kukiAt = 0;
    const std::vector<uint8_t> header = HeaderChunks(initial, extras, kukiAt);
    kukiAt_ = kukiAt;
    sink_.Append(header.data(), header.size());
    uint64_t at = header.size();
    if (extras.expectedPackets > 0) {
      // The largest 'pakt' plus the header of the 'free' chunk that takes
      // whatever the real table leaves.
      tableAt_ = at;
      tableRoom_ = kChunkHeaderSize + kPaktHeaderSize +
                   extras.expectedPackets * kMaxPacketSizeBytes + kChunkHeaderSize;
      AppendFreeChunk(sink_, tableRoom_);
      at += tableRoom_;
    }
    dataSizeAt_ = at + 4;  // after the chunk type
    ByteSink data;
    PutChunkHeader(data, kData, 0);  // the size is patched at the end
    data.PutBE32(0);                 // edit count
    sink_.Append(data.bytes().data(), data.size());
  }

  void AddPacket(const uint8_t* data, size_t size, uint32_t frames) override {
    sink_.Append(data, size);
    sizes_.push_back(static_cast<uint32_t>(size));
    audioBytes_ += size;
    decodedFrames_ += frames;
  }

  void Finish(const AlacStreamConfig& config, const GaplessInfo& gapless) override {
    std::vector<uint8_t> pakt = PaktChunk(sizes_, frameLength_, decodedFrames_, gapless);
    const bool fits = tableRoom_ > 0 && pakt.size() + kChunkHeaderSize <= tableRoom_;
    if (!fits) sink_.Append(pakt.data(), pakt.size());  // the reserved room stays free
    uint8_t size[8];
    StoreBE64(size, audioBytes_ + kEditCountSize);
    sink_.Patch(dataSizeAt_, size, sizeof size);
    const auto cookie = SerializeCookie(config);
    sink_.Patch(kukiAt_, cookie.data(), cookie.size());
    if (fits) {
      // Only the table and the header of the 'free' chunk after it change:
      // the room was zeros inside one 'free' chunk.
      ByteSink slack;
      PutChunkHeader(slack, kFree, tableRoom_ - pakt.size() - kChunkHeaderSize);
      pakt.insert(pakt.end(), slack.bytes().begin(), slack.bytes().end());
      sink_.Patch(tableAt_, pakt.data(), pakt.size());
    }
  }

 private:
  OutputSink& sink_;
  uint32_t frameLength_;
  uint64_t tableAt_ = 0;    // the room kept for 'pakt' before 'data'
  uint64_t tableRoom_ = 0;  // its size; 0: 'pakt' goes after 'data'

  uint64_t kukiAt_ = 0;
  uint64_t dataSizeAt_ = 0;
  std::vector<uint32_t> sizes_;
  uint64_t audioBytes_ = 0;
  uint64_t decodedFrames_ = 0;
};

}  // namespace

std::unique_ptr<AlacTrackWriter> MakeCafWriter(OutputSink& sink, const AlacStreamConfig& initial,
                                               const TrackExtras& extras) {
  return std::make_unique<CafStreamWriter>(sink, initial, extras);
}

std::vector<uint8_t> WriteCaf(const EncodedStream& stream) {
  TrackExtras extras;
  extras.hasLayout = stream.hasLayout;
  extras.layout = stream.layout;
  extras.tags = stream.tags;
  size_t kukiAt = 0;
  ByteSink out;
  const std::vector<uint8_t> header = HeaderChunks(stream.config, extras, kukiAt);
  out.PutBytes(header.data(), header.size());
  std::vector<uint32_t> sizes;
  uint64_t audioBytes = 0, decodedFrames = 0;
  for (const auto& packet : stream.packets) {
    sizes.push_back(static_cast<uint32_t>(packet.size()));
    audioBytes += packet.size();
  }
  for (uint32_t frames : stream.packetFrames) decodedFrames += frames;
  const std::vector<uint8_t> pakt =
      PaktChunk(sizes, stream.config.frameLength, decodedFrames, stream.gapless);
  out.PutBytes(pakt.data(), pakt.size());
  PutChunkHeader(out, kData, audioBytes + kEditCountSize);
  out.PutBE32(0);  // edit count
  for (const auto& packet : stream.packets) out.PutBytes(packet.data(), packet.size());
  return std::move(out.bytes());
}

}  // namespace alacio
