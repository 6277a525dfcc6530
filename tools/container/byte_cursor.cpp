// SPDX-License-Identifier: Apache-2.0
// Container tools: bounds-checked reading of a file held in memory.
#include "tools/container/byte_cursor.h"

#include "tools/container/byte_order.h"
#include "tools/container/container_error.h"

namespace alacio {

// Implements the checked cursor, its error type and the printing of four-character codes. Reads of
// every width go through Take, which calls Need before moving, so a failed read leaves the
// position unchanged and the error gives the offset where the field starts.
ContainerError::ContainerError(const std::string& reason, uint64_t offset)
    : std::runtime_error(reason + " at byte offset " + std::to_string(offset)),
      reason_(reason),
      offset_(offset) {}

std::string FourCCText(const uint8_t* code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // Bytes outside printable ASCII become \x and two hex digits, so A9 'n' 'a' 'm' prints as
    // "\xa9nam".
    const uint8_t c = code[i];
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 15];
    }
  }
  return text;
}

std::string FourCCText(uint32_t code) {
  uint8_t bytes[4];
  // Big-endian order puts the high byte first: 0x6D6F6F76 prints as "moov".
  StoreBE32(bytes, code);
  return FourCCText(bytes);
}

void ByteCursor::Fail(const std::string& reason) const { throw ContainerError(reason, Offset()); }

void ByteCursor::Need(size_t n, const char* what) const {
  // pos_ never passes size_, so Remaining() cannot wrap; comparing with it also avoids overflow in
  // pos_ + n.
  if (Remaining() < n) {
    Fail(std::string("truncated ") + what + ": needs " + std::to_string(n) + " bytes, " +
         std::to_string(Remaining()) + " left");
  }
}

uint8_t ByteCursor::U8(const char* what) { return *Take(1, what); }
uint16_t ByteCursor::BE16(const char* what) { return LoadBE16(Take(2, what)); }
uint32_t ByteCursor::BE32(const char* what) { return LoadBE32(Take(4, what)); }
uint64_t ByteCursor::BE64(const char* what) { return LoadBE64(Take(8, what)); }
uint16_t ByteCursor::LE16(const char* what) { return LoadLE16(Take(2, what)); }
uint32_t ByteCursor::LE32(const char* what) { return LoadLE32(Take(4, what)); }

const uint8_t* ByteCursor::Take(size_t n, const char* what) {
  Need(n, what);
  const uint8_t* p = data_ + pos_;
  pos_ += n;
  return p;
}

ByteCursor ByteCursor::Sub(size_t n, const char* what) {
  // Taken before Take moves the cursor, so errors in the sub-cursor still report offsets in the
  // whole file.
  const uint64_t start = Offset();
  const uint8_t* p = Take(n, what);
  return ByteCursor(p, n, start);
}

}  // namespace alacio
