// SPDX-License-Identifier: Apache-2.0
// Engine tests: the bit reader's windows, positions, skips and end-of-buffer behaviour.
#include "alac/bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>
#include "tests/support/test_rng.h"

namespace alac {
namespace {

// Bit-level model of the reader: bit i of the stream is bit 7 - i % 8 of byte
// i / 8, and every bit past the buffer reads as zero.
struct ModelReader {
  // Held by reference, so the vector must outlive the model.
  const std::vector<uint8_t>& bytes;
  // Counts bits and is not capped at the buffer size, so it can be compared with the reader's
  // position past the end.
  uint64_t pos = 0;
  // Builds the value from the highest bit down, so 0xB7 read with n = 3 gives binary 101, or 5. A
  // width of 0 returns 0 and leaves pos alone; widths above 32 would lose the leading bits.
  uint32_t Read(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++pos) {
      const uint64_t byte = pos / 8;
      v = (v << 1) |
          (byte < bytes.size() ? (uint32_t{bytes[static_cast<size_t>(byte)]} >> (7 - pos % 8)) & 1u
                               : 0u);
    }
    return v;
  }
};

// The reader points into the vector's storage, so the vector must stay alive and unresized while
// the reader is in use.
AlacBitReader ReaderOver(const std::vector<uint8_t>& bytes) {
  AlacBitReader r;
  BitReaderInit(&r, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return r;
}

// Meaningful only with the vector the reader was made from. Together with bitOffset it checks how
// the position is split, which BitReaderPosition alone would hide.
size_t ByteIndex(const AlacBitReader& r, const std::vector<uint8_t>& bytes) {
  return static_cast<size_t>(r.bytePtr - bytes.data());
}

TEST(BitReader, InitStartsAtZero) {
  const std::vector<uint8_t> bytes{1, 2, 3};
  const AlacBitReader r = ReaderOver(bytes);
  EXPECT_EQ(BitReaderPosition(&r), 0u);
  EXPECT_EQ(r.bytePtr, bytes.data());
  EXPECT_EQ(r.endPtr, bytes.data() + 3);
  EXPECT_EQ(r.bitOffset, 0u);
  EXPECT_EQ(r.bufferSize, 3u);
}

// 0xB7 is 1011 0111. Seven bits are taken in all, one short of moving the pointer to the next
// byte.
TEST(BitReader, SmallReadsStayInFirstByte) {
  const std::vector<uint8_t> bytes{0xB7, 0x00, 0x00, 0x00};
  AlacBitReader r = ReaderOver(bytes);
  EXPECT_EQ(BitReaderRead16(&r, 3), 0x5u);  // 101
  EXPECT_EQ(BitReaderRead8(&r, 4), 0xBu);   // 1011
  EXPECT_EQ(BitReaderPosition(&r), 7u);
  EXPECT_EQ(r.bytePtr, bytes.data());
  EXPECT_EQ(r.bitOffset, 7u);
}

TEST(BitReader, MixedReadsOnKnownBytes) {
  const std::vector<uint8_t> bytes{0xA5, 0x0F, 0x3C};
  AlacBitReader r = ReaderOver(bytes);
  EXPECT_EQ(BitReaderReadBit(&r), 1u);
  EXPECT_EQ(BitReaderRead8(&r, 3), 2u);
  // The first four bits of 0xA5 are gone, so this read joins its low half, 5, with all of 0x0F.
  // The 16 bits consumed so far end exactly at byte 2.
  EXPECT_EQ(BitReaderRead16(&r, 12), 0x50Fu);
  EXPECT_EQ(ByteIndex(r, bytes), 2u);
  EXPECT_EQ(r.bitOffset, 0u);
}

// The widest read at the worst offset touches 7 + 16 = 23 bits, so three bytes must contribute to
// one result.
TEST(BitReader, SixteenBitsAtOffsetSeven) {
  const std::vector<uint8_t> bytes{0x01, 0xC3, 0x81, 0x00, 0x00};
  AlacBitReader r = ReaderOver(bytes);
  BitReaderSkip(&r, 7);
  // last bit of 0x01, all of 0xC3, top 7 bits of 0x81
  EXPECT_EQ(BitReaderRead16(&r, 16), (1u << 15) | (0xC3u << 7) | (0x81u >> 1));
  EXPECT_EQ(ByteIndex(r, bytes), 2u);
  EXPECT_EQ(r.bitOffset, 7u);
}

TEST(BitReader, EightBitsAtOffsetZeroTakesTheWholeByte) {
  const std::vector<uint8_t> bytes{0x9E, 0x42, 0x00};
  AlacBitReader r = ReaderOver(bytes);
  EXPECT_EQ(BitReaderRead8(&r, 8), 0x9Eu);
  EXPECT_EQ(ByteIndex(r, bytes), 1u);
  EXPECT_EQ(r.bitOffset, 0u);
}

// The bytes are all ones and the offset is not zero, so a stray bit let through by a zero-width
// read would show up as a nonzero result.
TEST(BitReader, ZeroBitReadsChangeNothing) {
  const std::vector<uint8_t> bytes{0xFF, 0xFF, 0xFF, 0xFF};
  AlacBitReader r = ReaderOver(bytes);
  BitReaderSkip(&r, 5);
  EXPECT_EQ(BitReaderRead16(&r, 0), 0u);
  EXPECT_EQ(BitReaderRead8(&r, 0), 0u);
  BitReaderSkip(&r, 0);
  EXPECT_EQ(BitReaderPosition(&r), 5u);
}

TEST(BitReader, AlignAndSkip) {
  const std::vector<uint8_t> bytes(8, 0x55);
  AlacBitReader r = ReaderOver(bytes);
  // Aligning on a byte boundary must not move the reader; from bit 5 it moves up to bit 8.
  BitReaderAlign(&r);
  EXPECT_EQ(BitReaderPosition(&r), 0u);
  BitReaderSkip(&r, 5);
  BitReaderAlign(&r);
  EXPECT_EQ(ByteIndex(r, bytes), 1u);
  EXPECT_EQ(r.bitOffset, 0u);
  BitReaderSkip(&r, 5);
  BitReaderSkip(&r, 13);  // 13 bits at offset 5: two bytes on, offset 2
  EXPECT_EQ(ByteIndex(r, bytes), 3u);
  EXPECT_EQ(r.bitOffset, 2u);
}

// Widths beyond the window are defined as the widest exact read.
TEST(BitReader, OverwideReadsAreClamped) {
  const std::vector<uint8_t> bytes{0x12, 0x34, 0x56, 0x78};
  AlacBitReader r = ReaderOver(bytes);
  // Both the value and the advance are clamped: asking for 20 bits moves 16, so the next read
  // starts at the third byte.
  EXPECT_EQ(BitReaderRead16(&r, 20), 0x1234u);
  EXPECT_EQ(BitReaderPosition(&r), 16u);
  EXPECT_EQ(BitReaderRead8(&r, 12), 0x56u);
  EXPECT_EQ(BitReaderPosition(&r), 24u);
}

TEST(BitReader, PositionStaysExactPastTheEnd) {
  const std::vector<uint8_t> bytes{0xFF, 0xFF};
  AlacBitReader r = ReaderOver(bytes);
  BitReaderSkip(&r, 16);
  EXPECT_TRUE(BitReaderAtOrPastEnd(&r));
  EXPECT_FALSE(BitReaderPastEnd(&r));
  // Bit 19 is past the last data bit, but 19 / 8 = 2 still equals the buffer size, so
  // BitReaderPastEnd stays false. A caller that needs a bit-exact check has to compare
  // BitReaderPosition with the size in bits, as DecodeWithEngine does.
  BitReaderSkip(&r, 3);
  EXPECT_TRUE(BitReaderAtOrPastEnd(&r));
  EXPECT_FALSE(BitReaderPastEnd(&r)) << "inside the byte at endPtr is not beyond it";
  BitReaderSkip(&r, 20);
  EXPECT_EQ(BitReaderPosition(&r), 39u);
  EXPECT_TRUE(BitReaderPastEnd(&r));
  EXPECT_GT(BitReaderPosition(&r), 8u * bytes.size());
  EXPECT_EQ(BitReaderRead16(&r, 16), 0u);
  EXPECT_EQ(BitReaderRead8(&r, 8), 0u);
  EXPECT_EQ(BitReaderReadBit(&r), 0u);
  // Reads past the end yield zeros but still advance by their full width, 16 + 8 + 1 bits here,
  // which makes an overrun detectable afterwards.
  EXPECT_EQ(BitReaderPosition(&r), 39u + 25u);
  BitReaderAlign(&r);
  EXPECT_EQ(BitReaderPosition(&r), 64u);
  BitReaderSkip(&r, 3);
  BitReaderAlign(&r);
  EXPECT_EQ(BitReaderPosition(&r), 72u);
  // The pointer stops at endPtr even though the position has moved on to bit 72, so bytePtr alone
  // does not tell how far the reader has overrun.
  EXPECT_LE(r.bytePtr, r.endPtr);
}

TEST(BitReader, EmptyBuffer) {
  const std::vector<uint8_t> bytes;
  AlacBitReader r;
  // A null buffer with size 0 is valid input and behaves like any exhausted buffer. The 9-bit read
  // then ends in byte 1, which is beyond the size of 0.
  BitReaderInit(&r, nullptr, 0);
  EXPECT_TRUE(BitReaderAtOrPastEnd(&r));
  EXPECT_FALSE(BitReaderPastEnd(&r));
  EXPECT_EQ(BitReaderRead16(&r, 9), 0u);
  EXPECT_EQ(BitReaderPosition(&r), 9u);
  EXPECT_TRUE(BitReaderPastEnd(&r));
}

// Random sequences of every operation against the bit-level model, over
// exactly-sized heap buffers of 0 to 9 bytes so that any load past the end is
// caught by the address sanitizer; the last bytes go through the tail paths.
TEST(BitReader, RandomOperationsMatchTheBitModel) {
  // The fixed seed makes each run repeat the same sequences, so a trial and op number from a
  // failure can be reproduced.
  alac_test::Rng rng(12345);
  for (int trial = 0; trial < 3000; ++trial) {
    const size_t size = rng() % 10;
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    AlacBitReader r = ReaderOver(bytes);
    ModelReader model{bytes};
    // Twelve operations can move up to 228 bits while the largest buffer holds 72, so sequences
    // can cross the end and carry on beyond it.
    for (int op = 0; op < 12; ++op) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " op " << op);
      switch (rng() % 5) {
        case 0: {
          // Widths stop at 16 here and at 8 for BitReaderRead8, because the model does not clamp
          // wider reads as the reader does.
          const auto n = static_cast<uint32_t>(rng() % 17);
          ASSERT_EQ(BitReaderRead16(&r, n), model.Read(n));
          break;
        }
        case 1: {
          const auto n = static_cast<uint32_t>(rng() % 9);
          ASSERT_EQ(BitReaderRead8(&r, n), model.Read(n));
          break;
        }
        case 2: ASSERT_EQ(BitReaderReadBit(&r), model.Read(1)); break;
        case 3:
          BitReaderAlign(&r);
          // Rounds up to a whole byte: 13 becomes 16, and 16 stays.
          model.pos = (model.pos + 7) / 8 * 8;
          break;
        default: {
          const auto n = static_cast<uint32_t>(rng() % 20);
          BitReaderSkip(&r, n);
          model.pos += n;
        }
      }
      ASSERT_EQ(BitReaderPosition(&r), model.pos);
      // Both end checks work in whole bytes. With size 2, bit 16 is at the end, and only from bit
      // 24 is the reader past it.
      ASSERT_EQ(BitReaderAtOrPastEnd(&r), model.pos / 8 >= size);
      ASSERT_EQ(BitReaderPastEnd(&r), model.pos / 8 > size);
      ASSERT_LE(r.bytePtr, r.endPtr);
      // Inside the buffer the offset must stay below 8. Once the pointer rests at endPtr this
      // limit is not required, so it is not checked there.
      if (r.bytePtr < r.endPtr) {
        ASSERT_LE(r.bitOffset, 7u);
      }
    }
  }
}

TEST(BitReader, CopiesAreIndependent) {
  const std::vector<uint8_t> bytes{0xF0, 0x0F, 0xAA};
  AlacBitReader r = ReaderOver(bytes);
  BitReaderSkip(&r, 4);
  AlacBitReader copy = r;
  EXPECT_EQ(BitReaderRead8(&r, 8), 0x00u);
  // If the two readers shared state, this read would start at bit 12 and return 0xF; its own
  // position is still bit 4.
  EXPECT_EQ(BitReaderRead8(&copy, 4), 0x0u);
  EXPECT_EQ(BitReaderRead8(&copy, 8), 0x0Fu);
  EXPECT_EQ(BitReaderPosition(&r), 12u);
  EXPECT_EQ(BitReaderPosition(&copy), 16u);
}

}  // namespace
}  // namespace alac
