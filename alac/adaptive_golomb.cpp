// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: adaptive Golomb-Rice decoder. Decodes straight from the
// reader's bytes through 32-bit big-endian windows, keeps the bit position in a
// local and moves the reader once at the end.
//
// Two fast loops read far from the end of the input without a bounds check,
// one for each schedule of the filter (ChooseChannelSchedule and
// ChoosePairSchedule, alac/prediction_filter.cpp):
//
// clang-format off
// loop                     where it runs                   compared by
// ResidualsFirstChunk      AdaptiveGolombDecode, the       tests/engine/adaptive_golomb_test.cpp:
//   (this file)            kResidualsFirst schedule;       FastLoop.*, FastLoopDecodesEncodedBlocks,
//                          every build, the DSP's path;    FastLoopClearsTheRunFlagAfterALongRun
//                          a Rice limit and an escape      (with the general loop), ReferenceSweep.*
//                          width of at least 1             (with the reference model);
//                                                          fuzz_fast_paths mode 2 (with the
//                                                          general loop)
// golomb::BesideFastSteps  golomb::DecodeUntil, the        tests/engine/fast_path_test.cpp:
//   (adaptive_golomb_      kAvx2Beside schedule; x86-64    ChannelBesideResidualsMatchesTheReference,
//   steps.h)               with AVX2, the filters' steps   PairBesideResidualsMatchesTheReference
//                          beside each of its own, in      (with the reference model);
//                          alac/prediction_filter_x86.cpp  fuzz_fast_paths modes 4 and 5
// clang-format on
//
// Both hand the end of the block to the general loop, golomb::CheckedSteps,
// which takes any parameters and checks every load; alone it is
// AdaptiveGolombDecodeExact, the fast loops' exact twin. The two fast loops
// stay apart because their work differs: ResidualsFirstChunk is written for
// a 32-bit core, its state in registers and k kept as the bit scan gives it;
// BesideFastSteps leaves the filters' chains room between its own steps.
#include "alac/adaptive_golomb.h"

#include "alac/adaptive_golomb_steps.h"
#include "alac/alac_config.h"
#include "alac/bit_reader.h"

namespace alac {

namespace {

using golomb::ByteSpan;
using golomb::Code;
using golomb::DecodeRunLength;
using golomb::GolombState;
using golomb::kEscapeOnes;
using golomb::kLongRun;
using golomb::kMeanClamp;
using golomb::kRunMeanLimit;
using golomb::LeadingOnesUpToEscape;
using golomb::ResidualFromCode;

// The fast loop's bound on one step (a value code and a run code), as a
// power of 2: at most 9 + 32 bits for the value and 8 + 32 + 1 for the run,
// 82 in all.
constexpr uint32_t kFastStepBitsLog2 = 7;

// No other work beside the decoder's steps.
struct NothingBeside {
  void operator()(uint32_t /*decoded*/) {}
};

// ---- ResidualsFirstChunk, the fast loop of the residuals-first schedule ----
//
// The common block: a Rice parameter of at least 1 (maxK >= 1) and escaped
// values of at least 1 bit. It runs far from the end of the input, in chunks
// whose steps cannot reach the unchecked stop, so that the inner loop tests
// only the output count. It is written for a 32-bit core: the state stays in
// registers, every field is cut with 32-bit shifts, and the Rice parameter
// is kept as k, which i386's bit scan gives directly.

// A Rice parameter of at most 12 keeps a value below 9 * 2^12, under the
// mean's clamp.
constexpr uint32_t kSmallRice = 12;

struct FastSetup {
  ByteSpan bytes;
  uint32_t historyMult;
  uint32_t maxK;       // 1 to 31
  uint32_t smallRice;  // min(maxK, kSmallRice): parameters up to here need
                       // neither the limit nor the clamp
  uint32_t maxKMask;
  uint32_t width;  // bits of an escaped value, 1 to 32
};

// floor(log2((mean >> 9) + 3)): the value code's k before the limit maxK.
inline uint32_t UnlimitedRice(uint32_t mean) { return FloorLog2((mean >> 9) + 3u); }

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
// Rice parameter k (1 to 31): its magnitude, and p moved past it.
inline uint32_t RiceMagnitude(uint32_t window, uint32_t ones, uint32_t k, uint32_t& p) {
  // The window moved past the ones starts with their terminating zero; the
  // shift leaves that zero and the k suffix bits.
  const uint32_t suffix = (window << ones) >> (31u - k);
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
                                uint32_t k) {
  if (ones >= kEscapeOnes) return FastEscape(f, p, 0);
  const uint32_t n = RiceMagnitude(window, ones, k < f.maxK ? k : f.maxK, p);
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

// Stores the value code at p after no zero run and adapts the mean; returns
// whether a zero-run code follows it.
ALAC_ALWAYS_INLINE bool StoreValue(const FastSetup& f, uint32_t& p, uint32_t& mean, int32_t*& out) {
  const uint32_t window = Window32At(f.bytes.base, p);
  const uint32_t ones = CountLeadingZeros32(~window);
  const uint32_t k = UnlimitedRice(mean);
  uint32_t n;
  if (ALAC_LIKELY(ones < kEscapeOnes && k <= f.smallRice)) {
    // k of at most 12 and below the limit: no clamp to test.
    n = RiceMagnitude(window, ones, k, p);
    *out++ = ResidualFromSmallCode(n);
  } else {
    const FastValue v = FastLargeValue(f, p, window, ones, k);
    *out++ = v.residual;
    if (ALAC_UNLIKELY(v.n > kMeanClamp)) {
      mean = kMeanClamp;
      return false;
    }
    n = v.n;
  }
  mean = AdaptMean(mean, n, f.historyMult);
  return ALAC_UNLIKELY(RunCodeFollows(mean));
}

// Decodes while out < chunkEnd, and stops after a zero run that reaches
// chunkEnd with the run flag in the state, so that the next chunk (or the
// general loop) decodes the value the flag applies to. Every value code is
// decoded below chunkEnd and every run code follows one of them, so a chunk
// of at most (stop - p) >> kFastStepBitsLog2 values starts every code below
// the unchecked stop. Returns false on a run that would end past outEnd.
inline bool ResidualsFirstChunk(const FastSetup& f, GolombState& s, int32_t*& cursor,
                                int32_t* chunkEnd, int32_t* outEnd) {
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
      while (out < chunkEnd && !runNext) runNext = StoreValue(f, p, mean, out);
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

// ResidualsFirstChunk over the block, up to `stop` (at most the unchecked
// stop). Leaves the state where the general loop takes over.
int32_t ResidualsFirstSteps(const FastSetup& f, GolombState& s, int32_t* out, uint32_t numSamples,
                            uint32_t stop) {
  int32_t* cursor = out + s.count;
  int32_t* const outEnd = out + numSamples;
  int32_t status = 0;
  while (cursor < outEnd && s.p < stop) {
    const uint32_t steps = (stop - s.p) >> kFastStepBitsLog2;
    if (steps == 0) break;
    const auto left = static_cast<uint32_t>(outEnd - cursor);
    int32_t* const chunkEnd = cursor + (steps < left ? steps : left);
    if (!ResidualsFirstChunk(f, s, cursor, chunkEnd, outEnd)) {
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

// An escaped value is below 2^sampleBits, a coded one ones * (2^k - 1) +
// suffix - 1 below 9 * 2^k (at most 8 ones, k at most maxK and 31), and the
// zero-run flag adds 1 before the zig-zag halves it.
uint32_t AdaptiveGolombResidualBound(uint32_t maxK, uint32_t sampleBits) {
  // 2^31 and 9 * 2^28 reach the limit.
  if (sampleBits >= 31 || maxK >= 28) return 0x80000000u;
  const uint32_t escaped = 1u << sampleBits;
  const uint32_t coded = 9u << maxK;
  return (escaped > coded ? escaped : coded) + 1u;
}

namespace {

// The block through ResidualsFirstChunk where it applies (useFastLoop), then
// the general loop with every load checked.
ALAC_NOINLINE int32_t DecodeGolombBlock(const AdaptiveGolombParams* params, AlacBitReader* reader,
                                        int32_t* out, uint32_t numSamples, uint32_t sampleBits,
                                        bool useFastLoop) {
  if (reader == nullptr || out == nullptr || params == nullptr) return ALAC_PARAM_ERROR;
  if (numSamples == 0) return BitReaderPastEnd(reader) ? ALAC_PARAM_ERROR : 0;
  golomb::BlockDecode d = golomb::StartBlock(*params, *reader, sampleBits);
  if (useFastLoop && d.block.maxK >= 1 && d.block.width >= 1) {
    const uint32_t maxK = d.block.maxK < 31 ? d.block.maxK : 31u;
    const FastSetup fast{
        d.block.bytes,    d.block.historyMult, maxK, maxK < kSmallRice ? maxK : kSmallRice,
        d.block.maxKMask, d.block.width};
    d.status = ResidualsFirstSteps(fast, d.state, out, numSamples, d.uncheckedStop);
  }
  NothingBeside nothing;
  if (d.status == 0) {
    d.status = golomb::CheckedSteps(d.block, d.state, out, numSamples, numSamples, nothing);
  }
  return golomb::FinishBlock(d, reader);
}

}  // namespace

int32_t AdaptiveGolombDecode(const AdaptiveGolombParams* params, AlacBitReader* reader,
                             int32_t* out, uint32_t numSamples, uint32_t sampleBits) {
  return DecodeGolombBlock(params, reader, out, numSamples, sampleBits, true);
}

int32_t AdaptiveGolombDecodeExact(const AdaptiveGolombParams* params, AlacBitReader* reader,
                                  int32_t* out, uint32_t numSamples, uint32_t sampleBits) {
  return DecodeGolombBlock(params, reader, out, numSamples, sampleBits, false);
}

}  // namespace alac
