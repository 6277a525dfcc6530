// SPDX-License-Identifier: Apache-2.0
// alacdec: one input file decoded through the module.
#include "tools/alacdec/file_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "host/tavo_result.h"
#include "hostsim/hostsim.h"
#include "hostsim/module_loader.h"
#include "tools/alacdec/decode_plan.h"
#include "tools/alacdec/module_host.h"
#include "tools/alacdec/packet_peek.h"
#include "tools/alacdec/pcm_output.h"
#include "tools/alacdec/stream_info.h"
#include "tools/common/command_line.h"
#include "tools/container/byte_order.h"
#include "tools/container/channel_layout.h"
#include "tools/container/channel_order.h"

namespace alacdec {
namespace {

// Channel blocks of the module's output, interleaved in WAV channel order.
void Interleave(const uint8_t *blocks, uint32_t frames, uint32_t channels, uint32_t bytes,
                const std::vector<uint32_t> &wav_of_alac, std::vector<int32_t> &out) {
  out.assign(size_t{frames} * channels, 0);
  for (uint32_t ch = 0; ch < channels; ++ch) {
    const uint8_t *block = blocks + size_t{ch} * frames * bytes;
    const uint32_t wav_ch = wav_of_alac[ch];
    for (uint32_t i = 0; i < frames; ++i)
      out[size_t{i} * channels + wav_ch] = alacio::LoadSignedLE(block + size_t{i} * bytes, bytes);
  }
}

// What went wrong with one packet, or nothing.
std::string DamageOf(const PacketResult &r, const uint8_t *packet, uint32_t size,
                     uint32_t frame_length) {
  if (r.result != RESULT_OK) return DescribeUndecodable(packet, size, frame_length);
  if (size < 8) return "is too short to hold a frame (" + cli::Counted(size, "byte") + ")";
  if (r.consumed == 0 || r.consumed > size) {
    return "is damaged: its frame runs past the packet's " + cli::Counted(size, "byte");
  }
  // No encoder leaves bytes after the channels but the elements a stream
  // may carry there; anything else is the strongest sign of damage that
  // still decodes.
  if (!TrailerIsElements(packet, size, r.consumed)) {
    return "is damaged: its last channel element ends " + cli::Counted(size - r.consumed, "byte") +
           " before the end of the packet";
  }
  return "";
}

// An MP4 sample table gives each packet's length: a packet should decode
// to it (a table that says otherwise is a fault of the file, not of its
// audio). The stream's last packet may hold fewer samples while the table still
// counts a whole frame (the trim then comes from the edit list).
std::string SampleTableDisagreement(const alacio::AlacTrack &track, size_t index,
                                    uint32_t decoded) {
  if (track.format != alacio::ContainerFormat::kMp4) return "";
  const uint32_t stated = track.packets[index].frames;
  const bool stream_end = index + 1 == track.packets.size() && track.missingPackets == 0;
  if (decoded == stated || (stream_end && decoded < stated && stated == track.config.frameLength))
    return "";
  return "decodes to " + cli::Counted(decoded, "sample") +
         " per channel where the sample table says " + std::to_string(stated);
}

// Packets whose sample-table disagreement is shown one by one.
constexpr size_t kTableLinesShown = 3;

class FileDecoder {
 public:
  FileDecoder(const Options &o, const std::string &input,
              std::unique_ptr<alacio::ByteSource> source, ModuleHostFactory make_host)
      : o_(o),
        input_path_(input),
        name_(cli::InputDisplayName(input)),
        input_(std::move(source), alacio::ReadOptions{o.keep_going}),
        track_(input_.track()),
        plan_(MakeDecodePlan(input_, o)),
        make_host_(std::move(make_host)) {}

  int Run();

 private:
  // With -w a warning ends the file as an error: its output is not kept.
  void Warn(const std::string &message) {
    if (o_.warnings_as_errors) throw std::runtime_error(message + " (an error with -w)");
    ++warnings_;
    std::fprintf(stderr, "alacdec: %s: %s\n", name_.c_str(), message.c_str());
  }
  void StartModule();
  void OpenOutputs();
  // Decodes packet `index` into pcm_; false when it is damaged (the
  // damage is in damage_). A sample table that gives the packet another
  // length is noted in table_disagrees_.
  bool DecodePacket(size_t index, bool last);
  // The silence that stands for a damaged packet: as long as the container
  // says the packet lasts, less what the module would have trimmed.
  void SilenceFor(size_t index, bool last);
  void Emit();
  void DecodePackets();
  int Finish(double seconds);

  const Options &o_;
  const std::string input_path_;
  const std::string name_;
  alacio::AlacInput input_;
  const alacio::AlacTrack &track_;
  const DecodePlan plan_;
  const ModuleHostFactory make_host_;

  std::unique_ptr<ModuleHost> host_;
  uint32_t out_bits_ = 16;
  std::vector<uint32_t> wav_of_alac_;
  std::unique_ptr<PcmFile> file_;
  OutputFormat out_format_ = OutputFormat::kWav;
  std::unique_ptr<PcmMd5> md5_;

  std::vector<uint8_t> packet_;
  std::vector<int32_t> pcm_;
  std::string damage_;
  std::string table_disagrees_;  // of the packet just decoded, or empty
  uint64_t priming_left_ = 0;    // of plan_.initial_silence, not yet dropped
  uint64_t trailing_left_ = 0;
  uint64_t written_ = 0;  // frames passed on to the outputs
  uint64_t emitted_ = 0;  // frames the decode gave, before the cap
  size_t bad_packets_ = 0;
  size_t table_disagreements_ = 0;
  size_t warnings_ = 0;
  bool clean_ = false;  // every packet decoded to what the container says
  std::optional<size_t> first_bad_;
};

void FileDecoder::StartModule() {
  if (o_.verbose) hostsim::SetPrintLogs(true);
  const OutputLayout layout = LayoutOf(track_);
  if (!layout.warning.empty()) Warn(layout.warning);
  host_ = make_host_();
  host_->Start(track_.config, layout.tag);
  if (o_.bits != 0) host_->SetOutputBits(static_cast<int16_t>(o_.bits));
  if (o_.bits != 0 && static_cast<uint32_t>(o_.bits) < track_.config.bitDepth) {
    Warn("--bits " + std::to_string(o_.bits) + " drops the low " +
         std::to_string(track_.config.bitDepth - o_.bits) + " bits of the " +
         std::to_string(track_.config.bitDepth) + "-bit stream (truncated, not dithered)");
  }
  if (plan_.initial_silence > 0)
    host_->SetInitialSilence(static_cast<uint32_t>(plan_.initial_silence));
  if (plan_.trailing_silence > 0)
    host_->SetTrailingSilence(static_cast<uint32_t>(plan_.trailing_silence));
  priming_left_ = plan_.initial_silence;
  trailing_left_ = plan_.trailing_silence;
  out_bits_ = host_->OutputBits() == 16 ? 16 : 24;
  wav_of_alac_ = alacio::WavIndexOfAlacChannel(track_.config.numChannels, layout.wav_mask);

  if (o_.WritesOutput()) {
    alacio::WavFormat wav;
    wav.sampleRate = track_.config.sampleRate;
    wav.numChannels = track_.config.numChannels;
    wav.bitsPerSample = out_bits_;
    wav.channelMask = layout.wav_mask;
    const std::string path = o_.OutputFor(input_path_);
    out_format_ = o_.OutputFormatFor(path);
    file_ = std::make_unique<PcmFile>(path, o_.force, input_path_, out_format_, wav,
                                      plan_.output_frames, o_.preserve_modtime);
  }
  if (o_.md5) {
    if (!PcmMd5::Available()) throw std::runtime_error("--md5 is not available in this build");
    if (out_bits_ < track_.config.bitDepth)
      throw std::runtime_error("--md5 needs the stream's full width; drop --bits");
    md5_ = std::make_unique<PcmMd5>(track_.config.bitDepth, out_bits_);
  }
}

bool FileDecoder::DecodePacket(size_t index, bool last) {
  const alacio::PacketRef &ref = track_.packets[index];
  input_.ReadPacket(index, packet_);
  hostsim::Reset();
  const PacketResult r = host_->Process(packet_.data(), ref.size, last);
  damage_ = DamageOf(r, packet_.data(), ref.size, track_.config.frameLength);
  if (!damage_.empty()) return false;
  table_disagrees_ = SampleTableDisagreement(
      track_, index, PeekPacketFrames(packet_.data(), ref.size, track_.config.frameLength));
  if (o_.verbose && r.consumed < ref.size) {
    std::fprintf(stderr,
                 "alacdec: %s: packet %zu: data-stream or fill elements (%s of %u) follow the last "
                 "channel element\n",
                 name_.c_str(), index, cli::Counted(ref.size - r.consumed, "byte").c_str(),
                 ref.size);
  }
  const uint32_t channels = track_.config.numChannels;
  const uint32_t frames = r.produced / (channels * (out_bits_ / 8));
  Interleave(host_->Output(), frames, channels, out_bits_ / 8, wav_of_alac_, pcm_);
  // The leading silence the module dropped from this packet.
  const uint64_t expected = plan_.packet_frames[index];
  if (!last && priming_left_ > 0 && expected > frames)
    priming_left_ -= std::min<uint64_t>(priming_left_, expected - frames);
  return true;
}

void FileDecoder::SilenceFor(size_t index, bool last) {
  uint64_t frames = ContainerPacketFrames(track_, index);
  const uint64_t lead = std::min(frames, priming_left_);
  priming_left_ -= lead;
  frames -= lead;
  if (last) frames -= std::min(frames, trailing_left_);
  pcm_.assign(static_cast<size_t>(frames) * track_.config.numChannels, 0);
}

// Passes the packet's PCM on, never beyond the planned length: a damaged
// packet that still decodes cannot make the output longer.
void FileDecoder::Emit() {
  const uint32_t channels = track_.config.numChannels;
  emitted_ += pcm_.size() / channels;
  const uint64_t room = plan_.output_frames - std::min(plan_.output_frames, written_);
  if (pcm_.size() / channels > room) pcm_.resize(static_cast<size_t>(room) * channels);
  written_ += pcm_.size() / channels;
  if (file_) file_->Append(pcm_);
  if (md5_) md5_->Append(pcm_);
}

void FileDecoder::DecodePackets() {
  const size_t total = plan_.end_packet - plan_.first_packet;
  const bool progress = !o_.quiet && o_.WritesOutput() && isatty(STDERR_FILENO) && total > 200;
  for (size_t i = plan_.first_packet; i < plan_.end_packet; ++i) {
    const bool last = i + 1 == plan_.end_packet;
    const std::string where = "packet " + std::to_string(i) + " at byte offset " +
                              std::to_string(track_.packets[i].offset);
    if (!DecodePacket(i, last)) {
      if (!first_bad_) first_bad_ = i;
      ++bad_packets_;
      if (!o_.keep_going) throw std::runtime_error(where + " " + damage_);
      Warn(where + " " + damage_ + "; writing silence");
      SilenceFor(i, last);
    } else if (!table_disagrees_.empty()) {
      // The audio decoded; the container miscounts it.
      if (!first_bad_) first_bad_ = i;
      // A table wrong throughout would give a line per packet: the first
      // few say what is wrong, Finish() counts the rest.
      if (++table_disagreements_ <= kTableLinesShown) Warn(where + " " + table_disagrees_);
    }
    Emit();
    if (progress && (i - plan_.first_packet) % 64 == 0) {
      std::fprintf(stderr, "\ralacdec: %s %zu%%", name_.c_str(),
                   (i - plan_.first_packet) * 100 / total);
    }
  }
  if (progress) std::fprintf(stderr, "\r\033[K");
}

int FileDecoder::Finish(double seconds) {
  if (table_disagreements_ > kTableLinesShown) {
    Warn(cli::Counted(table_disagreements_ - kTableLinesShown, "more packet") +
         " disagree with the sample table");
  }
  if (track_.missingPackets != 0) {
    Warn("the file is truncated: " + cli::Counted(track_.missingPackets, "packet") +
         (track_.missingPackets == 1 ? " is" : " are") + " missing after " +
         cli::Counted(track_.packets.size(), "whole packet"));
  }
  // Every packet decodes to what the container says, or the file is not
  // what it claims (a packet whose header lies, a table that miscounts).
  const bool length_agrees = emitted_ == plan_.output_frames && plan_.valid_frames_not_held == 0;
  if (emitted_ != plan_.output_frames) {
    Warn("decoded " + cli::Counted(emitted_, "sample") + " per channel where the container says " +
         std::to_string(plan_.output_frames));
  }
  if (plan_.valid_frames_not_held != 0) {
    Warn("the packets hold " + std::to_string(plan_.valid_frames_not_held) +
         " fewer samples per channel than the packet table's valid count");
  }
  const bool clean = bad_packets_ == 0 && table_disagreements_ == 0 && length_agrees &&
                     track_.missingPackets == 0 && plan_.gapless_damage.empty();
  clean_ = clean;
  // With --keep-going a completed output is a success, warnings or not.
  // Otherwise a failed file leaves nothing: no new output, an old one as
  // it was (the temporary file is removed), and no digest of wrong audio.
  const int status = clean || (o_.keep_going && !o_.test) ? 0 : 1;
  if (status != 0) {
    if (o_.test) {
      std::fprintf(stderr, "%s: FAILED", name_.c_str());
      if (first_bad_) {
        std::fprintf(stderr, ": first damaged packet %zu at byte offset %llu", *first_bad_,
                     static_cast<unsigned long long>(track_.packets[*first_bad_].offset));
      }
      std::fprintf(stderr, "\n");
    } else if (file_ && !file_->ToStandardOutput()) {
      std::fprintf(stderr, "alacdec: %s: %s is not written (--keep-going writes what decodes)\n",
                   name_.c_str(), file_->DisplayName().c_str());
    }
    return status;
  }
  if (file_) file_->Finish();
  if (md5_) {
    const std::string digest = md5_->HexDigest();
    if (o_.inputs.size() > 1) {
      std::printf("%s:%s\n", name_.c_str(), digest.c_str());
    } else {
      std::printf("%s\n", digest.c_str());
    }
  }
  if (o_.test) {
    if (!o_.quiet) std::fprintf(stderr, "%s: ok\n", name_.c_str());
    return 0;
  }
  if (!o_.quiet && file_) {
    const uint32_t rate = track_.config.sampleRate;
    const double duration = rate ? static_cast<double>(written_) / rate : 0;
    // Nothing decoded has no speed to speak of.
    char speed[64] = "";
    if (written_ > 0 && seconds > 0)
      std::snprintf(speed, sizeof speed, ", %.0fx realtime", duration / seconds);
    std::fprintf(
        stderr,
        "%s: ALAC %u-bit, %u ch, %u Hz, frame length %u; %s, %s (%s) -> %s"
        " (%u-bit %s)\n  decoded in %.3f s%s%s\n",
        name_.c_str(), track_.config.bitDepth, track_.config.numChannels, rate,
        track_.config.frameLength,
        cli::Counted(plan_.end_packet - plan_.first_packet, "packet").c_str(),
        cli::Counted(written_, "frame").c_str(), cli::FormatDuration(written_, rate).c_str(),
        file_->DisplayName().c_str(), out_bits_, OutputFormatName(out_format_), seconds, speed,
        bad_packets_
            ? (", " + cli::Counted(bad_packets_, "bad packet") + " written as silence").c_str()
            : "");
  }
  return status;
}

int FileDecoder::Run() {
  for (const std::string &warning : track_.warnings) Warn(warning);
  if (!plan_.gapless_damage.empty()) {
    // Damage of the container's numbers, not of the audio: --keep-going
    // decodes all of it, untrimmed.
    if (!o_.keep_going && !o_.info) throw std::runtime_error(plan_.gapless_damage);
    Warn(plan_.gapless_damage + (o_.info ? "" : "; decoding the whole stream, untrimmed"));
  }
  if (o_.info) {
    PrintInfo(name_, input_, plan_);
    return 0;
  }
  if (track_.missingPackets != 0 && track_.packets.empty()) {
    throw std::runtime_error("the file is truncated before its first whole packet");
  }
  StartModule();
  const auto start = std::chrono::steady_clock::now();
  DecodePackets();
  const int status =
      Finish(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  // As flac -d: the input goes only once its output is complete, and here
  // only when nothing about it needed a word.
  if (o_.delete_input && file_ && clean_ && warnings_ == 0) cli::DeleteInputFile(input_path_);
  return status;
}

}  // namespace

int DecodeFile(const Options &options, const std::string &input) {
  const std::string module = options.module.empty() ? hostsim::DefaultModulePath() : options.module;
  // The lambda refers to the local module path, which is valid because Run finishes before this
  // function returns. The module is not created until StartModule calls the factory.
  FileDecoder decoder(options, input, std::make_unique<alacio::FileSource>(input),
                      [&module] { return std::make_unique<ModuleHost>(module); });
  return decoder.Run();
}

int DecodeSource(const Options &options, const std::string &name,
                 std::unique_ptr<alacio::ByteSource> source, const ModuleHostFactory &make_host) {
  FileDecoder decoder(options, name, std::move(source), make_host);
  return decoder.Run();
}

}  // namespace alacdec
