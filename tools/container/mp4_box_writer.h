// SPDX-License-Identifier: Apache-2.0
// Container tools: MP4 boxes as they are written, for the file writer
// (mp4_writer.cpp) and the tags' 'udta' box (metadata.cpp).
#ifndef TOOLS_CONTAINER_MP4_BOX_WRITER_H
#define TOOLS_CONTAINER_MP4_BOX_WRITER_H

#include <cstddef>
#include <cstdint>

#include "tools/container/byte_order.h"

namespace alacio {

// Boxes appended to a byte vector: Begin writes a box's header with a size of
// 0 and returns where the box starts, the caller writes its contents through
// sink(), and End patches the size in once they are all there. Boxes nest by
// ending the inner one first.
class BoxWriter {
 public:
  // `type` is the four bytes of the box's type as they are stored ("moov",
  // "\xA9nam").
  size_t Begin(const char* type) {
    const size_t at = out_.size();
    out_.PutBE32(0);
    out_.PutFourCC(type);
    return at;
  }
  // A full box: the header, then its version (top 8 bits) and flags.
  size_t BeginFull(const char* type, uint32_t versionAndFlags) {
    const size_t at = Begin(type);
    out_.PutBE32(versionAndFlags);
    return at;
  }
  void End(size_t at) { out_.PatchBE32(at, static_cast<uint32_t>(out_.size() - at)); }
  ByteSink& sink() { return out_; }

 private:
  ByteSink out_;
};

}  // namespace alacio

#endif  // TOOLS_CONTAINER_MP4_BOX_WRITER_H
