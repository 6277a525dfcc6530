// Reads an ALAC packet's sample count from its first channel element.
#include "tools/alacdec/packet_peek.h"

#include "alac/bit_reader.h"

namespace alacdec {
namespace {

enum : uint32_t { kSce = 0, kCpe = 1, kLfe = 3, kDse = 4, kFil = 6 };

void SkipDataStream(AlacBitReader *r) {
  BitReaderSkip(r, 4);
  const uint32_t aligned = BitReaderReadBit(r);
  uint32_t count = BitReaderRead8(r, 8);
  if (count == 255) count += BitReaderRead8(r, 8);
  if (aligned != 0) BitReaderAlign(r);
  BitReaderSkip(r, count * 8);
}

void SkipFill(AlacBitReader *r) {
  uint32_t count = BitReaderRead8(r, 4);
  if (count == 15) count = 14 + BitReaderRead8(r, 8);
  BitReaderSkip(r, count * 8);
}

}  // namespace

uint32_t PeekPacketFrames(const uint8_t *data, uint32_t size, uint32_t frame_length) {
  AlacBitReader r;
  BitReaderInit(&r, data, size);
  for (int element = 0; element < 64 && !BitReaderAtOrPastEnd(&r); ++element) {
    const uint32_t tag = BitReaderRead8(&r, 3);
    if (tag == kDse) {
      SkipDataStream(&r);
    } else if (tag == kFil) {
      SkipFill(&r);
    } else if (tag == kSce || tag == kCpe || tag == kLfe) {
      BitReaderSkip(&r, 4 + 12);
      const uint32_t partial = BitReaderRead8(&r, 1);
      BitReaderSkip(&r, 3);
      if (partial == 0 || BitReaderPastEnd(&r)) return frame_length;
      const uint32_t high = BitReaderRead16(&r, 16);
      const uint32_t low = BitReaderRead16(&r, 16);
      return BitReaderPastEnd(&r) ? frame_length : (high << 16 | low);
    } else {
      return frame_length;
    }
  }
  return frame_length;
}

}  // namespace alacdec
