// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: the steps of the adaptive Golomb-Rice decoder, for
// AdaptiveGolombDecode (alac/adaptive_golomb.cpp) and for the channel pair
// kernel that filters one channel while it decodes the other's residuals
// (alac/prediction_filter_x86.cpp). Decodes straight from the reader's bytes
// through 32-bit big-endian windows, keeps the bit position in a local and
// moves the reader once at the end. Which fast loop runs where, and which
// test compares it, is the table at the head of alac/adaptive_golomb.cpp.
#ifndef ALAC_ADAPTIVE_GOLOMB_STEPS_H
#define ALAC_ADAPTIVE_GOLOMB_STEPS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "alac/adaptive_golomb.h"
#include "alac/alac_config.h"
#include "alac/bit_reader.h"
#include "alac/byte_order.h"
#include "alac/compiler.h"

namespace alac::golomb {

constexpr uint32_t kEscapeOnes = 9;      // a prefix of this many ones escapes
constexpr uint32_t kRunEscapeBits = 25;  // nine ones and a 16-bit run length
constexpr uint32_t kMeanClamp = 65535;   // mean after a value above this
constexpr uint32_t kLongRun = 65535;     // a run this long clears the run flag
constexpr uint32_t kRunMeanLimit = 512;  // run code when (mean * 4) is below this
constexpr uint32_t kMaxShift = 32;       // cap for the run code's shift count

// One step of the loop reads at most a value code and a run code: the value's
// window and a five-byte escape read start within 2 bytes of the step's first
// byte, and the run's window starts at most 41 bits (a 32-bit escape) later.
// Steps that start this many bytes before the end read nothing out of bounds.
constexpr size_t kUncheckedSlackBytes = 12;

// The bytes of the block: from the reader's byte pointer up to its end pointer.
struct ByteSpan {
  const uint8_t* base;
  size_t size;
};

// Leading ones of the window, counted up to the escape's nine: the stop bit
// keeps the count from going further (and the argument of the count nonzero).
inline uint32_t LeadingOnesUpToEscape(uint32_t window) {
  return CountLeadingZeros32(~window | (0x80000000u >> kEscapeOnes));
}

// The top k bits of x, k 0 to 32; 0 when k is 0.
inline uint32_t TopBits(uint32_t x, uint32_t k) { return k == 0 ? 0u : x >> (32u - k); }

// Big-endian load of `count` bytes (at most 8) starting at byte index i, with
// every byte at or past the end of the span read as zero.
inline ALAC_COLD uint64_t LoadZeroFilled(ByteSpan bytes, uint32_t i, uint32_t count) {
  uint64_t value = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const size_t at = size_t{i} + j;
    value = (value << 8) | (at < bytes.size ? bytes.base[at] : 0u);
  }
  return value;
}

// Loads of the step's windows. kChecked reads bytes past the end as zero;
// otherwise the caller keeps kUncheckedSlackBytes between the step and the end.
template <bool kChecked>
inline uint32_t Load32(ByteSpan bytes, uint32_t i) {
  if (kChecked && !ALAC_LIKELY(size_t{i} + 4 <= bytes.size)) {
    return static_cast<uint32_t>(LoadZeroFilled(bytes, i, 4));
  }
  return LoadBE32(bytes.base + i);
}

template <bool kChecked>
inline uint64_t Load40(ByteSpan bytes, uint32_t i) {
  if (kChecked && size_t{i} + 5 > bytes.size) return LoadZeroFilled(bytes, i, 5);
  return (uint64_t{LoadBE32(bytes.base + i)} << 8) | bytes.base[i + 4];
}

// The 32-bit window at bit position p: four bytes from byte p >> 3, shifted
// left by p & 7 so that the bit at p is the top bit; vacated bits are zero.
template <bool kChecked>
inline uint32_t Window32(ByteSpan bytes, uint32_t p) {
  return Load32<kChecked>(bytes, p >> 3) << (p & 7u);
}

// The `width`-bit value (0 to 32) that starts at bit position p, read from a
// five-byte window because at p & 7 == 7 a 32-bit value spans five bytes.
template <bool kChecked>
uint32_t RawValue(ByteSpan bytes, uint32_t p, uint32_t width) {
  const uint64_t window = Load40<kChecked>(bytes, p >> 3);
  const uint32_t shift = 40u - (p & 7u) - width;  // at least 1
  const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
  return static_cast<uint32_t>(window >> shift) & mask;
}

// Zig-zag mapping: d = 0, 1, 2, 3, 4 gives 0, -1, +1, -2, +2.
inline int32_t ResidualFromCode(uint32_t d) {
  const uint32_t magnitude = (d + 1u) >> 1;
  const uint32_t negate = 0u - (d & 1u);
  return static_cast<int32_t>((magnitude ^ negate) - negate);
}

// Rice parameter of the value code: floor(log2((mean >> 9) + 3)), at most maxK.
inline uint32_t ValueRiceParam(uint32_t mean, uint32_t maxK) {
  const uint32_t k = FloorLog2((mean >> 9) + 3u);
  return k < maxK ? k : maxK;
}

// Rice parameter of the zero-run code. Means that reach the run code normally
// give 2 to 8; means of 2^30 and more that pass the run test only through the
// wrap-around of mean * 4 give huge counts, which are taken as 32.
inline uint32_t RunRiceParam(uint32_t mean) {
  const uint32_t k = CountLeadingZeros32(mean) - 24u + ((mean + 16u) >> 6);
  return k < kMaxShift ? k : kMaxShift;
}

struct Code {
  uint32_t value;
  uint32_t bits;
};

template <bool kChecked>
inline Code DecodeValue(ByteSpan bytes, uint32_t p, uint32_t mean, uint32_t maxK,
                        uint32_t sampleBits) {
  const uint32_t window = Window32<kChecked>(bytes, p);
  const uint32_t ones = LeadingOnesUpToEscape(window);
  if (ALAC_UNLIKELY(ones >= kEscapeOnes)) {
    return {RawValue<kChecked>(bytes, p + kEscapeOnes, sampleBits), kEscapeOnes + sampleBits};
  }
  const uint32_t k = ValueRiceParam(mean, maxK);
  // The top k bits after the prefix and its terminating zero; k is at most 31,
  // and the double shift gives 0 for k == 0 without a branch.
  const uint32_t suffix = ((window << (ones + 1u)) >> (31u - k)) >> 1;
  // ones * (2^k - 1), without the multiply on the chain through the mean.
  const uint32_t base = (ones << k) - ones;
  if (suffix >= 2) return {base + suffix - 1u, ones + 1u + k};
  // A suffix of 0 or 1 leaves its last bit unconsumed.
  return {base, ones + k};
}

template <bool kChecked>
inline Code DecodeRunLength(ByteSpan bytes, uint32_t p, uint32_t mean, uint32_t maxKMask) {
  const uint32_t window = Window32<kChecked>(bytes, p);
  const uint32_t ones = LeadingOnesUpToEscape(window);
  if (ones >= kEscapeOnes) return {(window >> 7) & 0xFFFFu, kRunEscapeBits};
  const uint32_t k = RunRiceParam(mean);
  const uint32_t mult = (k >= 32 ? 0xFFFFFFFFu : (1u << k) - 1u) & maxKMask;
  const uint32_t suffix = TopBits(window << (ones + 1u), k);
  if (suffix >= 2) return {ones * mult + suffix - 1u, ones + k + 1u};
  return {ones * mult, ones + k};
}

// The decoder's running state, kept in locals by the compiler.
struct GolombState {
  uint32_t p;  // bit position, counted from the reader's byte pointer
  uint32_t mean;
  uint32_t runFlag;  // 1 after a zero run shorter than kLongRun
  uint32_t count;    // residuals written
};

struct BlockSetup {
  ByteSpan bytes;
  uint32_t historyMult;
  uint32_t maxK;
  uint32_t maxKMask;
  uint32_t width;  // bits of an escaped value
  uint32_t limit;  // positions at or past this have run out of input
};

// The loop of both BesideFastSteps and CheckedSteps below. Decodes whole
// steps while p < stop, up to the first step of a coded value
// without a zero run after which count >= target (target at most
// numSamples); returns ALAC_PARAM_ERROR on a damaged block of numSamples
// residuals. The unchecked form needs stop at most
// kUncheckedSlackBytes before the end of the bytes. beside(count) runs once
// per step, before it: work that does not depend on the step, whose
// dependency chain the processor then overlaps with the decoder's.
template <bool kChecked, typename Beside>
ALAC_ALWAYS_INLINE int32_t DecodeSteps(const BlockSetup& b, GolombState& s, int32_t* out,
                                       uint32_t numSamples, uint32_t target, uint32_t stop,
                                       Beside& beside) {
  uint32_t p = s.p;
  uint32_t mean = s.mean;
  uint32_t runFlag = s.runFlag;
  uint32_t count = s.count;
  int32_t status = 0;
  if (count >= target) return 0;
  while (p < stop) {
    beside(count);
    if (kChecked && p >= b.limit) {
      status = ALAC_PARAM_ERROR;
      break;
    }
    const Code value = DecodeValue<kChecked>(b.bytes, p, mean, b.maxK, b.width);
    p += value.bits;
    const uint32_t d = value.value + runFlag;
    out[count++] = ResidualFromCode(d);
    if (count >= numSamples) break;
    runFlag = 0;
    if (ALAC_UNLIKELY(value.value > kMeanClamp)) {
      mean = kMeanClamp;
      continue;
    }
    mean = mean - ((mean * b.historyMult) >> 9) + d * b.historyMult;
    if (ALAC_LIKELY(mean * 4u >= kRunMeanLimit)) {
      // A target of numSamples adds no test: the breaks end the block.
      if (target != numSamples && count >= target) break;
      continue;
    }

    const Code run = DecodeRunLength<kChecked>(b.bytes, p, mean, b.maxKMask);
    p += run.bits;
    if (run.value > numSamples - count) {
      status = ALAC_PARAM_ERROR;
      break;
    }
    runFlag = 1;
    mean = 0;
    if (run.value > 0) {
      std::memset(out + count, 0, size_t{run.value} * sizeof(int32_t));
      count += run.value;
      if (run.value >= kLongRun) runFlag = 0;
      if (count >= numSamples) break;
    }
  }
  s = {p, mean, runFlag, count};
  return status;
}

// The fast loop of the kAvx2Beside schedule (through DecodeUntil): unchecked
// loads up to stop, at most kUncheckedSlackBytes before the end, with the
// filters' steps beside each of its own.
template <typename Beside>
ALAC_ALWAYS_INLINE int32_t BesideFastSteps(const BlockSetup& b, GolombState& s, int32_t* out,
                                           uint32_t numSamples, uint32_t target, uint32_t stop,
                                           Beside& beside) {
  return DecodeSteps<false>(b, s, out, numSamples, target, stop, beside);
}

// The general loop: any parameters, every load checked, up to the end of the
// block. It ends every block after either fast loop, and alone it is
// AdaptiveGolombDecodeExact.
template <typename Beside>
ALAC_ALWAYS_INLINE int32_t CheckedSteps(const BlockSetup& b, GolombState& s, int32_t* out,
                                        uint32_t numSamples, uint32_t target, Beside& beside) {
  return DecodeSteps<true>(b, s, out, numSamples, target, 0xFFFFFFFFu, beside);
}

// A block being decoded: its bytes and parameters, the decoder's state and
// the status so far.
struct BlockDecode {
  BlockSetup block;
  GolombState state;
  uint32_t start;          // the reader's bit offset at the start
  uint32_t uncheckedStop;  // positions before this read without bounds checks
  int32_t status;
};

// AdaptiveGolombDecode in three parts, for a caller that runs other work
// beside the decoder: StartBlock, DecodeUntil for each part of the block, and
// FinishBlock, which moves the reader. numSamples is not 0.
inline BlockDecode StartBlock(const AdaptiveGolombParams& params, const AlacBitReader& reader,
                              uint32_t sampleBits) {
  const ByteSpan bytes{reader.bytePtr, detail::BytesLeft(&reader)};
  // Positions count from bytePtr; past the end of the buffer the reader keeps
  // whole bytes in bitOffset, so the limit starts from the same byte it would.
  const uint32_t start = reader.bitOffset;
  const BlockSetup block{bytes,
                         params.historyMult,
                         params.maxK,
                         params.maxKMask,
                         sampleBits < 32 ? sampleBits : 32u,
                         8u * reader.bufferSize + (start & ~7u)};
  // Most of the block is far from the end and reads without bounds checks;
  // the last steps check every load.
  const uint64_t uncheckedBits =
      bytes.size > kUncheckedSlackBytes ? 8u * uint64_t{bytes.size - kUncheckedSlackBytes} : 0u;
  const uint32_t uncheckedStop =
      uncheckedBits < block.limit ? static_cast<uint32_t>(uncheckedBits) : block.limit;
  return {block, {start, params.mean, 0, 0}, start, uncheckedStop, 0};
}

// Decodes until target residuals of the block's numSamples are in out (or
// more, after a zero run), or the block turns out damaged.
template <typename Beside>
ALAC_ALWAYS_INLINE void DecodeUntil(BlockDecode& d, int32_t* out, uint32_t numSamples,
                                    uint32_t target, Beside& beside) {
  if (d.status != 0) return;
  GolombState state = d.state;
  int32_t status =
      BesideFastSteps(d.block, state, out, numSamples, target, d.uncheckedStop, beside);
  if (status == 0) status = CheckedSteps(d.block, state, out, numSamples, target, beside);
  d.state = state;
  d.status = status;
}

// Moves the reader past everything consumed; returns the block's status.
inline int32_t FinishBlock(const BlockDecode& d, AlacBitReader* reader) {
  BitReaderSkip(reader, d.state.p - d.start);
  return BitReaderPastEnd(reader) ? ALAC_PARAM_ERROR : d.status;
}

}  // namespace alac::golomb

#endif  // ALAC_ADAPTIVE_GOLOMB_STEPS_H
