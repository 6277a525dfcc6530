// SPDX-License-Identifier: Apache-2.0
// alacdec --info: what a file holds.
#include "tools/alacdec/stream_info.h"

#include <algorithm>
#include <cstdio>

#include "tools/common/command_line.h"
#include "tools/container/channel_layout.h"
#include "tools/container/channel_order.h"
#include "tools/container/container_error.h"
#include "tools/container/metadata.h"

namespace alacdec {
namespace {

const char *GaplessSourceName(alacio::GaplessSource s) {
  switch (s) {
    case alacio::GaplessSource::kCafPacketTable: return "CAF packet table";
    case alacio::GaplessSource::kMp4EditList: return "MP4 edit list";
    case alacio::GaplessSource::kMp4GaplessTag: return "MP4 gapless tag";
    default: return "none";
  }
}

// uint64_t is a different type on different platforms, and %llu needs exactly unsigned long long.
unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// Tags that cannot be read are reported, not fatal: the audio is intact.
alacio::Tags TagsOf(const alacio::AlacTrack &t, std::string &problem) {
  // MP4 items take precedence, and the CAF record is read only when there are none. A
  // ContainerError leaves its text in `problem` and empty tags are returned; other exceptions pass
  // through.
  try {
    if (!t.mp4Items.empty()) return alacio::ParseMp4Ilst(t.mp4Items.data(), t.mp4Items.size());
    if (!t.cafInfo.empty()) return alacio::ParseCafInfo(t.cafInfo.data(), t.cafInfo.size());
  } catch (const alacio::ContainerError &e) {
    problem = e.what();
  }
  return {};
}

// "track: 7", "track: 7/12", or "track total: 12" without a number.
void PrintNumber(const char *label, uint32_t number, uint32_t total) {
  if (number == 0 && total != 0) std::printf("  %s total: %u\n", label, total);
  if (number != 0 && total != 0) std::printf("  %s: %u/%u\n", label, number, total);
  if (number != 0 && total == 0) std::printf("  %s: %u\n", label, number);
}

// "  label: value", a value of several lines with each further line under
// the first one's start, so that the next field still starts the line.
void PrintField(const std::string &label, const std::string &value) {
  const std::string head = "  " + label + ": ";
  const std::string indent(head.size(), ' ');
  std::string text = head;
  for (const char c : value) {
    if (c == '\r') continue;  // CR LF line ends read as LF
    text += c;
    if (c == '\n') text += indent;
  }
  std::printf("%s\n", text.c_str());
}

// One line per value: a tag with two values is shown twice.
void PrintTags(const alacio::Tags &tags) {
  for (const auto &[label, value] : alacio::TextTagValues(tags)) PrintField(label, value);
  PrintNumber("track", tags.track, tags.trackTotal);
  PrintNumber("disc", tags.disc, tags.discTotal);
  for (const auto &[name, value] : tags.freeForm) PrintField("tag " + name, value);
  std::printf("  cover art: %zu", tags.covers.size());
  for (const alacio::CoverArt &c : tags.covers) {
    std::printf(", %s %s", alacio::CoverArtTypeName(c.type),
                cli::Counted(c.bytes.size(), "byte").c_str());
  }
  std::printf("\n");
}

}  // namespace

OutputLayout LayoutOf(const alacio::AlacTrack &t) {
  OutputLayout out;
  const uint32_t channels = t.config.numChannels;
  out.wav_mask = alacio::DefaultWavChannelMask(channels);
  out.tag = alacio::DefaultLayoutTag(channels);
  if (t.channelLayout.empty()) return out;
  alacio::ChannelLayout layout;
  try {
    layout = alacio::ParseLayoutPayload(t.channelLayout.data(), t.channelLayout.size());
  } catch (const alacio::ContainerError &e) {
    out.warning =
        std::string("damaged channel layout record (") + e.what() + "); using the default layout";
    return out;
  }
  uint32_t mask = 0;
  if (!alacio::WavMaskOfLayout(layout, channels, mask)) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "0x%08X", layout.tag);
    out.warning = std::string("channel layout ") + tag +
                  " cannot be represented as a WAV speaker mask for " +
                  cli::Counted(channels, "channel") + "; using the default layout";
    return out;
  }
  out.tag = layout.tag;
  out.wav_mask = mask;
  return out;
}

void PrintInfo(const std::string &name, const alacio::AlacInput &input, const DecodePlan &plan) {
  const alacio::AlacTrack &t = input.track();
  const uint32_t rate = t.config.sampleRate;
  std::printf("%s: ALAC in %s\n", name.c_str(),
              t.format == alacio::ContainerFormat::kCaf ? "CAF" : "MP4");
  std::printf("  configuration: %s\n", alacio::DescribeConfig(t.config).c_str());
  std::printf("  frames: %llu, duration: %s\n", U(plan.stream_frames),
              cli::FormatDuration(plan.stream_frames, rate).c_str());
  uint64_t bytes = 0;
  uint32_t smallest = t.packets.empty() ? 0 : UINT32_MAX, largest = 0;
  for (const alacio::PacketRef &p : t.packets) {
    bytes += p.size;
    smallest = std::min(smallest, p.size);
    largest = std::max(largest, p.size);
  }
  std::printf("  packets: %zu, %u to %u bytes, container frames: %llu\n", t.packets.size(),
              smallest, largest, U(t.containerFrames));
  if (t.missingPackets != 0)
    std::printf("  truncated: %s missing\n", cli::Counted(t.missingPackets, "packet").c_str());
  if (plan.decoded_frames != 0 && rate != 0) {
    std::printf("  bit rate: %.0f kbit/s\n", static_cast<double>(bytes) * 8 * rate /
                                                 static_cast<double>(plan.decoded_frames) / 1000);
  }
  const OutputLayout layout = LayoutOf(t);
  std::printf("  channel layout: %s%s (tag 0x%08X)%s\n",
              alacio::DescribeWavMask(layout.wav_mask).c_str(),
              t.channelLayout.empty() ? ", the default" : "", layout.tag,
              layout.warning.empty() ? "" : (" — " + layout.warning).c_str());
  std::printf("  gapless: %s", GaplessSourceName(t.gapless.source));
  if (t.gapless.source != alacio::GaplessSource::kNone) {
    std::printf(", priming %llu, remainder %llu, valid frames %llu", U(t.gapless.primingFrames),
                U(t.gapless.remainderFrames), U(t.gapless.validFrames));
  }
  std::printf("\n");
  // A stated length the packets do not reach: the audio is what they hold,
  // and the frames line above is that count.
  if (t.gapless.source != alacio::GaplessSource::kNone &&
      t.gapless.validFrames > plan.stream_frames &&
      plan.stream_frames == plan.decoded_frames - plan.priming) {
    std::printf(
        "  the %s states %llu valid frames, but the packets hold %llu after the priming: "
        "the packets' count wins, %llu frames are decoded\n",
        GaplessSourceName(t.gapless.source), U(t.gapless.validFrames), U(plan.stream_frames),
        U(plan.stream_frames));
  }
  std::string problem;
  const alacio::Tags tags = TagsOf(t, problem);
  if (!problem.empty()) std::printf("  tags: unreadable (%s)\n", problem.c_str());
  PrintTags(tags);
}

}  // namespace alacdec
