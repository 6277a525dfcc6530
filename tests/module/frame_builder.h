// SPDX-License-Identifier: Apache-2.0
// Builds ALAC frames field by field for the module's process tests:
// uncompressed channel elements (whose size is known to the bit), skipped
// elements and the end element.
#ifndef TESTS_MODULE_FRAME_BUILDER_H_
#define TESTS_MODULE_FRAME_BUILDER_H_

#include <cstdint>
#include <vector>

#include "alac/alac_config.h"
#include "tests/support/bit_writer.h"

namespace module_test {

class FrameBuilder {
 public:
  explicit FrameBuilder(uint32_t bit_depth) : bit_depth_(bit_depth) {}

  // A single channel element carrying `samples` uncompressed. A partial
  // count is written when `partial` is set.
  FrameBuilder &Sce(const std::vector<int32_t> &samples, bool partial = false) {
    Header(alac::kAlacTagSce, partial, static_cast<uint32_t>(samples.size()));
    for (int32_t s : samples) PutSample(s);
    return *this;
  }

  // A channel pair element: the two channels' samples interleaved.
  FrameBuilder &Cpe(const std::vector<int32_t> &first, const std::vector<int32_t> &second,
                    bool partial = false) {
    Header(alac::kAlacTagCpe, partial, static_cast<uint32_t>(first.size()));
    for (size_t i = 0; i < first.size(); ++i) {
      PutSample(first[i]);
      PutSample(second[i]);
    }
    return *this;
  }

  FrameBuilder &Fill(uint32_t bytes) {  // bytes <= 14
    w_.Put(alac::kAlacTagFil, 3).Put(bytes, 4);
    for (uint32_t i = 0; i < bytes; ++i) w_.Put(0xAB, 8);
    return *this;
  }

  FrameBuilder &End() {
    w_.Put(alac::kAlacTagEnd, 3).AlignZero();
    return *this;
  }

  // Bits written so far: where the last element ended.
  size_t BitCount() const { return w_.BitCount(); }
  std::vector<uint8_t> Bytes() const { return w_.Bytes(); }

 private:
  void Header(uint32_t tag, bool partial, uint32_t count) {
    w_.Put(tag, 3).Put(0, 4).Put(0, 12).Put(partial ? 1 : 0, 1).Put(0, 2).Put(1, 1);
    if (partial) w_.Put(count, 32);
  }
  void PutSample(int32_t s) {
    if (bit_depth_ <= 16) {
      w_.PutSigned(s, bit_depth_);
    } else {
      const uint32_t u = static_cast<uint32_t>(s);
      w_.Put(u >> (bit_depth_ - 16), 16).Put(u, bit_depth_ - 16);
    }
  }

  uint32_t bit_depth_;
  alac_test::BitWriter w_;
};

// A deterministic test signal in [-amplitude, amplitude].
inline std::vector<int32_t> Ramp(size_t n, int32_t start, int32_t step, int32_t amplitude) {
  std::vector<int32_t> v(n);
  int64_t x = start;
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<int32_t>(x % (2 * int64_t{amplitude} + 1) - amplitude);
    x += step;
  }
  return v;
}

}  // namespace module_test

#endif  // TESTS_MODULE_FRAME_BUILDER_H_
