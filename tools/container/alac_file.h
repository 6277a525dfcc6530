// Container tools: reading an ALAC track from a CAF or MP4 file, detected by
// content, from a path, standard input or memory.
#ifndef TOOLS_CONTAINER_ALAC_FILE_H
#define TOOLS_CONTAINER_ALAC_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/container/alac_track.h"

namespace alacio {

// Reads a whole file; "-" reads standard input. Throws std::runtime_error
// naming the file and the reason when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Writes a whole file; "-" writes standard output. Throws std::runtime_error
// naming the file and the reason on failure.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Tells CAF from MP4 by the first bytes. Throws ContainerError when the
// data is neither.
ContainerFormat DetectContainer(const uint8_t* data, size_t size);

// Parses a CAF or MP4 file held in memory.
AlacTrack ReadAlacTrack(const uint8_t* data, size_t size);

// A file and its track; packets point into `bytes`.
struct AlacFile {
  std::vector<uint8_t> bytes;
  AlacTrack track;

  const uint8_t* PacketData(size_t index) const {
    return bytes.data() + track.packets[index].offset;
  }
};

// Reads and parses a file ("-" for standard input).
AlacFile LoadAlacFile(const std::string& path);

// Packs an encoded stream into the format's bytes (MP4 with an edit list).
std::vector<uint8_t> WriteAlacTrack(ContainerFormat format, const EncodedStream& stream);

}  // namespace alacio

#endif  // TOOLS_CONTAINER_ALAC_FILE_H
