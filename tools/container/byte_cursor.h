// SPDX-License-Identifier: Apache-2.0
// Container tools: bounds-checked reading of a file held in memory. Every
// read that would leave the buffer throws ContainerError with the offset.
#ifndef TOOLS_CONTAINER_BYTE_CURSOR_H
#define TOOLS_CONTAINER_BYTE_CURSOR_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace alacio {

class ByteCursor {
 public:
  // base is the file offset of data[0], used in error messages.
  ByteCursor(const uint8_t* data, size_t size, uint64_t base = 0)
      : data_(data), size_(size), base_(base) {}

  uint64_t Offset() const { return base_ + pos_; }
  size_t Position() const { return pos_; }
  size_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ >= size_; }
  const uint8_t* Here() const { return data_ + pos_; }

  // Throws when fewer than n bytes remain; `what` names the field.
  void Need(size_t n, const char* what) const;
  uint8_t U8(const char* what);
  uint16_t BE16(const char* what);
  uint32_t BE32(const char* what);
  uint64_t BE64(const char* what);
  uint16_t LE16(const char* what);
  uint32_t LE32(const char* what);
  const uint8_t* Take(size_t n, const char* what);
  void Skip(size_t n, const char* what) { Take(n, what); }
  // A cursor over the next n bytes; this cursor moves past them.
  ByteCursor Sub(size_t n, const char* what);

  [[noreturn]] void Fail(const std::string& reason) const;

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t base_;
  size_t pos_ = 0;
};

}  // namespace alacio

#endif  // TOOLS_CONTAINER_BYTE_CURSOR_H
