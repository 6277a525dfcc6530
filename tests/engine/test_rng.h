// Engine tests: a seeded 32-bit random source for table and differential tests.
#ifndef TESTS_ENGINE_TEST_RNG_H
#define TESTS_ENGINE_TEST_RNG_H

#include <cstdint>
#include <random>

namespace alac_test {

// std::mt19937 whose results are uint32_t on every platform.
class Rng {
 public:
  explicit Rng(uint32_t seed) : engine_(seed) {}
  uint32_t operator()() { return static_cast<uint32_t>(engine_()); }

 private:
  std::mt19937 engine_;
};

}  // namespace alac_test

#endif  // TESTS_ENGINE_TEST_RNG_H
