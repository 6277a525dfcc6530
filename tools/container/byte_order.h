// SPDX-License-Identifier: Apache-2.0
// Container tools: byte order for the file formats, and big- and little-endian
// packing into byte vectors.
#ifndef TOOLS_CONTAINER_BYTE_ORDER_H
#define TOOLS_CONTAINER_BYTE_ORDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "alac/byte_order.h"

namespace alacio {

// The project's one set of loads and stores, under the names this library
// has always used.
using alac::LoadBE16;
using alac::LoadBE32;
using alac::LoadBE64;
using alac::LoadLE16;
using alac::LoadLE24;
using alac::LoadLE32;
using alac::StoreBE16;
using alac::StoreBE32;
using alac::StoreBE64;

// A signed little-endian sample of 2 or 3 bytes (16- or 24-bit PCM, as WAV
// files and the module's channel blocks hold it).
inline int32_t LoadSignedLE(const uint8_t* p, uint32_t bytes) {
  if (bytes == 2) return static_cast<int16_t>(LoadLE16(p));
  return static_cast<int32_t>(LoadLE24(p) << 8) >> 8;
}

// A four-character code as the big-endian value it is stored as.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t{static_cast<uint8_t>(s[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[2])} << 8) | uint32_t{static_cast<uint8_t>(s[3])};
}

// Appends to a byte vector; the Put* names give the byte order.
class ByteSink {
 public:
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

  void PutU8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); }
  void PutBE16(uint32_t v) { alac::StoreBE16(Grow(2), v); }
  void PutBE32(uint32_t v) { alac::StoreBE32(Grow(4), v); }
  void PutBE64(uint64_t v) {
    PutBE32(static_cast<uint32_t>(v >> 32));
    PutBE32(static_cast<uint32_t>(v));
  }
  void PutLE16(uint32_t v) { alac::StoreLE16(Grow(2), v); }
  void PutLE32(uint32_t v) { alac::StoreLE32(Grow(4), v); }
  void PutFourCC(const char* code) { PutBytes(code, 4); }
  void PutBytes(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void PutZeros(size_t count) { bytes_.insert(bytes_.end(), count, uint8_t{0}); }
  // Overwrites a big-endian 32-bit value written earlier (a box size).
  void PatchBE32(size_t at, uint32_t v) { StoreBE32(bytes_.data() + at, v); }

 private:
  // Room for `count` more bytes at the end; their address.
  uint8_t* Grow(size_t count) {
    bytes_.resize(bytes_.size() + count);
    return bytes_.data() + bytes_.size() - count;
  }

  std::vector<uint8_t> bytes_;
};

}  // namespace alacio

#endif  // TOOLS_CONTAINER_BYTE_ORDER_H
