// ALAC encoder: most-significant-bit-first writer that builds one compressed frame.
#ifndef TOOLS_ENCODER_BIT_WRITER_H
#define TOOLS_ENCODER_BIT_WRITER_H

#include <cstdint>
#include <vector>

namespace alacenc {

class BitWriter {
 public:
  // Appends the low `count` bits of value (count 0 to 32), top bit first.
  void Write(uint32_t value, uint32_t count);
  // Appends `count` one bits (any count).
  void WriteOnes(uint32_t count);
  // Appends `count` zero bits (any count).
  void WriteZeros(uint32_t count);
  // Appends all bits of another writer.
  void Append(const BitWriter& other);
  // Pads with zero bits up to the next byte boundary.
  void AlignToByte();

  uint64_t BitCount() const { return bitCount_; }
  uint32_t BitOffsetInByte() const { return static_cast<uint32_t>(bitCount_ & 7u); }
  void Clear();
  // The bytes written so far; a partial last byte is padded with zeros.
  std::vector<uint8_t> TakeBytes();
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bitCount_ = 0;
};

}  // namespace alacenc

#endif  // TOOLS_ENCODER_BIT_WRITER_H
