// SPDX-License-Identifier: Apache-2.0
// Encoder tests: the adaptive Golomb-Rice coder against the engine's decoder.
// Each block is coded, decoded by AdaptiveGolombDecode, and must come back
// value for value with the reader exactly at the end of what was written.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "alac/adaptive_golomb.h"
#include "alac/bit_reader.h"
#include "tests/support/test_rng.h"
#include "tools/encoder/golomb_encoder.h"

namespace {

using alacenc::BitWriter;
using alacenc::GolombTuning;

enum class Shape { kSmall, kSparse, kLongRuns, kFullRange, kBursts, kLarge };

const char* ShapeName(Shape s) {
  switch (s) {
    case Shape::kSmall: return "Small";
    case Shape::kSparse: return "Sparse";
    case Shape::kLongRuns: return "LongRuns";
    case Shape::kFullRange: return "FullRange";
    case Shape::kBursts: return "Bursts";
    case Shape::kLarge: return "Large";
  }
  return "";
}

int32_t Clip(int64_t v, uint32_t bits) {
  const int64_t hi = (int64_t{1} << (bits - 1)) - 1;
  const int64_t lo = -hi - 1;
  return static_cast<int32_t>(v > hi ? hi : (v < lo ? lo : v));
}

std::vector<int32_t> MakeResiduals(Shape shape, uint32_t count, uint32_t sampleBits,
                                   uint32_t seed) {
  alac_test::Rng rng(seed);
  std::vector<int32_t> r(count, 0);
  std::geometric_distribution<int32_t> small(0.2);
  std::uniform_int_distribution<int64_t> full(-(int64_t{1} << (sampleBits - 1)),
                                              (int64_t{1} << (sampleBits - 1)) - 1);
  for (uint32_t i = 0; i < count; ++i) {
    const bool negative = (rng() & 1u) != 0;
    int64_t v = 0;
    switch (shape) {
      case Shape::kSmall: v = small(rng); break;
      case Shape::kSparse: v = (rng() % 11 == 0) ? small(rng) + 1 : 0; break;
      case Shape::kLongRuns: v = (i % 70001 == 69999 || i % 300 == 7) ? 3 : 0; break;
      case Shape::kFullRange: v = full(rng); break;
      case Shape::kBursts:
        v = ((i / 64) % 3 == 0) ? full(rng) : ((i / 64) % 3 == 1 ? 0 : small(rng));
        break;
      case Shape::kLarge:
        v = int64_t{60000} + static_cast<int64_t>(rng() % 12000);
        break;  // around the mean clamp
    }
    r[i] = Clip(negative ? -v : v, sampleBits);
  }
  return r;
}

struct GolombCase {
  Shape shape;
  uint32_t count;
  uint32_t sampleBits;
  uint32_t initialMean;
  uint32_t historyMult;
  uint32_t maxK;
  uint32_t startBits;  // bits written before the block, to vary alignment
};

void PrintTo(const GolombCase& c, std::ostream* os) {
  *os << ShapeName(c.shape) << " n=" << c.count << " bits=" << c.sampleBits
      << " mb=" << c.initialMean << " hm=" << c.historyMult << " kb=" << c.maxK
      << " start=" << c.startBits;
}

struct DecodeResult {
  int32_t status;
  uint32_t endBit;
  std::vector<int32_t> values;
};

DecodeResult Decode(const std::vector<uint8_t>& bytes, uint32_t startBits, uint32_t count,
                    uint32_t sampleBits, const GolombTuning& t) {
  alac::AlacBitReader reader;
  alac::BitReaderInit(&reader, bytes.data(), static_cast<uint32_t>(bytes.size()));
  alac::BitReaderSkip(&reader, startBits);
  alac::AdaptiveGolombParams params;
  alac::AdaptiveGolombSetParams(&params, t.initialMean, t.historyMult, t.maxK);
  DecodeResult result;
  result.values.assign(count, 0x7EEEEEEE);
  result.status =
      alac::AdaptiveGolombDecode(&params, &reader, result.values.data(), count, sampleBits);
  result.endBit = alac::BitReaderPosition(&reader);
  return result;
}

class GolombRoundTrip : public ::testing::TestWithParam<GolombCase> {};

// Every row codes at every seed: a block the coder refuses is a row of the
// refusal table below, not a seed passed over here.
TEST_P(GolombRoundTrip, EngineDecodesWhatWasWritten) {
  const GolombCase& c = GetParam();
  const GolombTuning tuning{c.initialMean, c.historyMult, c.maxK};
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const std::vector<int32_t> residuals = MakeResiduals(c.shape, c.count, c.sampleBits, seed);
    BitWriter writer;
    writer.Write(0x5Au, c.startBits);
    ASSERT_TRUE(alacenc::EncodeResiduals(writer, residuals.data(), c.count, c.sampleBits, tuning))
        << "seed " << seed << " refused";
    const uint64_t endBit = writer.BitCount();
    const std::vector<uint8_t> bytes = writer.TakeBytes();  // exactly sized
    const DecodeResult d = Decode(bytes, c.startBits, c.count, c.sampleBits, tuning);
    ASSERT_EQ(d.status, 0) << "seed " << seed;
    EXPECT_EQ(d.endBit, endBit) << "seed " << seed;
    for (uint32_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(d.values[i], residuals[i]) << "seed " << seed << " index " << i;
    }
  }
}

std::vector<GolombCase> GolombCases() {
  std::vector<GolombCase> cases;
  const Shape shapes[] = {Shape::kSmall,     Shape::kSparse, Shape::kLongRuns,
                          Shape::kFullRange, Shape::kBursts, Shape::kLarge};
  struct Tune {
    uint32_t mean, mult, maxK;
  };
  const Tune tunes[] = {{10, 40, 14},
                        {0, 10, 14},
                        {255, 63, 14},
                        {10, 1, 1},
                        {10, 40, 2},
                        {10, 40, 5},
                        {10, 40, 16},
                        {10, 40, 31},
                        {10, 446, 31},
                        {5000000, 446, 24},
                        // Rice parameters near 19: codes longer than the decoder's window.
                        {1u << 28, 1, 24},
                        {1u << 28, 1, 31}};
  for (Shape s : shapes) {
    const uint32_t count = s == Shape::kLongRuns ? 150000 : 4096;
    for (const Tune& t : tunes) {
      for (uint32_t bits : {9u, 16u, 17u, 24u, 25u}) {
        cases.push_back({s, count, bits, t.mean, t.mult, t.maxK, (bits + t.maxK) % 8});
      }
    }
  }
  cases.push_back({Shape::kFullRange, 4096, 32, 10, 40, 14, 7});
  cases.push_back({Shape::kFullRange, 4096, 32, 10, 40, 31, 3});
  cases.push_back({Shape::kSmall, 1, 16, 10, 40, 14, 0});
  cases.push_back({Shape::kSparse, 2, 16, 10, 40, 14, 5});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Blocks, GolombRoundTrip, ::testing::ValuesIn(GolombCases()));

// The blocks the coder refuses (the caller then stores the samples
// uncompressed), each beside the nearest block it codes: a Rice limit of 0 or
// above 31, an escape width of 0 or above 32, a residual wider than the
// escape width, INT32_MIN (whose code the decoder's zig-zag maps to 0), and
// a running mean that passes the run test only through the wrap of mean * 4
// (the decoder's run code has no defined width there).
struct RefusalCase {
  const char* name;
  std::vector<int32_t> residuals;
  uint32_t sampleBits;
  GolombTuning tuning;
  bool coded;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class GolombRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(GolombRefusal, CodesOnlyWhatTheDecoderReadsBack) {
  const RefusalCase& c = GetParam();
  const auto count = static_cast<uint32_t>(c.residuals.size());
  BitWriter writer;
  const bool coded =
      alacenc::EncodeResiduals(writer, c.residuals.data(), count, c.sampleBits, c.tuning);
  ASSERT_EQ(coded, c.coded);
  if (!coded) return;
  const uint64_t endBit = writer.BitCount();
  const DecodeResult d = Decode(writer.TakeBytes(), 0, count, c.sampleBits, c.tuning);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.values, c.residuals);
  EXPECT_EQ(d.endBit, endBit);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, GolombRefusal,
    ::testing::Values(
        RefusalCase{"maxK 0", {1, -2, 3}, 16, {10, 40, 0}, false},
        RefusalCase{"maxK 1", {1, -2, 3}, 16, {10, 40, 1}, true},
        RefusalCase{"maxK 31", {1, -2, 3}, 16, {10, 40, 31}, true},
        RefusalCase{"maxK 32", {1, -2, 3}, 16, {10, 40, 32}, false},
        RefusalCase{"width 0", {0}, 0, {10, 40, 14}, false},
        RefusalCase{"width 1", {0, -1, 0}, 1, {10, 40, 14}, true},
        RefusalCase{"width 32", {INT32_MIN + 1, INT32_MAX}, 32, {10, 40, 14}, true},
        RefusalCase{"INT32_MIN, which decodes as 0", {5, INT32_MIN}, 32, {10, 40, 14}, false},
        RefusalCase{"width 33", {0}, 33, {10, 40, 14}, false},
        RefusalCase{"16-bit limits", {32767, -32768}, 16, {10, 40, 14}, true},
        RefusalCase{"above 16 bits", {5, 32768}, 16, {10, 40, 14}, false},
        RefusalCase{"below 16 bits", {5, -32769}, 16, {10, 40, 14}, false},
        RefusalCase{"mean below the run limit", {0, 0, 4}, 16, {127, 0, 14}, true},
        RefusalCase{
            "mean 2^30, run test through the wrap", {0, 0, 4}, 16, {1u << 30, 0, 14}, false},
        RefusalCase{"mean 2^30 on the last value", {0}, 16, {1u << 30, 0, 14}, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) {
      std::string name = param.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Code lengths worked out by hand from the decoder's reading of one value:
// with Rice parameter k, n = m * (2^k - 1) + r takes m ones, a zero and k
// suffix bits, except that a remainder of 0 takes only k - 1 suffix bits,
// and m >= 9 escapes to nine ones and sampleBits raw bits.
struct SingleValueCase {
  uint32_t mean;  // (mean >> 9) + 3 = 16 gives k = 4
  int32_t residual;
  uint32_t expectedBits;
};

class GolombSingleValue : public ::testing::TestWithParam<SingleValueCase> {};

TEST_P(GolombSingleValue, TakesTheDecodersCodeLength) {
  const SingleValueCase& c = GetParam();
  const GolombTuning tuning{c.mean, 40, 14};
  BitWriter writer;
  ASSERT_TRUE(alacenc::EncodeResiduals(writer, &c.residual, 1, 16, tuning));
  EXPECT_EQ(writer.BitCount(), c.expectedBits);
  const std::vector<uint8_t> bytes = writer.TakeBytes();
  const DecodeResult d = Decode(bytes, 0, 1, 16, tuning);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.values[0], c.residual);
  EXPECT_EQ(d.endBit, c.expectedBits);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, GolombSingleValue,
    ::testing::Values(SingleValueCase{6656, 0, 4},     // n 0: zero + 3 bits
                      SingleValueCase{6656, 15, 6},    // n 30 = 2 * 15: 2 ones, zero, 3 bits
                      SingleValueCase{6656, -16, 7},   // n 31: 2 ones, zero, 4 bits
                      SingleValueCase{6656, 7, 5},     // n 14: zero, 4 bits
                      SingleValueCase{6656, 67, 13},   // n 134: 8 ones, zero, 4 bits
                      SingleValueCase{6656, -68, 25},  // n 135 = 9 * 15: 9 ones, 16 raw bits
                      SingleValueCase{6656, 68, 25},   // n 136: escape as well
                      SingleValueCase{10, 3, 7},       // k 1: n 6 = six ones and a zero
                      SingleValueCase{10, -5, 25}));   // k 1: n 9 escapes

// With a Rice parameter above 16 a code can reach past the 32-bit window the
// decoder cuts it from (the window starts at the code's byte); the bits
// beyond read as zero. Such codes must still decode to their value.
class GolombWideCodes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(GolombWideCodes, DecodeAtEveryAlignment) {
  const uint32_t startBits = GetParam();
  const GolombTuning tuning{1u << 28, 1, 24};  // (mean >> 9) + 3 just above 2^19: k = 19
  const uint32_t base = (1u << 19) - 1;
  for (uint32_t ones = 5; ones <= 8; ++ones) {
    for (uint32_t remainder : {1u, 2u, 12345u, base - 1}) {
      const uint32_t n = ones * base + remainder;
      const int32_t residual =
          (n & 1u) ? -static_cast<int32_t>((n + 1) / 2) : static_cast<int32_t>(n / 2);
      BitWriter writer;
      writer.Write(0, startBits);
      ASSERT_TRUE(alacenc::EncodeResiduals(writer, &residual, 1, 25, tuning));
      const uint64_t endBit = writer.BitCount();
      const DecodeResult d = Decode(writer.TakeBytes(), startBits, 1, 25, tuning);
      ASSERT_EQ(d.status, 0);
      EXPECT_EQ(d.values[0], residual) << "ones " << ones << " remainder " << remainder;
      EXPECT_EQ(d.endBit, endBit) << "ones " << ones << " remainder " << remainder;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Alignments, GolombWideCodes, ::testing::Range(0u, 8u));

}  // namespace
