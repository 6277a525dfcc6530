// ALAC encoder: 32-bit two's-complement wrap-around helpers for the signal path.
// The decoder computes in wrapping 32-bit arithmetic; the encoder mirrors it
// through uint32_t so that no signed overflow can occur.
#ifndef TOOLS_ENCODER_WRAP_MATH_H
#define TOOLS_ENCODER_WRAP_MATH_H

#include <cstdint>

namespace alacenc {

inline int32_t AsSigned(uint32_t x) { return static_cast<int32_t>(x); }
inline uint32_t AsUnsigned(int32_t x) { return static_cast<uint32_t>(x); }

inline int32_t Add32(int32_t a, int32_t b) { return AsSigned(AsUnsigned(a) + AsUnsigned(b)); }
inline int32_t Sub32(int32_t a, int32_t b) { return AsSigned(AsUnsigned(a) - AsUnsigned(b)); }
inline int32_t Mul32(int32_t a, int32_t b) { return AsSigned(AsUnsigned(a) * AsUnsigned(b)); }
inline int32_t Shl32(int32_t a, uint32_t shift) { return AsSigned(AsUnsigned(a) << shift); }

// Sign-extends the low `bits` bits of x (bits 1 to 32).
inline int32_t WrapToBits(int32_t x, uint32_t bits) {
  if (bits >= 32) return x;
  const uint32_t shift = 32u - bits;
  return Shl32(x, shift) >> shift;
}

inline int16_t Wrap16(int32_t x) {
  return static_cast<int16_t>(static_cast<uint16_t>(AsUnsigned(x) & 0xFFFFu));
}

inline int32_t SignOf(int32_t x) { return (x > 0) - (x < 0); }

}  // namespace alacenc

#endif  // TOOLS_ENCODER_WRAP_MATH_H
