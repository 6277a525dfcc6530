// SPDX-License-Identifier: Apache-2.0
// alacenc: one input encoded into its output file.
#include "tools/alacenc/file_encoder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "tools/alacenc/encode_plan.h"
#include "tools/alacenc/output_sink.h"
#include "tools/alacenc/stream_verifier.h"
#include "tools/alacenc/summary.h"
#include "tools/common/command_line.h"
#include "tools/common/safe_output.h"
#include "tools/container/channel_order.h"
#include "tools/container/container_error.h"
#include "tools/container/pcm_input.h"

namespace alacenc {
namespace {

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Feeds the input through the encoder into the writer, frame by frame.
EncodeResult EncodeStream(const CliOptions& o, alacio::PcmInput& input, AlacEncoder& encoder,
                          alacio::AlacTrackWriter& writer, const std::vector<uint32_t>& channelMap,
                          StreamVerifier* verifier, Progress& progress) {
  const uint32_t channels = encoder.Options().numChannels;
  const uint32_t frameLength = encoder.Options().frameLength;
  std::vector<int32_t> wavOrder(size_t{frameLength} * channels);
  std::vector<int32_t> alacOrder(wavOrder.size());
  bool identityMap = true;  // mono and stereo: the orders agree
  for (size_t c = 0; c < channelMap.size(); ++c) identityMap = identityMap && channelMap[c] == c;
  uint64_t primingLeft = o.priming;
  EncodeResult result;
  for (;;) {
    // A frame: priming silence first, then the input.
    size_t filled = 0;
    while (filled < frameLength && primingLeft > 0) {
      std::fill_n(wavOrder.begin() + static_cast<std::ptrdiff_t>(filled * channels), channels, 0);
      ++filled;
      --primingLeft;
    }
    while (filled < frameLength) {
      const size_t got = input.Read(wavOrder.data() + filled * channels, frameLength - filled);
      if (got == 0) break;
      filled += got;
      result.frames += got;
    }
    if (filled == 0) break;
    uint32_t frames = static_cast<uint32_t>(filled);
    if (frames < frameLength && o.padLastFrame) {
      std::fill(wavOrder.begin() + static_cast<std::ptrdiff_t>(filled * channels), wavOrder.end(),
                0);
      frames = frameLength;
    }
    const int32_t* samples = wavOrder.data();
    if (!identityMap) {
      alacio::WavToAlacOrder(wavOrder.data(), alacOrder.data(), frames, channelMap);
      samples = alacOrder.data();
    }
    const std::vector<uint8_t> packet = encoder.EncodeFrame(samples, frames);
    if (verifier != nullptr) verifier->Check(packet, samples, frames);
    writer.AddPacket(packet.data(), packet.size(), frames);
    ++result.packets;
    progress.Update(result.frames);
    if (filled < frameLength) break;
  }
  return result;
}

// The priming and remainder the container records, from what was encoded.
alacio::GaplessInfo GaplessOf(const CliOptions& o, const EncodePlan& plan,
                              const EncodeResult& result) {
  alacio::GaplessInfo gapless;
  gapless.source = plan.container == alacio::ContainerFormat::kCaf
                       ? alacio::GaplessSource::kCafPacketTable
                       : alacio::GaplessSource::kMp4EditList;
  gapless.primingFrames = o.priming;
  gapless.validFrames = result.frames;
  const uint64_t packetFrames = uint64_t{plan.encoder.frameLength} * result.packets;
  const uint64_t used = o.priming + result.frames;
  gapless.remainderFrames = packetFrames > used ? packetFrames - used : 0;
  return gapless;
}

std::unique_ptr<alacio::PcmInput> OpenInput(const CliOptions& o, const std::string& inputPath) {
  try {
    if (o.rawInput) {
      return std::make_unique<alacio::PcmInput>(alacio::OpenFileStream(inputPath), o.raw);
    }
    return std::make_unique<alacio::PcmInput>(alacio::OpenFileStream(inputPath));
  } catch (const alacio::ContainerError& e) {
    throw FileError{e.what()};
  }
}

}  // namespace

void EncodeFile(const CliOptions& o, const std::string& inputPath) {
  const auto started = std::chrono::steady_clock::now();
  const std::string inputName = cli::InputDisplayName(inputPath);
  const std::unique_ptr<alacio::PcmInput> inputPtr = OpenInput(o, inputPath);
  alacio::PcmInput& input = *inputPtr;
  const alacio::PcmFormat& format = input.format();
  // With -w a warning ends the file as an error would: no output is kept.
  const auto warn = [&](const std::string& text) {
    if (o.warningsAsErrors) throw FileError{text + " (an error with -w)"};
    if (!o.quiet)
      std::fprintf(stderr, "%s: %s: warning: %s\n", kProgram, inputName.c_str(), text.c_str());
  };

  const EncodePlan plan = MakeEncodePlan(o, inputPath, input);
  for (const std::string& warning : input.warnings()) warn(warning);
  for (const std::string& warning : plan.warnings) warn(warning);
  AlacEncoder encoder(plan.encoder);  // throws std::invalid_argument
  std::unique_ptr<StreamVerifier> verifier;
  if (o.verify) verifier = std::make_unique<StreamVerifier>(o.module, encoder.Config());

  cli::SafeOutput out(plan.outputPath, o.force, {inputPath}, o.preserveModtime);
  std::unique_ptr<SpoolSink> spool;
  std::unique_ptr<SafeOutputSink> direct;
  alacio::OutputSink* sink = nullptr;
  if (out.IsStandardOutput()) {
    spool = std::make_unique<SpoolSink>();
    sink = spool.get();
  } else {
    direct = std::make_unique<SafeOutputSink>(out);
    sink = direct.get();
  }
  std::unique_ptr<alacio::AlacTrackWriter> writer =
      alacio::MakeAlacTrackWriter(plan.container, *sink, encoder.Config(), plan.extras);

  Progress progress(!o.quiet && isatty(STDERR_FILENO) != 0, inputName, input.DeclaredFrames(),
                    format.sampleRate);
  const auto encodeStart = std::chrono::steady_clock::now();
  EncodeResult result;
  try {
    result = EncodeStream(o, input, encoder, *writer, plan.channelMap, verifier.get(), progress);
  } catch (const alacio::ContainerError& e) {
    progress.Clear();
    throw FileError{e.what()};
  } catch (const std::runtime_error&) {
    progress.Clear();
    throw;
  }
  progress.Clear();
  const double encodeSeconds = Seconds(std::chrono::steady_clock::now() - encodeStart);
  if (input.Truncated()) warn(input.TruncationNote());

  writer->Finish(encoder.Config(), GaplessOf(o, plan, result));
  if (spool) spool->CopyTo(out);
  out.Commit();
  // Only now, with the output complete and (-V) decoded back to the input.
  if (o.deleteInput && verifier) cli::DeleteInputFile(inputPath);

  if (o.verbose) PrintVerboseReport(inputName, encoder, format);
  if (!o.quiet) {
    FileSummary summary;
    summary.inputName = inputName;
    summary.outputName = out.DisplayName();
    summary.inputContainer = alacio::PcmContainerName(input.container());
    summary.format = format;
    summary.result = result;
    summary.fileBytes = spool ? spool->written() : direct->written();
    summary.totalSeconds = Seconds(std::chrono::steady_clock::now() - started);
    summary.encodeSeconds = encodeSeconds;
    summary.verified = verifier != nullptr;
    PrintSummary(summary);
  }
}

}  // namespace alacenc
