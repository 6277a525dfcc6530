// SPDX-License-Identifier: Apache-2.0
// Engine tests: plain reference models written from the bitstream's description,
// used as oracles for the fast decoding stages, and a residual-block encoder.
#ifndef TESTS_ENGINE_REFERENCE_MODEL_H
#define TESTS_ENGINE_REFERENCE_MODEL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/bit_writer.h"

namespace alac_test {

// ---- 32-bit wrap-around, computed through 64-bit integers ----

inline int32_t Wrap32(int64_t x) {
  const uint64_t u = static_cast<uint64_t>(x) & 0xFFFFFFFFull;
  return u >= 0x80000000ull ? static_cast<int32_t>(static_cast<int64_t>(u) - 0x100000000ll)
                            : static_cast<int32_t>(u);
}

// Sign-extends the low `bits` bits; bits outside 1..32 leave the value as it is.
inline int32_t WrapToBits(int64_t x, uint32_t bits) {
  if (bits < 1 || bits > 32) return Wrap32(x);
  const int64_t span = int64_t{1} << bits;
  int64_t low = x % span;
  if (low < 0) low += span;
  return Wrap32(low >= span / 2 ? low - span : low);
}

inline int16_t Wrap16(int64_t x) {
  int64_t low = x % 65536;
  if (low < 0) low += 65536;
  return static_cast<int16_t>(low >= 32768 ? low - 65536 : low);
}

// Arithmetic shift right as floor division by 2^s.
inline int64_t FloorShift(int64_t x, uint32_t s) {
  const int64_t d = int64_t{1} << s;
  return x >= 0 ? x / d : -((-x + d - 1) / d);
}

// ---- Prediction filter ----

struct RefPrediction {
  std::vector<int32_t> samples;
  std::vector<int16_t> coefs;
};

// The filter exactly as described: warm-up, anchor-relative prediction, and
// sign-driven coefficient adaptation from the oldest tap towards the newest.
// Entries of `in` past its end read as 0 (the warm-up reads entries 1 to order).
inline RefPrediction RefPredict(std::vector<int32_t> in, int32_t num, std::vector<int16_t> coefs,
                                uint32_t order, uint32_t sampleBits, uint32_t quantShift) {
  const size_t size = std::max<size_t>({in.size(), static_cast<size_t>(order) + 1, 1});
  in.resize(size, 0);
  std::vector<int32_t> out(size, 0);
  const size_t count = num > 0 ? static_cast<size_t>(num) : 0;
  out[0] = in[0];
  if (order == 0) {
    for (size_t j = 1; j < count; ++j) out[j] = in[j];
  } else if (order == 31) {
    for (size_t j = 1; j < count; ++j) out[j] = WrapToBits(int64_t{in[j]} + out[j - 1], sampleBits);
  } else {
    for (size_t j = 1; j <= order; ++j)
      out[j] = WrapToBits(int64_t{out[j - 1]} + in[j], sampleBits);
    const int64_t bias = quantShift == 0 ? 0 : int64_t{1} << (quantShift - 1);
    for (size_t j = order + 1; j < count; ++j) {
      const int64_t top = out[j - order - 1];
      int64_t s = 0;
      for (size_t i = 0; i < order; ++i) s += int64_t{coefs[i]} * Wrap32(out[j - 1 - i] - top);
      const int64_t pred = FloorShift(Wrap32(Wrap32(s) + bias), quantShift);
      int64_t d = in[j];
      out[j] = WrapToBits(d + top + pred, sampleBits);
      for (size_t t = 0; t < order && d != 0; ++t) {
        const size_t i = order - 1 - t;
        const int64_t a = Wrap32(top - out[j - 1 - i]);
        const int64_t sg = (a > 0) - (a < 0);
        const auto weight = static_cast<int64_t>(t + 1);
        if (d > 0) {
          coefs[i] = Wrap16(coefs[i] - sg);
          d = Wrap32(d - weight * FloorShift(Wrap32(sg * a), quantShift));
          if (d <= 0) break;
        } else {
          coefs[i] = Wrap16(coefs[i] + sg);
          d = Wrap32(d - weight * FloorShift(Wrap32(-sg * a), quantShift));
          if (d >= 0) break;
        }
      }
    }
  }
  return {out, coefs};
}

// A block of residuals with its filter's parameters, as the filter's tests
// and the fuzz target build them; entries past the block's samples are spare
// (the warm-up of a short block reads past num).
struct FilterBlock {
  std::vector<int32_t> residuals;
  std::vector<int16_t> coefs;
  uint32_t order;
  uint32_t sampleBits;
  uint32_t quantShift;
};

// RefPredict of the block's first num residuals, its order and quantShift
// above 31 taken as 31, as the engine takes them.
inline RefPrediction RefPredict(const FilterBlock& b, int32_t num) {
  return RefPredict(b.residuals, num, b.coefs, b.order > 31 ? 31 : b.order, b.sampleBits,
                    b.quantShift > 31 ? 31 : b.quantShift);
}

// ---- Channel unmixing ----

struct RefUnmixed {
  int32_t first, second;
};

// A channel pair's unmixing in 64-bit arithmetic, wrapped to 32 bits: no
// weight leaves both channels as they are; a shift of 32 or more shifts
// like 31.
inline RefUnmixed RefUnmix(int32_t u, int32_t v, uint32_t shift, int32_t weight) {
  if (weight == 0) return {u, v};
  const int32_t product = Wrap32(int64_t{v} * weight);
  const int32_t f = Wrap32(int64_t{u} + v - FloorShift(product, shift < 31 ? shift : 31));
  return {f, Wrap32(int64_t{f} - v)};
}

// ---- Adaptive Golomb-Rice decoding ----

struct RefGolombParams {
  uint32_t mean;
  uint32_t historyMult;
  uint32_t maxK;
};

struct RefGolombResult {
  int32_t status;  // 0 or -50
  std::vector<int32_t> residuals;
  uint64_t endBit;  // reader position afterwards, in bits from the buffer start
};

// Bit-by-bit decoder. `startBit` is the reader's position in the buffer.
class RefGolombDecoder {
 public:
  RefGolombDecoder(const std::vector<uint8_t>& buffer, uint64_t startBit)
      : buf_(buffer), start_(startBit) {}

  RefGolombResult Decode(const RefGolombParams& params, uint32_t numSamples, uint32_t sampleBits) {
    RefGolombResult result{0, {}, start_};
    const uint64_t startByte = start_ / 8;
    if (numSamples == 0) {
      result.status = startByte > buf_.size() ? -50 : 0;
      return result;
    }
    const uint32_t width = sampleBits > 32 ? 32 : sampleBits;
    const uint64_t limit = start_ - start_ % 8 + 8ull * buf_.size();
    uint64_t p = start_;
    uint32_t mean = params.mean;
    uint32_t flag = 0;
    while (result.residuals.size() < numSamples) {
      if (p >= limit) {
        result.status = -50;
        break;
      }
      uint32_t n = 0;
      const uint32_t m = WindowOnes(p);
      if (m >= 9) {
        n = 0;
        for (uint32_t i = 0; i < width; ++i) n = (n << 1) | Bit(p + 9 + i);
        p += 9 + width;
      } else {
        uint32_t k = 0;
        for (uint64_t x = (mean >> 9) + 3; x > 1; x >>= 1) ++k;
        if (k > params.maxK) k = params.maxK;
        const uint32_t v = WindowField(p, m + 1, k);
        const uint32_t mult = (1u << k) - 1;
        if (v >= 2) {
          n = m * mult + v - 1;
          p += m + 1 + k;
        } else {
          n = m * mult;
          p += m + k;
        }
      }
      const uint32_t d = n + flag;
      const int64_t magnitude = static_cast<int64_t>((uint64_t{d} + 1) / 2);
      result.residuals.push_back(Wrap32((d & 1) ? -magnitude : magnitude));
      flag = 0;
      if (n > 65535) {
        mean = 65535;
        continue;
      }
      mean = static_cast<uint32_t>(mean -
                                   (((uint64_t{mean} * params.historyMult) & 0xFFFFFFFFu) >> 9) +
                                   uint64_t{d} * params.historyMult);
      if (result.residuals.size() >= numSamples || static_cast<uint32_t>(mean * 4ull) >= 512)
        continue;

      uint32_t r = 0;
      const uint32_t rm = WindowOnes(p);
      if (rm >= 9) {
        r = WindowField(p, 9, 16);
        p += 25;
      } else {
        uint32_t lz = 0;
        while (lz < 32 && !((mean >> (31 - lz)) & 1)) ++lz;
        int64_t k =
            int64_t{lz} - 24 + static_cast<int64_t>((uint64_t{mean} + 16) % 0x100000000ull >> 6);
        if (k < 0 || k > 32) k = 32;  // the engine's documented choice for huge counts
        const uint64_t maskK = params.maxK >= 32 ? 0xFFFFFFFFull : (1ull << params.maxK) - 1;
        const uint32_t mult = static_cast<uint32_t>((((1ull << k) - 1) & 0xFFFFFFFFull) & maskK);
        const uint32_t v = WindowField(p, rm + 1, static_cast<uint32_t>(k));
        r = rm * mult + (v >= 2 ? v - 1 : 0);
        p += rm + static_cast<uint64_t>(k) + (v >= 2 ? 1 : 0);
      }
      if (result.residuals.size() + r > numSamples) {
        result.status = -50;
        break;
      }
      flag = 1;
      result.residuals.insert(result.residuals.end(), r, 0);
      if (r >= 65535) flag = 0;
      mean = 0;
    }
    result.endBit = p;
    if (p / 8 > buf_.size()) result.status = -50;
    return result;
  }

 private:
  uint32_t Bit(uint64_t at) const {
    const uint64_t byte = at / 8;
    return byte < buf_.size() ? (uint32_t{buf_[static_cast<size_t>(byte)]} >> (7 - at % 8)) & 1u
                              : 0u;
  }
  // A code's window covers the 32 bits of four bytes from the byte holding its
  // first bit; bits of the code that fall below the window read as zero.
  uint32_t WindowBit(uint64_t p, uint32_t i) const { return p % 8 + i < 32 ? Bit(p + i) : 0; }
  uint32_t WindowOnes(uint64_t p) const {
    uint32_t m = 0;
    while (m < 32 && WindowBit(p, m) == 1) ++m;
    return m;
  }
  uint32_t WindowField(uint64_t p, uint32_t from, uint32_t bits) const {
    uint64_t v = 0;
    for (uint32_t i = 0; i < bits; ++i) v = (v << 1) | WindowBit(p, from + i);
    return static_cast<uint32_t>(v);
  }

  const std::vector<uint8_t>& buf_;
  uint64_t start_;
};

// ---- Adaptive Golomb-Rice encoding (to build residual blocks) ----

// Encodes residuals with the code the decoder reads: Rice codes with the
// adaptive parameter, escapes where a code would not fit, and zero-run codes
// wherever the decoder expects one. Runs are taken as long as possible.
class GolombEncoder {
 public:
  GolombEncoder(BitWriter& out, RefGolombParams params, uint32_t sampleBits)
      : w_(out), p_(params), sampleBits_(sampleBits) {}

  void Encode(const std::vector<int32_t>& residuals) {
    uint32_t mean = p_.mean;
    uint32_t flag = 0;
    const size_t count = residuals.size();
    size_t i = 0;
    while (i < count) {
      const int64_t x = residuals[i];
      const uint32_t d = static_cast<uint32_t>(x >= 0 ? 2 * x : -2 * x - 1);
      const uint32_t n = d - flag;  // the caller keeps runs maximal, so d >= flag
      uint32_t k = 0;
      for (uint64_t t = (mean >> 9) + 3; t > 1; t >>= 1) ++k;
      if (k > p_.maxK) k = p_.maxK;
      PutValue(n, k);
      ++i;
      flag = 0;
      if (n > 65535) {
        mean = 65535;
        continue;
      }
      mean = static_cast<uint32_t>(mean - (((uint64_t{mean} * p_.historyMult) & 0xFFFFFFFFu) >> 9) +
                                   uint64_t{d} * p_.historyMult);
      if (i >= count || static_cast<uint32_t>(mean * 4ull) >= 512) continue;
      uint32_t run = 0;
      while (i + run < count && residuals[i + run] == 0 && run < 65535) ++run;
      PutRun(run, mean);
      i += run;
      flag = run >= 65535 ? 0 : 1;
      mean = 0;
    }
  }

 private:
  void PutEscape(uint32_t n) { w_.PutRepeated(1, 9).Put(n, sampleBits_); }

  void PutValue(uint32_t n, uint32_t k) {
    const uint64_t mult = (1ull << k) - 1;
    if (mult == 0) {
      if (n == 0) return;  // k = 0: a value of 0 takes no bits at all
      PutEscape(n);
      return;
    }
    const uint64_t q = n / mult;
    const uint64_t rem = n % mult;
    const bool fits = w_.BitCount() % 8 + q + 1 + k <= 32 || rem == 0;
    if (q >= 9 || !fits) {
      PutEscape(n);
      return;
    }
    w_.PutRepeated(1, static_cast<uint32_t>(q)).PutBit(0);
    if (rem == 0) {
      w_.PutRepeated(0, k - 1);  // the suffix's last bit is left to the next code
    } else {
      w_.Put(static_cast<uint32_t>(rem + 1), k);
    }
  }

  void PutRun(uint32_t run, uint32_t mean) {
    uint32_t lz = 0;
    while (lz < 32 && !((mean >> (31 - lz)) & 1)) ++lz;
    const uint32_t k = lz - 24 + ((mean + 16) >> 6);  // 2 to 8 for the means that get here
    const uint64_t maskK = p_.maxK >= 32 ? 0xFFFFFFFFull : (1ull << p_.maxK) - 1;
    const uint64_t mult = ((1ull << k) - 1) & maskK;
    const uint64_t q = mult == 0 ? (run == 0 ? 0 : 99) : run / mult;
    const uint64_t rem = mult == 0 ? run : run % mult;
    if (q >= 9 || (mult == 0 && run != 0)) {
      w_.PutRepeated(1, 9).Put(run, 16);
      return;
    }
    w_.PutRepeated(1, static_cast<uint32_t>(q)).PutBit(0);
    if (rem == 0) {
      w_.PutRepeated(0, k - 1);
    } else {
      w_.Put(static_cast<uint32_t>(rem + 1), k);
    }
  }

  BitWriter& w_;
  RefGolombParams p_;
  uint32_t sampleBits_;
};

}  // namespace alac_test

#endif  // TESTS_ENGINE_REFERENCE_MODEL_H
