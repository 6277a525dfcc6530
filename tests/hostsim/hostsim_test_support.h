// SPDX-License-Identifier: Apache-2.0
// Shared helpers of the stand-in host's tests: a fixture that starts every
// test from a clean host, and little-endian payload builders.
#ifndef TESTS_HOSTSIM_HOSTSIM_TEST_SUPPORT_H_
#define TESTS_HOSTSIM_HOSTSIM_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hostsim/hostsim.h"

namespace hostsim_test {

// Starts each test with no records, no injected failures and no memory
// accounting left over from the one before.
class HostsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::Reset();
    hostsim::ResetMemory();
  }
};

template <typename Param>
class HostsimParamTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    hostsim::Reset();
    hostsim::ResetMemory();
  }
};

inline std::vector<uint8_t> LittleEndianWords(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t word : words) {
    for (uint32_t shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<uint8_t>(word >> shift));
    }
  }
  return bytes;
}

inline data_buf_t BufferOver(std::vector<uint8_t> &bytes, uint32_t actual_len) {
  return data_buf_t{bytes.data(), actual_len, static_cast<uint32_t>(bytes.size())};
}

}  // namespace hostsim_test

#endif  // TESTS_HOSTSIM_HOSTSIM_TEST_SUPPORT_H_
