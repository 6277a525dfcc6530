// Container tools: big- and little-endian integer packing into byte vectors.
#ifndef TOOLS_CONTAINER_BYTE_ORDER_H
#define TOOLS_CONTAINER_BYTE_ORDER_H

#include <cstdint>
#include <cstring>
#include <vector>

namespace alacio {

inline uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t LoadBE64(const uint8_t* p) {
  return (uint64_t{LoadBE32(p)} << 32) | LoadBE32(p + 4);
}
inline uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void StoreBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void StoreBE64(uint8_t* p, uint64_t v) {
  StoreBE32(p, static_cast<uint32_t>(v >> 32));
  StoreBE32(p + 4, static_cast<uint32_t>(v));
}

// Appends to a byte vector; the Put* names give the byte order.
class ByteSink {
 public:
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

  void PutU8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); }
  void PutBE16(uint32_t v) {
    PutU8(v >> 8);
    PutU8(v);
  }
  void PutBE32(uint32_t v) {
    PutBE16(v >> 16);
    PutBE16(v & 0xFFFFu);
  }
  void PutBE64(uint64_t v) {
    PutBE32(static_cast<uint32_t>(v >> 32));
    PutBE32(static_cast<uint32_t>(v));
  }
  void PutLE16(uint32_t v) {
    PutU8(v);
    PutU8(v >> 8);
  }
  void PutLE32(uint32_t v) {
    PutLE16(v & 0xFFFFu);
    PutLE16(v >> 16);
  }
  void PutFourCC(const char* code) { PutBytes(code, 4); }
  void PutBytes(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void PutZeros(size_t count) { bytes_.insert(bytes_.end(), count, uint8_t{0}); }
  // Overwrites a big-endian 32-bit value written earlier (a box size).
  void PatchBE32(size_t at, uint32_t v) { StoreBE32(bytes_.data() + at, v); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace alacio

#endif  // TOOLS_CONTAINER_BYTE_ORDER_H
