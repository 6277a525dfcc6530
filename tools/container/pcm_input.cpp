// SPDX-License-Identifier: Apache-2.0
// Container tools: PCM input from WAV, RF64, W64, AIFF and AIFF-C, read in blocks.
#include "tools/container/pcm_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "tools/container/byte_cursor.h"
#include "tools/container/byte_order.h"
#include "tools/container/container_error.h"

// WAV and RF64 are RIFF forms: chunks of a four-character id, a 32-bit
// little-endian size and the data, padded to even lengths; 'fmt ' describes
// the samples, 'data' holds them, RF64's 'ds64' carries the 64-bit sizes.
// AIFF and AIFF-C are IFF forms with big-endian sizes: 'COMM' describes the
// samples (the rate as an 80-bit float), 'SSND' holds them.
namespace alacio {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint8_t kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint32_t kSizeUnknown32 = 0xFFFFFFFFu;  // what writers to a pipe put in
// W64 names its form and chunks by GUIDs: the form's 'riff' and 'wave', and
// the chunks' four-character codes followed by one common tail. Chunk sizes
// are 64-bit, count the 24-byte header, and chunks start 8-byte aligned.
constexpr uint8_t kW64RiffGuid[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                      0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kW64WaveGuid[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                      0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint8_t kW64CodeGuidTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                          0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr size_t kW64FormHeaderBytes = 40;   // GUID, size, GUID
constexpr size_t kW64ChunkHeaderBytes = 24;  // GUID, size
constexpr uint64_t kW64MaxChunkBytes = uint64_t{1} << 62;
// Tag chunks larger than this are skipped rather than held in memory, and
// format chunks larger than this are refused: no chunk size read from the
// file sizes an allocation beyond it.
constexpr uint64_t kMaxHeldChunkBytes = uint64_t{1} << 20;
// The warning for samples that end before their declared length.
constexpr char kSamplesEndEarly[] = "the samples end before the length the header declares";
// Frames unpacked per block read.
constexpr size_t kBlockFrames = 4096;

// Compares exactly four bytes with no terminator, so the caller must already hold that many at id.
bool Is(const uint8_t* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

class FileStream : public ByteStream {
 public:
  FileStream(std::FILE* file, bool owned, std::string name)
      : file_(file), owned_(owned), name_(std::move(name)) {
    struct stat st;
    seekable_ = fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
    if (seekable_) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~FileStream() override {
    if (owned_) std::fclose(file_);
  }
  size_t Read(void* into, size_t n) override {
    const size_t got = std::fread(into, 1, n, file_);
    if (got < n && std::ferror(file_)) {
      throw std::runtime_error(name_ + ": read error: " + std::strerror(errno));
    }
    position_ += got;
    return got;
  }
  bool Seek(uint64_t offset) override {
    if (!seekable_ || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    position_ = offset;
    return true;
  }
  bool Seekable() const override { return seekable_; }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return size_; }

 private:
  std::FILE* file_;
  bool owned_;
  std::string name_;
  bool seekable_ = false;
  uint64_t size_ = kUnknownSize;
  uint64_t position_ = 0;
};

class MemoryStream : public ByteStream {
 public:
  MemoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Read(void* into, size_t n) override {
    const size_t got = std::min(n, size_ - position_);
    if (got > 0) std::memcpy(into, data_ + position_, got);
    position_ += got;
    return got;
  }
  bool Seek(uint64_t offset) override {
    position_ = static_cast<size_t>(std::min<uint64_t>(offset, size_));
    return true;
  }
  bool Seekable() const override { return true; }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// A source whose first bytes were already read to see what it is: they are
// handed out again first (a pipe cannot seek back to them).
class PrefixedStream : public ByteStream {
 public:
  PrefixedStream(std::vector<uint8_t> prefix, std::unique_ptr<ByteStream> rest)
      : prefix_(std::move(prefix)), rest_(std::move(rest)) {}
  size_t Read(void* into, size_t n) override {
    const size_t fromPrefix = std::min(n, prefix_.size() - used_);
    if (fromPrefix > 0) std::memcpy(into, prefix_.data() + used_, fromPrefix);
    used_ += fromPrefix;
    const size_t fromRest =
        fromPrefix < n ? rest_->Read(static_cast<uint8_t*>(into) + fromPrefix, n - fromPrefix) : 0;
    position_ += fromPrefix + fromRest;
    return fromPrefix + fromRest;
  }
  bool Seek(uint64_t) override { return false; }  // read front to back only
  bool Seekable() const override { return false; }
  uint64_t Position() const override { return position_; }

 private:
  std::vector<uint8_t> prefix_;
  size_t used_ = 0;
  std::unique_ptr<ByteStream> rest_;
  uint64_t position_ = 0;
};

// What a file is when it is not WAV or AIFF, from its first bytes.
std::string WhatTheFileIs(const uint8_t* head, size_t n) {
  if (n == 0) return "an empty file";
  if (n >= 4 && Is(head, "fLaC")) return "a FLAC file";
  if (n >= 4 && Is(head, "OggS")) return "an Ogg file";
  if (n >= 4 && Is(head, "caff")) return "a CAF file";
  if (n >= 8 && (Is(head + 4, "ftyp") || Is(head + 4, "moov") || Is(head + 4, "mdat"))) {
    return "an MP4 file";
  }
  if (n >= 3 && std::memcmp(head, "ID3", 3) == 0) {
    return "an MP3 file (ID3 tag)";
  }
  // An MPEG audio frame opens with eleven set bits: all of the first byte and the top three of the
  // second.
  if (n >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return "an MPEG audio file";
  if (n >= 12 && (Is(head, "RIFF") || Is(head, "RF64"))) {
    return "a RIFF file of form '" + FourCCText(head + 8) + "', not WAVE";
  }
  if (n >= 12 && Is(head, "FORM")) return "an IFF file of form '" + FourCCText(head + 8) + "'";
  return "";
}

// Converts the 80-bit float rate with integer arithmetic, so nothing is rounded. Bytes 0 and 1
// hold the sign and a 15-bit exponent biased by 16383, and the next eight hold a mantissa with an
// explicit integer bit.
uint32_t SampleRateFromExtended(const uint8_t* p, const ByteCursor& at) {
  const uint32_t exponent = LoadBE16(p) & 0x7FFFu;
  const uint64_t mantissa = LoadBE64(p + 2);
  if ((p[0] & 0x80u) != 0 || mantissa == 0) at.Fail("AIFF sample rate is not positive");
  // The extra 63 treats the mantissa as an integer. For 44100 Hz the exponent is 16398 and the
  // shift is -48, and the mantissa 0xAC44000000000000 moved right by 48 gives 0xAC44, which is
  // 44100.
  const int shift = static_cast<int>(exponent) - 16383 - 63;
  // Shifting a 64-bit value by 64 or more is undefined, so this range check must come before the
  // shifts below.
  if (shift > 0 || shift <= -64) at.Fail("AIFF sample rate is out of range");
  const uint64_t whole = mantissa >> -shift;
  // Shifting back shows whether fraction bits were lost: a rate such as 22050.5 does not return to
  // the same mantissa and is refused rather than rounded.
  if ((whole << -shift) != mantissa || whole > 0xFFFFFFFFu) {
    at.Fail("AIFF sample rate is not a whole number of hertz");
  }
  return static_cast<uint32_t>(whole);
}

}  // namespace

const char* PcmContainerName(PcmContainer container) {
  switch (container) {
    case PcmContainer::kWav: return "WAV";
    case PcmContainer::kRf64: return "RF64";
    case PcmContainer::kW64: return "W64";
    case PcmContainer::kAiff: return "AIFF";
    case PcmContainer::kAiffC: return "AIFF-C";
    case PcmContainer::kRaw: return "raw";
  }
  return "?";
}

std::unique_ptr<ByteStream> OpenFileStream(const std::string& path) {
  if (path == "-") return std::make_unique<FileStream>(stdin, false, "standard input");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot open: " + std::string(std::strerror(errno)));
  struct stat st;
  // On some systems fopen opens a directory for reading and the failure appears only at the first
  // read, so it is caught here with a clearer message.
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    throw std::runtime_error("is a directory");
  }
  return std::make_unique<FileStream>(f, true, path);
}

std::unique_ptr<ByteStream> OpenMemoryStream(const uint8_t* data, size_t size) {
  return std::make_unique<MemoryStream>(data, size);
}

PcmInput::PcmInput(std::unique_ptr<ByteStream> source) : source_(std::move(source)) {
  uint8_t header[kW64FormHeaderBytes];
  size_t got = source_->Read(header, 12);
  const bool riff =
      got == 12 && (Is(header, "RIFF") || Is(header, "RF64")) && Is(header + 8, "WAVE");
  const bool aiff =
      got == 12 && Is(header, "FORM") && (Is(header + 8, "AIFF") || Is(header + 8, "AIFC"));
  bool w64 = false;
  if (got == 12 && std::memcmp(header, kW64RiffGuid, 12) == 0) {
    got += source_->Read(header + 12, kW64FormHeaderBytes - 12);
    w64 = got == kW64FormHeaderBytes && std::memcmp(header, kW64RiffGuid, 16) == 0 &&
          std::memcmp(header + 24, kW64WaveGuid, 16) == 0;
  }
  if (!riff && !aiff && !w64) {
    const std::string what = WhatTheFileIs(header, got);
    throw ContainerError(
        "not a WAV, RF64, W64 or AIFF file" + (what.empty() ? "" : ": it is " + what), 0);
  }
  if (riff || w64) {
    container_ =
        w64 ? PcmContainer::kW64 : (Is(header, "RF64") ? PcmContainer::kRf64 : PcmContainer::kWav);
    ParseRiff();
  } else {
    ParseAiff(header);
  }
  bytesPerSample_ = format_.containerBits / 8;
  if (!lengthUnknown_) {
    declaredFrames_ = dataBytesLeft_ / (uint64_t{bytesPerSample_} * format_.numChannels);
  }
  block_.resize(kBlockFrames * bytesPerSample_ * format_.numChannels);
}

PcmInput::PcmInput(std::unique_ptr<ByteStream> source, const RawPcmFormat& raw)
    : container_(PcmContainer::kRaw) {
  // flac's rule: raw options for a file that says what it holds are a
  // mistake, not a wish to read its header as samples.
  std::vector<uint8_t> head(12);
  head.resize(source->Read(head.data(), head.size()));
  const bool isPcmFile = head.size() == 12 && (Is(head.data(), "RIFF") || Is(head.data(), "RF64") ||
                                               Is(head.data(), "FORM") ||
                                               std::memcmp(head.data(), kW64RiffGuid, 12) == 0);
  if (isPcmFile && !raw.force) {
    throw std::runtime_error(
        "the raw format options (--endian, --sign, --channels, --bps, "
        "--sample-rate) are given, but the input is a " +
        std::string(Is(head.data(), "FORM") ? "AIFF" : "WAV") +
        " file; drop them, or give --force-raw-format");
  }
  source_ = std::make_unique<PrefixedStream>(std::move(head), std::move(source));
  format_.numChannels = raw.numChannels;
  format_.sampleRate = raw.sampleRate;
  format_.containerBits = raw.bits;
  format_.validBits = raw.bits;
  if (raw.bits != 8 && raw.bits != 16 && raw.bits != 24) {
    throw ContainerError("raw samples of " + std::to_string(raw.bits) +
                             " bits; ALAC takes 8 (stored as 16), 16 or 24",
                         0);
  }
  CheckFormat(0);
  bigEndian_ = raw.bigEndian;
  unsigned_ = !raw.isSigned;
  bytesPerSample_ = raw.bits / 8;
  lengthUnknown_ = true;  // read to the end
  dataBytesLeft_ = UINT64_MAX;
  block_.resize(kBlockFrames * bytesPerSample_ * format_.numChannels);
}

// Reads a chunk body from the current position and leaves the source just after it; any pad byte
// is left to the caller. `at` is the chunk's file offset and serves the error messages.
std::vector<uint8_t> PcmInput::TakeChunk(uint64_t size, uint64_t at, const std::string& what) {
  // The size comes from the file: a damaged one must not size an allocation.
  // Every chunk read whole (format, ds64, tags) is far smaller.
  if (size > kMaxHeldChunkBytes) {
    throw ContainerError(what + " declares " + std::to_string(size) + " bytes, more than " +
                             std::to_string(kMaxHeldChunkBytes) + " that such a chunk may hold",
                         at);
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (source_->Read(bytes.data(), bytes.size()) != bytes.size()) {
    throw ContainerError(
        what + " declares " + std::to_string(size) + " bytes but the file ends first", at);
  }
  return bytes;
}

void PcmInput::SkipBytes(uint64_t n, uint64_t at) {
  if (source_->Seekable()) {
    if (!source_->Seek(source_->Position() + n)) throw ContainerError("cannot seek", at);
    return;
  }
  uint8_t scratch[4096];
  while (n > 0) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch));
    if (source_->Read(scratch, step) != step) {
      throw ContainerError("the input ends inside the chunk that starts here", at);
    }
    n -= step;
  }
}

void PcmInput::ParseWavFmt(const std::vector<uint8_t>& bytes, uint64_t at) {
  ByteCursor fmt(bytes.data(), bytes.size(), at);
  const uint16_t tag = fmt.LE16("format tag");
  format_.numChannels = fmt.LE16("channel count");
  format_.sampleRate = fmt.LE32("sample rate");
  fmt.Skip(4, "byte rate");
  const uint16_t blockAlign = fmt.LE16("block align");
  format_.containerBits = fmt.LE16("bits per sample");
  format_.validBits = format_.containerBits;
  if (tag == kFormatExtensible) {
    const uint16_t extra = fmt.LE16("extension size");
    if (extra < 22) fmt.Fail("WAVE_FORMAT_EXTENSIBLE extension is too short");
    format_.validBits = fmt.LE16("valid bits per sample");
    format_.channelMask = fmt.LE32("channel mask");
    const uint8_t* guid = fmt.Take(16, "sub-format");
    if (std::memcmp(guid, kFloatSubFormat, 16) == 0) {
      fmt.Fail("WAV holds floating-point samples; ALAC stores integer samples");
    }
    if (std::memcmp(guid, kPcmSubFormat, 16) != 0) fmt.Fail("WAV samples are not integer PCM");
    if (format_.validBits == 0) format_.validBits = format_.containerBits;
  } else if (tag == kFormatFloat) {
    fmt.Fail("WAV holds floating-point samples; ALAC stores integer samples");
  } else if (tag != kFormatPcm) {
    fmt.Fail("WAV format tag " + std::to_string(tag) + " is not PCM (a compressed WAV)");
  }
  if (format_.containerBits % 8 != 0 ||
      blockAlign != uint32_t{format_.numChannels} * (format_.containerBits / 8)) {
    fmt.Fail("WAV block align " + std::to_string(blockAlign) + " does not match " +
             std::to_string(format_.numChannels) + " channels of " +
             std::to_string(format_.containerBits) + " bits");
  }
  unsigned_ = format_.containerBits == 8;
  CheckFormat(at);
}

// Refuses what cannot be delivered exactly at 16 or 24 bits.
void PcmInput::CheckFormat(uint64_t at) {
  const std::string kind = PcmContainerName(container_);
  const PcmFormat& f = format_;
  if (f.numChannels < 1 || f.numChannels > 8) {
    throw ContainerError(
        kind + " has " + std::to_string(f.numChannels) + " channels; ALAC takes 1 to 8", at);
  }
  if (f.sampleRate == 0) throw ContainerError(kind + " sample rate is 0", at);
  const uint32_t c = f.containerBits;
  if (c != 8 && c != 16 && c != 24 && c != 32) {
    throw ContainerError(kind + " has " + std::to_string(c) + "-bit samples", at);
  }
  if (f.validBits > c || f.validBits == 0) {
    throw ContainerError(kind + " says " + std::to_string(f.validBits) + " valid bits in " +
                             std::to_string(c) + "-bit samples",
                         at);
  }
  // Only a 32-bit container can get here, since the check above already limits the valid bits to
  // the container width.
  if (f.validBits > 24) {
    throw ContainerError(kind + " has " + std::to_string(f.validBits) +
                             "-bit samples; ALAC streams here hold 16 or 24 bits (a 32-bit "
                             "container with up to 24 valid bits is accepted)",
                         at);
  }
  // The container width decides, not the valid bits: 12 valid bits in 16 are delivered as 16-bit,
  // and 16 valid bits in 32 as 24-bit.
  format_.bitDepth = c <= 16 ? 16 : 24;
}

// Stores the entries of an INFO list in tags_; a list of another type is ignored. When an id in
// the table repeats, the last non-empty value wins.
void PcmInput::ReadListInfo(const std::vector<uint8_t>& list) {
  ByteCursor in(list.data(), list.size());
  if (in.Remaining() < 4 || !Is(in.Here(), "INFO")) return;
  in.Skip(4, "LIST type");
  struct InfoField {
    const char* id;
    std::string Tags::*field;
  };
  static const InfoField kFields[] = {{"INAM", &Tags::title}, {"IART", &Tags::artist},
                                      {"IPRD", &Tags::album}, {"ICRD", &Tags::date},
                                      {"IGNR", &Tags::genre}, {"ICMT", &Tags::comment}};
  while (in.Remaining() >= 8) {
    const uint8_t* id = in.Take(4, "INFO id");
    const uint32_t size = in.LE32("INFO size");
    if (size > in.Remaining()) break;  // damaged tags are not worth refusing the audio for
    const uint8_t* text = in.Take(size, "INFO text");
    std::string value(reinterpret_cast<const char*>(text), size);
    value.resize(std::strlen(value.c_str()));  // up to the first NUL
    // The pad byte is skipped before an empty value is passed over, so the next id is read from
    // the right place. At the end of the list a missing pad byte is tolerated.
    if ((size & 1u) != 0 && !in.AtEnd()) in.Skip(1, "INFO padding");
    if (value.empty()) continue;
    bool known = false;
    for (const InfoField& f : kFields) {
      if (Is(id, f.id)) {
        tags_.*f.field = value;
        known = true;
      }
    }
    if (Is(id, "ITRK") || Is(id, "IPRT")) {
      // A non-empty result leaves known false, so the value is kept as a free-form tag under its
      // own id.
      known = SetTagFromAssignment(tags_, "TRACKNUMBER=" + value).empty();
    } else if (Is(id, "ICOP")) {
      tags_.freeForm.emplace_back("COPYRIGHT", value);
      known = true;
    } else if (Is(id, "ISFT")) {
      known = true;  // the program that wrote the WAV, not the encoder of this file
    }
    if (!known) tags_.freeForm.emplace_back(FourCCText(id), value);
  }
}

bool PcmInput::ReadRiffChunkHeader(uint8_t* id, uint64_t& size, uint64_t& padding, uint64_t at) {
  if (container_ != PcmContainer::kW64) {
    uint8_t chunk[8];
    if (source_->Read(chunk, 8) != 8) return false;  // the end, or padding after the last chunk
    std::memcpy(id, chunk, 4);
    size = LoadLE32(chunk + 4);
    padding = size & 1u;
    return true;
  }
  uint8_t chunk[kW64ChunkHeaderBytes];
  if (source_->Read(chunk, sizeof chunk) != sizeof chunk) return false;
  // The chunks this reader knows are a four-character code in a GUID with
  // a common tail; any other GUID matches no code.
  const bool known = std::memcmp(chunk + 4, kW64CodeGuidTail, sizeof kW64CodeGuidTail) == 0;
  for (size_t i = 0; i < 4; ++i) id[i] = known ? chunk[i] : 0;
  const uint64_t whole = LoadLE32(chunk + 16) | (uint64_t{LoadLE32(chunk + 20)} << 32);
  // No file comes near 2^62 bytes; a larger size would wrap the offset of
  // the next chunk back into the file.
  if (whole < kW64ChunkHeaderBytes || whole > kW64MaxChunkBytes) {
    throw ContainerError("W64 chunk size " + std::to_string(whole) + " is impossible", at);
  }
  size = whole - kW64ChunkHeaderBytes;
  padding = (8 - size % 8) % 8;
  return true;
}

void PcmInput::CheckEmptyDataChunk(uint64_t at) {
  // A data chunk that declares no samples but has bytes after it is most
  // likely a header whose sizes were never filled in: its audio is not
  // dropped in silence. An empty chunk at the very end is an empty file.
  uint8_t next;
  if (source_->Read(&next, 1) == 0) return;
  if (source_->Seekable() && !source_->Seek(source_->Position() - 1)) {
    throw ContainerError("cannot seek", at);
  }
  if (source_->Seekable()) {
    // What follows may be well-formed chunks (tags after an empty chunk).
    const uint64_t chunkStart = source_->Position();
    uint8_t id[4];
    uint64_t size = 0, padding = 0;
    const bool isChunk = ReadRiffChunkHeader(id, size, padding, chunkStart) &&
                         (Is(id, "LIST") || Is(id, "id3 ") || Is(id, "ID3 ")) &&
                         source_->Seek(chunkStart);
    if (isChunk) return;
  }
  throw ContainerError(std::string(PcmContainerName(container_)) +
                           " 'data' chunk declares 0 bytes but more of the file follows it "
                           "(its size was never filled in?)",
                       at);
}

uint64_t PcmInput::BytesAfter(uint64_t offset) const {
  const uint64_t size = source_->Size();
  if (size == ByteStream::kUnknownSize) return ByteStream::kUnknownSize;
  return offset < size ? size - offset : 0;
}

// "... ends inside a sample frame" as flac's "got partial sample": what
// ends where, and how much of the frame is missing.
void PcmInput::ThrowPartialFrame(const std::string& where, uint64_t bytesOfFrame,
                                 uint64_t at) const {
  const uint64_t frameBytes = uint64_t{format_.containerBits / 8} * format_.numChannels;
  throw ContainerError(std::string(PcmContainerName(container_)) + " " + where +
                           " inside a sample frame (a partial sample), with " +
                           std::to_string(bytesOfFrame) + " of its " + std::to_string(frameBytes) +
                           " bytes (" + std::to_string(frameBytes - bytesOfFrame) + " missing),",
                       at);
}

void PcmInput::SettleDataLength(uint64_t dataStart, uint64_t declared, uint64_t held,
                                const std::string& chunk) {
  const uint64_t frameBytes = uint64_t{format_.containerBits / 8} * format_.numChannels;
  uint64_t length = declared;
  if (held != ByteStream::kUnknownSize && held < declared) {
    // A file cut short, or a size no file could have: what is there is
    // encoded, as flac does.
    if (held % frameBytes != 0) {
      ThrowPartialFrame("file ends", held % frameBytes, dataStart + held);
    }
    truncated_ = true;
    truncationNote_ = "the " + chunk + " declares " + std::to_string(declared) +
                      " bytes of samples but the file holds " + std::to_string(held) +
                      " after it: " + kSamplesEndEarly;
    length = held;
  } else if (declared % frameBytes != 0) {
    ThrowPartialFrame(chunk + " of " + std::to_string(declared) + " bytes ends",
                      declared % frameBytes, dataStart + declared);
  }
  dataBytesLeft_ = length;
}

void PcmInput::ParseRiff() {
  bool haveFormat = false, haveData = false, haveDs64 = false;
  uint64_t ds64DataSize = 0;
  uint64_t dataStart = 0, dataSize = 0;
  bool dataSizeUnknown = false;
  const std::string kind = PcmContainerName(container_);
  uint8_t id[4];
  for (;;) {
    const uint64_t chunkStart = source_->Position();
    uint64_t size = 0, padding = 0;
    if (!ReadRiffChunkHeader(id, size, padding, chunkStart)) break;
    const uint64_t bodyStart = source_->Position();
    const uint64_t left = BytesAfter(bodyStart);
    const std::string name = "'" + FourCCText(id) + "' chunk";
    if (Is(id, "data") && !haveData) {
      if (!haveFormat && !source_->Seekable()) {
        throw ContainerError(kind + " 'data' chunk comes before 'fmt '", chunkStart);
      }
      if (container_ == PcmContainer::kRf64 && size == kSizeUnknown32) {
        if (!haveDs64)
          throw ContainerError("RF64 file has no 'ds64' chunk before 'data'", chunkStart);
        size = ds64DataSize;
        padding = size & 1u;
      } else if (container_ == PcmContainer::kWav && size == kSizeUnknown32) {
        // Written to a pipe: the length was not known, the samples run to
        // the end of the file.
        dataSizeUnknown = true;
      }
      haveData = true;
      dataStart = bodyStart;
      dataSize = size;
      if (dataSizeUnknown) break;
      // Nothing of the file lies past samples that run to its end.
      if (left != ByteStream::kUnknownSize && size >= left) break;
      if (size == 0) CheckEmptyDataChunk(chunkStart);
      if (!source_->Seekable()) break;
      SkipBytes(size + padding, chunkStart);
      continue;
    }
    if (left != ByteStream::kUnknownSize && size > left) {
      // A chunk after the samples that the file cuts short costs only
      // what it held; before them, the samples cannot be found.
      const std::string overrun = kind + " " + name + " declares " + std::to_string(size) +
                                  " bytes but only " + std::to_string(left) + " remain";
      if (!haveData) throw ContainerError(overrun, chunkStart);
      warnings_.push_back(overrun + " (at byte offset " + std::to_string(chunkStart) +
                          "); the rest of the file is ignored");
      break;
    }
    if (Is(id, "data")) {
      warnings_.push_back("a second 'data' chunk at byte offset " + std::to_string(chunkStart) +
                          " is ignored; the first one is encoded");
    } else if (Is(id, "fmt ") || Is(id, "ds64") || (Is(id, "LIST") && size <= kMaxHeldChunkBytes)) {
      const std::vector<uint8_t> body = TakeChunk(size, chunkStart, name);
      if (Is(id, "fmt ")) {
        ParseWavFmt(body, bodyStart);
        haveFormat = true;
      } else if (Is(id, "ds64")) {
        ByteCursor ds64(body.data(), body.size(), bodyStart);
        ds64.Skip(8, "RF64 size");
        const uint64_t low = ds64.LE32("RF64 data size");
        ds64DataSize = low | (uint64_t{ds64.LE32("RF64 data size")} << 32);
        haveDs64 = true;
      } else {
        ReadListInfo(body);
      }
      if (padding != 0) SkipBytes(padding, chunkStart);
      continue;
    }
    // Every step moves forward: the size is at most what remains.
    if (source_->Seekable()) {
      if (!source_->Seek(bodyStart + size + padding)) break;
    } else {
      SkipBytes(size + padding, chunkStart);
    }
  }
  if (!haveFormat) throw ContainerError(kind + " file has no 'fmt ' chunk", 12);
  if (!haveData) throw ContainerError(kind + " file has no 'data' chunk", source_->Position());
  if (source_->Seekable() && !source_->Seek(dataStart)) {
    throw ContainerError("cannot seek back to the samples", dataStart);
  }
  lengthUnknown_ = dataSizeUnknown;
  if (dataSizeUnknown) {
    dataBytesLeft_ = UINT64_MAX;
  } else {
    SettleDataLength(dataStart, dataSize, BytesAfter(dataStart), "'data' chunk");
  }
}

void PcmInput::ParseAiffComm(const std::vector<uint8_t>& bytes, uint64_t at) {
  ByteCursor comm(bytes.data(), bytes.size(), at);
  format_.numChannels = comm.BE16("channel count");
  const uint32_t frames = comm.BE32("frame count");
  format_.validBits = comm.BE16("sample size");
  format_.sampleRate = SampleRateFromExtended(comm.Take(10, "sample rate"), comm);
  format_.containerBits = (format_.validBits + 7) / 8 * 8;
  declaredFrames_ = frames;
  if (container_ == PcmContainer::kAiffC) {
    const uint8_t* type = comm.Take(4, "compression type");
    if (Is(type, "NONE") || Is(type, "twos") || Is(type, "in24") || Is(type, "in32")) {
      bigEndian_ = true;
    } else if (Is(type, "sowt")) {
      bigEndian_ = false;
    } else if (Is(type, "fl32") || Is(type, "FL32") || Is(type, "fl64") || Is(type, "FL64")) {
      comm.Fail("AIFF-C holds floating-point samples; ALAC stores integer samples");
    } else {
      comm.Fail("AIFF-C compression '" + FourCCText(type) + "' is not plain PCM");
    }
  } else {
    bigEndian_ = true;
  }
  unsigned_ = false;  // AIFF samples are signed at every width
  CheckFormat(at);
}

void PcmInput::ParseAiff(const uint8_t* header) {
  container_ = Is(header + 8, "AIFC") ? PcmContainer::kAiffC : PcmContainer::kAiff;
  bool haveComm = false, haveSsnd = false;
  uint64_t dataStart = 0, ssndBytes = 0;
  uint8_t chunk[8];
  struct TextChunk {
    const char* id;
    std::string Tags::*field;
  };
  static const TextChunk kText[] = {
      {"NAME", &Tags::title}, {"AUTH", &Tags::artist}, {"ANNO", &Tags::comment}};
  for (;;) {
    const uint64_t chunkStart = source_->Position();
    if (source_->Read(chunk, 8) != 8) break;
    const uint64_t size = LoadBE32(chunk + 4);
    const uint64_t padded = size + (size & 1u);
    const uint64_t left = BytesAfter(chunkStart + 8);
    if (left != ByteStream::kUnknownSize && size > left && !Is(chunk, "SSND")) {
      const std::string overrun = PcmContainerName(container_) + std::string(" '") +
                                  FourCCText(chunk) + "' chunk declares " + std::to_string(size) +
                                  " bytes but only " + std::to_string(left) + " remain";
      if (!haveSsnd || !haveComm) throw ContainerError(overrun, chunkStart);
      warnings_.push_back(overrun + " (at byte offset " + std::to_string(chunkStart) +
                          "); the rest of the file is ignored");
      break;
    }
    if (Is(chunk, "SSND") && haveSsnd) {
      warnings_.push_back("a second 'SSND' chunk at byte offset " + std::to_string(chunkStart) +
                          " is ignored; the first one is encoded");
      if (!source_->Seekable()) break;
      if (!source_->Seek(chunkStart + 8 + padded)) break;
      continue;
    }
    if (Is(chunk, "SSND")) {
      if (!haveComm && !source_->Seekable()) {
        throw ContainerError("AIFF 'SSND' chunk comes before 'COMM'", chunkStart);
      }
      uint8_t ssnd[8];
      if (size < 8 || source_->Read(ssnd, 8) != 8)
        throw ContainerError("damaged 'SSND' chunk", chunkStart);
      const uint32_t offset = LoadBE32(ssnd);
      if (offset > size - 8) throw ContainerError("'SSND' offset runs past the chunk", chunkStart);
      SkipBytes(offset, chunkStart);
      haveSsnd = true;
      dataStart = source_->Position();
      ssndBytes = size - 8 - offset;
      if (!source_->Seekable()) break;
      if (left != ByteStream::kUnknownSize && size >= left) break;  // runs to the end
      if (!source_->Seek(chunkStart + 8 + padded)) break;
      continue;
    }
    bool isText = false;
    for (const TextChunk& t : kText) isText = isText || Is(chunk, t.id);
    isText = isText || Is(chunk, "(c) ");
    if (Is(chunk, "COMM") || (isText && size <= kMaxHeldChunkBytes)) {
      const std::vector<uint8_t> body =
          TakeChunk(size, chunkStart, "'" + FourCCText(chunk) + "' chunk");
      if (Is(chunk, "COMM")) {
        ParseAiffComm(body, chunkStart + 8);
        haveComm = true;
      } else {
        std::string text(body.begin(), body.end());
        text.resize(std::strlen(text.c_str()));
        if (Is(chunk, "(c) ")) {
          if (!text.empty()) tags_.freeForm.emplace_back("COPYRIGHT", text);
        } else {
          for (const TextChunk& t : kText) {
            if (Is(chunk, t.id) && !text.empty()) tags_.*t.field = text;
          }
        }
      }
      if ((size & 1u) != 0) SkipBytes(1, chunkStart);
      continue;
    }
    if (source_->Seekable()) {
      if (!source_->Seek(chunkStart + 8 + padded)) break;
    } else {
      SkipBytes(padded, chunkStart);
    }
  }
  if (!haveComm) throw ContainerError("AIFF file has no 'COMM' chunk", 12);
  if (!haveSsnd) throw ContainerError("AIFF file has no 'SSND' chunk", source_->Position());
  if (source_->Seekable() && !source_->Seek(dataStart)) {
    throw ContainerError("cannot seek back to the samples", dataStart);
  }
  const uint64_t frameBytes = uint64_t{format_.containerBits / 8} * format_.numChannels;
  // COMM's frame count is the length; an SSND chunk (or a file) that holds
  // less is a file cut short. On a pipe Read() finds that out.
  const uint64_t declared = declaredFrames_ * frameBytes;
  uint64_t held = ByteStream::kUnknownSize;
  if (source_->Seekable()) held = std::min(ssndBytes, BytesAfter(dataStart));
  SettleDataLength(dataStart, declared, held, "'COMM' chunk");
}

void PcmInput::Unpack(const uint8_t* in, int32_t* out, size_t count) {
  const uint32_t bytes = bytesPerSample_;
  if (bytes == 2 && !bigEndian_ && !unsigned_) {
    for (size_t i = 0; i < count; ++i, in += 2) out[i] = static_cast<int16_t>(LoadLE16(in));
    return;
  }
  if (bytes == 3 && !bigEndian_ && !unsigned_) {
    for (size_t i = 0; i < count; ++i, in += 3) out[i] = LoadSignedLE(in, 3);
    return;
  }
  // The other widths and byte orders: assemble, sign-extend from the
  // container width, then bring to 16 or 24 bits.
  const uint32_t bits = bytes * 8;
  for (size_t i = 0; i < count; ++i, in += bytes) {
    uint32_t raw = 0;
    for (uint32_t b = 0; b < bytes; ++b) {
      const uint32_t byte = in[bigEndian_ ? b : bytes - 1 - b];
      raw = (raw << 8) | byte;
    }
    int32_t value;
    if (unsigned_) {
      // Offset binary: the middle of the range is zero.
      value = static_cast<int32_t>(raw) - static_cast<int32_t>(1u << (bits - 1));
    } else {
      value = static_cast<int32_t>(raw << (32 - bits)) >> (32 - bits);
    }
    if (bits == 8) {
      value *= 256;  // 8-bit samples go into the 16-bit stream's top byte
    } else if (bits == 32) {
      if ((value & 0xFF) != 0) {
        throw ContainerError("sample " + std::to_string(framesRead_ * format_.numChannels + i) +
                                 " has bits set below its 24 valid bits",
                             source_->Position());
      }
      value >>= 8;
    }
    out[i] = value;
  }
}

size_t PcmInput::Read(int32_t* out, size_t frames) {
  const size_t frameBytes = size_t{bytesPerSample_} * format_.numChannels;
  size_t done = 0;
  while (done < frames) {
    size_t want = std::min(frames - done, kBlockFrames) * frameBytes;
    want = static_cast<size_t>(std::min<uint64_t>(want, dataBytesLeft_));
    if (want < frameBytes) break;
    want -= want % frameBytes;
    const size_t got = source_->Read(block_.data(), want);
    const size_t whole = got / frameBytes;
    Unpack(block_.data(), out + done * format_.numChannels, whole * format_.numChannels);
    done += whole;
    framesRead_ += whole;
    dataBytesLeft_ -= got;
    if (got < want) {
      // The source ended inside the samples: a frame cut in two is refused
      // (its other bytes are lost), a file cut between frames is short.
      if (got % frameBytes != 0) {
        ThrowPartialFrame("input ends", got % frameBytes, source_->Position());
      } else if (!lengthUnknown_) {
        truncated_ = true;
        truncationNote_ = kSamplesEndEarly;
      }
      dataBytesLeft_ = 0;
      break;
    }
  }
  return done;
}

}  // namespace alacio
