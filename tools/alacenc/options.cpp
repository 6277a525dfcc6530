// SPDX-License-Identifier: Apache-2.0
// alacenc: the command line.
#include "tools/alacenc/options.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/container/metadata.h"

namespace alacenc {
namespace {

enum : int {
  kOutputDir = cli::kLongOnly,
  kFormat,
  kPicture,
  kPriming,
  kPadLastFrame,
  kGaplessTag,
  kPacketsPerChunk,
  kFast,
  kBest,
  kFrameLength,
  kOrder,
  kQuantShift,
  kPredictionMode,
  kPlainLpc,
  kMixShift,
  kMixWeight,
  kShiftBytes,
  kUncompressed,
  kFill,
  kDataStream,
  kPb,
  kMb,
  kKb,
  kMaxRun,
  kDeleteInputFile,
  kModule,
  kEndian,
  kSign,
  kChannels,
  kBps,
  kSampleRate,
  kForceRawFormat,
};

// The raw format options, all needed for raw input, as flac needs them.
constexpr int kRawOptions[] = {kEndian, kSign, kChannels, kBps, kSampleRate};
constexpr const char* kRawOptionNames[] = {"--endian", "--sign", "--channels", "--bps",
                                           "--sample-rate"};

const std::vector<cli::OptionEntry>& OptionTable() {
  static const std::vector<cli::OptionEntry> table = {
      {0, nullptr, nullptr, "Output:"},
      {'o', "output", "FILE",
       "the output file ('-': standard output); one INPUT only;\n"
       "any name (/dev/null too): the container is --format's,\n"
       "else the extension's (.caf, .m4a, .mp4), else m4a"},
      cli::kOutputNameOption,
      cli::kStdoutOption,
      cli::kPreserveModtimeOption,
      cli::kNoPreserveModtimeOption,
      {kOutputDir, "output-dir", "DIR", "put the outputs in DIR"},
      {'f', "force", nullptr, "replace existing output files"},
      {kFormat, "format", "caf|m4a",
       "container (default: the output's extension, else m4a);\n"
       "one that differs from -o's extension gets a warning"},
      {kDeleteInputFile, "delete-input-file", nullptr,
       "delete each input once its output is complete and\n"
       "verified (implies -V); a failed or unverified file\n"
       "keeps its input"},
      {'T', "tag", "FIELD=VALUE",
       "add a tag: TITLE, ARTIST, ALBUM, ALBUMARTIST, DATE,\n"
       "TRACKNUMBER (N or N/TOTAL), TRACKTOTAL, DISCNUMBER,\n"
       "DISCTOTAL, GENRE, COMMENT, ENCODER, or any other name\n"
       "as a free-form tag; the input's tags are copied first;\n"
       "a field given twice keeps both values"},
      {kPicture, "picture", "FILE", "store FILE (JPEG, PNG or BMP) as cover art (m4a)"},
      {kPriming, "priming", "N", "start with N frames of silence, marked as priming"},
      {kPadLastFrame, "pad-last-frame", nullptr,
       "pad the last frame with silence to the full frame\n"
       "length (the container's remainder count trims it)"},
      {kGaplessTag, "gapless-tag", nullptr, "m4a: also write the gapless comment tag"},
      {kPacketsPerChunk, "packets-per-chunk", "N", "m4a: packets per chunk (default: all in one)"},
      {0, nullptr, nullptr,
       "Raw input (headerless PCM, as flac reads it; all five are needed, and an\n"
       "input that is a WAV or AIFF file is refused; alacdec --raw writes signed\n"
       "little-endian samples at the stream's width):"},
      {kEndian, "endian", "big|little", "byte order of the samples"},
      {kSign, "sign", "signed|unsigned", "signed, or unsigned (offset binary) samples"},
      {kChannels, "channels", "N", "interleaved channels, 1 to 8"},
      {kBps, "bps", "8|16|24", "bits per sample (8-bit is stored as 16-bit)"},
      {kSampleRate, "sample-rate", "HZ", "samples per second per channel"},
      {kForceRawFormat, "force-raw-format", nullptr,
       "read the input as raw even when it starts as a WAV\n"
       "or AIFF file does"},
      {0, nullptr, nullptr, "Compression:"},
      {0, nullptr, nullptr,
       "  -0 .. -8                search effort: -0 fastest, -8 smallest (default -2);\n"
       "                          on music each level is at most 0.5 % larger than\n"
       "                          the one below, a noise floor or not; neighbouring\n"
       "                          levels can write the same file where the longer\n"
       "                          search finds nothing smaller, most often on 24-bit\n"
       "                          input"},
      {'0', nullptr, nullptr, nullptr},
      {'1', nullptr, nullptr, nullptr},
      {'2', nullptr, nullptr, nullptr},
      {'3', nullptr, nullptr, nullptr},
      {'4', nullptr, nullptr, nullptr},
      {'5', nullptr, nullptr, nullptr},
      {'6', nullptr, nullptr, nullptr},
      {'7', nullptr, nullptr, nullptr},
      {'8', nullptr, nullptr, nullptr},
      {kFast, "fast", nullptr, "the same as -0"},
      {kBest, "best", nullptr, "the same as -8"},
      {0, nullptr, nullptr, "Encoding (each forces one feature of the stream):"},
      {kFrameLength, "frame-length", "N", "samples per channel per frame, 1 to 4096 (4096)"},
      {kOrder, "order", "N",
       "predictor order 0 to 31 (31: first difference;\n"
       "default: searched per channel)"},
      {kQuantShift, "quant-shift", "N",
       "coefficient shift 0 to 15 (default: the finest that\n"
       "fits the coefficients)"},
      {kPredictionMode, "prediction-mode", "N", "0: one pass (default), 1: two passes"},
      {kPlainLpc, "plain-lpc", nullptr,
       "coefficients from a plain LPC fit of the samples, at\n"
       "shift 9 unless --quant-shift is given, as other\n"
       "encoders choose them"},
      {kMixShift, "mix-shift", "N", "channel-pair mix shift 0 to 31 (with --mix-weight)"},
      {kMixWeight, "mix-weight", "N", "channel-pair mix weight -128 to 127"},
      {kShiftBytes, "shift-bytes", "N",
       "24-bit input: low bytes sent uncompressed, 0 to 2\n"
       "(default: chosen per element)"},
      {kUncompressed, "uncompressed", nullptr, "store every element uncompressed"},
      {kFill, "fill", nullptr, "insert fill elements into every frame"},
      {kDataStream, "data-stream", nullptr, "insert a data stream element into every frame"},
      {kPb, "pb", "N", "entropy coder: mean multiplier (40)"},
      {kMb, "mb", "N", "entropy coder: initial mean (10)"},
      {kKb, "kb", "N", "entropy coder: Rice limit (14)"},
      {kMaxRun, "max-run", "N", "maximum run stored in the configuration (255)"},
      {0, nullptr, nullptr, "Checking:"},
      {'V', "verify", nullptr,
       "verify as flac -V does: decode every packet through\n"
       "the decoder module while encoding and compare it\n"
       "with the input, sample by sample; a difference is an\n"
       "error (exit status 1, the output is removed)"},
      {kModule, "module", "PATH",
       "the decoder module for -V (default:\n"
       "../lib/libtavo_alac_dec.so next to this program)"},
      {0, nullptr, nullptr, "Messages:"},
      {'q', "quiet", nullptr, "print nothing but errors"},
      cli::kSilentOption,
      {'v', "verbose", nullptr, "print the stream configuration and element counts"},
      cli::kWarningsAsErrorsOption,
      cli::kHelpOption,
      cli::kVersionOption,
  };
  return table;
}

std::string HelpText() {
  return "Usage: alacenc [options] INPUT...\n"
         "  or:  alacenc [options] INPUT OUTPUT.{caf,m4a}\n"
         "Encodes PCM audio to ALAC: WAV (8, 16, 24 bits, or 32-bit containers with up to\n"
         "24 valid bits), RF64, W64, AIFF, AIFF-C and raw PCM (--endian ... below),\n"
         "1 to 8 channels. 8-bit input is stored as 16-bit (ALAC has no 8-bit form), and\n"
         "the coder pays for the empty low byte: unless the audio is mostly silence, the\n"
         "file comes out larger than the WAV. Each INPUT.wav becomes\n"
         "INPUT.m4a (or .caf with --format caf) beside it. INPUT '-' reads standard\n"
         "input and then writes standard output unless -o is given. Existing files are\n"
         "not replaced unless -f is given; an input is never replaced. -V verifies as\n"
         "flac -V does. Long options take their value as --name VALUE or --name=VALUE.\n"
         "Exit status: 0 when every file was encoded, 1 when one failed, 2 on a usage\n"
         "error.\n"
         "\n" +
         cli::FormatOptionHelp(OptionTable(), 26);
}

[[noreturn]] void Usage(const std::string& message) { cli::UsageError(kProgram, message); }

long long ParseInteger(const std::string& option, const std::string& text, long long lo,
                       long long hi) {
  return cli::ParseIntegerOption(kProgram, option, text, lo, hi);
}

void Apply(CliOptions& o, const cli::ParsedOption& option) {
  AlacEncoderOptions& e = o.encoder;
  const std::string& name = option.name;
  const std::string value = option.value != nullptr ? option.value : "";
  switch (option.id) {
    case 'h': std::fputs(HelpText().c_str(), stdout); std::exit(0);
    case cli::kVersionId: cli::PrintVersion(kProgram); std::exit(0);
    case 'o':
    case cli::kOutputNameId: o.output = value; break;
    case cli::kPreserveModtimeId: o.preserveModtime = true; break;
    case cli::kNoPreserveModtimeId: o.preserveModtime = false; break;
    case 'c': o.output = "-"; break;
    case 'V': o.verify = true; break;
    case kDeleteInputFile: o.deleteInput = true; break;
    case kModule: o.module = value; break;
    case kOutputDir: o.outputDir = value; break;
    case 'f': o.force = true; break;
    case kFormat:
      if (value != "caf" && value != "m4a")
        Usage(name + " must be caf or m4a, not '" + value + "'");
      o.format = value;
      break;
    case 'T': o.tagAssignments.push_back(value); break;
    case kPicture: o.pictures.push_back(value); break;
    case kPriming: o.priming = static_cast<uint64_t>(ParseInteger(name, value, 0, 1 << 24)); break;
    case kPadLastFrame: o.padLastFrame = true; break;
    case kGaplessTag: o.gaplessTag = true; break;
    case kPacketsPerChunk:
      o.packetsPerChunk = static_cast<uint32_t>(ParseInteger(name, value, 1, 1 << 20));
      break;
    case kFast: o.level = kMinCompressionLevel; break;
    case kBest: o.level = kMaxCompressionLevel; break;
    case kFrameLength:
      e.frameLength = static_cast<uint32_t>(ParseInteger(name, value, 1, 4096));
      break;
    case kOrder: e.forcedOrder = static_cast<int32_t>(ParseInteger(name, value, 0, 31)); break;
    case kQuantShift:
      e.forcedQuantShift = static_cast<int32_t>(ParseInteger(name, value, 0, 15));
      break;
    case kPredictionMode:
      e.predictionMode = static_cast<uint32_t>(ParseInteger(name, value, 0, 1));
      break;
    case kPlainLpc: e.plainLpc = true; break;
    case kMixShift:
      e.mixShift = static_cast<uint8_t>(ParseInteger(name, value, 0, 31));
      o.mixShiftGiven = true;
      break;
    case kMixWeight:
      e.mixWeight = static_cast<int8_t>(ParseInteger(name, value, -128, 127));
      o.mixWeightGiven = true;
      break;
    case kShiftBytes: e.shiftBytes = static_cast<int32_t>(ParseInteger(name, value, 0, 2)); break;
    case kUncompressed: e.forceUncompressed = true; break;
    case kFill: e.insertFill = true; break;
    case kDataStream: e.insertDataStream = true; break;
    case kPb: e.meanMultiplier = static_cast<uint8_t>(ParseInteger(name, value, 1, 255)); break;
    case kMb: e.initialMean = static_cast<uint8_t>(ParseInteger(name, value, 0, 255)); break;
    case kKb: e.riceLimit = static_cast<uint8_t>(ParseInteger(name, value, 1, 31)); break;
    case kMaxRun: e.maxRun = static_cast<uint16_t>(ParseInteger(name, value, 0, 65535)); break;
    case 'q':
    case 's': o.quiet = true; break;
    case 'v': o.verbose = true; break;
    case 'w': o.warningsAsErrors = true; break;
    case kEndian:
      if (value != "big" && value != "little")
        Usage(name + " must be big or little, not '" + value + "'");
      o.raw.bigEndian = value == "big";
      break;
    case kSign:
      if (value != "signed" && value != "unsigned")
        Usage(name + " must be signed or unsigned, not '" + value + "'");
      o.raw.isSigned = value == "signed";
      break;
    case kChannels:
      o.raw.numChannels = static_cast<uint32_t>(ParseInteger(name, value, 1, 8));
      break;
    case kBps: {
      const long long bits = ParseInteger(name, value, 8, 24);
      if (bits != 8 && bits != 16 && bits != 24)
        Usage(name + " must be 8, 16 or 24, not '" + value + "'");
      o.raw.bits = static_cast<uint32_t>(bits);
      break;
    }
    case kSampleRate:
      o.raw.sampleRate = static_cast<uint32_t>(ParseInteger(name, value, 1, 1 << 20));
      break;
    case kForceRawFormat: o.raw.force = true; break;
    default:
      if (option.id >= '0' && option.id <= '8') {
        o.level = option.id - '0';
        break;
      }
      Usage("unhandled option " + name);
  }
}

// -f once chose the container; a command line written for that must not be
// taken as --force and an input named "caf".
void RefuseOldContainerFlag(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return;
    if (std::strcmp(argv[i], "-f") == 0 &&
        (std::strcmp(argv[i + 1], "caf") == 0 || std::strcmp(argv[i + 1], "m4a") == 0) &&
        access(argv[i + 1], F_OK) != 0) {
      Usage(std::string("-f means --force; choose the container with --format ") + argv[i + 1]);
    }
  }
}

// A --format that contradicts -o's extension is kept (the user asked for
// it), but said: the file will not open as what its name promises.
void WarnAboutFormatAndName(const CliOptions& o) {
  const std::string named = FormatOfExtension(o.output);
  if (o.format.empty() || named.empty() || named == o.format) return;
  const std::string text = o.output + " will hold " + (o.format == "caf" ? "CAF" : "MP4") +
                           " (--format " + o.format + "), not what its extension says";
  if (o.warningsAsErrors) Usage(text + " (an error with -w)");
  if (!o.quiet) std::fprintf(stderr, "%s: warning: %s\n", kProgram, text.c_str());
}

}  // namespace

std::string FormatOfExtension(const std::string& path) {
  const std::string ext = cli::LowerExtension(path);
  if (ext == "caf") return "caf";
  if (ext == "m4a" || ext == "mp4") return "m4a";
  return "";
}

void ParseArguments(int argc, char** argv, CliOptions& o) {
  RefuseOldContainerFlag(argc, argv);
  bool rawGiven[std::size(kRawOptions)] = {};
  std::vector<std::string> positional =
      cli::ParseOptions(kProgram, argc, argv, OptionTable(), [&](const cli::ParsedOption& option) {
        for (size_t i = 0; i < std::size(kRawOptions); ++i) {
          if (option.id == kRawOptions[i]) rawGiven[i] = true;
        }
        Apply(o, option);
      });
  // Raw input needs its whole description: a guessed byte order or width
  // would encode noise without a word.
  std::string missing;
  size_t given = 0;
  for (size_t i = 0; i < std::size(kRawOptions); ++i) {
    given += rawGiven[i];
    if (!rawGiven[i]) missing += std::string(missing.empty() ? "" : ", ") + kRawOptionNames[i];
  }
  o.rawInput = given > 0 || o.raw.force;
  if (o.rawInput && !missing.empty()) {
    Usage("raw input needs --endian, --sign, --channels, --bps and --sample-rate; missing: " +
          missing);
  }
  // The older form: one input and an output named for its container.
  if (positional.size() == 2 && o.output.empty() &&
      (!FormatOfExtension(positional[1]).empty() || positional[1] == "-")) {
    o.output = positional[1];
    positional.pop_back();
  }
  if (positional.empty()) Usage("no input file given");
  if (!o.output.empty() && positional.size() > 1) {
    Usage("-o names one output, but " + std::to_string(positional.size()) +
          " inputs are given; use --output-dir");
  }
  if (!o.output.empty() && !o.outputDir.empty()) Usage("give -o or --output-dir, not both");
  WarnAboutFormatAndName(o);
  size_t stdinCount = 0;
  for (const std::string& p : positional) {
    if (p == "-") ++stdinCount;
  }
  if (stdinCount > 1) Usage("standard input can be read only once");
  for (const std::string& assignment : o.tagAssignments) {
    alacio::Tags scratch;
    const std::string problem = alacio::SetTagFromAssignment(scratch, assignment);
    if (!problem.empty()) Usage("-T: " + problem);
  }
  o.inputs = positional;
  if (o.mixShiftGiven || o.mixWeightGiven) o.encoder.forceMix = true;
  // An input is removed only when its copy is known to decode to it.
  if (o.deleteInput) o.verify = true;
}

}  // namespace alacenc
