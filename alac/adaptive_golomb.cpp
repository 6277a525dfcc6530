// ALAC decoding engine: adaptive Golomb-Rice decoder. Decodes straight from the
// reader's bytes through 32-bit big-endian windows, keeps the bit position in a
// local and moves the reader once at the end.
#include "alac/adaptive_golomb.h"

#include <cstddef>
#include <cstring>

#include "alac/alac_decoder.h"

namespace {

#if defined(__GNUC__)
#define ALAC_NOINLINE __attribute__((noinline, cold))
#define ALAC_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define ALAC_NOINLINE
#define ALAC_LIKELY(x) (x)
#endif

constexpr uint32_t kEscapeOnes = 9;      // a prefix of this many ones escapes
constexpr uint32_t kRunEscapeBits = 25;  // nine ones and a 16-bit run length
constexpr uint32_t kMeanClamp = 65535;   // mean after a value above this
constexpr uint32_t kLongRun = 65535;     // a run this long clears the run flag
constexpr uint32_t kRunMeanLimit = 512;  // run code when (mean * 4) is below this
constexpr uint32_t kMaxShift = 32;       // cap for the run code's shift count

// The bytes of the block: from the reader's byte pointer up to its end pointer.
struct ByteSpan {
  const uint8_t* base;
  size_t size;
};

inline uint32_t CountLeadingZeros(uint32_t x) {
  return x == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(x));
}

inline uint32_t LeadingOnes(uint32_t window) { return CountLeadingZeros(~window); }

// The top k bits of x, k 0 to 32; 0 when k is 0.
inline uint32_t TopBits(uint32_t x, uint32_t k) { return k == 0 ? 0u : x >> (32u - k); }

inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Big-endian load of `count` bytes (at most 8) starting at byte index i, with
// every byte at or past the end of the span read as zero.
ALAC_NOINLINE uint64_t LoadZeroFilled(ByteSpan bytes, uint32_t i, uint32_t count) {
  uint64_t value = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const size_t at = size_t{i} + j;
    value = (value << 8) | (at < bytes.size ? bytes.base[at] : 0u);
  }
  return value;
}

// The 32-bit window at bit position p: four bytes from byte p >> 3, shifted
// left by p & 7 so that the bit at p is the top bit; vacated bits are zero.
inline uint32_t Window32(ByteSpan bytes, uint32_t p) {
  const uint32_t i = p >> 3;
  const uint32_t raw = ALAC_LIKELY(size_t{i} + 4 <= bytes.size)
                           ? LoadBE32(bytes.base + i)
                           : static_cast<uint32_t>(LoadZeroFilled(bytes, i, 4));
  return raw << (p & 7u);
}

// The `width`-bit value (0 to 32) that starts at bit position p, read from a
// five-byte window because at p & 7 == 7 a 32-bit value spans five bytes.
uint32_t RawValue(ByteSpan bytes, uint32_t p, uint32_t width) {
  const uint32_t i = p >> 3;
  const uint64_t window = size_t{i} + 5 <= bytes.size
                              ? (uint64_t{LoadBE32(bytes.base + i)} << 8) | bytes.base[i + 4]
                              : LoadZeroFilled(bytes, i, 5);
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
  const uint32_t k = 31u - CountLeadingZeros((mean >> 9) + 3u);
  return k < maxK ? k : maxK;
}

// Rice parameter of the zero-run code. Means that reach the run code normally
// give 2 to 8; means of 2^30 and more that pass the run test only through the
// wrap-around of mean * 4 give huge counts, which are taken as 32.
inline uint32_t RunRiceParam(uint32_t mean) {
  const uint32_t k = CountLeadingZeros(mean) - 24u + ((mean + 16u) >> 6);
  return k < kMaxShift ? k : kMaxShift;
}

struct Code {
  uint32_t value;
  uint32_t bits;
};

inline Code DecodeValue(ByteSpan bytes, uint32_t p, uint32_t mean, uint32_t maxK,
                        uint32_t sampleBits) {
  const uint32_t window = Window32(bytes, p);
  const uint32_t ones = LeadingOnes(window);
  if (ones >= kEscapeOnes) {
    return {RawValue(bytes, p + kEscapeOnes, sampleBits), kEscapeOnes + sampleBits};
  }
  const uint32_t k = ValueRiceParam(mean, maxK);
  const uint32_t suffix = TopBits(window << (ones + 1u), k);
  const uint32_t base = ones * ((1u << k) - 1u);
  if (suffix >= 2) return {base + suffix - 1u, ones + 1u + k};
  // A suffix of 0 or 1 leaves its last bit unconsumed.
  return {base, ones + k};
}

inline Code DecodeRunLength(ByteSpan bytes, uint32_t p, uint32_t mean, uint32_t maxKMask) {
  const uint32_t window = Window32(bytes, p);
  const uint32_t ones = LeadingOnes(window);
  if (ones >= kEscapeOnes) return {(window >> 7) & 0xFFFFu, kRunEscapeBits};
  const uint32_t k = RunRiceParam(mean);
  const uint32_t mult = (k >= 32 ? 0xFFFFFFFFu : (1u << k) - 1u) & maxKMask;
  const uint32_t suffix = TopBits(window << (ones + 1u), k);
  if (suffix >= 2) return {ones * mult + suffix - 1u, ones + k + 1u};
  return {ones * mult, ones + k};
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

int32_t AdaptiveGolombDecode(const AdaptiveGolombParams* params, AlacBitReader* reader,
                             int32_t* out, uint32_t numSamples, uint32_t sampleBits) {
  if (reader == nullptr || out == nullptr || params == nullptr) return ALAC_PARAM_ERROR;
  if (numSamples == 0) return BitReaderPastEnd(reader) ? ALAC_PARAM_ERROR : 0;

  const ByteSpan bytes{reader->bytePtr, alac::BytesLeft(reader)};
  const uint32_t width = sampleBits < 32 ? sampleBits : 32u;
  const uint32_t historyMult = params->historyMult;
  const uint32_t maxK = params->maxK;
  const uint32_t maxKMask = params->maxKMask;
  // Positions count from bytePtr; past the end of the buffer the reader keeps
  // whole bytes in bitOffset, so the limit starts from the same byte it would.
  const uint32_t start = reader->bitOffset;
  const uint32_t limit = 8u * reader->bufferSize + (start & ~7u);

  uint32_t p = start;
  uint32_t mean = params->mean;
  uint32_t runFlag = 0;
  uint32_t count = 0;
  int32_t status = 0;

  while (count < numSamples) {
    if (p >= limit) {
      status = ALAC_PARAM_ERROR;
      break;
    }
    const Code value = DecodeValue(bytes, p, mean, maxK, width);
    p += value.bits;
    const uint32_t d = value.value + runFlag;
    out[count++] = ResidualFromCode(d);
    runFlag = 0;
    if (value.value > kMeanClamp) {
      mean = kMeanClamp;
      continue;
    }
    mean = mean - ((mean * historyMult) >> 9) + d * historyMult;
    if (count >= numSamples || mean * 4u >= kRunMeanLimit) continue;

    const Code run = DecodeRunLength(bytes, p, mean, maxKMask);
    p += run.bits;
    if (run.value > numSamples - count) {
      status = ALAC_PARAM_ERROR;
      break;
    }
    runFlag = 1;
    if (run.value > 0) {
      std::memset(out + count, 0, size_t{run.value} * sizeof(int32_t));
      count += run.value;
      if (run.value >= kLongRun) runFlag = 0;
    }
    mean = 0;
  }

  BitReaderSkip(reader, p - start);
  if (BitReaderPastEnd(reader)) status = ALAC_PARAM_ERROR;
  return status;
}
