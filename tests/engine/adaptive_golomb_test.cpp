// SPDX-License-Identifier: Apache-2.0
// Engine tests: adaptive Golomb-Rice decoding of value codes, escapes, zero runs,
// mean adaptation, end-of-input handling, against hand-built codes and the
// reference models.
#include "alac/adaptive_golomb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>
#include "tests/support/test_rng.h"

#include "alac/alac_config.h"
#include "tests/engine/reference_model.h"
#include "tests/support/bit_writer.h"

namespace alac {
namespace {

using alac_test::BitWriter;
using alac_test::GolombEncoder;
using alac_test::RefGolombDecoder;
using alac_test::RefGolombParams;
using alac_test::RefGolombResult;

// Residual that a code value d stands for: 0, -1, +1, -2, +2, ...
int32_t Residual(uint64_t d) {
  const auto magnitude = static_cast<int64_t>((d + 1) / 2);
  return alac_test::Wrap32((d & 1) ? -magnitude : magnitude);
}

// Puts a string of '0'/'1' characters (spaces ignored).
void PutBits(BitWriter& w, const std::string& bits) {
  for (char c : bits) {
    if (c == '0' || c == '1') w.PutBit(c == '1' ? 1u : 0u);
  }
}

struct Decoded {
  int32_t status;
  std::vector<int32_t> residuals;
  uint32_t position;
};

using GolombDecoder = int32_t (*)(const AdaptiveGolombParams*, AlacBitReader*, int32_t*, uint32_t,
                                  uint32_t);

// Decodes from an exactly-sized heap copy of `bytes`, starting `startBit` bits in.
Decoded Decode(const std::vector<uint8_t>& bytes, uint32_t startBit, AdaptiveGolombParams params,
               uint32_t numSamples, uint32_t sampleBits,
               GolombDecoder decoder = &AdaptiveGolombDecode) {
  const std::vector<uint8_t> exact(bytes);
  AlacBitReader reader;
  BitReaderInit(&reader, exact.data(), static_cast<uint32_t>(exact.size()));
  BitReaderSkip(&reader, startBit);
  std::vector<int32_t> out(numSamples + 1, 0x7EEEEEEE);
  const int32_t status = decoder(&params, &reader, out.data(), numSamples, sampleBits);
  out.resize(numSamples);
  return {status, out, BitReaderPosition(&reader)};
}

AdaptiveGolombParams Params(uint32_t mean, uint32_t historyMult, uint32_t maxK) {
  AdaptiveGolombParams p;
  AdaptiveGolombSetParams(&p, mean, historyMult, maxK);
  return p;
}

TEST(AdaptiveGolomb, SetParamsDerivesTheMask) {
  struct Case {
    uint32_t maxK, mask;
  } cases[] = {{0, 0}, {1, 1}, {14, 0x3FFF}, {31, 0x7FFFFFFF}, {32, 0xFFFFFFFF}, {200, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    const AdaptiveGolombParams p = Params(10, 40, c.maxK);
    EXPECT_EQ(p.mean, 10u);
    EXPECT_EQ(p.historyMult, 40u);
    EXPECT_EQ(p.maxK, c.maxK);
    EXPECT_EQ(p.maxKMask, c.mask) << "maxK " << c.maxK;
  }
}

// One value code, decoded alone (numSamples 1, so no run code follows).
struct ValueCase {
  const char* name;
  uint32_t mean;
  uint32_t maxK;
  uint32_t sampleBits;
  uint32_t lead;      // bits before the code, to place it at a bit offset
  std::string bits;   // the code and whatever follows it
  uint64_t n;         // expected magnitude
  uint32_t consumed;  // expected bits consumed
};

class ValueCode : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueCode, DecodesMagnitudeAndLength) {
  const ValueCase& c = GetParam();
  BitWriter w;
  w.PutRepeated(0, c.lead);
  PutBits(w, c.bits);
  w.PutRepeated(0, 16);
  const Decoded d = Decode(w.Bytes(), c.lead, Params(c.mean, 0, c.maxK), 1, c.sampleBits);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.residuals[0], Residual(c.n));
  EXPECT_EQ(d.position, c.lead + c.consumed);
}

// mean 200: k = floor(log2(0 + 3)) = 1. mean 2560: k = floor(log2(5 + 3)) = 3.
// mean 2^26: k = floor(log2(131072 + 3)) = 17.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueCode,
    testing::Values(ValueCase{"k1_zero", 200, 14, 16, 0, "0", 0, 1},
                    ValueCase{"k1_three_ones", 200, 14, 16, 0, "1110", 3, 4},
                    ValueCase{"k1_eight_ones", 200, 14, 16, 3, "111111110", 8, 9},
                    ValueCase{"k3_suffix5", 2560, 14, 16, 0, "110 101", 2 * 7 + 5 - 1, 6},
                    ValueCase{"k3_suffix7", 2560, 14, 16, 5, "0 111", 6, 4},
                    ValueCase{"k3_suffix1_keeps_last_bit", 2560, 14, 16, 0, "10 001", 7, 4},
                    ValueCase{"k3_suffix0_keeps_last_bit", 2560, 14, 16, 0, "10 000", 7, 4},
                    ValueCase{"k3_suffix0_no_ones", 2560, 14, 16, 0, "0 000", 0, 3},
                    ValueCase{"maxK_caps_k", 2560, 2, 16, 0, "110 11", 2 * 3 + 3 - 1, 5},
                    ValueCase{"maxK0_counts_only_ones", 2560, 0, 16, 0, "1110 1111", 0, 3},
                    ValueCase{"maxK0_no_ones", 2560, 0, 16, 0, "0111", 0, 0},
                    ValueCase{"escape16", 200, 14, 16, 0, "111111111 0000000000000101", 5, 25},
                    ValueCase{"escape_raw_starts_with_ones", 200, 14, 16, 2,
                              "111111111 1111111111111111 0", 0xFFFF, 25},
                    ValueCase{"escape_more_than_nine_ones", 200, 14, 12, 0,
                              "1111111111111 00000000", 0xF00, 21},
                    ValueCase{"escape32_at_offset7", 200, 14, 32, 6,
                              "111111111 11011110101011011011111011101111", 0xDEADBEEF, 41},
                    ValueCase{"escape32_at_offset0", 200, 14, 32, 7,
                              "111111111 10000000000000000000000000000001", 0x80000001, 41},
                    ValueCase{"escape_width0", 200, 14, 0, 1, "111111111 1", 0, 9},
                    ValueCase{"escape_width_above_32_reads_32", 200, 14, 40, 0,
                              "111111111 00000000000000000000000000000011", 3, 41},
                    // k 17 at offset 7 with eight ones: the window holds only 16 of the 17
                    // suffix bits; the missing lowest bit reads as zero.
                    ValueCase{"k17_suffix_cut_by_window", 1u << 26, 31, 24, 7,
                              "111111110 11111111111111111", 8ull * 131071 + 0x1FFFE - 1, 26}),
    [](const testing::TestParamInfo<ValueCase>& p) { return std::string(p.param.name); });

// A value code, a run code and the code after it (mean 0 and historyMult 0
// keep the mean at 0: value k = 1, run k = 8).
struct RunCase {
  const char* name;
  std::string bits;
  uint32_t numSamples;
  int32_t status;
  std::vector<int32_t> expected;  // residuals produced
  uint32_t consumed;
};

class RunCode : public testing::TestWithParam<RunCase> {};

TEST_P(RunCode, DecodesRunAndFollowingValue) {
  const RunCase& c = GetParam();
  BitWriter w;
  PutBits(w, c.bits);
  w.PutRepeated(0, 24);
  const Decoded d = Decode(w.Bytes(), 0, Params(0, 0, 14), c.numSamples, 16);
  EXPECT_EQ(d.status, c.status);
  for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(d.residuals[i], c.expected[i]) << i;
  EXPECT_EQ(d.position, c.consumed);
}

const std::vector<int32_t> kThreeZeros{0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, RunCode,
    testing::Values(
        // value 0 (1 bit), run length 0 ("0" + 7 zeros), then d = n + 1 = 1.
        RunCase{"length0_sets_run_flag", "0 0 0000000 0", 2, 0, {0, -1}, 1 + 8 + 1},
        // run k 8: m = 1, v = 4: r = 255 + 3 = 258 would be too long here.
        RunCase{"too_long", "1 0 1 0 00000100", 100, ALAC_PARAM_ERROR, {-1}, 2 + 10},
        // v = 4 with no ones: r = 3, ending exactly at numSamples.
        RunCase{"ends_exactly_at_numSamples", "10 0 00000100", 4, 0, {-1, 0, 0, 0}, 2 + 9},
        RunCase{"one_past_numSamples", "10 0 00000100", 3, ALAC_PARAM_ERROR, {-1}, 2 + 9},
        // escaped run length 2, then value "0" with run flag: d = 1.
        RunCase{"escape", "0 111111111 0000000000000010 0", 4, 0, {0, 0, 0, -1}, 1 + 25 + 1},
        // after a run, the value code with k = 1: "10" -> n = 1, d = 2 -> +1.
        RunCase{"value_after_run_uses_k1", "0 0 00000011 10", 4, 0, {0, 0, 0, 1}, 1 + 9 + 2}),
    [](const testing::TestParamInfo<RunCase>& p) { return std::string(p.param.name); });

TEST(AdaptiveGolomb, RunOfExactly65535ClearsTheRunFlag) {
  BitWriter w;
  PutBits(w, "0 111111111 1111111111111111 0");  // value 0, run 65535, value "0"
  w.PutRepeated(0, 24);
  const uint32_t n = 1 + 65535 + 1;
  const Decoded d = Decode(w.Bytes(), 0, Params(0, 0, 14), n, 16);
  EXPECT_EQ(d.status, 0);
  for (uint32_t i = 0; i < n - 1; ++i) ASSERT_EQ(d.residuals[i], 0) << i;
  EXPECT_EQ(d.residuals[n - 1], 0) << "run flag must be clear after 65535 zeros";
  EXPECT_EQ(d.position, 1u + 25u + 1u);
}

TEST(AdaptiveGolomb, RunCodeUsesShorterParameterForLargerMean) {
  // historyMult 4: after n = 3 (d = 3) the mean is 12 -> run k = 28 - 24 + 0 = 4,
  // mult 15. Code "110 1000": m = 2, v = 8 -> r = 2 * 15 + 7 = 37.
  BitWriter w;
  PutBits(w, "1110 110 1000");
  w.PutRepeated(0, 32);
  const Decoded d = Decode(w.Bytes(), 0, Params(0, 4, 14), 38, 16);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.residuals[0], -2);
  for (uint32_t i = 1; i < 38; ++i) EXPECT_EQ(d.residuals[i], 0);
  EXPECT_EQ(d.position, 4u + 7u);
}

TEST(AdaptiveGolomb, LargeValueClampsTheMean) {
  // Escaped n = 70000 sets the mean to 65535, so the next code uses
  // k = floor(log2(127 + 3)) = 7 with no run code in between; without the
  // clamp the mean would have stayed 0 (historyMult 0).
  BitWriter w;
  PutBits(w, "111111111 00010001000101110000");  // 20-bit raw 70000
  PutBits(w, "0 0000101");                       // k 7: n = 4
  w.PutRepeated(0, 16);
  const Decoded d = Decode(w.Bytes(), 0, Params(0, 0, 14), 2, 20);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.residuals[0], Residual(70000));
  EXPECT_EQ(d.residuals[1], Residual(4));
  EXPECT_EQ(d.position, 29u + 8u);
}

TEST(AdaptiveGolomb, MeanAdaptsFromEachValue) {
  // mean 200 gives k 1: "11110" is n = 4. historyMult 512 makes the new mean
  // 200 - 200 + 4 * 512 = 2048, so the next code has k = floor(log2(4 + 3)) = 2:
  // "1011" is n = 3 + 3 - 1 = 5 (with k 1 it would be n = 1 in 2 bits).
  BitWriter w;
  PutBits(w, "11110 1011");
  w.PutRepeated(0, 16);
  const Decoded d = Decode(w.Bytes(), 0, Params(200, 512, 14), 2, 16);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.residuals[0], Residual(4));
  EXPECT_EQ(d.residuals[1], Residual(5));
  EXPECT_EQ(d.position, 9u);
}

TEST(AdaptiveGolomb, NullArgumentsAndEmptyBlocks) {
  const std::vector<uint8_t> bytes{0, 0, 0, 0};
  AlacBitReader reader;
  BitReaderInit(&reader, bytes.data(), 4);
  AdaptiveGolombParams p = Params(0, 0, 14);
  int32_t out[4] = {7, 7, 7, 7};
  EXPECT_EQ(AdaptiveGolombDecode(&p, nullptr, out, 4, 16), ALAC_PARAM_ERROR);
  EXPECT_EQ(AdaptiveGolombDecode(&p, &reader, nullptr, 4, 16), ALAC_PARAM_ERROR);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(AdaptiveGolombDecode(&p, &reader, out, 0, 16), 0);
  EXPECT_EQ(BitReaderPosition(&reader), 0u);
  BitReaderSkip(&reader, 32);  // at the end: still fine
  EXPECT_EQ(AdaptiveGolombDecode(&p, &reader, out, 0, 16), 0);
  BitReaderSkip(&reader, 8);  // beyond the end
  EXPECT_EQ(AdaptiveGolombDecode(&p, &reader, out, 0, 16), ALAC_PARAM_ERROR);
  EXPECT_EQ(BitReaderPosition(&reader), 40u);
  EXPECT_EQ(out[0], 7);
}

TEST(AdaptiveGolomb, InputThatEndsEarlyFails) {
  // Two bytes of ones: escapes whose raw values run past the end.
  const std::vector<uint8_t> bytes{0xFF, 0xFF};
  const Decoded d = Decode(bytes, 0, Params(0, 0, 14), 8, 16);
  EXPECT_EQ(d.status, ALAC_PARAM_ERROR);
  EXPECT_GT(d.position, 16u);
  const RefGolombResult ref = RefGolombDecoder(bytes, 0).Decode({0, 0, 14}, 8, 16);
  EXPECT_EQ(d.position, ref.endBit);
}

std::vector<int32_t> RandomResiduals(alac_test::Rng& rng, size_t count, uint32_t sampleBits) {
  std::vector<int32_t> r;
  const int64_t limit = (int64_t{1} << (sampleBits - 1)) - 1;
  while (r.size() < count) {
    switch (rng() % 4) {
      case 0: r.insert(r.end(), rng() % 40, 0); break;
      case 1: r.push_back(static_cast<int32_t>(static_cast<int64_t>(rng() % 7) - 3)); break;
      case 2:
        r.push_back(static_cast<int32_t>(
            std::min<int64_t>(limit, 200) -
            static_cast<int64_t>(rng() % (2 * std::min<int64_t>(limit, 200) + 1))));
        break;
      default:
        r.push_back(static_cast<int32_t>(static_cast<int64_t>(rng() % (2 * limit + 1)) - limit));
    }
  }
  r.resize(count);
  return r;
}

// Encoded blocks decode to the residuals they came from and consume exactly
// the bits written; the block is placed so that it ends exactly at the end of
// the buffer or 1 to 3 bytes before it.
TEST(AdaptiveGolomb, RoundTripsEncodedBlocks) {
  alac_test::Rng rng(777);
  for (int trial = 0; trial < 600; ++trial) {
    const uint32_t sampleBits = 8 + rng() % 25;  // 8 to 32
    const RefGolombParams params{rng() % 64, (rng() % 8) * 40 / 4 * (rng() % 2 ? 1 : 4),
                                 1 + rng() % 16};
    const size_t count = 1 + rng() % 300;
    const std::vector<int32_t> residuals = RandomResiduals(rng, count, sampleBits);
    BitWriter w;
    const uint32_t lead = rng() % 16;
    w.PutRepeated(1, lead);
    GolombEncoder(w, params, sampleBits).Encode(residuals);
    const size_t bits = w.BitCount();
    const uint32_t tail = rng() % 4;
    std::vector<uint8_t> bytes = w.Bytes();
    for (uint32_t i = 0; i < tail; ++i) bytes.push_back(static_cast<uint8_t>(rng()));
    SCOPED_TRACE(testing::Message() << "trial " << trial << " sampleBits " << sampleBits);
    const Decoded d = Decode(bytes, lead, Params(params.mean, params.historyMult, params.maxK),
                             static_cast<uint32_t>(count), sampleBits);
    ASSERT_EQ(d.status, 0);
    ASSERT_EQ(d.residuals, residuals);
    ASSERT_EQ(d.position, bits);
  }
}

// Random bytes of one of four densities of ones (more ones give more escapes).
std::vector<uint8_t> RandomBytes(alac_test::Rng& rng, size_t size) {
  std::vector<uint8_t> bytes(size);
  const uint32_t density = rng() % 4;
  for (auto& b : bytes) {
    b = static_cast<uint8_t>(rng());
    if (density == 0) b = static_cast<uint8_t>(b | rng());
    if (density == 1) b = static_cast<uint8_t>(b & rng() & rng());
  }
  return bytes;
}

// The decoder against the bit-by-bit reference decoder on the same bytes:
// same status, same residuals, same final position.
::testing::AssertionResult MatchesReference(const std::vector<uint8_t>& bytes, uint32_t startBit,
                                            const RefGolombParams& params, uint32_t numSamples,
                                            uint32_t sampleBits) {
  const Decoded d = Decode(bytes, startBit, Params(params.mean, params.historyMult, params.maxK),
                           numSamples, sampleBits);
  const RefGolombResult ref =
      RefGolombDecoder(bytes, startBit).Decode(params, numSamples, sampleBits);
  if (d.status != ref.status) {
    return ::testing::AssertionFailure() << "status " << d.status << ", reference " << ref.status;
  }
  if (ref.residuals.size() > numSamples) {
    return ::testing::AssertionFailure() << "reference decoded " << ref.residuals.size();
  }
  for (size_t i = 0; i < ref.residuals.size(); ++i) {
    if (d.residuals[i] != ref.residuals[i]) {
      return ::testing::AssertionFailure()
             << "residual " << i << ": " << d.residuals[i] << ", reference " << ref.residuals[i];
    }
  }
  if (d.position != ref.endBit) {
    return ::testing::AssertionFailure()
           << "position " << d.position << ", reference " << ref.endBit;
  }
  // What the filter may take as known of a decoded block (2^31: nothing).
  const uint32_t bound = alac::AdaptiveGolombResidualBound(params.maxK, sampleBits);
  for (size_t i = 0; d.status == 0 && bound < 0x80000000u && i < numSamples; ++i) {
    const int32_t r = d.residuals[i];
    if ((r < 0 ? -static_cast<int64_t>(r) : r) >= bound) {
      return ::testing::AssertionFailure() << "residual " << i << ": " << r << ", bound " << bound;
    }
  }
  return ::testing::AssertionSuccess();
}

// Random bytes against the bit-by-bit reference decoder: same status, same
// residuals, same final position. One row per sweep:
// - short: every parameter range including the undefined-by-format ones
//   (maxK 0 and above 31, sampleBits 0 and above 32, multipliers of any
//   size, readers that start past the end);
// - across the checked tail: blocks long enough that most steps take the
//   decoder's unchecked loads and the last ones its bounds-checked loads,
//   the block ending at every distance from the end of the buffer around the
//   switch between the two.
struct ReferenceSweepCase {
  const char* name;
  uint32_t seed;
  int trials;
  uint32_t sizeMin, sizeMax;  // buffer bytes
  bool startsPastTheEnd;      // the start anywhere up to 20 bits past the end, else in 64 bits
  uint32_t meanKinds;         // 3: below 128, below 70000, any; 4: any twice as often
  bool anyMultiplier;         // a third of the multipliers of any size, else below 500
  uint32_t maxKMin, maxKMax;
  uint32_t samplesBelow;
  uint32_t bitsMin, bitsMax;
};

class ReferenceSweep : public testing::TestWithParam<ReferenceSweepCase> {};

TEST_P(ReferenceSweep, MatchesTheReferenceDecoder) {
  const ReferenceSweepCase& c = GetParam();
  alac_test::Rng rng(c.seed);
  for (int trial = 0; trial < c.trials; ++trial) {
    const size_t size = c.sizeMin + rng() % (c.sizeMax - c.sizeMin + 1);
    const std::vector<uint8_t> bytes = RandomBytes(rng, size);
    const uint32_t startBit =
        static_cast<uint32_t>(c.startsPastTheEnd ? rng() % (8 * size + 20) : rng() % 64);
    const uint32_t meanKind = rng() % c.meanKinds;
    const uint32_t mean = meanKind == 0 ? rng() % 128 : meanKind == 1 ? rng() % 70000 : rng();
    const uint32_t historyMult = c.anyMultiplier && rng() % 3 == 0 ? rng() : rng() % 500;
    const uint32_t maxK = c.maxKMin + rng() % (c.maxKMax - c.maxKMin + 1);
    const RefGolombParams params{mean, historyMult, maxK};
    const uint32_t numSamples = rng() % c.samplesBelow;
    const uint32_t sampleBits = c.bitsMin + rng() % (c.bitsMax - c.bitsMin + 1);
    SCOPED_TRACE(testing::Message() << c.name << " trial " << trial);
    ASSERT_TRUE(MatchesReference(bytes, startBit, params, numSamples, sampleBits));
  }
}

INSTANTIATE_TEST_SUITE_P(Sweeps, ReferenceSweep,
                         testing::Values(ReferenceSweepCase{"short", 4242, 20000, 0, 23, true, 4,
                                                            true, 0, 33, 48, 0, 34},
                                         ReferenceSweepCase{"across the checked tail", 8080, 3000,
                                                            13, 412, false, 3, false, 1, 31, 1200,
                                                            1, 32}),
                         [](const testing::TestParamInfo<ReferenceSweepCase>& param) {
                           std::string name = param.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// An encoded frame-sized block decodes the same whatever follows it in the
// buffer, from nothing to more than the unchecked loop's slack.
TEST(AdaptiveGolomb, FrameBlocksDecodeTheSameWithAnyTrailingBytes) {
  alac_test::Rng rng(31337);
  for (int trial = 0; trial < 40; ++trial) {
    const uint32_t sampleBits = 16 + rng() % 10;
    const RefGolombParams params{10, 40, 14};
    const std::vector<int32_t> residuals = RandomResiduals(rng, 4096, sampleBits);
    BitWriter w;
    GolombEncoder(w, params, sampleBits).Encode(residuals);
    for (uint32_t tail = 0; tail <= 20; ++tail) {
      std::vector<uint8_t> bytes = w.Bytes();
      for (uint32_t i = 0; i < tail; ++i) bytes.push_back(static_cast<uint8_t>(rng()));
      const Decoded d =
          Decode(bytes, 0, Params(params.mean, params.historyMult, params.maxK), 4096, sampleBits);
      ASSERT_EQ(d.status, 0) << "tail " << tail;
      ASSERT_EQ(d.residuals, residuals) << "tail " << tail;
      ASSERT_EQ(d.position, w.BitCount()) << "tail " << tail;
    }
  }
}

// The fast loop against the general loop, which checks every load, on long
// blocks of each kind the fast loop must get right: quiet blocks full of zero
// runs (a run's following value is decoded apart, also when the run ends a
// chunk), runs long enough to clear the run flag, loud blocks full of escapes
// up to 32 bits (where the residual mapping wraps), the smallest and largest
// Rice limits, and means and multipliers beyond what streams carry. Same
// status, same output (the entries not written keep their fill), same position.
struct FastLoopCase {
  const char* name;
  uint32_t fill;  // 0: random bytes, 1: mostly zero bits, 2: mostly one bits, 3: all ones
  uint32_t maxKMin, maxKMax;
  uint32_t bitsMin, bitsMax;
  uint32_t historyMultMax;
  uint32_t meanMax;
  uint32_t samplesMax;
};

class FastLoop : public testing::TestWithParam<FastLoopCase> {};

std::vector<uint8_t> FilledBytes(alac_test::Rng& rng, size_t size, uint32_t fill) {
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) {
    b = static_cast<uint8_t>(rng());
    if (fill == 1) b = static_cast<uint8_t>(b & rng() & rng());
    if (fill == 2) b = static_cast<uint8_t>(b | rng());
    if (fill == 3) b = 0xFF;
  }
  return bytes;
}

// A value from lo to hi, hi up to the 32-bit maximum.
uint32_t Pick(alac_test::Rng& rng, uint32_t lo, uint32_t hi) {
  return static_cast<uint32_t>(lo + uint64_t{rng()} % (uint64_t{hi} - lo + 1));
}

TEST_P(FastLoop, MatchesTheGeneralLoop) {
  const FastLoopCase& c = GetParam();
  alac_test::Rng rng(0xFA57);
  for (int trial = 0; trial < 400; ++trial) {
    const std::vector<uint8_t> bytes = FilledBytes(rng, 16 + rng() % 3000, c.fill);
    const uint32_t startBit = rng() % 64;
    const AdaptiveGolombParams params = Params(
        Pick(rng, 0, c.meanMax), Pick(rng, 0, c.historyMultMax), Pick(rng, c.maxKMin, c.maxKMax));
    const uint32_t numSamples = Pick(rng, 0, c.samplesMax);
    const uint32_t sampleBits = Pick(rng, c.bitsMin, c.bitsMax);
    SCOPED_TRACE(testing::Message() << c.name << " trial " << trial);
    const Decoded fast = Decode(bytes, startBit, params, numSamples, sampleBits);
    const Decoded exact =
        Decode(bytes, startBit, params, numSamples, sampleBits, &AdaptiveGolombDecodeExact);
    ASSERT_EQ(fast.status, exact.status);
    ASSERT_EQ(fast.residuals, exact.residuals);
    ASSERT_EQ(fast.position, exact.position);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, FastLoop,
    testing::Values(FastLoopCase{"random", 0, 1, 31, 1, 32, 500, 70000, 5000},
                    FastLoopCase{"quiet", 1, 1, 16, 16, 25, 446, 200, 8000},
                    FastLoopCase{"long runs", 1, 1, 16, 16, 17, 40, 20, 140000},
                    FastLoopCase{"escapes", 2, 1, 16, 1, 32, 446, 70000, 3000},
                    FastLoopCase{"all ones", 3, 1, 16, 31, 32, 446, 1000, 500},
                    FastLoopCase{"k of 1", 0, 1, 1, 1, 32, 446, 70000, 3000},
                    FastLoopCase{"wide limits", 0, 23, 255, 1, 32, 0xFFFFFFFFu, 0xFFFFFFFFu, 3000}),
    [](const testing::TestParamInfo<FastLoopCase>& param) {
      std::string name = param.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// Encoded blocks through both loops: the fast one decodes what the encoder
// wrote, and the same as the general loop.
TEST(AdaptiveGolomb, FastLoopDecodesEncodedBlocks) {
  alac_test::Rng rng(2718);
  for (int trial = 0; trial < 200; ++trial) {
    const uint32_t sampleBits = 8 + rng() % 25;
    const RefGolombParams params{rng() % 64, (rng() % 8) * (rng() % 256) / 4, 1 + rng() % 16};
    const size_t count = 1 + rng() % 4096;
    const std::vector<int32_t> residuals = RandomResiduals(rng, count, sampleBits);
    BitWriter w;
    GolombEncoder(w, params, sampleBits).Encode(residuals);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const AdaptiveGolombParams p = Params(params.mean, params.historyMult, params.maxK);
    const auto n = static_cast<uint32_t>(count);
    const Decoded fast = Decode(w.Bytes(), 0, p, n, sampleBits);
    const Decoded exact = Decode(w.Bytes(), 0, p, n, sampleBits, &AdaptiveGolombDecodeExact);
    ASSERT_EQ(fast.status, 0);
    ASSERT_EQ(fast.residuals, residuals);
    ASSERT_EQ(fast.residuals, exact.residuals);
    ASSERT_EQ(fast.position, w.BitCount());
    ASSERT_EQ(exact.position, w.BitCount());
  }
}

// A run of 65535 zeros clears the run flag in the fast loop too: the value
// after it is decoded from d = n, also when the run ends the fast loop's chunk.
TEST(AdaptiveGolomb, FastLoopClearsTheRunFlagAfterALongRun) {
  alac_test::Rng rng(65535);
  const uint32_t sampleBits = 16;
  const RefGolombParams params{0, 40, 14};
  std::vector<int32_t> residuals(1 + 65535 + 70, 0);
  const std::vector<int32_t> tail = RandomResiduals(rng, 3000, sampleBits);
  residuals.insert(residuals.end(), tail.begin(), tail.end());
  BitWriter w;
  GolombEncoder(w, params, sampleBits).Encode(residuals);
  const AdaptiveGolombParams p = Params(params.mean, params.historyMult, params.maxK);
  const auto n = static_cast<uint32_t>(residuals.size());
  const Decoded fast = Decode(w.Bytes(), 0, p, n, sampleBits);
  const Decoded exact = Decode(w.Bytes(), 0, p, n, sampleBits, &AdaptiveGolombDecodeExact);
  ASSERT_EQ(fast.status, 0);
  EXPECT_EQ(fast.residuals, residuals);
  EXPECT_EQ(exact.residuals, residuals);
  EXPECT_EQ(fast.position, w.BitCount());
}

}  // namespace
}  // namespace alac
