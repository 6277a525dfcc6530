// SPDX-License-Identifier: Apache-2.0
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
#include "tools/container/byte_source.h"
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

// Turns an MP4 file into an AlacTrack in two stages. ReadMovieBox walks the top-level boxes and
// loads 'moov'; the Parse functions then descend that buffer with cursors and collect the raw
// tables of each track in a TrackInfo. ReadMp4 drives this: it takes the first sound track that
// has an ALAC configuration and only then combines its tables, since their boxes may come in any
// order. LocatePackets must run before AssignPacketFrames, which labels the packets it found.
// Structural damage is reported as a ContainerError carrying a file offset.
constexpr char kGaplessTagName[] = "iTunSMPB";

// ---------------------------------------------------------------- reading

struct Box {
  uint32_t type = 0;
  uint64_t start = 0;  // file offset of the box header
  ByteCursor body{nullptr, 0};
};

// Reads the next box of `parent`; false when the parent has no more bytes.
bool NextBox(ByteCursor& parent, Box& box) {
  if (parent.AtEnd()) return false;
  // Taken before the header is read, so that errors and later users get the offset of the box and
  // not of its body.
  box.start = parent.Offset();
  parent.Need(8, "box header");
  uint64_t size = parent.BE32("box size");
  box.type = parent.BE32("box type");
  uint64_t header = 8;
  // Size 1 means the real size follows the type as 64 bits, which makes the header 16 bytes and 16
  // the smallest legal size.
  if (size == 1) {
    size = parent.BE64("64-bit box size");
    header = 16;
  } else if (size == 0) {
    // The 8 header bytes are already consumed, so they are added back: with 100 bytes left the
    // size becomes 108 and the body 100.
    size = parent.Remaining() + header;  // extends to the end of its parent
  }
  // Must precede the next check: a size of 4 minus a header of 8 would wrap to a huge unsigned
  // number.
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

// Returns the first child of the type and leaves `found` untouched when there is none. The cursor
// is passed by value, so the caller's position does not move and the same parent can be searched
// again for another type. Boxes before the match are still validated by NextBox and can throw;
// those after it are not looked at.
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
  // Dividing rounds down to whole entries: 50 bytes hold 4 entries of 12, so a count of 5 fails.
  // Callers check this before they reserve memory, so a damaged count cannot ask for more than the
  // box could fill.
  if (count > in.Remaining() / entrySize) {
    in.Fail(std::string(table) + " lists " + std::to_string(count) + " entries but only " +
            std::to_string(in.Remaining()) + " bytes follow");
  }
}

// The raw tables of one track, filled by the Parse functions in whatever order the boxes come. The
// have flags tell a missing table from one that is present with no entries.
struct SampleTables {
  bool haveStsz = false, haveStsc = false, haveStco = false, haveStts = false;
  std::vector<uint32_t> sizes;
  struct ChunkRun {
    uint32_t firstChunk, samplesPerChunk;
  };
  std::vector<ChunkRun> chunkRuns;
  std::vector<uint64_t> chunkOffsets;
  // Kept with the entry width only for error positions: a bad offset for chunk index 3 in a 'co64'
  // table is reported at this value plus 24.
  uint64_t chunkOffsetsStart = 0;  // file offset of the first chunk offset entry
  uint32_t chunkOffsetWidth = 4;
  uint64_t totalFrames = 0;
  uint64_t stszStart = 0;
  struct TimeRun {
    uint32_t count, frames;
  };
  std::vector<TimeRun> timeRuns;
};

struct EditEntry {
  uint64_t duration = 0;  // movie time scale
  int64_t mediaTime = 0;  // media time scale; -1 is an empty edit
};

struct TrackInfo {
  bool isSound = false;
  uint32_t sampleEntryType = 0;
  uint64_t sampleEntryStart = 0;
  bool haveCookie = false;
  std::array<uint8_t, kAlacCookieSize> cookie{};
  std::vector<uint8_t> channelLayout;
  uint32_t mediaTimescale = 0;
  bool haveEditList = false;
  std::vector<EditEntry> edits;
  SampleTables tables;
};

void ParseStsz(ByteCursor in, SampleTables& t, uint64_t fileSize) {
  // LocatePackets reports disagreements between the tables at this position.
  t.stszStart = in.Offset();
  in.Skip(4, "'stsz' version");
  const uint32_t uniform = in.BE32("'stsz' sample size");
  const uint32_t count = in.BE32("'stsz' sample count");
  if (uniform != 0) {
    // Every packet takes at least a byte of the file.
    if (count > fileSize) in.Fail("'stsz' lists more packets than the file has bytes");
    // A nonzero uniform size means that no per-packet entries follow. It is expanded to one entry
    // per packet so that LocatePackets can index sizes the same way in both cases.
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
    // Chunk numbers start at 1 and must strictly rise. LocatePackets depends on this, as it moves
    // through the runs once and only forwards.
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
    const uint32_t samples = in.BE32("'stts' sample count");
    const uint32_t delta = in.BE32("'stts' sample delta");
    // Saturating: runs that pass 2^64 frames are damage, which the decoder
    // reports as a count that disagrees; they must not wrap to a plausible one.
    const uint64_t run = uint64_t{samples} * delta;
    t.totalFrames = run > UINT64_MAX - t.totalFrames ? UINT64_MAX : t.totalFrames + run;
    t.timeRuns.push_back({samples, delta});
  }
  t.haveStts = true;
}

// Older files nest the configuration in one 'wave' box; a few levels are
// allowed, and deeper nests refused: each level is a call, and a file of
// nested boxes would otherwise take the stack as deep as it likes.
constexpr int kMaxWaveNesting = 4;

// The configuration box inside the sample entry: a full box holding the 24
// bytes (a bare 24-byte body is accepted too). Older files nest it in 'wave'.
// A 'chan' box beside it (a full box) gives the channel layout.
void ParseSampleEntryChildren(ByteCursor children, TrackInfo& track, int depth = 0) {
  Box box;
  while (NextBox(children, box)) {
    if (box.type == FourCC("alac") && !track.haveCookie) {
      ByteCursor body = box.body;
      if (body.Remaining() >= 4 + kAlacCookieSize) body.Skip(4, "'alac' box version");
      std::memcpy(track.cookie.data(), body.Take(kAlacCookieSize, "ALAC configuration"),
                  kAlacCookieSize);
      track.haveCookie = true;
    } else if (box.type == FourCC("chan") && track.channelLayout.empty()) {
      ByteCursor body = box.body;
      body.Skip(4, "'chan' version and flags");
      track.channelLayout.assign(body.Here(), body.Here() + body.Remaining());
    } else if (box.type == FourCC("wave")) {
      if (depth == kMaxWaveNesting) {
        throw ContainerError("'wave' boxes nested more than " + std::to_string(kMaxWaveNesting) +
                                 " deep in the sample entry",
                             box.start);
      }
      ParseSampleEntryChildren(box.body, track, depth + 1);
    }
  }
}

void ParseStsd(ByteCursor in, TrackInfo& track) {
  in.Skip(4, "'stsd' version");
  const uint32_t count = in.BE32("'stsd' entry count");
  if (count == 0) in.Fail("'stsd' has no sample entry");
  Box entry;
  if (!NextBox(in, entry)) in.Fail("'stsd' has no sample entry");
  track.sampleEntryType = entry.type;
  track.sampleEntryStart = entry.start;
  if (entry.type != FourCC("alac")) return;
  ByteCursor body = entry.body;
  body.Skip(8, "sample entry header");
  const uint16_t version = body.BE16("sound sample entry version");
  body.Skip(18, "sound sample entry");
  if (version == 1) body.Skip(16, "sound sample entry version 1 fields");
  if (version == 2) body.Skip(36, "sound sample entry version 2 fields");
  ParseSampleEntryChildren(body, track);
  if (!track.haveCookie) {
    throw ContainerError("'alac' sample entry has no configuration box", entry.start);
  }
}

void ParseElst(ByteCursor in, TrackInfo& track) {
  const uint8_t version = in.U8("'elst' version");
  in.Skip(3, "'elst' flags");
  const uint32_t count = in.BE32("'elst' entry count");
  // Version 1 has 64-bit duration and media time, 8+8+4 bytes with the rate; other versions are
  // read as 4+4+4.
  NeedEntries(in, count, version == 1 ? 20 : 12, "'elst'");
  for (uint32_t i = 0; i < count; ++i) {
    EditEntry e;
    if (version == 1) {
      e.duration = in.BE64("'elst' segment duration");
      e.mediaTime = static_cast<int64_t>(in.BE64("'elst' media time"));
    } else {
      e.duration = in.BE32("'elst' segment duration");
      // The cast to a signed 32-bit value must come first so that the sign is extended: 0xFFFFFFFF
      // becomes -1, an empty edit, and not 4294967295.
      e.mediaTime = static_cast<int32_t>(in.BE32("'elst' media time"));
    }
    in.Skip(4, "'elst' media rate");
    track.edits.push_back(e);
  }
  track.haveEditList = true;
}

void ParseStbl(ByteCursor in, TrackInfo& track, uint64_t fileSize) {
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

// Serves both 'mvhd' and 'mdhd', which begin alike: version and flags, two times of 8 bytes each
// in version 1 or 4 bytes otherwise, then the time scale.
uint32_t TimescaleOf(ByteCursor in) {
  const uint8_t version = in.U8("header version");
  in.Skip(3, "header flags");
  in.Skip(version == 1 ? 16 : 8, "creation and modification times");
  return in.BE32("time scale");
}

void ParseMdia(ByteCursor in, TrackInfo& track, uint64_t fileSize) {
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

TrackInfo ParseTrak(ByteCursor in, uint64_t fileSize) {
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

// The metadata item list, moov/udta/meta/ilst.
bool FindItemList(ByteCursor moov, Box& ilst) {
  Box udta, meta;
  if (!FindChild(moov, FourCC("udta"), udta)) return false;
  if (!FindChild(udta.body, FourCC("meta"), meta)) return false;
  ByteCursor metaBody = meta.body;
  // 'meta' is usually a full box; some writers leave out version and flags.
  if (metaBody.Remaining() >= 8 && LoadBE32(metaBody.Here() + 4) != FourCC("hdlr")) {
    // In a full box the first child's size sits at bytes 4 to 7. Without version and flags its
    // type is there instead, so finding 'hdlr' at that place means nothing must be skipped.
    metaBody.Skip(4, "'meta' version");
  }
  return FindChild(metaBody, FourCC("ilst"), ilst);
}

// Looks for the gapless comment tag in the item list.
bool FindGaplessTag(const Box& ilst, GaplessInfo& info) {
  Box item;
  ByteCursor items = ilst.body;
  while (NextBox(items, item)) {
    if (item.type != FourCC("----")) continue;
    // Name and value are sibling boxes, so both are collected before they are compared, whichever
    // comes first. An item with the right name but unusable text does not end the search.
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

// Frames of each packet from the time-to-sample runs; packets beyond the
// table get the frame length.
void AssignPacketFrames(const SampleTables& t, uint32_t frameLength,
                        std::vector<PacketRef>& packets) {
  size_t run = 0;
  uint32_t usedOfRun = 0;
  for (PacketRef& p : packets) {
    // A loop and not a single step, so that runs with a count of zero are passed over. With runs
    // of 2 packets at 4096 frames and 1 at 100, four packets get 4096, 4096, 100 and the frame
    // length.
    while (run < t.timeRuns.size() && usedOfRun == t.timeRuns[run].count) {
      ++run;
      usedOfRun = 0;
    }
    if (run < t.timeRuns.size()) {
      p.frames = t.timeRuns[run].frames;
      ++usedOfRun;
    } else {
      p.frames = frameLength;
    }
  }
}

std::vector<PacketRef> LocatePackets(const SampleTables& t, uint64_t fileSize,
                                     const ReadOptions& options, uint64_t& missing) {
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
      if ((offset > fileSize || size > fileSize - offset) && options.allowTruncation) {
        missing = t.sizes.size() - packets.size();
        return packets;
      }
      if (offset > fileSize || size > fileSize - offset) {
        // Reported where the chunk's offset is stored: that is what is wrong.
        throw TruncatedFileError("packet " + std::to_string(packets.size()) + " (" +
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
    // A negative media time marks an edit that presents no media, such as a delay at the start.
    if (e.mediaTime < 0) continue;
    uint64_t duration = e.duration;
    // Only the duration is converted, as the media time already counts in the track's own scale. A
    // duration of 600 at movie scale 600 becomes 44100 at media scale 44100. A movie scale of 0
    // means there is nothing to convert by, and the duration is used as it stands.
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

// Reads four words, ignores the first and assigns the rest only after all have passed, so `info`
// is unchanged on failure. "00000000 00000840 000001C0 0000000000100000" gives 2112 priming, 448
// remainder and 1048576 valid frames. The caller sets the source.
bool ParseGaplessTagText(const std::string& text, GaplessInfo& info) {
  std::istringstream words(text);
  std::vector<uint64_t> values;
  std::string word;
  // Words after the fourth are not checked, so whatever follows the numbers cannot make the text
  // fail.
  while (words >> word && values.size() < 4) {
    // Sixteen hexadecimal digits fill 64 bits exactly; a longer word would lose its top digits in
    // the shifts below.
    if (word.size() > 16) return false;
    uint64_t value = 0;
    for (char c : word) {
      // The character functions are undefined for negative values, which a plain char above 127
      // may have, hence the casts.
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

namespace {

// What the audio track holds instead of ALAC, for the message.
std::string DescribeSampleEntry(uint32_t type) {
  switch (type) {
    case FourCC("mp4a"): return "an AAC track";
    case FourCC("fLaC"): return "a FLAC track";
    case FourCC("Opus"): return "an Opus track";
    case FourCC("ac-3"):
    case FourCC("ec-3"): return "an AC-3 track";
    case FourCC("lpcm"):
    case FourCC("sowt"):
    case FourCC("twos"): return "uncompressed PCM";
    default: return "another audio format";
  }
}

// Walks the top-level boxes, reading only 'moov' into memory. Every box is
// checked, so a file cut short is reported at the box it cuts (usually
// 'mdat'); with allowTruncation a cut box other than 'moov' is accepted.
std::vector<uint8_t> ReadMovieBox(const ByteSource& source, const ReadOptions& options,
                                  uint64_t& moovBodyStart) {
  const uint64_t size = source.Size();
  std::vector<uint8_t> moov;
  bool haveMoov = false;
  uint64_t pos = 0;
  while (pos < size) {
    const uint64_t start = pos;
    if (size - pos < 8 && haveMoov) {
      if (options.allowTruncation) break;
      throw TruncatedFileError("the file ends inside a box header", start);
    }
    const std::vector<uint8_t> header = source.Read(pos, 8, "box header");
    uint64_t boxSize = LoadBE32(header.data());
    const uint32_t type = LoadBE32(header.data() + 4);
    uint64_t headerSize = 8;
    if (boxSize == 1) {
      boxSize = LoadBE64(source.Read(pos + 8, 8, "64-bit box size").data());
      headerSize = 16;
    } else if (boxSize == 0) {
      boxSize = size - pos;  // extends to the end of the file
    }
    if (boxSize < headerSize) {
      throw ContainerError(
          "box '" + FourCCText(type) + "' declares an impossible size " + std::to_string(boxSize),
          start);
    }
    if (boxSize > size - pos) {
      // The packets before the cut can be had only when 'moov' came first.
      if (!options.allowTruncation && type != FourCC("moov") && haveMoov) {
        throw TruncatedFileError("box '" + FourCCText(type) + "' declares " +
                                     std::to_string(boxSize) + " bytes but only " +
                                     std::to_string(size - pos) + " remain",
                                 start);
      }
      if (type == FourCC("moov") || !haveMoov) {
        throw ContainerError("box '" + FourCCText(type) + "' declares " + std::to_string(boxSize) +
                                 " bytes but only " + std::to_string(size - pos) + " remain",
                             start);
      }
      break;  // a file cut short in a box the reader does not need
    }
    if (type == FourCC("moov") && !haveMoov) {
      moovBodyStart = pos + headerSize;
      moov = source.Read(moovBodyStart, static_cast<size_t>(boxSize - headerSize), "'moov' box");
      haveMoov = true;
    }
    pos += boxSize;
  }
  if (!haveMoov) throw ContainerError("MP4 file has no 'moov' box", 0);
  return moov;
}

}  // namespace

AlacTrack ReadMp4(const uint8_t* data, size_t size) { return ReadMp4(MemorySource(data, size)); }

AlacTrack ReadMp4(const ByteSource& source, const ReadOptions& options) {
  const uint64_t size = source.Size();
  uint64_t moovStart = 0;
  const std::vector<uint8_t> moovBytes = ReadMovieBox(source, options, moovStart);
  Box moov;
  moov.start = moovStart - 8;
  moov.body = ByteCursor(moovBytes.data(), moovBytes.size(), moovStart);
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
      throw NotAlacError("not an ALAC file: an MP4 file holding " +
                             DescribeSampleEntry(otherAudioType) + " ('" +
                             FourCCText(otherAudioType) + "')",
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
  const std::string repaired =
      SettleConfig(track.config, chosen.mediaTimescale, chosen.sampleEntryStart);
  if (!repaired.empty()) track.warnings.push_back(repaired + " (the track's time scale)");
  track.packets = LocatePackets(t, size, options, track.missingPackets);
  AssignPacketFrames(t, track.config.frameLength, track.packets);
  track.channelLayout = std::move(chosen.channelLayout);
  track.containerFrames =
      t.haveStts ? t.totalFrames : uint64_t{track.config.frameLength} * track.packets.size();

  GaplessInfo fromEdits, fromTag;
  const bool haveEdits = GaplessFromEdits(chosen, movieTimescale, fromEdits);
  Box ilst;
  const bool haveItems = FindItemList(moov.body, ilst);
  if (haveItems) track.mp4Items.assign(ilst.body.Here(), ilst.body.Here() + ilst.body.Remaining());
  const bool haveTag = haveItems && FindGaplessTag(ilst, fromTag);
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
