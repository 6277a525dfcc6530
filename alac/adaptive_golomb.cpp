// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: adaptive Golomb-Rice decoder. Decodes straight from the
// reader's bytes through 32-bit big-endian windows, keeps the bit position in a
// local and moves the reader once at the end. Two loops: the fast loop takes
// the common parameters far from the end of the input without a bounds check;
// the general loop takes any parameters and checks every load, and decodes
// the rest of the block.
#include "alac/adaptive_golomb.h"

#include <cstddef>
#include <cstring>

#include "alac/alac_decoder.h"
#include "alac/byte_order.h"
#include "alac/compiler.h"

namespace alac {

namespace {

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

// The fast loop's bound on one step (a value code and a run code), as a
// power of 2: at most 9 + 32 bits for the value and 8 + 32 + 1 for the run,
// 82 in all.
constexpr uint32_t kFastStepBitsLog2 = 7;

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
ALAC_COLD uint64_t LoadZeroFilled(ByteSpan bytes, uint32_t i, uint32_t count) {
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

// Decodes while count < numSamples and p < stop; returns ALAC_PARAM_ERROR on a
// damaged block. The unchecked form needs stop at most kUncheckedSlackBytes
// before the end of the bytes.
template <bool kChecked>
int32_t DecodeSteps(const BlockSetup& b, GolombState& s, int32_t* out, uint32_t numSamples,
                    uint32_t stop) {
  uint32_t p = s.p;
  uint32_t mean = s.mean;
  uint32_t runFlag = s.runFlag;
  uint32_t count = s.count;
  int32_t status = 0;
  if (count >= numSamples) return 0;
  while (p < stop) {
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
    if (ALAC_LIKELY(mean * 4u >= kRunMeanLimit)) continue;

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

// ---- The fast loop ----
//
// The common block: a Rice parameter of at least 1 (maxK >= 1) and escaped
// values of at least 1 bit. It runs far from the end of the input, in chunks
// whose steps cannot reach the unchecked stop, so that the inner loop tests
// only the output count. It is written for a 32-bit core: the state stays in
// registers, every field is cut with 32-bit shifts, and the Rice parameter
// is kept as the shift 31 - k that extracts the suffix.

// A Rice parameter of at most 12 (a shift of at least 19) keeps a value
// below 9 * 2^12, under the mean's clamp.
constexpr uint32_t kSmallRiceShift = 19;

struct FastSetup {
  ByteSpan bytes;
  uint32_t historyMult;
  uint32_t minRiceShift;    // 31 - maxK, at least 0: the shift of the largest k
  uint32_t smallRiceShift;  // max(minRiceShift, kSmallRiceShift): shifts from
                            // here on need neither the limit nor the clamp
  uint32_t maxKMask;
  uint32_t width;  // bits of an escaped value, 1 to 32
};

// 31 - floor(log2((mean >> 9) + 3)): the shift of the value code's k before
// the limit maxK.
inline uint32_t UnlimitedRiceShift(uint32_t mean) { return CountLeadingZeros32((mean >> 9) + 3u); }

// The `width`-bit value (1 to 32) at bit position q: 32 bits from byte q >> 3
// moved up by q & 7, the fifth byte filling the bits vacated at the bottom.
inline uint32_t FastRawValue(const uint8_t* base, uint32_t q, uint32_t width) {
  const uint8_t* at = base + (q >> 3);
  const uint32_t used = q & 7u;
  const uint32_t bits = (LoadBE32(at) << used) | (uint32_t{at[4]} >> (8u - used));
  return bits >> (32u - width);
}

// Zig-zag mapping for d below 2^32 - 1 (where (d + 1) >> 1 does not wrap):
// d = 0, 1, 2, 3, 4 gives 0, -1, +1, -2, +2.
inline int32_t ResidualFromSmallCode(uint32_t d) {
  const uint32_t negate = 0u - (d & 1u);
  return static_cast<int32_t>((d >> 1) ^ negate);
}

inline uint32_t Window32At(const uint8_t* base, uint32_t p) {
  return LoadBE32(base + (p >> 3)) << (p & 7u);
}

// A decoded value code: its magnitude n and the residual of n + the run flag.
struct FastValue {
  uint32_t n;
  int32_t residual;
};

// The escaped value whose nine ones start the window at p.
inline FastValue FastEscape(const FastSetup& f, uint32_t& p, uint32_t runFlag) {
  const uint32_t n = FastRawValue(f.bytes.base, p + kEscapeOnes, f.width);
  p += kEscapeOnes + f.width;
  // A 32-bit value can reach the wrap of (d + 1) >> 1.
  return {n, ResidualFromCode(n + runFlag)};
}

// The Rice code of a window with fewer than nine leading ones, with
// k = 31 - riceShift (1 to 31): its magnitude, and p moved past it.
inline uint32_t RiceMagnitude(uint32_t window, uint32_t ones, uint32_t riceShift, uint32_t& p) {
  // The window moved past the ones starts with their terminating zero; the
  // shift leaves that zero and the k suffix bits.
  const uint32_t k = 31u - riceShift;
  const uint32_t suffix = (window << ones) >> riceShift;
  uint32_t n = (ones << k) - ones;
  p += ones + k;
  if (suffix >= 2) {
    n += suffix - 1u;
    p += 1;
  }
  return n;
}

// The value code at p after no zero run, when its Rice parameter may reach
// maxK or exceed 12, or it escapes.
inline FastValue FastLargeValue(const FastSetup& f, uint32_t& p, uint32_t window, uint32_t ones,
                                uint32_t riceShift) {
  if (ones >= kEscapeOnes) return FastEscape(f, p, 0);
  const uint32_t shift = riceShift > f.minRiceShift ? riceShift : f.minRiceShift;
  const uint32_t n = RiceMagnitude(window, ones, shift, p);
  return {n, ResidualFromSmallCode(n)};
}

// The value code that follows a zero run: the run left a mean of 0, which
// gives k = 1 (maxK is at least 1), and with k = 1 the magnitude is the count
// of ones.
inline FastValue FastValueAfterRun(const FastSetup& f, uint32_t& p, uint32_t runFlag) {
  const uint32_t window = Window32At(f.bytes.base, p);
  const uint32_t ones = LeadingOnesUpToEscape(window);
  if (ALAC_UNLIKELY(ones >= kEscapeOnes)) return FastEscape(f, p, runFlag);
  p += ones + 1u;
  return {ones, ResidualFromSmallCode(ones + runFlag)};
}

// The mean after a value of magnitude n (at most kMeanClamp), and whether a
// zero-run code follows.
inline uint32_t AdaptMean(uint32_t mean, uint32_t d, uint32_t historyMult) {
  return mean - ((mean * historyMult) >> 9) + d * historyMult;
}
inline bool RunCodeFollows(uint32_t mean) { return mean * 4u < kRunMeanLimit; }

// Stores the value that follows a zero run and adapts the mean from the
// run's 0; returns whether a zero-run code follows it.
inline bool StoreValueAfterRun(const FastSetup& f, uint32_t& p, uint32_t& mean, uint32_t runFlag,
                               int32_t*& out) {
  const FastValue v = FastValueAfterRun(f, p, runFlag);
  *out++ = v.residual;
  if (ALAC_UNLIKELY(v.n > kMeanClamp)) {
    mean = kMeanClamp;
    return false;
  }
  mean = AdaptMean(0, v.n + runFlag, f.historyMult);
  return RunCodeFollows(mean);
}

// Decodes while out < chunkEnd, and stops after a zero run that reaches
// chunkEnd with the run flag in the state, so that the next chunk (or the
// general loop) decodes the value the flag applies to. Every value code is
// decoded below chunkEnd and every run code follows one of them, so a chunk
// of at most (stop - p) >> kFastStepBitsLog2 values starts every code below
// the unchecked stop. Returns false on a run that would end past outEnd.
inline bool FastChunk(const FastSetup& f, GolombState& s, int32_t*& cursor, int32_t* chunkEnd,
                      int32_t* outEnd) {
  uint32_t p = s.p;
  uint32_t mean = s.mean;
  uint32_t runFlag = s.runFlag;
  int32_t* out = cursor;
  bool ok = true;
  bool runNext = false;
  if (runFlag != 0) {
    runNext = StoreValueAfterRun(f, p, mean, runFlag, out);
    runFlag = 0;
  }
  for (;;) {
    if (!runNext) {
      while (out < chunkEnd) {
        const uint32_t window = Window32At(f.bytes.base, p);
        const uint32_t ones = CountLeadingZeros32(~window);
        const uint32_t riceShift = UnlimitedRiceShift(mean);
        uint32_t n;
        if (ALAC_LIKELY(ones < kEscapeOnes && riceShift >= f.smallRiceShift)) {
          // k of at most 12 and below the limit: no clamp to test.
          n = RiceMagnitude(window, ones, riceShift, p);
          *out++ = ResidualFromSmallCode(n);
        } else {
          const FastValue v = FastLargeValue(f, p, window, ones, riceShift);
          *out++ = v.residual;
          if (ALAC_UNLIKELY(v.n > kMeanClamp)) {
            mean = kMeanClamp;
            continue;
          }
          n = v.n;
        }
        mean = AdaptMean(mean, n, f.historyMult);
        if (ALAC_UNLIKELY(RunCodeFollows(mean))) {
          runNext = true;
          break;
        }
      }
      if (!runNext) break;
    }
    // A zero-run code, unless the block is complete.
    if (out == outEnd) break;
    const Code run = DecodeRunLength<false>(f.bytes, p, mean, f.maxKMask);
    p += run.bits;
    if (run.value > static_cast<uint32_t>(outEnd - out)) {
      ok = false;
      break;
    }
    std::memset(out, 0, size_t{run.value} * sizeof(int32_t));
    out += run.value;
    runFlag = run.value >= kLongRun ? 0u : 1u;
    mean = 0;
    if (out >= chunkEnd) break;
    runNext = StoreValueAfterRun(f, p, mean, runFlag, out);
    runFlag = 0;
  }
  s.p = p;
  s.mean = mean;
  s.runFlag = runFlag;
  cursor = out;
  return ok;
}

// The fast loop over the block, up to `stop` (at most the unchecked stop).
// Leaves the state where the general loops take over.
int32_t FastSteps(const FastSetup& f, GolombState& s, int32_t* out, uint32_t numSamples,
                  uint32_t stop) {
  int32_t* cursor = out + s.count;
  int32_t* const outEnd = out + numSamples;
  int32_t status = 0;
  while (cursor < outEnd && s.p < stop) {
    const uint32_t steps = (stop - s.p) >> kFastStepBitsLog2;
    if (steps == 0) break;
    const auto left = static_cast<uint32_t>(outEnd - cursor);
    int32_t* const chunkEnd = cursor + (steps < left ? steps : left);
    if (!FastChunk(f, s, cursor, chunkEnd, outEnd)) {
      status = ALAC_PARAM_ERROR;
      break;
    }
  }
  s.count = static_cast<uint32_t>(cursor - out);
  return status;
}

}  // namespace

void AdaptiveGolombSetParams(AdaptiveGolombParams* params, uint32_t mean, uint32_t historyMult,
                             uint32_t maxK) {
  params->mean = mean;
  params->historyMult = historyMult;
  params->maxK = maxK;
  // A shift of 32 or more would be undefined; such a bound masks nothing.
  params->maxKMask = maxK >= 32 ? 0xFFFFFFFFu : (1u << maxK) - 1u;
}

namespace {

// The block through the fast loop where it applies (useFastLoop), then the
// general loop with every load checked.
ALAC_NOINLINE int32_t DecodeBlock(const AdaptiveGolombParams* params, AlacBitReader* reader,
                                  int32_t* out, uint32_t numSamples, uint32_t sampleBits,
                                  bool useFastLoop) {
  if (reader == nullptr || out == nullptr || params == nullptr) return ALAC_PARAM_ERROR;
  if (numSamples == 0) return BitReaderPastEnd(reader) ? ALAC_PARAM_ERROR : 0;

  const ByteSpan bytes{reader->bytePtr, detail::BytesLeft(reader)};
  // Positions count from bytePtr; past the end of the buffer the reader keeps
  // whole bytes in bitOffset, so the limit starts from the same byte it would.
  const uint32_t start = reader->bitOffset;
  const BlockSetup block{bytes,
                         params->historyMult,
                         params->maxK,
                         params->maxKMask,
                         sampleBits < 32 ? sampleBits : 32u,
                         8u * reader->bufferSize + (start & ~7u)};
  GolombState state{start, params->mean, 0, 0};

  // Most of the block is far from the end and reads without bounds checks;
  // the last steps check every load.
  const uint64_t uncheckedBits =
      bytes.size > kUncheckedSlackBytes ? 8u * uint64_t{bytes.size - kUncheckedSlackBytes} : 0u;
  const uint32_t uncheckedStop =
      uncheckedBits < block.limit ? static_cast<uint32_t>(uncheckedBits) : block.limit;
  int32_t status = 0;
  if (useFastLoop && block.maxK >= 1 && block.width >= 1) {
    const uint32_t minRiceShift = block.maxK >= 31 ? 0u : 31u - block.maxK;
    const FastSetup fast{
        bytes,          block.historyMult,
        minRiceShift,   minRiceShift > kSmallRiceShift ? minRiceShift : kSmallRiceShift,
        block.maxKMask, block.width};
    status = FastSteps(fast, state, out, numSamples, uncheckedStop);
  }
  if (status == 0) status = DecodeSteps<true>(block, state, out, numSamples, 0xFFFFFFFFu);

  BitReaderSkip(reader, state.p - start);
  if (BitReaderPastEnd(reader)) status = ALAC_PARAM_ERROR;
  return status;
}

}  // namespace

int32_t AdaptiveGolombDecode(const AdaptiveGolombParams* params, AlacBitReader* reader,
                             int32_t* out, uint32_t numSamples, uint32_t sampleBits) {
  return DecodeBlock(params, reader, out, numSamples, sampleBits, true);
}

int32_t AdaptiveGolombDecodeExact(const AdaptiveGolombParams* params, AlacBitReader* reader,
                                  int32_t* out, uint32_t numSamples, uint32_t sampleBits) {
  return DecodeBlock(params, reader, out, numSamples, sampleBits, false);
}

}  // namespace alac
