// ALAC encoder: most-significant-bit-first writer that builds one compressed frame.
#include "tools/encoder/bit_writer.h"

#include <cstddef>

namespace alacenc {

void BitWriter::Write(uint32_t value, uint32_t count) {
  if (count == 0) return;
  if (count < 32) value &= (1u << count) - 1u;
  while (count > 0) {
    const uint32_t used = static_cast<uint32_t>(bitCount_ & 7u);
    if (used == 0) bytes_.push_back(0);
    const uint32_t room = 8u - used;
    const uint32_t take = count < room ? count : room;
    const uint32_t chunk = (value >> (count - take)) & ((1u << take) - 1u);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | (chunk << (room - take)));
    count -= take;
    bitCount_ += take;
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

void BitWriter::Append(const BitWriter& other) {
  const uint64_t fullBytes = other.bitCount_ >> 3;
  if ((bitCount_ & 7u) == 0) {
    // Byte-aligned: copy whole bytes directly.
    bytes_.insert(bytes_.end(), other.bytes_.begin(),
                  other.bytes_.begin() + static_cast<std::ptrdiff_t>(fullBytes));
    bitCount_ += fullBytes * 8u;
  } else {
    for (uint64_t i = 0; i < fullBytes; ++i) Write(other.bytes_[static_cast<size_t>(i)], 8);
  }
  const uint32_t tailBits = static_cast<uint32_t>(other.bitCount_ & 7u);
  if (tailBits != 0) {
    Write(static_cast<uint32_t>(other.bytes_[static_cast<size_t>(fullBytes)]) >> (8u - tailBits),
          tailBits);
  }
}

void BitWriter::AlignToByte() { bitCount_ = (bitCount_ + 7u) & ~uint64_t{7}; }

void BitWriter::Clear() {
  bytes_.clear();
  bitCount_ = 0;
}

std::vector<uint8_t> BitWriter::TakeBytes() {
  std::vector<uint8_t> out;
  out.swap(bytes_);
  bitCount_ = 0;
  return out;
}

}  // namespace alacenc
