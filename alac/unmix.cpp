// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: channel-pair unmixing and 16/24-bit packing. Each case
// has its own loop, chosen once before the loop.
#include "alac/unmix.h"

#include <cstddef>
#include <cstring>

#include "alac/build_switches.h"
#include "alac/byte_order.h"
#include "alac/unmix_kernels.h"
#include "alac/wrap_arith.h"

namespace alac {

namespace {

// The output's 16-, 24- and 32-bit stores. On a little-endian host they copy the
// value's own bytes, which 32-bit ARM compilers emit as one unaligned store;
// they do not merge the byte stores of StoreLE16 and StoreLE32.
inline void StoreOut16(uint8_t* out, uint32_t v) {
  if constexpr (kLittleEndian) {
    const auto half = static_cast<uint16_t>(v);
    std::memcpy(out, &half, sizeof half);
  } else {
    StoreLE16(out, v);
  }
}
inline void StoreOut32(uint8_t* out, uint32_t v) {
  if constexpr (kLittleEndian) {
    std::memcpy(out, &v, sizeof v);
  } else {
    StoreLE32(out, v);
  }
}
inline void StoreOut24(uint8_t* out, uint32_t v) {
  StoreOut16(out, v);
  out[2] = static_cast<uint8_t>(v >> 16);
}

// The low 16 bits of a sample.
inline void StoreSample16(uint8_t* out, int32_t value) { StoreOut16(out, ToUnsigned32(value)); }

// Two consecutive 16-bit samples in one 32-bit store, for loops whose
// samples come straight from memory (the compiler loads the first one's low
// half alone).
inline void StorePair16(uint8_t* out, int32_t first, int32_t next) {
  StoreOut32(out, (ToUnsigned32(first) & 0xFFFFu) | (ToUnsigned32(next) << 16));
}

// An arithmetic shift by 32 or more is defined here as by 31, which is what
// repeated halving converges to: 0 or -1.
inline uint32_t ClampMixShift(uint32_t mixShift) { return mixShift < 31 ? mixShift : 31u; }

// Turns a byte count into a bit count: 0, 1 and 2 give 0, 8 and 16, and anything larger also gives
// 16. Without the cap, 4 would give 32, an undefined shift for the uint32_t in Restore.
inline uint32_t RestoreShift(uint32_t shiftBytes) {
  return 8u * (shiftBytes < 2 ? shiftBytes : 2u);
}

// low is ORed in, so it must fit in shift bits or its upper bits merge into x. With x = -1, low =
// 0x34 and shift = 8 the result is 0xFFFFFF34, of which a 24-bit store keeps 0xFFFF34.
inline uint32_t Restore(int32_t x, uint16_t low, uint32_t shift) {
  return (ToUnsigned32(x) << shift) | low;
}

// f = u + v - ((v * weight) >> shift), s = f - v, computed as s = u - the
// shifted product and f = s + v: one operation fewer.
struct Unmixed {
  int32_t first;
  int32_t second;
};
inline Unmixed Unmix(int32_t u, int32_t v, int32_t weight, uint32_t shift) {
  const int32_t second = WrapSub(u, WrapMul(v, weight) >> shift);
  return {WrapAdd(second, v), second};
}

// Pairs first .. n - 1 of the pair's n.
template <bool kMix>
void Stereo16(const int32_t* u, const int32_t* v, uint8_t* out, int32_t n, uint32_t shift,
              int32_t weight, int32_t first) {
  // Based on n rather than first, so a loop that resumes part-way writes to the same second block.
  uint8_t* second = out + 2 * static_cast<size_t>(n);
  for (int32_t i = first; i < n; ++i) {
    const size_t at = 2 * static_cast<size_t>(i);
    if (kMix) {
      const Unmixed m = Unmix(u[i], v[i], weight, shift);
      StoreSample16(out + at, m.first);
      StoreSample16(second + at, m.second);
    } else {
      StoreSample16(out + at, u[i]);
      StoreSample16(second + at, v[i]);
    }
  }
}

template <bool kMix, bool kRestore>
void Stereo24(const int32_t* u, const int32_t* v, uint8_t* out, int32_t n, uint32_t shift,
              int32_t weight, const uint16_t* lowBits, uint32_t restoreShift) {
  uint8_t* second = out + 3 * static_cast<size_t>(n);
  for (int32_t i = 0; i < n; ++i) {
    const size_t at = 3 * static_cast<size_t>(i);
    int32_t f = u[i];
    int32_t s = v[i];
    if (kMix) {
      const Unmixed m = Unmix(f, s, weight, shift);
      f = m.first;
      s = m.second;
    }
    if (kRestore) {
      StoreOut24(out + at, Restore(f, lowBits[2 * i], restoreShift));
      StoreOut24(second + at, Restore(s, lowBits[2 * i + 1], restoreShift));
    } else {
      StoreOut24(out + at, ToUnsigned32(f));
      StoreOut24(second + at, ToUnsigned32(s));
    }
  }
}

}  // namespace

void UnmixStereo16(const int32_t* u, const int32_t* v, uint8_t* out, int32_t numSamples,
                   uint32_t mixShift, int32_t mixWeight, SimdLevel simd) {
  if (mixWeight == 0) {
    Stereo16<false>(u, v, out, numSamples, 0, 0, 0);
    return;
  }
  const uint32_t shift = ClampMixShift(mixShift);
  int32_t done = 0;
  if constexpr (kAvx2Kernels) {
    if (simd == SimdLevel::kAvx2 && numSamples > 0) {
      done = detail::UnmixStereo16Avx2(u, v, out, numSamples, shift, mixWeight);
    }
  }
  Stereo16<true>(u, v, out, numSamples, shift, mixWeight, done);
}

void UnmixStereo24(const int32_t* u, const int32_t* v, uint8_t* out, int32_t numSamples,
                   uint32_t mixShift, int32_t mixWeight, const uint16_t* lowBits,
                   uint32_t shiftBytes) {
  const uint32_t shift = ClampMixShift(mixShift);
  const uint32_t restore = RestoreShift(shiftBytes);
  if (mixWeight != 0) {
    if (shiftBytes != 0) {
      Stereo24<true, true>(u, v, out, numSamples, shift, mixWeight, lowBits, restore);
    } else {
      Stereo24<true, false>(u, v, out, numSamples, shift, mixWeight, nullptr, 0);
    }
  } else if (shiftBytes != 0) {
    Stereo24<false, true>(u, v, out, numSamples, 0, 0, lowBits, restore);
  } else {
    Stereo24<false, false>(u, v, out, numSamples, 0, 0, nullptr, 0);
  }
}

void CopyChannel24(const int32_t* in, uint8_t* out, int32_t numSamples) {
  for (int32_t i = 0; i < numSamples; ++i) {
    StoreOut24(out + 3 * static_cast<size_t>(i), ToUnsigned32(in[i]));
  }
}

void CopyChannel24Shift(const int32_t* in, const uint16_t* lowBits, uint8_t* out,
                        int32_t numSamples, uint32_t shiftBytes) {
  const uint32_t restore = RestoreShift(shiftBytes);
  for (int32_t i = 0; i < numSamples; ++i) {
    StoreOut24(out + 3 * static_cast<size_t>(i), Restore(in[i], lowBits[i], restore));
  }
}

void CopyChannel16(const int32_t* in, uint8_t* out, int32_t numSamples) {
  int32_t i = 0;
  for (; i + 1 < numSamples; i += 2)
    StorePair16(out + 2 * static_cast<size_t>(i), in[i], in[i + 1]);
  if (i < numSamples) StoreSample16(out + 2 * static_cast<size_t>(i), in[i]);
}

}  // namespace alac
