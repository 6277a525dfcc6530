// SPDX-License-Identifier: Apache-2.0
// Big- and little-endian loads and stores of unaligned integers, one set for the
// whole project. Byte by byte, so they are correct on any host; compilers turn
// them into single loads and stores (with a byte swap where needed).
#ifndef ALAC_BYTE_ORDER_H
#define ALAC_BYTE_ORDER_H

#include <cstdint>

namespace alac {

inline uint16_t LoadBE16(const uint8_t* p) {
  return static_cast<uint16_t>((uint32_t{p[0]} << 8) | p[1]);
}
inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t LoadBE64(const uint8_t* p) {
  return (uint64_t{LoadBE32(p)} << 32) | LoadBE32(p + 4);
}
inline uint16_t LoadLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (uint32_t{p[1]} << 8));
}
inline uint32_t LoadLE24(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}
inline uint32_t LoadLE32(const uint8_t* p) { return LoadLE24(p) | (uint32_t{p[3]} << 24); }

inline void StoreBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  StoreBE16(p, v >> 16);
  StoreBE16(p + 2, v & 0xFFFFu);
}
inline void StoreBE64(uint8_t* p, uint64_t v) {
  StoreBE32(p, static_cast<uint32_t>(v >> 32));
  StoreBE32(p + 4, static_cast<uint32_t>(v));
}
inline void StoreLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE24(uint8_t* p, uint32_t v) {
  StoreLE16(p, v & 0xFFFFu);
  p[2] = static_cast<uint8_t>(v >> 16);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  StoreLE16(p, v & 0xFFFFu);
  StoreLE16(p + 2, v >> 16);
}

}  // namespace alac

#endif  // ALAC_BYTE_ORDER_H
