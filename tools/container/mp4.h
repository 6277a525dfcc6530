// SPDX-License-Identifier: Apache-2.0
// Container tools: MP4 (.m4a) files holding one ALAC track.
#ifndef TOOLS_CONTAINER_MP4_H
#define TOOLS_CONTAINER_MP4_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/container/alac_track.h"

namespace alacio {

class ByteSource;

struct Mp4WriteOptions {
  // An edit list that skips the priming frames and ends after the valid
  // frames; written when stream.gapless has a source.
  bool editList = true;
  // A gapless comment tag (moov/udta/meta/ilst '----' named iTunSMPB)
  // carrying the same numbers; written when stream.gapless has a source.
  bool gaplessTag = false;
  // Packets per chunk of the sample tables; 0 puts all packets in one chunk.
  uint32_t packetsPerChunk = 0;
};

// Builds a minimal MP4 file: 'ftyp', 'moov' (one sound track with an 'alac'
// sample entry and its configuration box, and the tables 'stts', 'stsc',
// 'stsz' and 'stco'), then 'mdat' with the packets.
std::vector<uint8_t> WriteMp4(const EncodedStream& stream, const Mp4WriteOptions& options = {});

// Parses an MP4 file held in memory and returns its first ALAC track.
// Gapless information comes from the track's edit list, or else from the
// gapless comment tag. Throws ContainerError when the file holds no ALAC
// track or is damaged. Packet offsets are offsets into `data`.
AlacTrack ReadMp4(const uint8_t* data, size_t size);
// The same from any source; only the top-level box headers and 'moov' are
// read.
AlacTrack ReadMp4(const ByteSource& source, const ReadOptions& options = {});

// Parses the text of a gapless comment tag: hexadecimal words, the second
// the priming frames, the third the padding, the fourth the valid frames.
// Returns false when the text does not have that shape.
bool ParseGaplessTagText(const std::string& text, GaplessInfo& info);

}  // namespace alacio

#endif  // TOOLS_CONTAINER_MP4_H
