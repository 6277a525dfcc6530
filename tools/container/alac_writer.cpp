// SPDX-License-Identifier: Apache-2.0
// Container tools: writing an ALAC track packet by packet.
#include "tools/container/alac_writer.h"

#include <cstring>
#include <stdexcept>

namespace alacio {

// Provides the in-memory sink, zero padding for any sink, and the choice between the CAF and MP4
// writers. Bytes grow only through Append; Patch overwrites existing ones and never extends the
// buffer.
void MemorySink::Append(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

void MemorySink::Patch(uint64_t offset, const void* data, size_t size) {
  // Testing the offset first keeps the subtraction from wrapping. With 100 bytes written, a 4-byte
  // patch at 98 is refused because only 2 remain.
  if (offset > bytes_.size() || size > bytes_.size() - offset) {
    throw std::logic_error("MemorySink: patch outside the bytes written");
  }
  std::memcpy(bytes_.data() + offset, data, size);
}

void AppendZeros(OutputSink& sink, uint64_t count) {
  static const uint8_t kZeros[4096] = {};
  while (count > 0) {
    // Compared in 64 bits before narrowing to size_t. A count of 10000 goes out as 4096, 4096 and
    // 1808.
    const size_t piece = count < sizeof kZeros ? static_cast<size_t>(count) : sizeof kZeros;
    sink.Append(kZeros, piece);
    count -= piece;
  }
}

std::unique_ptr<AlacTrackWriter> MakeAlacTrackWriter(ContainerFormat format, OutputSink& sink,
                                                     const AlacStreamConfig& initial,
                                                     const TrackExtras& extras) {
  return format == ContainerFormat::kCaf ? MakeCafWriter(sink, initial, extras)
                                         : MakeMp4Writer(sink, initial, extras);
}

}  // namespace alacio
