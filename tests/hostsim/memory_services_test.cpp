// SPDX-License-Identifier: Apache-2.0
// Tests of the stand-in host's memory service and bounded copy.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/tavo_services.h"
#include "hostsim/hostsim.h"
#include "tests/hostsim/hostsim_test_support.h"

namespace {

using hostsim_test::HostsimParamTest;
using hostsim_test::HostsimTest;

// Exercises the host's allocator and memscpy. The allocator keeps running totals, overall and per
// heap, which tests read back after each step; it can also fail the nth allocation on request and
// counts frees of pointers it does not have outstanding. These totals have their own reset,
// ResetMemory, which the fixture calls before each test, while Reset leaves them alone. The
// memscpy tests check the returned count and the bytes beyond it.
TEST_F(HostsimTest, AccountsBlocksAndBytesPerHeap) {
  void *a = kelto_memory_malloc(49152, 1);
  void *b = kelto_memory_malloc(100, 2);
  void *c = kelto_memory_malloc(28, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(hostsim::OutstandingBlocks(), 3u);
  EXPECT_EQ(hostsim::OutstandingBytes(), 49152u + 100u + 28u);
  EXPECT_EQ(hostsim::OutstandingBlocksOnHeap(1), 2u);
  EXPECT_EQ(hostsim::OutstandingBytesOnHeap(1), 49152u + 28u);
  EXPECT_EQ(hostsim::OutstandingBytesOnHeap(2), 100u);
  EXPECT_EQ(hostsim::OutstandingBytesOnHeap(3), 0u);
  EXPECT_EQ(hostsim::AllocationHeaps(), (std::vector<heap_id_t>{1, 2, 1}));

  kelto_memory_free(a);
  EXPECT_EQ(hostsim::OutstandingBlocks(), 2u);
  EXPECT_EQ(hostsim::OutstandingBytesOnHeap(1), 28u);
  hostsim::Reset();  // records only: the accounting survives
  EXPECT_EQ(hostsim::OutstandingBlocks(), 2u);
  kelto_memory_free(b);
  kelto_memory_free(c);
  EXPECT_EQ(hostsim::OutstandingBlocks(), 0u);
  EXPECT_EQ(hostsim::OutstandingBytes(), 0u);
  // A running total of allocations made, which frees do not lower.
  EXPECT_EQ(hostsim::AllocationCount(), 3u);
  EXPECT_EQ(hostsim::BadFrees(), 0u);
}

TEST_F(HostsimTest, HandsOverPoisonedBlocks) {
  // A request for 0 bytes must also yield a non-null block that can be freed; the byte loop then
  // reads nothing.
  for (uint32_t size : {0u, 1u, 3u, 4096u}) {
    auto *block = static_cast<uint8_t *>(kelto_memory_malloc(size, 0));
    ASSERT_NE(block, nullptr) << size;
    for (uint32_t i = 0; i < size; i++)
      ASSERT_EQ(block[i], 0xA5) << "size " << size << " byte " << i;
    kelto_memory_free(block);
  }
  EXPECT_EQ(hostsim::OutstandingBlocks(), 0u);
}

class FailNthAllocationTest : public HostsimParamTest<uint32_t> {};

TEST_P(FailNthAllocationTest, FailsOnlyTheNthAllocation) {
  const uint32_t n = GetParam();
  hostsim::FailNthAllocation(n);
  std::vector<void *> blocks;
  for (uint32_t i = 1; i <= 4; i++) {
    void *block = kelto_memory_malloc(16 * i, 7);
    EXPECT_EQ(block == nullptr, i == n) << "allocation " << i;
    // The null from the failed allocation is kept too, so the cleanup loop also covers freeing
    // null, which must not count as a bad free.
    blocks.push_back(block);
  }
  // A failed allocation leaves no trace in the block count, the allocation count or the heap list.
  // With n = 2, allocations 1, 3 and 4 remain, so each shows 3.
  const uint32_t expected_blocks = n >= 1 && n <= 4 ? 3 : 4;
  EXPECT_EQ(hostsim::OutstandingBlocks(), expected_blocks);
  EXPECT_EQ(hostsim::AllocationCount(), expected_blocks);
  EXPECT_EQ(hostsim::AllocationHeaps().size(), expected_blocks);
  for (void *block : blocks) kelto_memory_free(block);  // includes free(nullptr)
  EXPECT_EQ(hostsim::OutstandingBlocks(), 0u);
  EXPECT_EQ(hostsim::BadFrees(), 0u);
}

// 0 arms no failure, and 5 lies beyond the four allocations made, so both expect every allocation
// to succeed.
INSTANTIATE_TEST_SUITE_P(N, FailNthAllocationTest, ::testing::Values(0u, 1u, 2u, 4u, 5u));

TEST_F(HostsimTest, DetectsDoubleAndForeignFreesWithoutPassingThemOn) {
  void *block = kelto_memory_malloc(64, 0);
  kelto_memory_free(block);
  kelto_memory_free(block);  // twice
  EXPECT_EQ(hostsim::BadFrees(), 1u);

  int on_stack = 0;
  kelto_memory_free(&on_stack);  // never handed out: free() would crash
  EXPECT_EQ(hostsim::BadFrees(), 2u);

  void *kept = kelto_memory_malloc(8, 0);
  kelto_memory_free(static_cast<uint8_t *>(kept) + 1);  // inside a block, not its start
  EXPECT_EQ(hostsim::BadFrees(), 3u);
  // The refused free must leave the block outstanding, so that its proper free below still works.
  EXPECT_EQ(hostsim::OutstandingBlocks(), 1u);
  kelto_memory_free(kept);
  kelto_memory_free(nullptr);
  EXPECT_EQ(hostsim::BadFrees(), 3u);
  EXPECT_EQ(hostsim::OutstandingBlocks(), 0u);
}

struct CopyCase {
  uint32_t dst_size;
  uint32_t src_size;
};

void PrintTo(const CopyCase &c, std::ostream *os) {
  *os << "dst " << c.dst_size << " src " << c.src_size;
}

class MemscpyTest : public HostsimParamTest<CopyCase> {};

TEST_P(MemscpyTest, CopiesNoMoreThanEitherSize) {
  const CopyCase &c = GetParam();
  // Four spare bytes on each side keep both pointers non-null when a size is 0, and give an
  // overlong copy room to show up instead of leaving the buffer.
  std::vector<uint8_t> src(c.src_size + 4);
  // Values start at 1, so a copied byte can never be mistaken for the zero fill of dst.
  for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> dst(c.dst_size + 4, 0);
  const uint32_t expected = c.dst_size < c.src_size ? c.dst_size : c.src_size;

  EXPECT_EQ(memscpy(dst.data(), c.dst_size, src.data(), c.src_size), expected);

  for (size_t i = 0; i < dst.size(); i++) {
    // For dst 4 and src 8, bytes 0 to 3 must be 1 to 4 and the four spare bytes must still be 0.
    EXPECT_EQ(dst[i], i < expected ? src[i] : 0) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemscpyTest,
                         ::testing::Values(CopyCase{8, 8}, CopyCase{4, 8}, CopyCase{8, 3},
                                           CopyCase{0, 5}, CopyCase{5, 0}, CopyCase{100, 36}));

TEST_F(HostsimTest, MemscpyWithNullCopiesNothing) {
  uint8_t byte = 7;
  EXPECT_EQ(memscpy(nullptr, 4, &byte, 1), 0u);
  EXPECT_EQ(memscpy(&byte, 1, nullptr, 4), 0u);
  EXPECT_EQ(byte, 7);
}

}  // namespace
