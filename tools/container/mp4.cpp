// Container tools: MP4 (.m4a) files holding one ALAC track.
#include "tools/container/mp4.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tools/container/byte_cursor.h"
#include "tools/container/byte_order.h"
#include "tools/container/container_error.h"

// An MP4 file is a tree of boxes (32-bit size, four-character type, body).
// The track's sample description carries an 'alac' entry whose child box
// holds the 24-byte configuration; the sample tables give every packet's
// size (stsz), how packets are grouped into chunks (stsc), where each chunk
// lies in the file (stco/co64) and how many frames each packet decodes to
// (stts). Gapless playback is described by an edit list (elst) or by a
// comment tag in the metadata list.
namespace alacio {
namespace {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

constexpr char kGaplessTagName[] = "iTunSMPB";
// Reverse-domain namespace written into the 'mean' box of our gapless tag;
// readers match the tag by its name alone.
constexpr char kGaplessTagNamespace[] = "org.alac-tools";
constexpr uint32_t kUnitMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
constexpr uint32_t kLanguageUndetermined = 0x55C4;  // "und", packed 5 bits per letter

// ---------------------------------------------------------------- writing

class BoxWriter {
 public:
  size_t Begin(const char* type) {
    const size_t at = out_.size();
    out_.PutBE32(0);
    out_.PutFourCC(type);
    return at;
  }
  size_t BeginFull(const char* type, uint32_t versionAndFlags) {
    const size_t at = Begin(type);
    out_.PutBE32(versionAndFlags);
    return at;
  }
  void End(size_t at) { out_.PatchBE32(at, static_cast<uint32_t>(out_.size() - at)); }
  ByteSink& sink() { return out_; }

 private:
  ByteSink out_;
};

uint32_t Narrow32(uint64_t value, const char* what) {
  if (value > 0xFFFFFFFFu) {
    throw std::runtime_error(std::string("MP4 writer: ") + what + " exceeds 32 bits");
  }
  return static_cast<uint32_t>(value);
}

void PutMatrix(ByteSink& s) {
  for (uint32_t v : kUnitMatrix) s.PutBE32(v);
}

void WriteSampleEntry(BoxWriter& w, const AlacStreamConfig& config) {
  ByteSink& s = w.sink();
  const size_t stsd = w.BeginFull("stsd", 0);
  s.PutBE32(1);
  const size_t entry = w.Begin("alac");
  s.PutZeros(6);
  s.PutBE16(1);  // data reference index
  s.PutBE16(0);  // version
  s.PutBE16(0);  // revision
  s.PutBE32(0);  // vendor
  s.PutBE16(config.numChannels);
  s.PutBE16(config.bitDepth);
  s.PutBE16(0);  // compression id
  s.PutBE16(0);  // packet size
  // 16.16 fixed point; rates from 65536 Hz on do not fit and are left 0
  // (the configuration box carries the real rate).
  s.PutBE32(config.sampleRate < 65536 ? config.sampleRate << 16 : 0);
  const size_t cookieBox = w.BeginFull("alac", 0);
  const auto cookie = SerializeCookie(config);
  s.PutBytes(cookie.data(), cookie.size());
  w.End(cookieBox);
  w.End(entry);
  w.End(stsd);
}

void WriteTimeToSample(BoxWriter& w, const std::vector<uint32_t>& packetFrames) {
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // (count, frames)
  for (uint32_t frames : packetFrames) {
    if (!runs.empty() && runs.back().second == frames) {
      runs.back().first += 1;
    } else {
      runs.emplace_back(1, frames);
    }
  }
  const size_t stts = w.BeginFull("stts", 0);
  w.sink().PutBE32(static_cast<uint32_t>(runs.size()));
  for (const auto& run : runs) {
    w.sink().PutBE32(run.first);
    w.sink().PutBE32(run.second);
  }
  w.End(stts);
}

// Writes stsc, stsz and stco; returns where the chunk offsets lie, to be
// patched once the position of 'mdat' is known (offsets hold the chunk's
// offset within the packet data until then).
std::vector<size_t> WriteChunkTables(BoxWriter& w, const EncodedStream& stream,
                                     uint32_t packetsPerChunk) {
  ByteSink& s = w.sink();
  const size_t count = stream.packets.size();
  const size_t perChunk = packetsPerChunk == 0 ? (count == 0 ? 1 : count) : packetsPerChunk;
  const size_t chunks = (count + perChunk - 1) / perChunk;
  const size_t lastChunkPackets = count - (chunks == 0 ? 0 : (chunks - 1) * perChunk);

  const size_t stsc = w.BeginFull("stsc", 0);
  const bool shortLast = chunks > 1 && lastChunkPackets != perChunk;
  s.PutBE32(chunks == 0 ? 0u : (shortLast ? 2u : 1u));
  if (chunks > 0) {
    s.PutBE32(1);
    s.PutBE32(static_cast<uint32_t>(chunks == 1 ? lastChunkPackets : perChunk));
    s.PutBE32(1);
  }
  if (shortLast) {
    s.PutBE32(static_cast<uint32_t>(chunks));
    s.PutBE32(static_cast<uint32_t>(lastChunkPackets));
    s.PutBE32(1);
  }
  w.End(stsc);

  const size_t stsz = w.BeginFull("stsz", 0);
  s.PutBE32(0);  // sizes differ: one entry per packet
  s.PutBE32(static_cast<uint32_t>(count));
  for (const auto& packet : stream.packets) s.PutBE32(static_cast<uint32_t>(packet.size()));
  w.End(stsz);

  std::vector<size_t> offsetFields;
  const size_t stco = w.BeginFull("stco", 0);
  s.PutBE32(static_cast<uint32_t>(chunks));
  uint64_t offset = 0;
  for (size_t c = 0; c < chunks; ++c) {
    offsetFields.push_back(s.size());
    s.PutBE32(static_cast<uint32_t>(offset));
    for (size_t p = c * perChunk; p < count && p < (c + 1) * perChunk; ++p) {
      offset += stream.packets[p].size();
    }
  }
  w.End(stco);
  return offsetFields;
}

std::string GaplessTagText(const GaplessInfo& g) {
  char text[160];
  std::snprintf(text, sizeof text,
                " 00000000 %08X %08X %016llX 00000000 00000000 00000000 00000000 00000000 "
                "00000000 00000000 00000000",
                static_cast<unsigned>(g.primingFrames), static_cast<unsigned>(g.remainderFrames),
                static_cast<unsigned long long>(g.validFrames));
  return text;
}

void WriteGaplessTag(BoxWriter& w, const GaplessInfo& gapless) {
  ByteSink& s = w.sink();
  const size_t udta = w.Begin("udta");
  const size_t meta = w.BeginFull("meta", 0);
  const size_t hdlr = w.BeginFull("hdlr", 0);
  s.PutBE32(0);
  s.PutFourCC("mdir");
  s.PutZeros(12);
  s.PutU8(0);
  w.End(hdlr);
  const size_t ilst = w.Begin("ilst");
  const size_t item = w.Begin("----");
  const size_t mean = w.BeginFull("mean", 0);
  s.PutBytes(kGaplessTagNamespace, std::strlen(kGaplessTagNamespace));
  w.End(mean);
  const size_t name = w.BeginFull("name", 0);
  s.PutBytes(kGaplessTagName, std::strlen(kGaplessTagName));
  w.End(name);
  const size_t data = w.Begin("data");
  s.PutBE32(1);  // UTF-8 text
  s.PutBE32(0);  // locale
  const std::string text = GaplessTagText(gapless);
  s.PutBytes(text.data(), text.size());
  w.End(data);
  w.End(item);
  w.End(ilst);
  w.End(meta);
  w.End(udta);
}

// ---------------------------------------------------------------- reading

struct Box {
  uint32_t type = 0;
  uint64_t start = 0;  // file offset of the box header
  ByteCursor body{nullptr, 0};
};

// Reads the next box of `parent`; false when the parent has no more bytes.
bool NextBox(ByteCursor& parent, Box& box) {
  if (parent.AtEnd()) return false;
  box.start = parent.Offset();
  parent.Need(8, "box header");
  uint64_t size = parent.BE32("box size");
  box.type = parent.BE32("box type");
  uint64_t header = 8;
  if (size == 1) {
    size = parent.BE64("64-bit box size");
    header = 16;
  } else if (size == 0) {
    size = parent.Remaining() + header;  // extends to the end of its parent
  }
  if (size < header) {
    throw ContainerError(
        "box '" + FourCCText(box.type) + "' declares an impossible size " + std::to_string(size),
        box.start);
  }
  if (size - header > parent.Remaining()) {
    throw ContainerError("box '" + FourCCText(box.type) + "' declares " + std::to_string(size) +
                             " bytes but only " + std::to_string(parent.Remaining() + header) +
                             " remain",
                         box.start);
  }
  box.body = parent.Sub(static_cast<size_t>(size - header), "box body");
  return true;
}

bool FindChild(ByteCursor parent, uint32_t type, Box& found) {
  Box box;
  while (NextBox(parent, box)) {
    if (box.type == type) {
      found = box;
      return true;
    }
  }
  return false;
}

// Checks that `count` entries of `entrySize` bytes fit, without overflow.
void NeedEntries(const ByteCursor& in, uint64_t count, uint64_t entrySize, const char* table) {
  if (count > in.Remaining() / entrySize) {
    in.Fail(std::string(table) + " lists " + std::to_string(count) + " entries but only " +
            std::to_string(in.Remaining()) + " bytes follow");
  }
}

struct SampleTables {
  bool haveStsz = false, haveStsc = false, haveStco = false, haveStts = false;
  std::vector<uint32_t> sizes;
  struct ChunkRun {
    uint32_t firstChunk, samplesPerChunk;
  };
  std::vector<ChunkRun> chunkRuns;
  std::vector<uint64_t> chunkOffsets;
  uint64_t chunkOffsetsStart = 0;  // file offset of the first chunk offset entry
  uint32_t chunkOffsetWidth = 4;
  uint64_t totalFrames = 0;
  uint64_t stszStart = 0;
};

struct EditEntry {
  uint64_t duration = 0;  // movie time scale
  int64_t mediaTime = 0;  // media time scale; -1 is an empty edit
};

struct TrackInfo {
  bool isSound = false;
  uint32_t sampleEntryType = 0;
  bool haveCookie = false;
  std::array<uint8_t, kAlacCookieSize> cookie{};
  uint32_t mediaTimescale = 0;
  bool haveEditList = false;
  std::vector<EditEntry> edits;
  SampleTables tables;
};

void ParseStsz(ByteCursor in, SampleTables& t, size_t fileSize) {
  t.stszStart = in.Offset();
  in.Skip(4, "'stsz' version");
  const uint32_t uniform = in.BE32("'stsz' sample size");
  const uint32_t count = in.BE32("'stsz' sample count");
  if (uniform != 0) {
    // Every packet takes at least a byte of the file.
    if (count > fileSize) in.Fail("'stsz' lists more packets than the file has bytes");
    t.sizes.assign(count, uniform);
  } else {
    NeedEntries(in, count, 4, "'stsz'");
    t.sizes.reserve(count);
    for (uint32_t i = 0; i < count; ++i) t.sizes.push_back(in.BE32("'stsz' entry"));
  }
  t.haveStsz = true;
}

void ParseStsc(ByteCursor in, SampleTables& t) {
  in.Skip(4, "'stsc' version");
  const uint32_t count = in.BE32("'stsc' entry count");
  NeedEntries(in, count, 12, "'stsc'");
  uint32_t previous = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = in.Offset();
    const uint32_t first = in.BE32("'stsc' first chunk");
    const uint32_t perChunk = in.BE32("'stsc' samples per chunk");
    in.Skip(4, "'stsc' sample description index");
    if (first == 0 || first <= previous) {
      throw ContainerError("'stsc' chunk numbers are not increasing", at);
    }
    previous = first;
    t.chunkRuns.push_back({first, perChunk});
  }
  t.haveStsc = true;
}

void ParseChunkOffsets(ByteCursor in, SampleTables& t, bool wide) {
  in.Skip(4, "chunk offset table version");
  const uint32_t count = in.BE32("chunk offset count");
  NeedEntries(in, count, wide ? 8 : 4, wide ? "'co64'" : "'stco'");
  t.chunkOffsetsStart = in.Offset();
  t.chunkOffsetWidth = wide ? 8 : 4;
  t.chunkOffsets.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    t.chunkOffsets.push_back(wide ? in.BE64("'co64' entry") : in.BE32("'stco' entry"));
  }
  t.haveStco = true;
}

void ParseStts(ByteCursor in, SampleTables& t) {
  in.Skip(4, "'stts' version");
  const uint32_t count = in.BE32("'stts' entry count");
  NeedEntries(in, count, 8, "'stts'");
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t samples = in.BE32("'stts' sample count");
    const uint64_t delta = in.BE32("'stts' sample delta");
    t.totalFrames += samples * delta;
  }
  t.haveStts = true;
}

// The configuration box inside the sample entry: a full box holding the 24
// bytes (a bare 24-byte body is accepted too). Older files nest it in 'wave'.
bool FindCookieBox(ByteCursor children, std::array<uint8_t, kAlacCookieSize>& cookie) {
  Box box;
  while (NextBox(children, box)) {
    if (box.type == FourCC("alac")) {
      ByteCursor body = box.body;
      if (body.Remaining() >= 4 + kAlacCookieSize) body.Skip(4, "'alac' box version");
      std::memcpy(cookie.data(), body.Take(kAlacCookieSize, "ALAC configuration"), kAlacCookieSize);
      return true;
    }
    if (box.type == FourCC("wave") && FindCookieBox(box.body, cookie)) return true;
  }
  return false;
}

void ParseStsd(ByteCursor in, TrackInfo& track) {
  in.Skip(4, "'stsd' version");
  const uint32_t count = in.BE32("'stsd' entry count");
  if (count == 0) in.Fail("'stsd' has no sample entry");
  Box entry;
  if (!NextBox(in, entry)) in.Fail("'stsd' has no sample entry");
  track.sampleEntryType = entry.type;
  if (entry.type != FourCC("alac")) return;
  ByteCursor body = entry.body;
  body.Skip(8, "sample entry header");
  const uint16_t version = body.BE16("sound sample entry version");
  body.Skip(18, "sound sample entry");
  if (version == 1) body.Skip(16, "sound sample entry version 1 fields");
  if (version == 2) body.Skip(36, "sound sample entry version 2 fields");
  track.haveCookie = FindCookieBox(body, track.cookie);
  if (!track.haveCookie) {
    throw ContainerError("'alac' sample entry has no configuration box", entry.start);
  }
}

void ParseElst(ByteCursor in, TrackInfo& track) {
  const uint8_t version = in.U8("'elst' version");
  in.Skip(3, "'elst' flags");
  const uint32_t count = in.BE32("'elst' entry count");
  NeedEntries(in, count, version == 1 ? 20 : 12, "'elst'");
  for (uint32_t i = 0; i < count; ++i) {
    EditEntry e;
    if (version == 1) {
      e.duration = in.BE64("'elst' segment duration");
      e.mediaTime = static_cast<int64_t>(in.BE64("'elst' media time"));
    } else {
      e.duration = in.BE32("'elst' segment duration");
      e.mediaTime = static_cast<int32_t>(in.BE32("'elst' media time"));
    }
    in.Skip(4, "'elst' media rate");
    track.edits.push_back(e);
  }
  track.haveEditList = true;
}

void ParseStbl(ByteCursor in, TrackInfo& track, size_t fileSize) {
  Box box;
  while (NextBox(in, box)) {
    switch (box.type) {
      case FourCC("stsd"): ParseStsd(box.body, track); break;
      case FourCC("stsz"): ParseStsz(box.body, track.tables, fileSize); break;
      case FourCC("stsc"): ParseStsc(box.body, track.tables); break;
      case FourCC("stco"): ParseChunkOffsets(box.body, track.tables, false); break;
      case FourCC("co64"): ParseChunkOffsets(box.body, track.tables, true); break;
      case FourCC("stts"): ParseStts(box.body, track.tables); break;
      default: break;
    }
  }
}

uint32_t TimescaleOf(ByteCursor in) {
  const uint8_t version = in.U8("header version");
  in.Skip(3, "header flags");
  in.Skip(version == 1 ? 16 : 8, "creation and modification times");
  return in.BE32("time scale");
}

void ParseMdia(ByteCursor in, TrackInfo& track, size_t fileSize) {
  Box box;
  while (NextBox(in, box)) {
    if (box.type == FourCC("mdhd")) {
      track.mediaTimescale = TimescaleOf(box.body);
    } else if (box.type == FourCC("hdlr")) {
      ByteCursor body = box.body;
      body.Skip(8, "'hdlr' header");
      track.isSound = body.BE32("handler type") == FourCC("soun");
    } else if (box.type == FourCC("minf")) {
      Box stbl;
      if (FindChild(box.body, FourCC("stbl"), stbl)) ParseStbl(stbl.body, track, fileSize);
    }
  }
}

TrackInfo ParseTrak(ByteCursor in, size_t fileSize) {
  TrackInfo track;
  Box box;
  while (NextBox(in, box)) {
    if (box.type == FourCC("mdia")) {
      ParseMdia(box.body, track, fileSize);
    } else if (box.type == FourCC("edts")) {
      Box elst;
      if (FindChild(box.body, FourCC("elst"), elst)) ParseElst(elst.body, track);
    }
  }
  return track;
}

// Looks for the gapless comment tag in moov/udta/meta/ilst.
bool FindGaplessTag(ByteCursor moov, GaplessInfo& info) {
  Box udta, meta, ilst;
  if (!FindChild(moov, FourCC("udta"), udta)) return false;
  if (!FindChild(udta.body, FourCC("meta"), meta)) return false;
  ByteCursor metaBody = meta.body;
  // 'meta' is usually a full box; some writers leave out version and flags.
  if (metaBody.Remaining() >= 8 && LoadBE32(metaBody.Here() + 4) != FourCC("hdlr")) {
    metaBody.Skip(4, "'meta' version");
  }
  if (!FindChild(metaBody, FourCC("ilst"), ilst)) return false;
  Box item;
  ByteCursor items = ilst.body;
  while (NextBox(items, item)) {
    if (item.type != FourCC("----")) continue;
    std::string name, text;
    Box part;
    ByteCursor parts = item.body;
    while (NextBox(parts, part)) {
      ByteCursor body = part.body;
      if (part.type == FourCC("name")) {
        body.Skip(4, "'name' version");
        name.assign(reinterpret_cast<const char*>(body.Here()), body.Remaining());
      } else if (part.type == FourCC("data")) {
        body.Skip(8, "'data' type and locale");
        text.assign(reinterpret_cast<const char*>(body.Here()), body.Remaining());
      }
    }
    if (name == kGaplessTagName && ParseGaplessTagText(text, info)) {
      info.source = GaplessSource::kMp4GaplessTag;
      return true;
    }
  }
  return false;
}

std::vector<PacketRef> LocatePackets(const SampleTables& t, size_t fileSize) {
  std::vector<PacketRef> packets;
  packets.reserve(t.sizes.size());
  size_t run = 0;
  for (size_t chunk = 0; chunk < t.chunkOffsets.size(); ++chunk) {
    while (run + 1 < t.chunkRuns.size() && t.chunkRuns[run + 1].firstChunk <= chunk + 1) ++run;
    if (t.chunkRuns.empty() || t.chunkRuns[run].firstChunk > chunk + 1) {
      throw ContainerError("'stsc' does not cover chunk " + std::to_string(chunk + 1), t.stszStart);
    }
    uint64_t offset = t.chunkOffsets[chunk];
    for (uint32_t i = 0; i < t.chunkRuns[run].samplesPerChunk; ++i) {
      if (packets.size() == t.sizes.size()) {
        throw ContainerError("chunk tables hold more packets than 'stsz' lists (" +
                                 std::to_string(t.sizes.size()) + ")",
                             t.stszStart);
      }
      const uint32_t size = t.sizes[packets.size()];
      if (offset > fileSize || size > fileSize - offset) {
        // Reported where the chunk's offset is stored: that is what is wrong.
        throw ContainerError("packet " + std::to_string(packets.size()) + " (" +
                                 std::to_string(size) + " bytes at file offset " +
                                 std::to_string(offset) + ") lies outside the file",
                             t.chunkOffsetsStart + chunk * t.chunkOffsetWidth);
      }
      packets.push_back(PacketRef{offset, size});
      offset += size;
    }
  }
  if (packets.size() != t.sizes.size()) {
    throw ContainerError("chunk tables place " + std::to_string(packets.size()) + " of " +
                             std::to_string(t.sizes.size()) + " packets",
                         t.stszStart);
  }
  return packets;
}

// Gapless information from the edit list: its first non-empty edit starts
// after the priming frames and lasts for the valid frames.
bool GaplessFromEdits(const TrackInfo& track, uint32_t movieTimescale, GaplessInfo& info) {
  for (const EditEntry& e : track.edits) {
    if (e.mediaTime < 0) continue;
    uint64_t duration = e.duration;
    if (movieTimescale != track.mediaTimescale && movieTimescale != 0) {
      duration = static_cast<uint64_t>(std::llround(static_cast<long double>(e.duration) *
                                                    track.mediaTimescale / movieTimescale));
    }
    info.source = GaplessSource::kMp4EditList;
    info.primingFrames = static_cast<uint64_t>(e.mediaTime);
    info.validFrames = duration;
    return true;
  }
  return false;
}

}  // namespace

bool ParseGaplessTagText(const std::string& text, GaplessInfo& info) {
  std::istringstream words(text);
  std::vector<uint64_t> values;
  std::string word;
  while (words >> word && values.size() < 4) {
    if (word.size() > 16) return false;
    uint64_t value = 0;
    for (char c : word) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      const int digit = std::isdigit(static_cast<unsigned char>(c))
                            ? c - '0'
                            : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
      value = (value << 4) | static_cast<uint64_t>(digit);
    }
    values.push_back(value);
  }
  if (values.size() < 4) return false;
  info.primingFrames = values[1];
  info.remainderFrames = values[2];
  info.validFrames = values[3];
  return true;
}

std::vector<uint8_t> WriteMp4(const EncodedStream& stream, const Mp4WriteOptions& options) {
  const AlacStreamConfig& config = stream.config;
  uint64_t decodedFrames = 0;
  for (uint32_t frames : stream.packetFrames) decodedFrames += frames;
  const bool gapless = stream.gapless.source != GaplessSource::kNone;
  const uint64_t presented = gapless ? stream.gapless.validFrames : decodedFrames;

  BoxWriter w;
  ByteSink& s = w.sink();
  const size_t ftyp = w.Begin("ftyp");
  s.PutFourCC("M4A ");
  s.PutBE32(0);
  s.PutFourCC("M4A ");
  s.PutFourCC("mp42");
  s.PutFourCC("isom");
  w.End(ftyp);

  const size_t moov = w.Begin("moov");
  const size_t mvhd = w.BeginFull("mvhd", 0);
  s.PutBE32(0);
  s.PutBE32(0);
  s.PutBE32(config.sampleRate);
  s.PutBE32(Narrow32(presented, "duration"));
  s.PutBE32(0x00010000);  // rate 1.0
  s.PutBE16(0x0100);      // volume 1.0
  s.PutZeros(10);
  PutMatrix(s);
  s.PutZeros(24);
  s.PutBE32(2);  // next track id
  w.End(mvhd);

  const size_t trak = w.Begin("trak");
  const size_t tkhd = w.BeginFull("tkhd", 7);  // enabled, in movie, in preview
  s.PutBE32(0);
  s.PutBE32(0);
  s.PutBE32(1);  // track id
  s.PutBE32(0);
  s.PutBE32(Narrow32(presented, "duration"));
  s.PutZeros(8);
  s.PutBE16(0);       // layer
  s.PutBE16(1);       // alternate group
  s.PutBE16(0x0100);  // volume
  s.PutBE16(0);
  PutMatrix(s);
  s.PutBE32(0);
  s.PutBE32(0);
  w.End(tkhd);

  if (gapless && options.editList) {
    const size_t edts = w.Begin("edts");
    const size_t elst = w.BeginFull("elst", 0);
    s.PutBE32(1);
    s.PutBE32(Narrow32(stream.gapless.validFrames, "edit duration"));
    s.PutBE32(Narrow32(stream.gapless.primingFrames, "edit media time"));
    s.PutBE32(0x00010000);  // media rate 1.0
    w.End(elst);
    w.End(edts);
  }

  const size_t mdia = w.Begin("mdia");
  const size_t mdhd = w.BeginFull("mdhd", 0);
  s.PutBE32(0);
  s.PutBE32(0);
  s.PutBE32(config.sampleRate);
  s.PutBE32(Narrow32(decodedFrames, "media duration"));
  s.PutBE16(kLanguageUndetermined);
  s.PutBE16(0);
  w.End(mdhd);
  const size_t hdlr = w.BeginFull("hdlr", 0);
  s.PutBE32(0);
  s.PutFourCC("soun");
  s.PutZeros(12);
  s.PutBytes("SoundHandler", 13);
  w.End(hdlr);
  const size_t minf = w.Begin("minf");
  const size_t smhd = w.BeginFull("smhd", 0);
  s.PutBE32(0);  // balance and reserved
  w.End(smhd);
  const size_t dinf = w.Begin("dinf");
  const size_t dref = w.BeginFull("dref", 0);
  s.PutBE32(1);
  const size_t url = w.BeginFull("url ", 1);  // media in this file
  w.End(url);
  w.End(dref);
  w.End(dinf);
  const size_t stbl = w.Begin("stbl");
  WriteSampleEntry(w, config);
  WriteTimeToSample(w, stream.packetFrames);
  const std::vector<size_t> offsetFields = WriteChunkTables(w, stream, options.packetsPerChunk);
  w.End(stbl);
  w.End(minf);
  w.End(mdia);
  w.End(trak);
  if (gapless && options.gaplessTag) WriteGaplessTag(w, stream.gapless);
  w.End(moov);

  uint64_t audioBytes = 0;
  for (const auto& packet : stream.packets) audioBytes += packet.size();
  const uint64_t mdatPayload = s.size() + 8;
  for (size_t field : offsetFields) {
    const uint64_t relative = LoadBE32(s.bytes().data() + field);
    s.PatchBE32(field, Narrow32(relative + mdatPayload, "chunk offset"));
  }
  s.PutBE32(Narrow32(audioBytes + 8, "'mdat' size"));
  s.PutFourCC("mdat");
  for (const auto& packet : stream.packets) s.PutBytes(packet.data(), packet.size());
  return std::move(s.bytes());
}

AlacTrack ReadMp4(const uint8_t* data, size_t size) {
  // Every top-level box is checked, so a file cut short is reported at the
  // box it cuts (usually 'mdat'), not as packets that lie outside the file.
  ByteCursor file(data, size);
  Box moov, box;
  bool haveMoov = false;
  while (NextBox(file, box)) {
    if (box.type == FourCC("moov") && !haveMoov) {
      moov = box;
      haveMoov = true;
    }
  }
  if (!haveMoov) throw ContainerError("MP4 file has no 'moov' box", 0);
  uint32_t movieTimescale = 0;
  Box mvhd;
  if (FindChild(moov.body, FourCC("mvhd"), mvhd)) movieTimescale = TimescaleOf(mvhd.body);

  TrackInfo chosen;
  bool found = false;
  uint32_t otherAudioType = 0;
  Box trak;
  ByteCursor children = moov.body;
  while (!found && NextBox(children, trak)) {
    if (trak.type != FourCC("trak")) continue;
    TrackInfo track = ParseTrak(trak.body, size);
    if (track.haveCookie && track.isSound) {
      chosen = std::move(track);
      found = true;
    } else if (track.isSound && otherAudioType == 0) {
      otherAudioType = track.sampleEntryType;
    }
  }
  if (!found) {
    if (otherAudioType != 0) {
      throw ContainerError(
          "not an ALAC file: the audio track holds '" + FourCCText(otherAudioType) + "'",
          moov.start);
    }
    throw ContainerError("MP4 file has no ALAC audio track", moov.start);
  }
  const SampleTables& t = chosen.tables;
  if (!t.haveStsz || !t.haveStsc || !t.haveStco) {
    throw ContainerError("ALAC track lacks a sample size, sample-to-chunk or chunk offset table",
                         moov.start);
  }

  AlacTrack track;
  track.format = ContainerFormat::kMp4;
  track.cookie = chosen.cookie;
  track.config = ParseCookie(chosen.cookie.data());
  track.packets = LocatePackets(t, size);
  track.containerFrames =
      t.haveStts ? t.totalFrames : uint64_t{track.config.frameLength} * track.packets.size();

  GaplessInfo fromEdits, fromTag;
  const bool haveEdits = GaplessFromEdits(chosen, movieTimescale, fromEdits);
  const bool haveTag = FindGaplessTag(moov.body, fromTag);
  // An edit list that trims nothing is what most writers emit by default;
  // a gapless tag then says more.
  const bool editsTrim =
      haveEdits && (fromEdits.primingFrames > 0 || fromEdits.validFrames < track.containerFrames);
  if (editsTrim || (haveEdits && !haveTag)) {
    track.gapless = fromEdits;
  } else if (haveTag) {
    track.gapless = fromTag;
  }
  if (track.gapless.source == GaplessSource::kMp4EditList) {
    const uint64_t used = track.gapless.primingFrames + track.gapless.validFrames;
    track.gapless.remainderFrames = track.containerFrames > used ? track.containerFrames - used : 0;
  }
  return track;
}

}  // namespace alacio
