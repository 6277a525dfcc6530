// SPDX-License-Identifier: Apache-2.0
// Container tools: writing an ALAC track packet by packet, with memory that
// does not grow with the stream beyond its sample tables (a few bytes per
// packet). The samples go out as they come; the tables go into room kept
// before them when the packet count is known in advance, else after them,
// and the few header fields known only at the end are patched in place.
#ifndef TOOLS_CONTAINER_ALAC_WRITER_H
#define TOOLS_CONTAINER_ALAC_WRITER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/container/alac_track.h"
#include "tools/container/mp4.h"

namespace alacio {

// Where a writer puts its bytes: appended in order, and rewritten in place
// (header fields) once everything has been appended.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Append(const void* data, size_t size) = 0;
  // Overwrites bytes appended earlier; called only after the last Append.
  virtual void Patch(uint64_t offset, const void* data, size_t size) = 0;
};

// Appends `count` zero bytes in pieces of bounded size.
void AppendZeros(OutputSink& sink, uint64_t count);

// An OutputSink into memory.
class MemorySink : public OutputSink {
 public:
  void Append(const void* data, size_t size) override;
  void Patch(uint64_t offset, const void* data, size_t size) override;
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// What a writer stores besides the packets: the channel layout (when
// stream.hasLayout), the tags, and the MP4 options.
struct TrackExtras {
  bool hasLayout = false;
  ChannelLayout layout;
  Tags tags;
  Mp4WriteOptions mp4;
  // The packets the stream will have, when known (0: unknown). With it the
  // writer keeps room for the tables before the audio, so that a file cut
  // short keeps them and every whole packet; the room is sized for this
  // count, and tables that outgrow it go after the audio after all.
  uint64_t expectedPackets = 0;
};

class AlacTrackWriter {
 public:
  virtual ~AlacTrackWriter() = default;
  virtual void AddPacket(const uint8_t* data, size_t size, uint32_t frames) = 0;
  // `config` is the final configuration (its maximum frame size and average
  // bit rate describe all packets); gapless as in EncodedStream.
  virtual void Finish(const AlacStreamConfig& config, const GaplessInfo& gapless) = 0;
};

// CAF: header, 'desc', 'kuki', 'chan', 'info', then with expectedPackets
// 'pakt' and 'free', 'data' with the packets, else 'data' then 'pakt'.
// MP4: 'ftyp', then with expectedPackets 'moov' and 'free', 'mdat' with the
// packets, else 'mdat' then 'moov'.
// `initial` gives everything but the values Finish patches.
std::unique_ptr<AlacTrackWriter> MakeAlacTrackWriter(ContainerFormat format, OutputSink& sink,
                                                     const AlacStreamConfig& initial,
                                                     const TrackExtras& extras);

// The two formats' writers, which MakeAlacTrackWriter chooses between.
std::unique_ptr<AlacTrackWriter> MakeCafWriter(OutputSink& sink, const AlacStreamConfig& initial,
                                               const TrackExtras& extras);
std::unique_ptr<AlacTrackWriter> MakeMp4Writer(OutputSink& sink, const AlacStreamConfig& initial,
                                               const TrackExtras& extras);

}  // namespace alacio

#endif  // TOOLS_CONTAINER_ALAC_WRITER_H
