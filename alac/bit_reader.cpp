// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: bit reader set-up, position, skips and the bounds-checked
// cold read paths used within the last bytes of the buffer and beyond it.
#include "alac/bit_reader.h"

#include "alac/compiler.h"

namespace alac {

namespace {

// Byte i counted from bytePtr, or 0 when it lies at or past endPtr.
inline uint32_t ByteOrZero(const AlacBitReader* reader, uint64_t i) {
  return i < detail::BytesLeft(reader) ? uint32_t{reader->bytePtr[static_cast<size_t>(i)]} : 0u;
}

// Byte index, counted from bytePtr, of the byte that holds the next unread bit.
inline uint64_t CurrentByte(const AlacBitReader* reader) { return reader->bitOffset >> 3; }

// Advances by n bits, clamping bytePtr to endPtr and keeping the rest of the
// distance in bitOffset (saturated at the 32-bit maximum).
void Advance(AlacBitReader* reader, uint32_t n) {
  const uint64_t target = uint64_t{reader->bitOffset} + n;
  const uint64_t bytes = target >> 3;
  const size_t left = detail::BytesLeft(reader);
  if (bytes <= left) {
    reader->bytePtr += static_cast<size_t>(bytes);
    reader->bitOffset = static_cast<uint32_t>(target & 7u);
    return;
  }
  const uint64_t beyond = target - 8u * uint64_t{left};
  reader->bytePtr = reader->endPtr;
  reader->bitOffset = beyond > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(beyond);
}

// The window of `bytes` bytes that starts at the byte holding the next unread
// bit, shifted so that bit lands in the top position of the window.
uint32_t TailWindow(const AlacBitReader* reader, uint32_t bytes) {
  const uint64_t first = CurrentByte(reader);
  uint32_t window = 0;
  for (uint32_t i = 0; i < bytes; ++i) window = (window << 8) | ByteOrZero(reader, first + i);
  const uint32_t mask = (1u << (8u * bytes)) - 1u;
  return (window << (reader->bitOffset & 7u)) & mask;
}

}  // namespace

void BitReaderInit(AlacBitReader* reader, const uint8_t* buffer, uint32_t size) {
  reader->bytePtr = buffer;
  reader->endPtr = buffer + size;
  reader->bitOffset = 0;
  reader->bufferSize = size;
}

uint32_t BitReaderPosition(const AlacBitReader* reader) {
  const uint8_t* start = reader->endPtr - reader->bufferSize;
  const auto bytes = static_cast<uint32_t>(reader->bytePtr - start);
  return reader->bitOffset + 8u * bytes;
}

void BitReaderAlign(AlacBitReader* reader) {
  const uint32_t used = reader->bitOffset & 7u;
  if (used != 0) Advance(reader, 8u - used);
}

void BitReaderSkip(AlacBitReader* reader, uint32_t n) { Advance(reader, n); }

namespace detail {

ALAC_COLD uint32_t BitReaderRead16Tail(AlacBitReader* reader, uint32_t n) {
  n = n < 16u ? n : 16u;
  const uint32_t window = TailWindow(reader, 3);
  Advance(reader, n);
  return window >> (24u - n);
}

ALAC_COLD uint32_t BitReaderRead8Tail(AlacBitReader* reader, uint32_t n) {
  n = n < 8u ? n : 8u;
  const uint32_t window = TailWindow(reader, 2);
  Advance(reader, n);
  return (window >> (16u - n)) & 0xFFu;
}

ALAC_COLD uint32_t BitReaderReadBitTail(AlacBitReader* reader) {
  const uint32_t window = TailWindow(reader, 1);
  Advance(reader, 1);
  return window >> 7;
}

}  // namespace detail

}  // namespace alac
