// SPDX-License-Identifier: Apache-2.0
// Container tools: writing MP4 (.m4a) files holding one ALAC track.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "tools/container/alac_writer.h"
#include "tools/container/byte_order.h"
#include "tools/container/mp4.h"
#include "tools/container/mp4_box_writer.h"

// 'moov' holds one sound track: an 'alac' sample entry with its
// configuration box (and a 'chan' box for a layout other than the default),
// the tables 'stts', 'stsc', 'stsz' and 'stco' (or 'co64'), and the tags in
// 'udta' (with room after them for tag editors, see BuildMp4Udta). The
// tables are known only at the end. When the stream writer is told how many
// packets to expect, it keeps room for the largest 'moov' those can need
// before 'mdat' (a 'free' box, which readers skip) and writes 'moov' there at
// the end, leaving the slack as a smaller 'free' box: a file cut short then
// still has its tables and every whole packet. Otherwise, or when 'moov'
// outgrows the room, 'moov' follows 'mdat'. The 64-bit 'mdat' size is
// patched at the end; the whole-stream writer puts 'moov' first.
namespace alacio {
namespace {

constexpr char kGaplessTagName[] = "iTunSMPB";
constexpr uint32_t kUnitMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
constexpr uint32_t kLanguageUndetermined = 0x55C4;  // "und", packed 5 bits per letter
constexpr size_t kLargeBoxHeaderSize = 16;          // size 1, type, 64-bit size
constexpr size_t kBoxHeaderSize = 8;

uint32_t Narrow32(uint64_t value, const char* what) {
  if (value > 0xFFFFFFFFu) {
    throw std::runtime_error(std::string("MP4 writer: ") + what + " exceeds 32 bits");
  }
  return static_cast<uint32_t>(value);
}

// The times of a version-0 movie or media header: creation and modification
// left at 0 (unknown), then the time scale and the duration in its units.
void PutTimes(ByteSink& s, uint32_t timeScale, uint32_t duration) {
  s.PutBE32(0);
  s.PutBE32(0);
  s.PutBE32(timeScale);
  s.PutBE32(duration);
}

void PutMatrix(ByteSink& s) {
  for (uint32_t v : kUnitMatrix) s.PutBE32(v);
}

// What 'moov' describes.
struct Mp4Track {
  AlacStreamConfig config;
  const std::vector<uint32_t>* sizes = nullptr;
  const std::vector<uint32_t>* frames = nullptr;
  GaplessInfo gapless;
  const TrackExtras* extras = nullptr;
  uint64_t dataOffset = 0;  // file offset of the first packet
};

std::vector<uint8_t> FtypBox() {
  BoxWriter w;
  ByteSink& s = w.sink();
  const size_t ftyp = w.Begin("ftyp");
  s.PutFourCC("M4A ");
  s.PutBE32(0);
  s.PutFourCC("M4A ");
  s.PutFourCC("mp42");
  s.PutFourCC("isom");
  w.End(ftyp);
  return std::move(s.bytes());
}

void WriteSampleEntry(BoxWriter& w, const AlacStreamConfig& config, const TrackExtras& extras) {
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
  if (extras.hasLayout) {
    const size_t chan = w.Begin("chan");
    const std::vector<uint8_t> body = BuildMp4ChanBody(extras.layout);
    s.PutBytes(body.data(), body.size());
    w.End(chan);
  }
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

void WriteChunkTables(BoxWriter& w, const std::vector<uint32_t>& sizes, uint32_t packetsPerChunk,
                      uint64_t dataOffset) {
  ByteSink& s = w.sink();
  const size_t count = sizes.size();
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
  for (uint32_t size : sizes) s.PutBE32(size);
  w.End(stsz);

  std::vector<uint64_t> offsets;
  uint64_t offset = dataOffset;
  for (size_t c = 0; c < chunks; ++c) {
    offsets.push_back(offset);
    for (size_t p = c * perChunk; p < count && p < (c + 1) * perChunk; ++p) offset += sizes[p];
  }
  // 32-bit offsets while they fit, as most files have.
  const bool wide = !offsets.empty() && offsets.back() > 0xFFFFFFFFu;
  const size_t stco = w.BeginFull(wide ? "co64" : "stco", 0);
  s.PutBE32(static_cast<uint32_t>(chunks));
  for (uint64_t o : offsets) {
    if (wide) {
      s.PutBE64(o);
    } else {
      s.PutBE32(static_cast<uint32_t>(o));
    }
  }
  w.End(stco);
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

std::vector<uint8_t> MoovBox(const Mp4Track& t) {
  const AlacStreamConfig& config = t.config;
  const Mp4WriteOptions& options = t.extras->mp4;
  uint64_t decodedFrames = 0;
  for (uint32_t frames : *t.frames) decodedFrames += frames;
  const GaplessInfo& gaplessInfo = t.gapless;
  const bool gapless = gaplessInfo.source != GaplessSource::kNone;
  const uint64_t presented = gapless ? gaplessInfo.validFrames : decodedFrames;

  BoxWriter w;
  ByteSink& s = w.sink();
  const size_t moov = w.Begin("moov");
  const size_t mvhd = w.BeginFull("mvhd", 0);
  PutTimes(s, config.sampleRate, Narrow32(presented, "duration"));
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
    s.PutBE32(Narrow32(gaplessInfo.validFrames, "edit duration"));
    s.PutBE32(Narrow32(gaplessInfo.primingFrames, "edit media time"));
    s.PutBE32(0x00010000);  // media rate 1.0
    w.End(elst);
    w.End(edts);
  }

  const size_t mdia = w.Begin("mdia");
  const size_t mdhd = w.BeginFull("mdhd", 0);
  PutTimes(s, config.sampleRate, Narrow32(decodedFrames, "media duration"));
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
  WriteSampleEntry(w, config, *t.extras);
  WriteTimeToSample(w, *t.frames);
  WriteChunkTables(w, *t.sizes, options.packetsPerChunk, t.dataOffset);
  w.End(stbl);
  w.End(minf);
  w.End(mdia);
  w.End(trak);

  Tags tags = t.extras->tags;
  if (gapless && options.gaplessTag) {
    tags.freeForm.emplace_back(kGaplessTagName, GaplessTagText(gaplessInfo));
  }
  const std::vector<uint8_t> udta = BuildMp4Udta(tags);
  s.PutBytes(udta.data(), udta.size());
  w.End(moov);
  return std::move(s.bytes());
}

// The largest 'moov' a stream of `packets` packets can have with these
// extras: every packet a 32-bit size, two runs of durations (full packets
// and a short last one), 64-bit chunk offsets and an edit list.
uint64_t LargestMoovSize(const AlacStreamConfig& config, const TrackExtras& extras,
                         uint64_t packets) {
  // (The durations' values do not change the size; small ones keep the
  // 32-bit duration fields valid.)
  const std::vector<uint32_t> sizes(static_cast<size_t>(packets), 0xFFFFFFFFu);
  std::vector<uint32_t> frames(static_cast<size_t>(packets), 1);
  frames.back() = 2;
  Mp4Track track;
  track.config = config;
  track.sizes = &sizes;
  track.frames = &frames;
  track.gapless.source = GaplessSource::kMp4EditList;
  track.extras = &extras;
  track.dataOffset = uint64_t{1} << 40;  // past 32 bits: 'co64'
  return MoovBox(track).size();
}

void PutFreeBoxHeader(ByteSink& out, uint64_t size) {
  out.PutBE32(static_cast<uint32_t>(size));
  out.PutFourCC("free");
}

class Mp4StreamWriter : public AlacTrackWriter {
 public:
  Mp4StreamWriter(OutputSink& sink, const AlacStreamConfig& initial, const TrackExtras& extras)
      : sink_(sink), extras_(extras) {
    const std::vector<uint8_t> ftyp = FtypBox();
    sink_.Append(ftyp.data(), ftyp.size());
    mdatAt_ = ftyp.size();
    if (extras.expectedPackets > 0) {
      // The largest 'moov' plus the header of the 'free' box that takes
      // whatever the real one leaves.
      moovAt_ = mdatAt_;
      moovRoom_ = LargestMoovSize(initial, extras_, extras.expectedPackets) + kBoxHeaderSize;
      if (moovRoom_ > 0xFFFFFFFFu) throw std::runtime_error("MP4 writer: too many packets");
      ByteSink header;
      PutFreeBoxHeader(header, moovRoom_);
      sink_.Append(header.bytes().data(), header.size());
      AppendZeros(sink_, moovRoom_ - kBoxHeaderSize);
      mdatAt_ += moovRoom_;
    }
    ByteSink mdat;
    mdat.PutBE32(1);  // the 64-bit size follows the type
    mdat.PutFourCC("mdat");
    mdat.PutBE64(0);  // patched at the end
    sink_.Append(mdat.bytes().data(), mdat.size());
  }

  void AddPacket(const uint8_t* data, size_t size, uint32_t frames) override {
    sink_.Append(data, size);
    sizes_.push_back(static_cast<uint32_t>(size));
    frames_.push_back(frames);
    audioBytes_ += size;
  }

  void Finish(const AlacStreamConfig& config, const GaplessInfo& gapless) override {
    Mp4Track track;
    track.config = config;
    track.sizes = &sizes_;
    track.frames = &frames_;
    track.gapless = gapless;
    track.extras = &extras_;
    track.dataOffset = mdatAt_ + kLargeBoxHeaderSize;
    std::vector<uint8_t> moov = MoovBox(track);
    const bool fits = moovRoom_ > 0 && moov.size() + kBoxHeaderSize <= moovRoom_;
    if (!fits) sink_.Append(moov.data(), moov.size());  // the reserved room stays free
    uint8_t size[8];
    StoreBE64(size, audioBytes_ + kLargeBoxHeaderSize);
    sink_.Patch(mdatAt_ + 8, size, sizeof size);
    if (fits) {
      // Only 'moov' and the header of the 'free' box after it change: the
      // room was zeros inside one 'free' box.
      ByteSink slack;
      PutFreeBoxHeader(slack, moovRoom_ - moov.size());
      moov.insert(moov.end(), slack.bytes().begin(), slack.bytes().end());
      sink_.Patch(moovAt_, moov.data(), moov.size());
    }
  }

 private:
  OutputSink& sink_;
  TrackExtras extras_;
  uint64_t mdatAt_ = 0;
  uint64_t moovAt_ = 0;    // the room kept for 'moov' before 'mdat'
  uint64_t moovRoom_ = 0;  // its size; 0: 'moov' goes after 'mdat'
  std::vector<uint32_t> sizes_;
  std::vector<uint32_t> frames_;
  uint64_t audioBytes_ = 0;
};

}  // namespace

std::unique_ptr<AlacTrackWriter> MakeMp4Writer(OutputSink& sink, const AlacStreamConfig& initial,
                                               const TrackExtras& extras) {
  return std::make_unique<Mp4StreamWriter>(sink, initial, extras);
}

std::vector<uint8_t> WriteMp4(const EncodedStream& stream, const Mp4WriteOptions& options) {
  TrackExtras extras;
  extras.hasLayout = stream.hasLayout;
  extras.layout = stream.layout;
  extras.tags = stream.tags;
  extras.mp4 = options;
  std::vector<uint32_t> sizes;
  uint64_t audioBytes = 0;
  for (const auto& packet : stream.packets) {
    sizes.push_back(static_cast<uint32_t>(packet.size()));
    audioBytes += packet.size();
  }
  Mp4Track track;
  track.config = stream.config;
  track.sizes = &sizes;
  track.frames = &stream.packetFrames;
  track.gapless = stream.gapless;
  track.extras = &extras;
  const std::vector<uint8_t> ftyp = FtypBox();
  // 'moov' comes first here: its size does not depend on the offsets it
  // holds unless they need 64 bits, so measure it, then build it for real.
  const size_t moovSize = MoovBox(track).size();
  track.dataOffset = ftyp.size() + moovSize + 8;
  std::vector<uint8_t> moov = MoovBox(track);
  if (moov.size() != moovSize) {
    track.dataOffset = ftyp.size() + moov.size() + 8;
    moov = MoovBox(track);
  }
  ByteSink out;
  out.PutBytes(ftyp.data(), ftyp.size());
  out.PutBytes(moov.data(), moov.size());
  out.PutBE32(Narrow32(audioBytes + 8, "'mdat' size"));
  out.PutFourCC("mdat");
  for (const auto& packet : stream.packets) out.PutBytes(packet.data(), packet.size());
  return std::move(out.bytes());
}

}  // namespace alacio
