// SPDX-License-Identifier: Apache-2.0
// Container tools: the channel layout an ALAC file declares (CAF 'chan'
// chunk, MP4 'chan' box) and its WAV speaker mask.
//
// A stream whose WAV mask is the default for its channel count needs no
// layout record: readers assume the standard layout. Any other mask is
// stored as "use channel bitmap" with the mask itself (the container's
// channel bits and the WAV speaker bits are the same bits). In both cases
// the stream's channels are in the order WavIndexOfAlacChannel(count, mask)
// gives, so a reader that knows the mask restores the WAV order exactly.
#ifndef TOOLS_CONTAINER_CHANNEL_LAYOUT_H
#define TOOLS_CONTAINER_CHANNEL_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace alacio {

// Layout tags: (index << 16) | channel count, except the two special tags.
constexpr uint32_t kLayoutTagUseChannelDescriptions = 0;
constexpr uint32_t kLayoutTagUseChannelBitmap = 1u << 16;
constexpr uint32_t kLayoutTagMono = (100u << 16) | 1;     // C
constexpr uint32_t kLayoutTagStereo = (101u << 16) | 2;   // L R
constexpr uint32_t kLayoutTagMpeg30B = (114u << 16) | 3;  // C L R
constexpr uint32_t kLayoutTagMpeg40B = (116u << 16) | 4;  // C L R Cs
constexpr uint32_t kLayoutTagMpeg50D = (120u << 16) | 5;  // C L R Ls Rs
constexpr uint32_t kLayoutTagMpeg51D = (124u << 16) | 6;  // C L R Ls Rs LFE
constexpr uint32_t kLayoutTagAac61 = (142u << 16) | 7;    // C L R Ls Rs Cs LFE
constexpr uint32_t kLayoutTagMpeg71B = (127u << 16) | 8;  // C Lc Rc L R Ls Rs LFE

// The bits a channel bitmap (and so a stored mask) can carry: the first 18
// speaker positions, front left up to top back right.
constexpr uint32_t kRepresentableMaskBits = 0x3FFFFu;

// A layout record's fields. Channel descriptions are kept only as the mask
// they add up to.
struct ChannelLayout {
  uint32_t tag = 0;
  uint32_t bitmap = 0;
  uint32_t descriptionCount = 0;
  uint32_t descriptionMask = 0;   // speakers of the descriptions, when all are known
  bool descriptionsKnown = true;  // every description names one distinct known speaker
};

// The standard layout tag of ALAC's channel order for 1 to 8 channels (0
// for other counts).
uint32_t DefaultLayoutTag(uint32_t numChannels);

// What to store for a WAV file with `wavMask` (0: the file gives none).
enum class LayoutNeed {
  kNone,            // the default layout: no layout record
  kBitmap,          // store MakeBitmapLayout(wavMask)
  kUnrepresentable  // the mask cannot be stored; the default layout is assumed
};
LayoutNeed LayoutNeededFor(uint32_t numChannels, uint32_t wavMask);

// Why LayoutNeededFor said kUnrepresentable, for a warning.
std::string UnrepresentableReason(uint32_t numChannels, uint32_t wavMask);

ChannelLayout MakeBitmapLayout(uint32_t wavMask);

// The WAV mask a layout stands for with `numChannels` channels; false when
// it names no speaker set of that many channels (an unknown tag, a bitmap
// with another number of speakers, unknown descriptions).
bool WavMaskOfLayout(const ChannelLayout& layout, uint32_t numChannels, uint32_t& wavMask);

// The layout payload: tag, bitmap, description count (big-endian) and the
// descriptions (20 bytes each). The CAF 'chan' chunk is exactly this; the
// MP4 'chan' box body is 4 bytes of version and flags, then this.
std::vector<uint8_t> BuildLayoutPayload(const ChannelLayout& layout);
std::vector<uint8_t> BuildMp4ChanBody(const ChannelLayout& layout);

// Parse the same. Throw ContainerError (offsets counted from `base`) when
// the payload is shorter than its description count says.
ChannelLayout ParseLayoutPayload(const uint8_t* data, size_t size, uint64_t base = 0);
ChannelLayout ParseMp4ChanBody(const uint8_t* data, size_t size, uint64_t base = 0);

// The WAV speaker names of a mask in bit order ("FL FR FC LFE SL SR"), or
// "bitmap 0x..." when a bit has no short name; for --info and warnings.
std::string DescribeWavMask(uint32_t wavMask);

}  // namespace alacio

#endif  // TOOLS_CONTAINER_CHANNEL_LAYOUT_H
