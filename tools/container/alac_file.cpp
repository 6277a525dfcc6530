// SPDX-License-Identifier: Apache-2.0
// Container tools: reading an ALAC track from a CAF or MP4 file.
#include "tools/container/alac_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/container/byte_order.h"
#include "tools/container/byte_source.h"
#include "tools/container/caf.h"
#include "tools/container/container_error.h"
#include "tools/container/mp4.h"

namespace alacio {
namespace {

// Loads and stores whole files, recognises the container from its leading bytes, and passes the
// data to the CAF or MP4 reader. Each way of opening a track ends in the ByteSource overload of
// ReadAlacTrack, which looks at up to 12 bytes before choosing. The resulting track holds packet
// offsets, which AlacInput later uses to fetch packets from the source it keeps. Error texts come
// from errno, so they must be taken before another library call can change it.
std::string SystemReason() { return std::strerror(errno); }

// Compares exactly four bytes, so `type` needs no terminator but must have four readable bytes.
bool IsMp4TopLevelBox(const uint8_t* type) {
  static const char* const kTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"};
  for (const char* t : kTypes) {
    if (std::memcmp(type, t, 4) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  const bool useStdin = path == "-";
  std::FILE* f = useStdin ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error(path + ": cannot open: " + SystemReason());
  std::vector<uint8_t> bytes;
  uint8_t buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  // fread returns 0 both at end of file and on an error; only ferror tells them apart.
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may overwrite errno.
  const std::string reason = failed ? SystemReason() : std::string();
  if (!useStdin) std::fclose(f);
  if (failed)
    throw std::runtime_error((useStdin ? "standard input" : path) + ": read error: " + reason);
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  const bool useStdout = path == "-";
  std::FILE* f = useStdout ? stdout : std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error(path + ": cannot create: " + SystemReason());
  // An empty vector may have a null data(), so fwrite is skipped; the file is still created, with
  // no content.
  const bool wrote = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered data can fail as late as the flush, so a full fwrite count alone does not prove
  // success.
  const bool flushed = std::fflush(f) == 0;
  const std::string reason = (wrote && flushed) ? std::string() : SystemReason();
  // A named file is closed even after a failed write, while stdout stays open for the process. If
  // only the close fails, `reason` is empty and errno is read below.
  const bool closed = useStdout || std::fclose(f) == 0;
  if (!wrote || !flushed || !closed) {
    throw std::runtime_error((useStdout ? "standard output" : path) +
                             ": write error: " + (reason.empty() ? SystemReason() : reason));
  }
}

ContainerFormat DetectContainer(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "caff", 4) == 0) return ContainerFormat::kCaf;
  // An MP4 box starts with a 4-byte size, so its type is at bytes 4..7: 00 00 00 18 'f' 't' 'y'
  // 'p' matches.
  if (size >= 8 && IsMp4TopLevelBox(data + 4)) return ContainerFormat::kMp4;
  throw NotAlacError("not an ALAC file: " + DescribeOtherFile(data, size));
}

std::string DescribeOtherFile(const uint8_t* data, size_t size) {
  // Checks the length before comparing, so short data simply does not match. "WAVE" at offset 8
  // needs 12 bytes, the number ReadAlacTrack fetches.
  auto starts = [&](const char* magic, size_t at = 0) {
    const size_t n = std::strlen(magic);
    return size >= at + n && std::memcmp(data + at, magic, n) == 0;
  };
  if (size == 0) return "empty file";
  if (starts("fLaC")) return "a FLAC file";
  if (starts("RIFF") && starts("WAVE", 8)) return "a WAV file";
  if (starts("RF64") && starts("WAVE", 8)) return "an RF64 WAV file";
  if (starts("FORM") && (starts("AIFF", 8) || starts("AIFC", 8))) return "an AIFF file";
  if (starts("OggS")) return "an Ogg file";
  if (starts("ID3")) return "an MP3 file";
  // The mask ignores the version and protection bits but requires zero layer bits: FF F1 gives F0
  // and is ADTS, FF FB gives F2 and goes on to the MP3 test. This test must come first, since FF
  // F1 would pass the MP3 one too.
  if (size >= 2 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0) return "an AAC (ADTS) stream";
  if (size >= 2 && data[0] == 0xFF && (data[1] & 0xE0) == 0xE0) return "an MP3 file";
  return "neither CAF nor MP4";
}

AlacTrack ReadAlacTrack(const ByteSource& source, const ReadOptions& options) {
  uint8_t head[12] = {};
  // A file under 12 bytes is read only as far as it goes; an empty one gives n = 0 and is reported
  // as "empty file".
  const size_t n = static_cast<size_t>(std::min<uint64_t>(source.Size(), sizeof head));
  source.ReadAt(0, n, head);
  return DetectContainer(head, n) == ContainerFormat::kCaf ? ReadCaf(source, options)
                                                           : ReadMp4(source, options);
}

AlacTrack ReadAlacTrack(const uint8_t* data, size_t size) {
  return ReadAlacTrack(MemorySource(data, size));
}

AlacFile LoadAlacFile(const std::string& path) {
  AlacFile file;
  file.bytes = ReadFileBytes(path);
  file.track = ReadAlacTrack(file.bytes.data(), file.bytes.size());
  return file;
}

// source_ must stay declared before track_: members are initialised in declaration order, and
// parsing the track dereferences source_.
AlacInput::AlacInput(const std::string& path, const ReadOptions& options)
    : source_(std::make_unique<FileSource>(path)), track_(ReadAlacTrack(*source_, options)) {}

// Parsing uses the member because the parameter is null after the move. The caller must pass a
// non-null source.
AlacInput::AlacInput(std::unique_ptr<ByteSource> source, const ReadOptions& options)
    : source_(std::move(source)), track_(ReadAlacTrack(*source_, options)) {}

// `index` is not checked and must be below track().packets.size(). Reusing `out` across calls lets
// its capacity serve later packets.
void AlacInput::ReadPacket(size_t index, std::vector<uint8_t>& out) const {
  const PacketRef& ref = track_.packets[index];
  out.resize(ref.size);
  source_->ReadAt(ref.offset, ref.size, out.data());
}

std::vector<uint8_t> WriteAlacTrack(ContainerFormat format, const EncodedStream& stream) {
  return format == ContainerFormat::kCaf ? WriteCaf(stream) : WriteMp4(stream);
}

}  // namespace alacio
