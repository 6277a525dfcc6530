// SPDX-License-Identifier: Apache-2.0
// ALAC encoder: most-significant-bit-first writer that builds one compressed frame.
#ifndef TOOLS_ENCODER_BIT_WRITER_H
#define TOOLS_ENCODER_BIT_WRITER_H

#include <cstdint>
#include <vector>

namespace alacenc {

// Bits gather in a 64-bit word and go out 32 at a time, so a write costs a
// shift and an or rather than a loop over bytes.
class BitWriter {
 public:
  // Appends the low `count` bits of value (count 0 to 32), top bit first.
  void Write(uint32_t value, uint32_t count) {
    if (count == 0) return;
    const uint64_t bits = count < 32 ? (value & ((1u << count) - 1u)) : value;
    pending_ = (pending_ << count) | bits;
    pendingBits_ += count;
    if (pendingBits_ >= 32) FlushWord();
  }
  // Appends `count` one bits (any count).
  void WriteOnes(uint32_t count);
  // Appends `count` zero bits (any count).
  void WriteZeros(uint32_t count);
  // Pads with zero bits up to the next byte boundary.
  void AlignToByte() { Write(0, (8u - (pendingBits_ & 7u)) & 7u); }
  // Drops everything written after the first `bitCount` bits (at most
  // BitCount()): a coding that turned out too large is taken back.
  void Truncate(uint64_t bitCount);

  uint64_t BitCount() const { return uint64_t{bytes_.size()} * 8u + pendingBits_; }
  void Clear();
  // The bytes written so far; a partial last byte is padded with zeros.
  std::vector<uint8_t> TakeBytes();

 private:
  void FlushWord();
  void FlushWholeBytes();

  std::vector<uint8_t> bytes_;
  uint64_t pending_ = 0;      // the newest pendingBits_ bits are not yet in bytes_
  uint32_t pendingBits_ = 0;  // below 32 between writes
};

}  // namespace alacenc

#endif  // TOOLS_ENCODER_BIT_WRITER_H
