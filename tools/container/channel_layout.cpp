// SPDX-License-Identifier: Apache-2.0
// Container tools: channel layout records and WAV speaker masks.
#include "tools/container/channel_layout.h"

#include <cstdio>

#include "tools/container/byte_cursor.h"
#include "tools/container/byte_order.h"
#include "tools/container/channel_order.h"

namespace alacio {
namespace {

// Converts between WAV speaker masks and channel layout records, and parses and serializes those
// records. For writing, LayoutNeededFor decides whether a mask needs a record, MakeBitmapLayout
// makes it and the Build functions turn it into bytes. For reading, the Parse functions fill a
// ChannelLayout, folding its descriptions into one mask, and WavMaskOfLayout reduces that to a WAV
// mask or refuses. Both directions require as many speaker bits as channels.
constexpr size_t kLayoutHeaderSize = 12;
constexpr size_t kDescriptionSize = 20;  // label, flags, three coordinates
// Description labels 1 to 18 name the speakers of bits 0 to 17.
constexpr uint32_t kFirstSpeakerLabel = 1;
constexpr uint32_t kLastSpeakerLabel = 18;

uint32_t SpeakerCount(uint32_t mask) { return static_cast<uint32_t>(__builtin_popcount(mask)); }

}  // namespace

uint32_t DefaultLayoutTag(uint32_t numChannels) {
  static const uint32_t kTags[] = {kLayoutTagMono,    kLayoutTagStereo,  kLayoutTagMpeg30B,
                                   kLayoutTagMpeg40B, kLayoutTagMpeg50D, kLayoutTagMpeg51D,
                                   kLayoutTagAac61,   kLayoutTagMpeg71B};
  // Entry n - 1 serves n channels: 6 channels give kLayoutTagMpeg51D. Counts outside 1 to 8 give
  // 0.
  return numChannels >= 1 && numChannels <= 8 ? kTags[numChannels - 1] : 0;
}

LayoutNeed LayoutNeededFor(uint32_t numChannels, uint32_t wavMask) {
  // No mask, or the default one for this channel count, needs no record, so this test comes before
  // the checks on the bits.
  if (wavMask == 0 || wavMask == DefaultWavChannelMask(numChannels)) return LayoutNeed::kNone;
  // For example, mask 0x7 with 2 channels names three speakers and cannot be stored.
  if ((wavMask & ~kRepresentableMaskBits) != 0 || SpeakerCount(wavMask) != numChannels) {
    return LayoutNeed::kUnrepresentable;
  }
  return LayoutNeed::kBitmap;
}

// Meant for masks LayoutNeededFor found unrepresentable: it repeats only the first of the two
// tests and takes a failed count for granted otherwise.
std::string UnrepresentableReason(uint32_t numChannels, uint32_t wavMask) {
  char mask[16];
  std::snprintf(mask, sizeof mask, "0x%X", wavMask);
  if ((wavMask & ~kRepresentableMaskBits) != 0) {
    return std::string("channel mask ") + mask + " has speaker bits a channel layout cannot carry";
  }
  return std::string("channel mask ") + mask + " names " + std::to_string(SpeakerCount(wavMask)) +
         " speakers for " + std::to_string(numChannels) + " channels";
}

ChannelLayout MakeBitmapLayout(uint32_t wavMask) {
  ChannelLayout layout;
  layout.tag = kLayoutTagUseChannelBitmap;
  layout.bitmap = wavMask;
  return layout;
}

// Returns false when the layout gives no usable mask, and then leaves wavMask untouched.
bool WavMaskOfLayout(const ChannelLayout& layout, uint32_t numChannels, uint32_t& wavMask) {
  uint32_t mask = 0;
  if (layout.tag == kLayoutTagUseChannelBitmap) {
    mask = layout.bitmap;
  } else if (layout.tag == kLayoutTagUseChannelDescriptions) {
    // One unknown or repeated label is enough to refuse the descriptions, since the mask would
    // then not account for every channel.
    if (!layout.descriptionsKnown || layout.descriptionCount != numChannels) return false;
    mask = layout.descriptionMask;
  } else if (layout.tag == DefaultLayoutTag(numChannels)) {
    mask = DefaultWavChannelMask(numChannels);
  } else {
    return false;
  }
  // Applies to all three sources of the mask, so a bitmap read from a file gets the same checks as
  // a default.
  if (mask == 0 || (mask & ~kRepresentableMaskBits) != 0 || SpeakerCount(mask) != numChannels) {
    return false;
  }
  wavMask = mask;
  return true;
}

std::vector<uint8_t> BuildLayoutPayload(const ChannelLayout& layout) {
  ByteSink out;
  out.PutBE32(layout.tag);
  out.PutBE32(layout.bitmap);
  // Descriptions are never written: a bitmap says the same for every
  // layout this writer stores.
  out.PutBE32(0);
  // bytes() returns a reference, so without the move the vector would be copied.
  return std::move(out.bytes());
}

std::vector<uint8_t> BuildMp4ChanBody(const ChannelLayout& layout) {
  ByteSink out;
  out.PutBE32(0);  // version and flags
  const std::vector<uint8_t> payload = BuildLayoutPayload(layout);
  out.PutBytes(payload.data(), payload.size());
  return std::move(out.bytes());
}

ChannelLayout ParseLayoutPayload(const uint8_t* data, size_t size, uint64_t base) {
  ByteCursor in(data, size, base);
  in.Need(kLayoutHeaderSize, "channel layout");
  ChannelLayout layout;
  layout.tag = in.BE32("channel layout tag");
  layout.bitmap = in.BE32("channel bitmap");
  layout.descriptionCount = in.BE32("channel description count");
  // Dividing avoids overflow in count * 20 and bounds the loop below. With 45 bytes left, 2
  // descriptions pass and 3 fail; bytes beyond the listed descriptions are ignored.
  if (layout.descriptionCount > in.Remaining() / kDescriptionSize) {
    in.Fail("channel layout lists " + std::to_string(layout.descriptionCount) +
            " descriptions in " + std::to_string(in.Remaining()) + " bytes");
  }
  for (uint32_t i = 0; i < layout.descriptionCount; ++i) {
    const uint32_t label = in.BE32("channel label");
    in.Skip(kDescriptionSize - 4, "channel description");
    const bool known = label >= kFirstSpeakerLabel && label <= kLastSpeakerLabel;
    // Label 4 gives bit 3, mask 0x8. Testing `known` first keeps the shift within 0 to 17; label 0
    // would wrap around.
    const uint32_t bit = known ? 1u << (label - kFirstSpeakerLabel) : 0;
    // The flag is only ever cleared here, so a later good label cannot restore it. Parsing goes
    // on: an unknown label is not an error.
    if (!known || (layout.descriptionMask & bit) != 0) layout.descriptionsKnown = false;
    layout.descriptionMask |= bit;
  }
  return layout;
}

ChannelLayout ParseMp4ChanBody(const uint8_t* data, size_t size, uint64_t base) {
  ByteCursor in(data, size, base);
  in.Skip(4, "'chan' version and flags");
  // Handing on the cursor's offset, not `base`, keeps error positions right after the 4 skipped
  // bytes.
  return ParseLayoutPayload(in.Here(), in.Remaining(), in.Offset());
}

std::string DescribeWavMask(uint32_t wavMask) {
  // The WAV speaker names, in bit order.
  static const char* const kNames[] = {"FL", "FR", "FC", "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                       "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
  // Masks that cannot be spelled out as names are shown in hexadecimal, so the result is never
  // empty.
  if (wavMask == 0 || (wavMask & ~kRepresentableMaskBits) != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "bitmap 0x%X", wavMask);
    return text;
  }
  std::string text;
  // Runs from the lowest bit up, one name per set bit: 0xB gives "FL FR LFE".
  for (uint32_t bit = 0; bit < 18; ++bit) {
    if ((wavMask & (1u << bit)) == 0) continue;
    if (!text.empty()) text += ' ';
    text += kNames[bit];
  }
  return text;
}

}  // namespace alacio
