// SPDX-License-Identifier: Apache-2.0
// ALAC encoder: adaptive Golomb-Rice coder for one channel's residual block.
#include "tools/encoder/golomb_encoder.h"

#include "alac/compiler.h"

// The decoder's state (running mean, run flag, position in the block) is
// replayed step by step, and each magnitude is written as the code that the
// decoder's reading turns back into it: a Rice code with k from the running
// mean, an escape (nine ones and a raw value) when the unary part would reach
// nine, and a zero-run code wherever the decoder expects one.
namespace alacenc {
namespace {

constexpr uint32_t kEscapeOnes = 9;        // a prefix of nine ones escapes
constexpr uint32_t kRunEscapeBits = 16;    // raw run length after an escape
constexpr uint32_t kMeanClamp = 65535;     // values above this reset the mean
constexpr uint32_t kLongRun = 65535;       // a run this long clears the run flag
constexpr uint32_t kRunMeanLimit = 512;    // run code follows when mean * 4 is below
constexpr uint32_t kRunMeanDefined = 128;  // larger means pass only when mean * 4 wraps
constexpr uint32_t kWindowBits = 32;       // the decoder reads each code from 32 bits

uint32_t FloorLog2(uint32_t x) { return 31u - alac::CountLeadingZeros32(x); }

uint32_t LowMask(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

// Zig-zag magnitude of a residual: 0, -1, +1, -2, +2 give 0, 1, 2, 3, 4.
uint32_t ZigZag(int32_t residual) {
  const uint32_t u = static_cast<uint32_t>(residual);
  return residual < 0 ? ((~u << 1) | 1u) : (u << 1);
}

bool FitsSigned(int32_t value, uint32_t bits) {
  if (bits >= 32) return true;
  const int64_t limit = int64_t{1} << (bits - 1);
  return value >= -limit && value < limit;
}

// The Rice parameter the decoder derives from the running mean.
uint32_t ValueRiceParameter(uint32_t mean, uint32_t maxK) {
  const uint32_t k = FloorLog2((mean >> 9) + 3u);
  return k < maxK ? k : maxK;
}

// The run code's parameter for a mean below 128 (2 to 8).
uint32_t RunRiceParameter(uint32_t mean) {
  return alac::CountLeadingZeros32(mean) - 24u + ((mean + 16u) >> 6);
}

template <class Sink>
void WriteEscapedValue(Sink& sink, uint32_t n, uint32_t sampleBits) {
  sink.WriteOnes(kEscapeOnes);
  sink.Write(n, sampleBits);
}

// One magnitude as the decoder reads a value code. With m = n / (2^k - 1)
// ones, a remainder of 0 is written as the zero and k - 1 zero bits (the
// decoder's "suffix at most 1" case consumes only those), any other remainder
// r as the zero and r + 1 in k bits.
template <class Sink>
void WriteValueCode(Sink& sink, uint32_t n, uint32_t k, uint32_t sampleBits) {
  const uint32_t base = (1u << k) - 1u;
  if (uint64_t{n} >= uint64_t{kEscapeOnes} * base) {
    WriteEscapedValue(sink, n, sampleBits);
    return;
  }
  // n / base without a division: n >> k undercounts the quotient by at
  // most its own small value (below nine here), so a few steps finish it.
  uint32_t ones = n >> k;
  uint32_t remainder = n - ones * base;
  while (remainder >= base) {
    remainder -= base;
    ++ones;
  }
  const uint32_t prefix = (1u << ones) - 1u;  // `ones` one bits, below nine
  const uint32_t codeBits = ones + 1u + k;
  if (remainder == 0) {
    // The ones, the terminating zero and k - 1 zero suffix bits.
    if (codeBits <= 32) {
      sink.Write(prefix << 1 << (k - 1u), codeBits - 1u);
    } else {
      sink.Write(prefix, ones);
      sink.WriteZeros(k);
    }
    return;
  }
  const uint32_t suffix = remainder + 1u;
  // The decoder cuts the whole code from one 32-bit window that starts at
  // the code's byte; suffix bits past that window read as zero. Such a code
  // only keeps its value when those bits are zero anyway.
  if (codeBits > kWindowBits - 7u) {  // a code this long may leave the window
    const uint32_t windowBits = kWindowBits - static_cast<uint32_t>(sink.BitCount() & 7u);
    if (codeBits > windowBits && (suffix & LowMask(codeBits - windowBits)) != 0) {
      WriteEscapedValue(sink, n, sampleBits);
      return;
    }
  }
  if (codeBits <= 32) {
    sink.Write((prefix << 1 << k) | suffix, codeBits);
  } else {
    sink.Write(prefix << 1, ones + 1u);
    sink.Write(suffix, k);
  }
}

// One zero-run length as the decoder reads a run code.
template <class Sink>
void WriteRunCode(Sink& sink, uint32_t run, uint32_t mean, uint32_t maxKMask) {
  const uint32_t k = RunRiceParameter(mean);
  const uint32_t mult = ((1u << k) - 1u) & maxKMask;
  const uint32_t ones = run / mult;
  const uint32_t remainder = run % mult;
  if (ones >= kEscapeOnes) {
    sink.WriteOnes(kEscapeOnes);
    sink.Write(run, kRunEscapeBits);
  } else if (remainder == 0) {
    sink.WriteOnes(ones);
    sink.WriteZeros(k);
  } else {
    sink.WriteOnes(ones);
    sink.Write(0, 1);
    sink.Write(remainder + 1u, k);
  }
}

// Zero residuals from `start` on, at most kLongRun and never past the block.
uint32_t CountZeroRun(const int32_t* residuals, uint32_t start, uint32_t count) {
  uint32_t run = 0;
  while (start + run < count && residuals[start + run] == 0 && run < kLongRun) ++run;
  return run;
}

template <class Sink>
bool EncodeBlock(Sink& sink, const int32_t* residuals, uint32_t count, uint32_t sampleBits,
                 const GolombTuning& tuning) {
  if (tuning.maxK == 0 || tuning.maxK > 31 || sampleBits == 0 || sampleBits > 32) return false;
  const uint32_t maxKMask = LowMask(tuning.maxK);
  const uint32_t historyMult = tuning.historyMult;
  uint32_t mean = tuning.initialMean;
  uint32_t runFlag = 0;
  uint32_t i = 0;
  while (i < count) {
    const int32_t residual = residuals[i];
    if (!FitsSigned(residual, sampleBits)) return false;
    const uint32_t d = ZigZag(residual);
    // INT32_MIN (at 32 bits): the decoder's (d + 1) >> 1 wraps it to 0.
    if (d == 0xFFFFFFFFu) return false;
    if (d < runFlag) return false;  // unreachable: runs swallow every zero
    const uint32_t n = d - runFlag;
    WriteValueCode(sink, n, ValueRiceParameter(mean, tuning.maxK), sampleBits);
    ++i;
    runFlag = 0;
    if (n > kMeanClamp) {
      mean = kMeanClamp;
      continue;
    }
    mean = mean - ((mean * historyMult) >> 9) + d * historyMult;
    if (i < count && mean * 4u < kRunMeanLimit) {
      // A mean that passes only through the wrap of mean * 4 would give the
      // decoder an undefined run-code width.
      if (mean >= kRunMeanDefined) return false;
      const uint32_t run = CountZeroRun(residuals, i, count);
      WriteRunCode(sink, run, mean, maxKMask);
      i += run;
      runFlag = run >= kLongRun ? 0u : 1u;
      mean = 0;
    }
  }
  return true;
}

constexpr uint32_t kEstimateRun = 16;          // residuals per magnitude estimate
constexpr uint32_t kEstimateFractionBits = 8;  // log2 estimates in 1/256 bit
// A Rice code of a value near its mean m takes about log2(m + 1) + 1.5 bits.
constexpr uint64_t kEstimateCodeOverhead = 3u << (kEstimateFractionBits - 1);

// log2(x) in 1/256 bit for x >= 1: the integer part from the top bit, the
// fraction linearly from the bits below it (off by at most 0.09 bit).
uint64_t Log2Fixed(uint64_t x) {
  const uint32_t high = static_cast<uint32_t>(x >> 32);
  const uint32_t top =
      high != 0 ? 32u + alac::FloorLog2(high) : alac::FloorLog2(static_cast<uint32_t>(x));
  const uint64_t below = top >= kEstimateFractionBits ? x >> (top - kEstimateFractionBits)
                                                      : x << (kEstimateFractionBits - top);
  return (uint64_t{top} << kEstimateFractionBits) + (below & ((1u << kEstimateFractionBits) - 1u));
}

}  // namespace

uint64_t EstimateResidualBits(const int32_t* residuals, uint32_t count) {
  uint64_t total = 0;  // in 1/256 bit
  for (uint32_t start = 0; start < count; start += kEstimateRun) {
    const uint32_t run = count - start < kEstimateRun ? count - start : kEstimateRun;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < run; ++i) sum += ZigZag(residuals[start + i]);
    // log2(mean + 1) = log2(sum + run) - log2(run); runs are whole but the last.
    const uint64_t meanLog = Log2Fixed(sum + run) - Log2Fixed(run);
    total += run * (meanLog + kEstimateCodeOverhead);
  }
  return total >> kEstimateFractionBits;
}

bool EncodeResiduals(BitWriter& sink, const int32_t* residuals, uint32_t count, uint32_t sampleBits,
                     const GolombTuning& tuning) {
  return EncodeBlock(sink, residuals, count, sampleBits, tuning);
}

bool EncodeResiduals(BitCounter& sink, const int32_t* residuals, uint32_t count,
                     uint32_t sampleBits, const GolombTuning& tuning) {
  return EncodeBlock(sink, residuals, count, sampleBits, tuning);
}

}  // namespace alacenc
