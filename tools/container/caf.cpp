// SPDX-License-Identifier: Apache-2.0
// Container tools: CAF files holding one ALAC stream.
#include "tools/container/caf.h"

#include <cstring>
#include <string>

#include "tools/container/byte_cursor.h"
#include "tools/container/byte_order.h"
#include "tools/container/byte_source.h"
#include "tools/container/container_error.h"

// A CAF file is an 8-byte header followed by chunks, each a four-character
// type, a signed 64-bit big-endian size and its data. An ALAC track needs
// 'desc' (stream description), 'kuki' (the ALAC configuration), 'pakt'
// (packet table: counts and the variable-length size of every packet) and
// 'data' (a 4-byte edit count, then the packets back to back).
namespace alacio {
namespace {

constexpr uint32_t kCaff = FourCC("caff");
constexpr uint32_t kDesc = FourCC("desc");
constexpr uint32_t kKuki = FourCC("kuki");
constexpr uint32_t kPakt = FourCC("pakt");
constexpr uint32_t kData = FourCC("data");
constexpr uint32_t kAlac = FourCC("alac");
constexpr uint32_t kFrma = FourCC("frma");
constexpr uint32_t kChan = FourCC("chan");
constexpr uint32_t kInfo = FourCC("info");
constexpr size_t kDescSize = 32;
constexpr size_t kPaktHeaderSize = 24;
constexpr size_t kChunkHeaderSize = 12;
constexpr uint64_t kSizeToEndOfFile = ~uint64_t{0};  // -1: the data chunk runs to the end

uint32_t ReadVarInt(ByteCursor& in) {
  uint64_t value = 0;
  for (int i = 0; i < 5; ++i) {
    const uint8_t byte = in.U8("packet table entry");
    value = (value << 7) | (byte & 0x7Fu);
    if ((byte & 0x80u) == 0) {
      if (value > 0xFFFFFFFFu) in.Fail("packet size in the packet table exceeds 32 bits");
      return static_cast<uint32_t>(value);
    }
  }
  in.Fail("packet table entry longer than 5 bytes");
}

// Accepts the plain 24-byte configuration and the wrapped form: a 12-byte
// 'frma' atom, then an 'alac' atom (size, type, version and flags) around
// the 24 bytes, often followed by further atoms.
const uint8_t* FindCookie(ByteCursor kuki) {
  if (kuki.Remaining() >= 8 && LoadBE32(kuki.Here() + 4) == kFrma) {
    const uint32_t frmaSize = LoadBE32(kuki.Here());
    if (frmaSize < 8) kuki.Fail("damaged 'frma' atom in the magic cookie");
    kuki.Skip(frmaSize, "'frma' atom of the magic cookie");
  }
  if (kuki.Remaining() >= 8 && LoadBE32(kuki.Here() + 4) == kAlac) {
    kuki.Skip(12, "'alac' atom header of the magic cookie");
  }
  return kuki.Take(kAlacCookieSize, "ALAC configuration in the magic cookie");
}

struct CafChunks {
  bool haveDesc = false, haveKuki = false, havePakt = false, haveData = false;
  uint32_t framesPerPacket = 0;
  uint32_t sampleRate = 0;  // the description's, when a whole number of hertz
  uint64_t kukiStart = 8;
  std::array<uint8_t, kAlacCookieSize> cookie{};
  uint64_t numPackets = 0;
  uint64_t validFrames = 0;
  uint32_t primingFrames = 0;
  uint32_t remainderFrames = 0;
  std::vector<uint32_t> packetSizes;
  uint64_t audioOffset = 0;  // file offset of the first packet byte
  uint64_t audioSize = 0;
  std::vector<uint8_t> channelLayout;
  std::vector<uint8_t> info;
};

// What a CAF file holds instead of ALAC, for the message.
std::string DescribeCafFormat(uint32_t format) {
  switch (format) {
    case FourCC("aac "): return "an AAC track";
    case FourCC("lpcm"): return "uncompressed PCM";
    case FourCC(".mp3"): return "an MP3 track";
    case FourCC("opus"): return "an Opus track";
    case FourCC("flac"): return "a FLAC track";
    default: return "another audio format";
  }
}

void ParseDesc(ByteCursor chunk, CafChunks& caf) {
  chunk.Need(kDescSize, "'desc' chunk");
  const uint64_t rateBits = chunk.BE64("sample rate");
  double rate;
  static_assert(sizeof rate == sizeof rateBits, "an IEEE double");
  std::memcpy(&rate, &rateBits, sizeof rate);
  if (rate >= 1 && rate <= 4294967295.0 &&
      rate == static_cast<double>(static_cast<uint32_t>(rate))) {
    caf.sampleRate = static_cast<uint32_t>(rate);
  }
  const uint32_t format = chunk.BE32("format id");
  if (format != kAlac) {
    throw NotAlacError("not an ALAC file: a CAF file holding " + DescribeCafFormat(format) + " ('" +
                           FourCCText(format) + "')",
                       chunk.Offset());
  }
  chunk.Skip(8, "format flags and bytes per packet");
  caf.framesPerPacket = chunk.BE32("frames per packet");
  if (caf.framesPerPacket == 0) chunk.Fail("'desc' chunk gives 0 frames per packet");
  caf.haveDesc = true;
}

void ParsePakt(ByteCursor chunk, CafChunks& caf) {
  chunk.Need(kPaktHeaderSize, "'pakt' chunk header");
  caf.numPackets = chunk.BE64("packet count");
  caf.validFrames = chunk.BE64("valid frame count");
  const uint32_t priming = chunk.BE32("priming frames");
  const uint32_t remainder = chunk.BE32("remainder frames");
  if ((caf.validFrames >> 63) != 0 || (priming >> 31) != 0 || (remainder >> 31) != 0) {
    chunk.Fail("negative frame count in the packet table");
  }
  caf.primingFrames = priming;
  caf.remainderFrames = remainder;
  // Every entry takes at least one byte: a larger count cannot be genuine,
  // and refusing it early keeps a damaged count from driving a huge allocation.
  if (caf.numPackets > chunk.Remaining()) {
    chunk.Fail("packet table lists " + std::to_string(caf.numPackets) + " packets in " +
               std::to_string(chunk.Remaining()) + " bytes");
  }
  caf.packetSizes.reserve(static_cast<size_t>(caf.numPackets));
  for (uint64_t i = 0; i < caf.numPackets; ++i) caf.packetSizes.push_back(ReadVarInt(chunk));
  caf.havePakt = true;
}

// Chunks whose contents the reader needs; all others (the audio above all)
// are only stepped over.
bool IsHeaderChunk(uint32_t type) {
  return type == kDesc || type == kKuki || type == kPakt || type == kChan || type == kInfo;
}

void ParseHeaderChunk(uint32_t type, ByteCursor chunk, CafChunks& caf) {
  if (type == kDesc) {
    ParseDesc(chunk, caf);
  } else if (type == kKuki) {
    caf.kukiStart = chunk.Offset() - kChunkHeaderSize;
    const uint8_t* cookie = FindCookie(chunk);
    std::memcpy(caf.cookie.data(), cookie, kAlacCookieSize);
    caf.haveKuki = true;
  } else if (type == kPakt) {
    ParsePakt(chunk, caf);
  } else if (type == kChan) {
    caf.channelLayout.assign(chunk.Here(), chunk.Here() + chunk.Remaining());
  } else if (type == kInfo) {
    caf.info.assign(chunk.Here(), chunk.Here() + chunk.Remaining());
  }
}

void ParseChunks(const ByteSource& source, const ReadOptions& options, CafChunks& caf) {
  const uint64_t size = source.Size();
  {
    const std::vector<uint8_t> header = source.Read(0, 8, "CAF file header");
    ByteCursor file(header.data(), header.size());
    if (file.BE32("file type") != kCaff) file.Fail("not a CAF file");
    const uint16_t version = file.BE16("file version");
    if (version != 1) file.Fail("unsupported CAF version " + std::to_string(version));
  }
  uint64_t pos = 8;
  while (pos < size) {
    const uint64_t chunkStart = pos;
    if (size - pos < kChunkHeaderSize && options.allowTruncation && caf.haveData) break;
    const std::vector<uint8_t> header = source.Read(pos, kChunkHeaderSize, "chunk header");
    const uint32_t type = LoadBE32(header.data());
    uint64_t chunkSize = LoadBE64(header.data() + 4);
    pos += kChunkHeaderSize;
    const uint64_t remaining = size - pos;
    if (type == kData && chunkSize == kSizeToEndOfFile) chunkSize = remaining;
    if (chunkSize > remaining) {
      if (type == kData && !options.allowTruncation) {
        throw TruncatedFileError("chunk 'data' declares " + std::to_string(chunkSize) +
                                     " bytes but only " + std::to_string(remaining) + " remain",
                                 chunkStart);
      }
      if (type != kData) {
        throw ContainerError("chunk '" + FourCCText(type) + "' declares " +
                                 std::to_string(chunkSize) + " bytes but only " +
                                 std::to_string(remaining) + " remain",
                             chunkStart);
      }
      chunkSize = remaining;  // a file cut short in its audio
    }
    if (type == kData) {
      if (chunkSize < 4) throw ContainerError("truncated edit count of the 'data' chunk", pos);
      caf.audioOffset = pos + 4;
      caf.audioSize = chunkSize - 4;
      caf.haveData = true;
    } else if (IsHeaderChunk(type)) {
      const std::vector<uint8_t> body = source.Read(pos, static_cast<size_t>(chunkSize), "chunk");
      ParseHeaderChunk(type, ByteCursor(body.data(), body.size(), pos), caf);
    }
    pos += chunkSize;
  }
}

}  // namespace

AlacTrack ReadCaf(const ByteSource& source, const ReadOptions& options) {
  CafChunks caf;
  ParseChunks(source, options, caf);
  if (!caf.haveDesc) throw ContainerError("CAF file has no 'desc' chunk", 8);
  if (!caf.haveKuki) throw ContainerError("CAF file has no 'kuki' chunk (ALAC configuration)", 8);
  if (!caf.havePakt) throw ContainerError("CAF file has no 'pakt' chunk (packet table)", 8);
  if (!caf.haveData) throw ContainerError("CAF file has no 'data' chunk", 8);

  AlacTrack track;
  track.format = ContainerFormat::kCaf;
  track.cookie = caf.cookie;
  track.config = ParseCookie(caf.cookie.data());
  const std::string repaired = SettleConfig(track.config, caf.sampleRate, caf.kukiStart);
  if (!repaired.empty()) track.warnings.push_back(repaired + " (the 'desc' chunk's)");
  track.containerFrames = caf.numPackets * caf.framesPerPacket;
  track.packets.reserve(caf.packetSizes.size());
  uint64_t offset = caf.audioOffset;
  const uint64_t end = caf.audioOffset + caf.audioSize;
  for (size_t i = 0; i < caf.packetSizes.size(); ++i) {
    const uint32_t packetSize = caf.packetSizes[i];
    if (packetSize > end - offset) {
      if (options.allowTruncation) {
        track.missingPackets = caf.packetSizes.size() - i;
        break;
      }
      throw TruncatedFileError("packet " + std::to_string(i) + " (" + std::to_string(packetSize) +
                                   " bytes) runs past the end of the 'data' chunk",
                               offset);
    }
    track.packets.push_back(PacketRef{offset, packetSize, caf.framesPerPacket});
    offset += packetSize;
  }
  track.gapless.source = GaplessSource::kCafPacketTable;
  track.gapless.primingFrames = caf.primingFrames;
  track.gapless.remainderFrames = caf.remainderFrames;
  track.gapless.validFrames = caf.validFrames;
  track.channelLayout = std::move(caf.channelLayout);
  track.cafInfo = std::move(caf.info);
  return track;
}

AlacTrack ReadCaf(const uint8_t* data, size_t size) { return ReadCaf(MemorySource(data, size)); }

}  // namespace alacio
