// SPDX-License-Identifier: Apache-2.0
// Container tools: CAF files holding one ALAC stream.
#ifndef TOOLS_CONTAINER_CAF_H
#define TOOLS_CONTAINER_CAF_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/container/alac_track.h"

namespace alacio {

class ByteSource;

// Builds a CAF file: header, 'desc', 'kuki' (the 24-byte configuration),
// 'pakt' (packet sizes and, from stream.gapless, priming and remainder
// frames; without gapless information the priming is 0 and the remainder
// is what pads the packets to whole frames), then 'data'.
std::vector<uint8_t> WriteCaf(const EncodedStream& stream);

// Parses a CAF file held in memory. Throws ContainerError when the file is
// not a CAF file holding ALAC, or is damaged. Packet offsets are offsets
// into `data`.
AlacTrack ReadCaf(const uint8_t* data, size_t size);
// The same from any source; only the headers and the packet table are read.
AlacTrack ReadCaf(const ByteSource& source, const ReadOptions& options = {});

}  // namespace alacio

#endif  // TOOLS_CONTAINER_CAF_H
