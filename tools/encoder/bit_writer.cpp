// SPDX-License-Identifier: Apache-2.0
// ALAC encoder: most-significant-bit-first writer that builds one compressed frame.
#include "tools/encoder/bit_writer.h"

#include <cstddef>

namespace alacenc {

// Moves the oldest 32 pending bits to bytes_, high byte first whatever the host's byte order.
// Write adds at most 32 bits to at most 31 left over, so 64 bits hold them and one flush is
// enough.
void BitWriter::FlushWord() {
  const uint32_t word = static_cast<uint32_t>(pending_ >> (pendingBits_ - 32u));
  const size_t at = bytes_.size();
  bytes_.resize(at + 4);
  uint8_t* out = bytes_.data() + at;
  out[0] = static_cast<uint8_t>(word >> 24);
  out[1] = static_cast<uint8_t>(word >> 16);
  out[2] = static_cast<uint8_t>(word >> 8);
  out[3] = static_cast<uint8_t>(word);
  // The bits just sent stay in pending_ above the count; later narrowing casts drop them.
  pendingBits_ -= 32u;
}

void BitWriter::FlushWholeBytes() {
  while (pendingBits_ >= 8) {
    pendingBits_ -= 8;
    bytes_.push_back(static_cast<uint8_t>(pending_ >> pendingBits_));
  }
}

void BitWriter::WriteOnes(uint32_t count) {
  while (count >= 32) {
    Write(0xFFFFFFFFu, 32);
    count -= 32;
  }
  Write(0xFFFFFFFFu, count);
}

void BitWriter::WriteZeros(uint32_t count) {
  while (count >= 32) {
    Write(0, 32);
    count -= 32;
  }
  Write(0, count);
}

void BitWriter::Truncate(uint64_t bitCount) {
  if (bitCount >= BitCount()) return;
  // Leaves at most 7 bits pending, so the byte being cut is either in bytes_ or is that partial
  // one.
  FlushWholeBytes();
  const size_t wholeBytes = static_cast<size_t>(bitCount >> 3);
  const uint32_t tailBits = static_cast<uint32_t>(bitCount & 7u);
  // The kept bits of the byte being cut return to the pending word.
  const uint8_t cut = wholeBytes < bytes_.size()
                          ? bytes_[wholeBytes]
                          : static_cast<uint8_t>(pending_ << (8u - pendingBits_));
  bytes_.resize(wholeBytes);
  // For bitCount 13, one byte stays and the top 5 bits of the next move down by 3; a tail of 0
  // shifts all 8 out.
  pending_ = static_cast<uint64_t>(cut >> (8u - tailBits));
  pendingBits_ = tailBits;
}

void BitWriter::Clear() {
  bytes_.clear();
  pending_ = 0;
  pendingBits_ = 0;
}

std::vector<uint8_t> BitWriter::TakeBytes() {
  FlushWholeBytes();
  if (pendingBits_ != 0) bytes_.push_back(static_cast<uint8_t>(pending_ << (8u - pendingBits_)));
  std::vector<uint8_t> out;
  // The swap empties bytes_, so the writer can start afresh.
  out.swap(bytes_);
  pending_ = 0;
  pendingBits_ = 0;
  return out;
}

}  // namespace alacenc
