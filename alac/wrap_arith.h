// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: 32-bit two's-complement wrap-around helpers.
// The signal path is defined to wrap; doing the arithmetic in uint32_t makes
// that explicit and keeps it free of signed-overflow undefined behaviour.
#ifndef ALAC_WRAP_ARITH_H
#define ALAC_WRAP_ARITH_H

#include <cstdint>

#include "alac/build_switches.h"

#if ALAC_ARM_SATURATION
#include <arm_acle.h>
#endif

// Every right shift of a signed value in the engine relies on this.
static_assert((-1 >> 1) == -1, "signed right shifts must be arithmetic");
static_assert((int32_t)0xFFFFFFFFu == -1, "uint32_t to int32_t must wrap modulo 2^32");

namespace alac {

inline int32_t ToSigned32(uint32_t x) { return static_cast<int32_t>(x); }
inline uint32_t ToUnsigned32(int32_t x) { return static_cast<uint32_t>(x); }

inline int32_t WrapAdd(int32_t a, int32_t b) {
  return ToSigned32(ToUnsigned32(a) + ToUnsigned32(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
  return ToSigned32(ToUnsigned32(a) - ToUnsigned32(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
  return ToSigned32(ToUnsigned32(a) * ToUnsigned32(b));
}

// -1, 0 or 1: the sign the filter's coefficient adaptation steps by. On ARM,
// unsigned saturation to one bit gives x > 0 in one instruction, where the
// compiler's comparisons take a conditional block of four.
inline int32_t Sign(int32_t x) {
#if ALAC_ARM_SATURATION
  return ToSigned32(__usat(x, 1)) - ToSigned32(ToUnsigned32(x) >> 31);
#else
  return (x > 0) - (x < 0);
#endif
}

// Left shift of a signed value; shift must be 0..31.
inline int32_t WrapShl(int32_t a, uint32_t shift) { return ToSigned32(ToUnsigned32(a) << shift); }

// Keeps the low (32 - shift) bits of x, sign-extended; shift must be 0..31.
inline int32_t SignExtendShift(int32_t x, uint32_t shift) { return WrapShl(x, shift) >> shift; }

// Sign-extends the low `width` bits of x. A width of 0 keeps no bits and
// gives 0; widths of 32 or more leave x unchanged.
inline int32_t SignExtend(uint32_t x, uint32_t width) {
  if (width == 0) return 0;
  if (width >= 32) return ToSigned32(x);
  return SignExtendShift(ToSigned32(x), 32u - width);
}

// Truncates to 16 bits with wrap-around (for coefficients and 16-bit PCM).
inline int16_t WrapTo16(int32_t x) {
  return static_cast<int16_t>(static_cast<uint16_t>(ToUnsigned32(x) & 0xFFFFu));
}

}  // namespace alac

#endif  // ALAC_WRAP_ARITH_H
