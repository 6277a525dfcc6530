// SPDX-License-Identifier: Apache-2.0
// Test support: most-significant-bit-first bit writer for building ALAC frames
// and residual blocks field by field.
#ifndef TESTS_SUPPORT_BIT_WRITER_H
#define TESTS_SUPPORT_BIT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace alac_test {

class BitWriter {
 public:
  // Appends the low `bits` bits of value (0 to 32), most significant first.
  BitWriter& Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i > 0; --i) PutBit((value >> (i - 1)) & 1u);
    return *this;
  }

  // Appends a signed value as its low `bits` bits (two's complement).
  BitWriter& PutSigned(int32_t value, uint32_t bits) {
    return Put(static_cast<uint32_t>(value), bits);
  }

  BitWriter& PutBit(uint32_t bit) {
    if (bitCount_ % 8 == 0) bytes_.push_back(0);
    if (bit != 0) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80u >> (bitCount_ % 8)));
    ++bitCount_;
    return *this;
  }

  // Appends `count` copies of the same bit.
  BitWriter& PutRepeated(uint32_t bit, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) PutBit(bit);
    return *this;
  }

  // Appends zero bits up to the next byte boundary.
  BitWriter& AlignZero() {
    while (bitCount_ % 8 != 0) PutBit(0);
    return *this;
  }

  // Appends whole bytes (at any bit position).
  BitWriter& PutBytes(const std::vector<uint8_t>& data) {
    for (uint8_t b : data) Put(b, 8);
    return *this;
  }

  BitWriter& Append(const BitWriter& other) {
    for (size_t i = 0; i < other.bitCount_; ++i) {
      PutBit((uint32_t{other.bytes_[i / 8]} >> (7 - i % 8)) & 1u);
    }
    return *this;
  }

  size_t BitCount() const { return bitCount_; }

  // The bytes written so far; a partial last byte is padded with zeros.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bitCount_ = 0;
};

}  // namespace alac_test

#endif  // TESTS_SUPPORT_BIT_WRITER_H
