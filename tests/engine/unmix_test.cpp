// SPDX-License-Identifier: Apache-2.0
// Engine tests: unmixing of channel pairs and packing at 16 and 24 bits, with
// and without restored low-order bytes.
#include "alac/unmix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>
#include "tests/support/test_rng.h"

#include "tests/engine/reference_model.h"

namespace alac {
namespace {

using alac_test::RefUnmix;
using Pair = alac_test::RefUnmixed;

// Checks the unmix and channel-copy routines by comparing their output bytes with hand-worked
// values and with RefUnmix, a plain model of the rule. Output buffers are prefilled with this
// marker byte, so a write where none is due shows up as a changed byte. Stereo output is planar
// and little-endian: n samples of the first channel, then n of the second. ExpectLE does the byte
// comparison, and the last test runs random blocks through the routines against the model.
constexpr uint8_t kPoison = 0xC7;

// Compares only the lowest `bytes` bytes of value, so higher bits are ignored. A mismatch ends
// this helper but not the calling test, because ASSERT_EQ returns from the function it stands in.
// The index is unchecked: at + bytes must lie within out.
void ExpectLE(const std::vector<uint8_t>& out, size_t at, uint32_t value, uint32_t bytes) {
  for (uint32_t b = 0; b < bytes; ++b) {
    ASSERT_EQ(out[at + b], static_cast<uint8_t>(value >> (8 * b))) << "byte " << at + b;
  }
}

TEST(Unmix, ZeroSamplesWriteNothing) {
  const int32_t u[1] = {1}, v[1] = {2};
  const uint16_t low[2] = {3, 4};
  std::vector<uint8_t> out(16, kPoison);
  UnmixStereo16(u, v, out.data(), 0, 0, -1);
  UnmixStereo24(u, v, out.data(), 0, 0, -1, low, 1);
  // Negative counts must act like zero, here and in the CopyChannel16 call below.
  UnmixStereo24(u, v, out.data(), -3, 0, 0, low, 0);
  CopyChannel24(u, out.data(), 0);
  CopyChannel24Shift(u, low, out.data(), 0, 2);
  CopyChannel16(u, out.data(), -1);
  EXPECT_EQ(out, std::vector<uint8_t>(16, kPoison));
}

TEST(Unmix, Stereo16KnownValues) {
  const int32_t u[2] = {100, 70000};
  const int32_t v[2] = {-3, 1};
  std::vector<uint8_t> out(8, kPoison);
  UnmixStereo16(u, v, out.data(), 2, 0, -1);  // f = u + 2v, s = u + v
  // v = -3 times weight -1 gives 3, so f = 100 - 3 - 3 = 94 and s = 94 + 3 = 97, found at byte 4
  // where the second plane starts.
  ExpectLE(out, 0, static_cast<uint32_t>(94), 2);
  ExpectLE(out, 2, 70002u & 0xFFFF, 2);  // truncated, not saturated
  ExpectLE(out, 4, static_cast<uint32_t>(97), 2);
  ExpectLE(out, 6, 70001u & 0xFFFF, 2);
  // mixWeight 0 passes both channels through whatever mixShift says.
  UnmixStereo16(u, v, out.data(), 2, 200, 0);
  ExpectLE(out, 0, 100, 2);
  ExpectLE(out, 2, 70000u & 0xFFFF, 2);
  ExpectLE(out, 4, 0xFFFD, 2);
  ExpectLE(out, 6, 1, 2);
}

TEST(Unmix, TwentyFourBitKnownValues) {
  const int32_t in[2] = {-1, 0x1234};
  const uint16_t low[2] = {0x99, 0x56};
  std::vector<uint8_t> out(6, kPoison);
  CopyChannel24(in, out.data(), 2);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x34, 0x12, 0x00}));
  // The sample moves up one byte and the low byte fills the gap: 0x1234 << 8 | 0x56 = 0x123456,
  // stored as 56 34 12.
  CopyChannel24Shift(in + 1, low + 1, out.data(), 1, 1);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3),
            (std::vector<uint8_t>{0x56, 0x34, 0x12}));
  const uint16_t low2[1] = {0xBEEF};
  const int32_t small[1] = {0x12};
  // With two restored bytes the sample moves up by 16 bits: 0x12 << 16 | 0xBEEF = 0x12BEEF.
  CopyChannel24Shift(small, low2, out.data(), 1, 2);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3),
            (std::vector<uint8_t>{0xEF, 0xBE, 0x12}));
}

TEST(Unmix, Stereo24WithoutShiftNeverReadsLowBits) {
  const int32_t u[3] = {1, -2, 0x7FFFFF};
  const int32_t v[3] = {4, 5, -0x800000};
  std::vector<uint8_t> out(18, kPoison);
  // The low-byte pointer is null, so any read through it would crash instead of passing unnoticed.
  UnmixStereo24(u, v, out.data(), 3, 2, 3, nullptr, 0);
  for (int i = 0; i < 3; ++i) {
    const Pair p = RefUnmix(u[i], v[i], 2, 3);
    ExpectLE(out, 3 * static_cast<size_t>(i), static_cast<uint32_t>(p.first), 3);
    ExpectLE(out, 9 + 3 * static_cast<size_t>(i), static_cast<uint32_t>(p.second), 3);
  }
}

// All routines, all weights and shifts (including mixShift of 32 and more,
// defined like 31) and shiftBytes 0, 1, 2, against the rule written out.
TEST(Unmix, RandomBlocksMatchTheRule) {
  alac_test::Rng rng(99);
  for (int trial = 0; trial < 800; ++trial) {
    const int32_t n = static_cast<int32_t>(rng() % 40);
    const uint32_t shiftBytes = rng() % 3;
    // About a quarter of the trials draw from the full range 0 to 255; the others stay within 0 to
    // 7.
    const uint32_t mixShift = rng() % 4 == 0 ? rng() % 256 : rng() % 8;
    const int32_t mixWeight = static_cast<int32_t>(rng() % 256) - 128;
    std::vector<int32_t> u(static_cast<size_t>(n)), v(static_cast<size_t>(n));
    std::vector<uint16_t> low(2 * static_cast<size_t>(n));
    // The random right shift varies the magnitude, from full 32-bit values down to just 0 or -1
    // when the shift is 31.
    for (auto& x : u) x = static_cast<int32_t>(rng()) >> (rng() % 32);
    for (auto& x : v) x = static_cast<int32_t>(rng()) >> (rng() % 32);
    // The expected values below OR the low part in unmasked, so with one restored byte it must fit
    // in 8 bits or it would spill into the sample.
    const uint32_t lowMask = shiftBytes == 2 ? 0xFFFF : 0xFF;
    for (auto& x : low) x = static_cast<uint16_t>(rng() & lowMask);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const size_t un = static_cast<size_t>(n);

    // One byte beyond the expected output serves as a guard, checked at the end of the trial. It
    // also keeps the vector non-empty when n is 0.
    std::vector<uint8_t> out16(4 * un + 1, kPoison);
    UnmixStereo16(u.data(), v.data(), out16.data(), n, mixShift, mixWeight);
    std::vector<uint8_t> out24(6 * un + 1, kPoison);
    UnmixStereo24(u.data(), v.data(), out24.data(), n, mixShift, mixWeight, low.data(), shiftBytes);
    std::vector<uint8_t> mono24(3 * un + 1, kPoison), mono16(2 * un + 1, kPoison);
    if (shiftBytes != 0) {
      CopyChannel24Shift(u.data(), low.data(), mono24.data(), n, shiftBytes);
    } else {
      CopyChannel24(u.data(), mono24.data(), n);
    }
    CopyChannel16(u.data(), mono16.data(), n);

    const uint32_t restore = 8 * shiftBytes;
    for (size_t i = 0; i < un; ++i) {
      const Pair p = RefUnmix(u[i], v[i], mixShift, mixWeight);
      const auto f = static_cast<uint32_t>(p.first), s = static_cast<uint32_t>(p.second);
      ExpectLE(out16, 2 * i, f, 2);
      ExpectLE(out16, 2 * un + 2 * i, s, 2);
      // Stereo low parts are interleaved, low[2 * i] for the first channel and low[2 * i + 1] for
      // the second, although the output is planar. The mono copy reads low[i].
      ExpectLE(out24, 3 * i, (f << restore) | (shiftBytes ? low[2 * i] : 0u), 3);
      ExpectLE(out24, 3 * un + 3 * i, (s << restore) | (shiftBytes ? low[2 * i + 1] : 0u), 3);
      ExpectLE(mono24, 3 * i, (static_cast<uint32_t>(u[i]) << restore) | (shiftBytes ? low[i] : 0u),
               3);
      ExpectLE(mono16, 2 * i, static_cast<uint32_t>(u[i]), 2);
    }
    EXPECT_EQ(out16.back(), kPoison);
    EXPECT_EQ(out24.back(), kPoison);
    EXPECT_EQ(mono24.back(), kPoison);
    EXPECT_EQ(mono16.back(), kPoison);
  }
}

}  // namespace
}  // namespace alac
