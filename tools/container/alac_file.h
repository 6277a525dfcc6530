// SPDX-License-Identifier: Apache-2.0
// Container tools: reading an ALAC track from a CAF or MP4 file, detected by
// content, from a path, standard input or memory.
#ifndef TOOLS_CONTAINER_ALAC_FILE_H
#define TOOLS_CONTAINER_ALAC_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/container/alac_track.h"
#include "tools/container/byte_source.h"

namespace alacio {

// Reads a whole file; "-" reads standard input. Throws std::runtime_error
// naming the file and the reason when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Writes a whole file; "-" writes standard output. Throws std::runtime_error
// naming the file and the reason on failure.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Tells CAF from MP4 by the first bytes. Throws NotAlacError, saying what
// the data is, when it is neither.
ContainerFormat DetectContainer(const uint8_t* data, size_t size);

// What a file that is neither CAF nor MP4 is, by its first bytes: "empty
// file", "a FLAC file", "a WAV file", ...
std::string DescribeOtherFile(const uint8_t* data, size_t size);

// Parses a CAF or MP4 file held in memory.
AlacTrack ReadAlacTrack(const uint8_t* data, size_t size);
// The same from any source, reading only headers and tables.
AlacTrack ReadAlacTrack(const ByteSource& source, const ReadOptions& options = {});

// A file and its track; packets point into `bytes`.
struct AlacFile {
  std::vector<uint8_t> bytes;
  AlacTrack track;

  const uint8_t* PacketData(size_t index) const {
    return bytes.data() + track.packets[index].offset;
  }
};

// Reads and parses a whole file into memory ("-" for standard input).
AlacFile LoadAlacFile(const std::string& path);

// A file opened for decoding: its track, parsed from the headers and tables
// alone, and its packets read one at a time, so that memory does not grow
// with the file.
class AlacInput {
 public:
  // "-" is standard input. Throws ContainerError (or NotAlacError) for a
  // damaged or foreign file, std::runtime_error when it cannot be read.
  explicit AlacInput(const std::string& path, const ReadOptions& options = {});
  AlacInput(std::unique_ptr<ByteSource> source, const ReadOptions& options = {});

  const AlacTrack& track() const { return track_; }
  // Reads packet `index` of track().packets into `out`.
  void ReadPacket(size_t index, std::vector<uint8_t>& out) const;

 private:
  std::unique_ptr<ByteSource> source_;
  AlacTrack track_;
};

// Packs an encoded stream into the format's bytes (MP4 with an edit list).
std::vector<uint8_t> WriteAlacTrack(ContainerFormat format, const EncodedStream& stream);

}  // namespace alacio

#endif  // TOOLS_CONTAINER_ALAC_FILE_H
