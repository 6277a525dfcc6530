// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: most-significant-bit-first reader over one compressed frame.
// Reads never fail and never load a byte at or past endPtr: such bytes read as zero.
#ifndef ALAC_BIT_READER_H
#define ALAC_BIT_READER_H

#include <cstddef>
#include <cstdint>

namespace alac {

// Position past the end of the buffer. No operation stops at the end of the
// buffer, but forming a pointer more than one past the end is undefined, so
// bytePtr never moves beyond endPtr. Once the reader reaches endPtr, the
// distance still to go accumulates in bitOffset, which may then exceed 7.
// The consumed bit count, bitOffset + 8 * (bytePtr - start), therefore stays
// exact past the end, and the true byte position is bytePtr + (bitOffset >> 3).
// Invariant: bytePtr <= endPtr, and bitOffset <= 7 whenever bytePtr < endPtr.
// Use BitReaderAtOrPastEnd / BitReaderPastEnd instead of comparing pointers.
struct AlacBitReader {
  const uint8_t* bytePtr;  // byte holding the next unread bit (clamped to endPtr)
  const uint8_t* endPtr;   // one past the last byte of the buffer
  uint32_t bitOffset;      // bits of *bytePtr consumed; see above past the end
  uint32_t bufferSize;     // buffer size in bytes; the start is endPtr - bufferSize
};

void BitReaderInit(AlacBitReader* reader, const uint8_t* buffer, uint32_t size);

// Bits consumed since the start of the buffer, exact also past the end.
uint32_t BitReaderPosition(const AlacBitReader* reader);

// Moves to the next byte boundary; does nothing at a boundary.
void BitReaderAlign(AlacBitReader* reader);

// Advances by n bits without reading them.
void BitReaderSkip(AlacBitReader* reader, uint32_t n);

namespace detail {

// Cold paths, taken only within the last few bytes of the buffer or past it.
uint32_t BitReaderRead16Tail(AlacBitReader* reader, uint32_t n);
uint32_t BitReaderRead8Tail(AlacBitReader* reader, uint32_t n);
uint32_t BitReaderReadBitTail(AlacBitReader* reader);

inline size_t BytesLeft(const AlacBitReader* reader) {
  return static_cast<size_t>(reader->endPtr - reader->bytePtr);
}

}  // namespace detail

// True when the next unread bit lies in no byte of the buffer (the reader
// stands at or beyond endPtr).
inline bool BitReaderAtOrPastEnd(const AlacBitReader* reader) {
  return !(reader->bytePtr < reader->endPtr);
}

// True when the true byte position lies beyond endPtr (standing exactly at
// endPtr is not beyond it).
inline bool BitReaderPastEnd(const AlacBitReader* reader) {
  return (reader->bitOffset >> 3) > detail::BytesLeft(reader);
}

// Reads the next n bits, n 0 to 16; the first bit read is the top bit of the
// result. Wider requests read 16 bits. A 24-bit window is fetched whatever n is.
inline uint32_t BitReaderRead16(AlacBitReader* reader, uint32_t n) {
  if (detail::BytesLeft(reader) < 3) return detail::BitReaderRead16Tail(reader, n);
  n = n < 16u ? n : 16u;
  const uint8_t* p = reader->bytePtr;
  uint32_t window = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  window = (window << reader->bitOffset) & 0xFFFFFFu;
  const uint32_t t = reader->bitOffset + n;
  reader->bytePtr = p + (t >> 3);
  reader->bitOffset = t & 7u;
  return window >> (24u - n);
}

// Reads the next n bits, n 0 to 8, from a 16-bit window. Wider requests read 8 bits.
inline uint8_t BitReaderRead8(AlacBitReader* reader, uint32_t n) {
  if (detail::BytesLeft(reader) < 2)
    return static_cast<uint8_t>(detail::BitReaderRead8Tail(reader, n));
  n = n < 8u ? n : 8u;
  const uint8_t* p = reader->bytePtr;
  uint32_t window = (uint32_t{p[0]} << 8) | p[1];
  window = (window << reader->bitOffset) & 0xFFFFu;
  const uint32_t t = reader->bitOffset + n;
  reader->bytePtr = p + (t >> 3);
  reader->bitOffset = t & 7u;
  return static_cast<uint8_t>((window >> (16u - n)) & 0xFFu);
}

// Reads the next bit.
inline uint32_t BitReaderReadBit(AlacBitReader* reader) {
  if (detail::BytesLeft(reader) < 1) return detail::BitReaderReadBitTail(reader);
  const uint32_t bit = (uint32_t{*reader->bytePtr} >> (7u - reader->bitOffset)) & 1u;
  const uint32_t t = reader->bitOffset + 1u;
  reader->bytePtr += t >> 3;
  reader->bitOffset = t & 7u;
  return bit;
}

}  // namespace alac

#endif  // ALAC_BIT_READER_H
