// SPDX-License-Identifier: Apache-2.0
// alacenc: what one input becomes.
#include "tools/alacenc/encode_plan.h"

#include <cctype>
#include <exception>
#include <set>
#include <utility>

#include "tools/common/command_line.h"
#include "tools/container/alac_file.h"
#include "tools/container/channel_layout.h"
#include "tools/container/channel_order.h"
#include "tools/container/metadata.h"

namespace alacenc {
namespace {

// Room for the tables is kept for up to this many packets (a day of 44.1 kHz
// audio in 4096-frame packets is under a million: a few megabytes of room).
constexpr uint64_t kMaxReservedPackets = uint64_t{1} << 22;

alacio::Tags TagsFor(const CliOptions& o, const alacio::PcmInput& input) {
  alacio::Tags tags = input.tags();
  // The first -T of a name replaces what the input says; a second one adds
  // a value (-T ARTIST=a -T ARTIST=b: two artists).
  std::set<std::string> given;
  for (const std::string& assignment : o.tagAssignments) {
    std::string name = assignment.substr(0, assignment.find('='));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (given.insert(name).second) alacio::RemoveTag(tags, name);
    alacio::SetTagFromAssignment(tags, assignment);
  }
  if (tags.encoder.empty()) tags.encoder = std::string(kProgram) + " " + cli::kToolsVersion;
  for (const std::string& path : o.pictures) {
    alacio::CoverArt cover;
    try {
      cover.bytes = alacio::ReadFileBytes(path);
    } catch (const std::exception& e) {
      throw FileError{std::string("--picture ") + e.what()};
    }
    cover.type = alacio::DetectCoverArtType(cover.bytes.data(), cover.bytes.size());
    if (cover.type == alacio::CoverArtType::kUnknown) {
      throw FileError{"--picture " + path + ": not a JPEG, PNG or BMP image"};
    }
    tags.covers.push_back(std::move(cover));
  }
  return tags;
}

void PlanOutput(const CliOptions& o, const std::string& inputPath, EncodePlan& plan) {
  plan.outputPath = o.output;
  std::string containerFormat = o.format;
  if (plan.outputPath.empty()) {
    if (containerFormat.empty()) containerFormat = "m4a";
    plan.outputPath = cli::DerivedOutputPath(inputPath, "." + containerFormat, o.outputDir);
  } else if (containerFormat.empty()) {
    containerFormat = plan.outputPath == "-" ? "m4a" : FormatOfExtension(plan.outputPath);
  }
  plan.container =
      containerFormat == "caf" ? alacio::ContainerFormat::kCaf : alacio::ContainerFormat::kMp4;
}

void PlanLayout(const alacio::PcmFormat& format, EncodePlan& plan) {
  switch (alacio::LayoutNeededFor(format.numChannels, format.channelMask)) {
    case alacio::LayoutNeed::kNone: break;
    case alacio::LayoutNeed::kBitmap:
      plan.extras.hasLayout = true;
      plan.extras.layout = alacio::MakeBitmapLayout(format.channelMask);
      break;
    case alacio::LayoutNeed::kUnrepresentable:
      plan.warnings.push_back(
          alacio::UnrepresentableReason(format.numChannels, format.channelMask) +
          "; the file will declare the standard layout (" +
          alacio::DescribeWavMask(alacio::DefaultWavChannelMask(format.numChannels)) + ")");
      break;
  }
  plan.channelMap = alacio::WavIndexOfAlacChannel(format.numChannels, format.channelMask);
}

}  // namespace

EncodePlan MakeEncodePlan(const CliOptions& o, const std::string& inputPath,
                          const alacio::PcmInput& input) {
  const alacio::PcmFormat& format = input.format();
  EncodePlan plan;
  PlanOutput(o, inputPath, plan);
  plan.extras.tags = TagsFor(o, input);
  plan.extras.mp4.gaplessTag = o.gaplessTag;
  plan.extras.mp4.packetsPerChunk = o.packetsPerChunk;
  PlanLayout(format, plan);
  if (plan.container == alacio::ContainerFormat::kCaf) {
    if (!plan.extras.tags.covers.empty()) {
      plan.warnings.push_back("CAF files have no place for cover art; it is not stored");
      plan.extras.tags.covers.clear();
    }
    if (o.gaplessTag) plan.warnings.push_back("--gapless-tag is ignored for a CAF file");
    if (o.packetsPerChunk != 0) {
      plan.warnings.push_back("--packets-per-chunk is ignored for a CAF file");
    }
  }

  plan.encoder = o.encoder;
  SetCompressionLevel(plan.encoder, o.level);
  plan.encoder.sampleRate = format.sampleRate;
  plan.encoder.numChannels = format.numChannels;
  plan.encoder.bitDepth = format.bitDepth;

  // With the length declared in the input's header, the tables get room
  // before the audio (see TrackExtras). A header that overstates the length
  // only leaves slack; one that understates it makes the writer fall back
  // to tables after the audio.
  const uint64_t declaredFrames = input.DeclaredFrames();
  if (declaredFrames > 0) {
    const uint64_t frameLength = plan.encoder.frameLength;
    const uint64_t packets = (o.priming + declaredFrames + frameLength - 1) / frameLength;
    if (packets <= kMaxReservedPackets) plan.extras.expectedPackets = packets;
  }
  return plan;
}

}  // namespace alacenc
