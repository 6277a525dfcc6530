// SPDX-License-Identifier: Apache-2.0
// The seeded random source of the tests, benchmarks and fuzz seeds: the same
// 32-bit sequence on every platform, so generated inputs are reproducible.
#ifndef TESTS_SUPPORT_TEST_RNG_H
#define TESTS_SUPPORT_TEST_RNG_H

#include <cstdint>
#include <random>

namespace alac_test {

// std::mt19937 whose results are uint32_t on every platform. It is a uniform
// random bit generator, so the standard distributions take it.
class Rng {
 public:
  using result_type = uint32_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 0xFFFFFFFFu; }

  explicit Rng(uint32_t seed) : engine_(seed) {}
  result_type operator()() { return static_cast<result_type>(engine_()); }
  // Uniform in [-1, 1), from the top 24 bits.
  double Unit() { return static_cast<double>((*this)() >> 8) / 8388608.0 - 1.0; }

 private:
  std::mt19937 engine_;
};

}  // namespace alac_test

#endif  // TESTS_SUPPORT_TEST_RNG_H
