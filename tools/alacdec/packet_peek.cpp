// SPDX-License-Identifier: Apache-2.0
// Reads what an ALAC packet holds around its channel elements.
#include "tools/alacdec/packet_peek.h"

#include <climits>

#include "alac/bit_reader.h"
#include "alac/frame_decoder.h"

namespace alacdec {

namespace {

// What NextElement finds beside the 3-bit tags: the packet's end, or a
// data-stream or fill element that runs past it.
constexpr uint32_t kPacketEnd = 8;
constexpr uint32_t kSkipOverrun = 9;

// The tag of the next element that is not a data-stream or fill element,
// whose skips are the engine's own, within max_elements elements.
uint32_t NextElement(alac::AlacBitReader *r, int max_elements) {
  for (int element = 0; element < max_elements && !alac::BitReaderAtOrPastEnd(r); ++element) {
    const uint32_t tag = alac::BitReaderRead8(r, 3);
    if (tag != alac::kAlacTagDse && tag != alac::kAlacTagFil) return tag;
    const int32_t skipped =
        tag == alac::kAlacTagDse ? alac::SkipDataStream(r) : alac::SkipFillElement(r);
    if (skipped != 0) return kSkipOverrun;
  }
  return kPacketEnd;
}

// The packets' elements before their first channel element, at the most.
constexpr int kMaxLeadingElements = 64;

bool IsChannelElement(uint32_t tag) {
  return tag == alac::kAlacTagSce || tag == alac::kAlacTagCpe || tag == alac::kAlacTagLfe;
}

}  // namespace

uint32_t PeekPacketFrames(const uint8_t *data, uint32_t size, uint32_t frame_length) {
  alac::AlacBitReader r;
  alac::BitReaderInit(&r, data, size);
  // A skip that runs past the packet, or no channel element, ends the peek.
  if (!IsChannelElement(NextElement(&r, kMaxLeadingElements))) return frame_length;
  alac::BitReaderSkip(&r, 4 + 12);  // instance tag, reserved field
  const uint32_t partial = alac::BitReaderRead8(&r, 1);
  alac::BitReaderSkip(&r, 3);  // shiftBytes, escape flag
  if (partial == 0 || alac::BitReaderPastEnd(&r)) return frame_length;
  const uint32_t high = alac::BitReaderRead16(&r, 16);
  const uint32_t low = alac::BitReaderRead16(&r, 16);
  return alac::BitReaderPastEnd(&r) ? frame_length : (high << 16 | low);
}

std::string DescribeUndecodable(const uint8_t *data, uint32_t size, uint32_t frame_length) {
  alac::AlacBitReader r;
  alac::BitReaderInit(&r, data, size);
  const uint32_t tag = NextElement(&r, kMaxLeadingElements);
  if (tag == kSkipOverrun) {
    return "does not decode: a data-stream or fill element runs past its end";
  }
  if (tag == alac::kAlacTagCce) {
    return "does not decode: it holds a coupling channel element, which ALAC streams do not use";
  }
  if (tag == alac::kAlacTagPce) {
    return "does not decode: it holds a program configuration element, which ALAC streams do "
           "not use";
  }
  if (tag == alac::kAlacTagEnd) return "does not decode: it ends before its first channel element";
  if (IsChannelElement(tag)) {
    const uint32_t frames = PeekPacketFrames(data, size, frame_length);
    if (frames > frame_length) {
      return "does not decode: it claims a partial frame of " + std::to_string(frames) +
             " samples, more than the frame length " + std::to_string(frame_length);
    }
  }
  return "does not decode: its channel data is damaged";
}

namespace {

// The end element's tag and the most padding that rounds it to a byte: the
// module's consumed count covers these after the last channel element.
constexpr uint32_t kEndElementBits = 3;
constexpr uint32_t kMaxPaddingBits = 7;

// Data-stream and fill elements from bit `start`, then the end element,
// aligned exactly at the end of the packet.
bool ElementsToTheEnd(const uint8_t *data, uint32_t size, uint32_t start) {
  alac::AlacBitReader r;
  alac::BitReaderInit(&r, data, size);
  alac::BitReaderSkip(&r, start);
  // Every element takes at least 7 bits: the walk ends at the packet's end.
  if (NextElement(&r, INT_MAX) != alac::kAlacTagEnd) return false;
  alac::BitReaderAlign(&r);
  return alac::BitReaderPosition(&r) == size * 8u;
}

}  // namespace

bool TrailerIsElements(const uint8_t *data, uint32_t size, uint32_t consumed) {
  if (consumed > size || consumed * 8u < kEndElementBits) return false;
  const uint32_t last = consumed * 8u - kEndElementBits;  // the latest the channels can end
  for (uint32_t back = 0; back <= kMaxPaddingBits && back <= last; ++back) {
    if (ElementsToTheEnd(data, size, last - back)) return true;
  }
  return false;
}

}  // namespace alacdec
