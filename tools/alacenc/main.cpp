// alacenc: encodes a 16- or 24-bit PCM WAV file to ALAC in a CAF or MP4 file,
// with options that force each coding feature for test streams.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "tools/container/alac_file.h"
#include "tools/container/caf.h"
#include "tools/container/channel_order.h"
#include "tools/container/container_error.h"
#include "tools/container/mp4.h"
#include "tools/container/wav.h"
#include "tools/encoder/alac_encoder.h"

namespace {

constexpr char kUsage[] =
    "Usage: alacenc [options] INPUT.wav OUTPUT.{caf,m4a}\n"
    "Encodes 16- or 24-bit PCM WAV (1 to 8 channels) to ALAC. INPUT may be '-' for\n"
    "standard input and OUTPUT '-' for standard output (then give -f).\n"
    "\n"
    "Output:\n"
    "  -f, --format caf|m4a    container (default: from OUTPUT's extension)\n"
    "      --priming N         start with N frames of silence, marked as priming\n"
    "      --pad-last-frame    pad the last frame with silence to the full frame\n"
    "                          length (the container's remainder count trims it)\n"
    "      --gapless-tag       m4a: also write the gapless comment tag\n"
    "      --packets-per-chunk N  m4a: packets per chunk (default: all in one)\n"
    "Encoding (each forces one feature of the stream):\n"
    "      --frame-length N    samples per channel per frame, 1 to 4096 (4096)\n"
    "      --order N           predictor order 0 to 31 (31: first difference;\n"
    "                          default: searched per channel)\n"
    "      --quant-shift N     coefficient shift 0 to 15 (default: the finest that\n"
    "                          fits the coefficients)\n"
    "      --prediction-mode N 0: one pass (default), 1: two passes\n"
    "      --mix-shift N       channel-pair mix shift 0 to 31 (with --mix-weight)\n"
    "      --mix-weight N      channel-pair mix weight -128 to 127\n"
    "      --shift-bytes N     24-bit input: low bytes sent uncompressed, 0 to 2\n"
    "                          (default: chosen per element)\n"
    "      --uncompressed      store every element uncompressed\n"
    "      --fill              insert fill elements into every frame\n"
    "      --data-stream       insert a data stream element into every frame\n"
    "      --pb N --mb N --kb N  entropy coder: mean multiplier (40), initial mean\n"
    "                          (10), Rice limit (14)\n"
    "      --max-run N         maximum run stored in the configuration (255)\n"
    "Messages:\n"
    "  -q, --quiet             print nothing but errors\n"
    "  -v, --verbose           print the stream configuration and element counts\n"
    "  -h, --help              show this help\n";

struct CliOptions {
  std::string input;
  std::string output;
  std::string format;  // "caf", "m4a" or empty
  uint64_t priming = 0;
  bool padLastFrame = false;
  bool gaplessTag = false;
  uint32_t packetsPerChunk = 0;
  bool quiet = false;
  bool verbose = false;
  bool mixShiftGiven = false;
  bool mixWeightGiven = false;
  alacenc::AlacEncoderOptions encoder;
};

struct UsageError {
  std::string message;
};

long long ParseInteger(const std::string& option, const std::string& text, long long lo,
                       long long hi) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < lo || value > hi) {
    throw UsageError{option + " needs an integer from " + std::to_string(lo) + " to " +
                     std::to_string(hi) + ", not '" + text + "'"};
  }
  return value;
}

// Applies one option that takes a value. Returns false for an unknown name.
bool ApplyValueOption(CliOptions& o, const std::string& name, const std::string& value) {
  alacenc::AlacEncoderOptions& e = o.encoder;
  if (name == "-f" || name == "--format") {
    if (value != "caf" && value != "m4a") throw UsageError{"--format must be caf or m4a"};
    o.format = value;
  } else if (name == "--priming") {
    o.priming = static_cast<uint64_t>(ParseInteger(name, value, 0, 1 << 24));
  } else if (name == "--packets-per-chunk") {
    o.packetsPerChunk = static_cast<uint32_t>(ParseInteger(name, value, 1, 1 << 20));
  } else if (name == "--frame-length") {
    e.frameLength = static_cast<uint32_t>(ParseInteger(name, value, 1, 4096));
  } else if (name == "--order") {
    e.forcedOrder = static_cast<int32_t>(ParseInteger(name, value, 0, 31));
  } else if (name == "--quant-shift") {
    e.forcedQuantShift = static_cast<int32_t>(ParseInteger(name, value, 0, 15));
  } else if (name == "--prediction-mode") {
    e.predictionMode = static_cast<uint32_t>(ParseInteger(name, value, 0, 1));
  } else if (name == "--mix-shift") {
    e.mixShift = static_cast<uint8_t>(ParseInteger(name, value, 0, 31));
    o.mixShiftGiven = true;
  } else if (name == "--mix-weight") {
    e.mixWeight = static_cast<int8_t>(ParseInteger(name, value, -128, 127));
    o.mixWeightGiven = true;
  } else if (name == "--shift-bytes") {
    e.shiftBytes = static_cast<int32_t>(ParseInteger(name, value, 0, 2));
  } else if (name == "--pb") {
    e.meanMultiplier = static_cast<uint8_t>(ParseInteger(name, value, 1, 255));
  } else if (name == "--mb") {
    e.initialMean = static_cast<uint8_t>(ParseInteger(name, value, 0, 255));
  } else if (name == "--kb") {
    e.riceLimit = static_cast<uint8_t>(ParseInteger(name, value, 1, 31));
  } else if (name == "--max-run") {
    e.maxRun = static_cast<uint16_t>(ParseInteger(name, value, 0, 65535));
  } else {
    return false;
  }
  return true;
}

bool ApplyFlag(CliOptions& o, const std::string& name) {
  if (name == "-q" || name == "--quiet") {
    o.quiet = true;
  } else if (name == "-v" || name == "--verbose") {
    o.verbose = true;
  } else if (name == "--pad-last-frame") {
    o.padLastFrame = true;
  } else if (name == "--gapless-tag") {
    o.gaplessTag = true;
  } else if (name == "--uncompressed") {
    o.encoder.forceUncompressed = true;
  } else if (name == "--fill") {
    o.encoder.insertFill = true;
  } else if (name == "--data-stream") {
    o.encoder.insertDataStream = true;
  } else {
    return false;
  }
  return true;
}

std::string Extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

CliOptions ParseArguments(int argc, char** argv, bool& helpShown) {
  CliOptions o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      helpShown = true;
      return o;
    }
    if (arg == "-" || arg.empty() || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      for (++i; i < argc; ++i) positional.push_back(argv[i]);
      break;
    }
    std::string value;
    const size_t equals = arg.find('=');
    const bool inlineValue = arg.compare(0, 2, "--") == 0 && equals != std::string::npos;
    if (inlineValue) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    if (ApplyFlag(o, arg)) {
      if (inlineValue) throw UsageError{arg + " takes no value"};
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) throw UsageError{"option " + arg + " needs a value"};
      value = argv[++i];
    }
    if (!ApplyValueOption(o, arg, value)) throw UsageError{"unknown option " + arg};
  }
  if (positional.size() != 2) throw UsageError{"expected an input and an output file"};
  o.input = positional[0];
  o.output = positional[1];
  if (o.format.empty()) {
    const std::string ext = Extension(o.output);
    if (ext == "caf") {
      o.format = "caf";
    } else if (ext == "m4a" || ext == "mp4") {
      o.format = "m4a";
    } else {
      throw UsageError{"cannot tell the format from '" + o.output + "'; use -f caf|m4a"};
    }
  }
  if (o.mixShiftGiven || o.mixWeightGiven) o.encoder.forceMix = true;
  return o;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The input's samples in ALAC channel order, after the priming silence.
std::vector<int32_t> PrepareSamples(const alacio::WavAudio& wav, uint64_t priming) {
  const uint32_t channels = wav.format.numChannels;
  const std::vector<uint32_t> map = alacio::WavIndexOfAlacChannel(channels, wav.format.channelMask);
  std::vector<int32_t> samples(static_cast<size_t>(priming) * channels, 0);
  samples.resize(samples.size() + wav.samples.size());
  alacio::WavToAlacOrder(wav.samples.data(), samples.data() + priming * channels, wav.Frames(),
                         map);
  return samples;
}

alacio::EncodedStream Encode(alacenc::AlacEncoder& encoder, const std::vector<int32_t>& samples,
                             bool padLastFrame) {
  const uint32_t channels = encoder.Options().numChannels;
  const uint32_t frameLength = encoder.Options().frameLength;
  const uint64_t total = samples.size() / channels;
  alacio::EncodedStream stream;
  std::vector<int32_t> padded;
  for (uint64_t start = 0; start < total; start += frameLength) {
    const uint64_t left = total - start;
    uint32_t frames = left < frameLength ? static_cast<uint32_t>(left) : frameLength;
    const int32_t* data = samples.data() + start * channels;
    if (frames < frameLength && padLastFrame) {
      padded.assign(size_t{frameLength} * channels, 0);
      std::copy(data, data + size_t{frames} * channels, padded.begin());
      data = padded.data();
      frames = frameLength;
    }
    stream.packets.push_back(encoder.EncodeFrame(data, frames));
    stream.packetFrames.push_back(frames);
  }
  stream.config = encoder.Config();
  return stream;
}

int Run(const CliOptions& o) {
  const auto started = std::chrono::steady_clock::now();
  const std::string inputName = o.input == "-" ? "standard input" : o.input;
  alacio::WavAudio wav;
  try {
    const std::vector<uint8_t> bytes = alacio::ReadFileBytes(o.input);
    wav = alacio::ReadWav(bytes.data(), bytes.size());
  } catch (const alacio::ContainerError& e) {
    std::fprintf(stderr, "alacenc: %s: %s\n", inputName.c_str(), e.what());
    return 1;
  }
  if (wav.dataTruncated && !o.quiet) {
    std::fprintf(stderr, "alacenc: %s: warning: the data chunk is shorter than it declares\n",
                 inputName.c_str());
  }

  alacenc::AlacEncoderOptions options = o.encoder;
  options.sampleRate = wav.format.sampleRate;
  options.numChannels = wav.format.numChannels;
  options.bitDepth = wav.format.bitsPerSample;
  alacenc::AlacEncoder encoder(options);  // throws std::invalid_argument

  const std::vector<int32_t> samples = PrepareSamples(wav, o.priming);
  const auto encodeStart = std::chrono::steady_clock::now();
  alacio::EncodedStream stream = Encode(encoder, samples, o.padLastFrame);
  const double encodeSeconds = Seconds(std::chrono::steady_clock::now() - encodeStart);

  const bool caf = o.format == "caf";
  stream.gapless.source =
      caf ? alacio::GaplessSource::kCafPacketTable : alacio::GaplessSource::kMp4EditList;
  stream.gapless.primingFrames = o.priming;
  stream.gapless.validFrames = wav.Frames();
  const uint64_t packetFrames = uint64_t{options.frameLength} * stream.packets.size();
  stream.gapless.remainderFrames = packetFrames - o.priming - wav.Frames();

  alacio::Mp4WriteOptions mp4;
  mp4.gaplessTag = o.gaplessTag;
  mp4.packetsPerChunk = o.packetsPerChunk;
  const std::vector<uint8_t> file = caf ? alacio::WriteCaf(stream) : alacio::WriteMp4(stream, mp4);
  alacio::WriteFileBytes(o.output, file);

  if (o.verbose) {
    std::fprintf(stderr, "alacenc: configuration: %s\n",
                 alacio::DescribeConfig(stream.config).c_str());
    std::fprintf(stderr, "alacenc: elements: %llu compressed, %llu uncompressed\n",
                 static_cast<unsigned long long>(encoder.Stats().compressedElements),
                 static_cast<unsigned long long>(encoder.Stats().uncompressedElements));
  }
  if (!o.quiet) {
    const double duration = static_cast<double>(wav.Frames()) / wav.format.sampleRate;
    const double pcmBytes =
        static_cast<double>(wav.samples.size()) * (wav.format.bitsPerSample / 8.0);
    const double totalSeconds = Seconds(std::chrono::steady_clock::now() - started);
    std::fprintf(stderr,
                 "%s: %u ch, %u-bit, %u Hz, %llu frames (%.2f s) -> %s: %zu packets, %zu bytes, "
                 "ratio %.4f, %.1fx realtime (encoding %.1fx)\n",
                 inputName.c_str(), options.numChannels, options.bitDepth, options.sampleRate,
                 static_cast<unsigned long long>(wav.Frames()), duration,
                 o.output == "-" ? "standard output" : o.output.c_str(), stream.packets.size(),
                 file.size(), pcmBytes > 0 ? static_cast<double>(file.size()) / pcmBytes : 0.0,
                 totalSeconds > 0 ? duration / totalSeconds : 0.0,
                 encodeSeconds > 0 ? duration / encodeSeconds : 0.0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool helpShown = false;
  CliOptions options;
  try {
    options = ParseArguments(argc, argv, helpShown);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "alacenc: %s\nTry 'alacenc --help'.\n", e.message.c_str());
    return 2;
  }
  if (helpShown) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  try {
    return Run(options);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "alacenc: %s: %s\n", options.input.c_str(), e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "alacenc: %s\n", e.what());
  }
  return 1;
}
