// SPDX-License-Identifier: Apache-2.0
// Fuzz targets: reads the fields of a fuzz input front to back. Reads past the
// end give zeros, so every input, however short, is a complete description.
#ifndef FUZZ_FUZZ_INPUT_H
#define FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace alac_fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() {  // little-endian
    const uint32_t lo = U8();
    return static_cast<uint16_t>(lo | static_cast<uint32_t>(U8()) << 8);
  }
  uint32_t U32() {  // little-endian
    const uint32_t lo = U16();
    return lo | static_cast<uint32_t>(U16()) << 16;
  }

  // Up to n of the remaining bytes; *taken says how many there were.
  const uint8_t* Bytes(size_t n, size_t* taken) {
    const size_t count = n < Remaining() ? n : Remaining();
    const uint8_t* p = data_ + pos_;
    pos_ += count;
    *taken = count;
    return p;
  }

  size_t Remaining() const { return size_ - pos_; }
  bool Empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A broken invariant: says which and stops, so that the fuzzer records the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

}  // namespace alac_fuzz

#endif  // FUZZ_FUZZ_INPUT_H
