// SPDX-License-Identifier: Apache-2.0
// alacenc: the command line.
#include "tools/alacenc/options.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/common/command_line.h"
#include "tools/container/metadata.h"

namespace alacenc {
namespace {

constexpr char kUsage[] =
    "Usage: alacenc [options] INPUT...\n"
    "       alacenc [options] INPUT OUTPUT.{caf,m4a}\n"
    "Encodes PCM audio to ALAC: WAV (8, 16, 24 bits, or 32-bit containers with up to\n"
    "24 valid bits), RF64, AIFF and AIFF-C, 1 to 8 channels. 8-bit input is stored\n"
    "as 16-bit. Each INPUT.wav becomes INPUT.m4a (or .caf with --format caf) beside\n"
    "it. INPUT '-' reads standard input and then writes standard output unless -o\n"
    "is given. Existing files are not replaced unless -f is given; an input is\n"
    "never replaced. Exit status: 0 when every file was encoded, 1 when one failed,\n"
    "2 on a usage error.\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE       the output file ('-': standard output); one INPUT only\n"
    "      --output-dir DIR    put the outputs in DIR\n"
    "  -f, --force             replace existing output files\n"
    "      --format caf|m4a    container (default: the output's extension, else m4a)\n"
    "  -T, --tag FIELD=VALUE   add a tag: TITLE, ARTIST, ALBUM, ALBUMARTIST, DATE,\n"
    "                          TRACKNUMBER (N or N/TOTAL), TRACKTOTAL, DISCNUMBER,\n"
    "                          DISCTOTAL, GENRE, COMMENT, ENCODER, or any other name\n"
    "                          as a free-form tag; the input's tags are copied first\n"
    "      --picture FILE      store FILE (JPEG, PNG or BMP) as cover art (m4a)\n"
    "      --priming N         start with N frames of silence, marked as priming\n"
    "      --pad-last-frame    pad the last frame with silence to the full frame\n"
    "                          length (the container's remainder count trims it)\n"
    "      --gapless-tag       m4a: also write the gapless comment tag\n"
    "      --packets-per-chunk N  m4a: packets per chunk (default: all in one)\n"
    "Compression:\n"
    "  -0 .. -8                search effort: -0 fastest, -8 smallest (default -2)\n"
    "      --fast, --best      the same as -0 and -8\n"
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
    "  -h, --help              show this help\n"
    "      --version           show the version\n";

[[noreturn]] void Usage(const std::string& message) { cli::UsageError(kProgram, message); }

long long ParseInteger(const std::string& option, const std::string& text, long long lo,
                       long long hi) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < lo || value > hi) {
    Usage(option + " needs an integer from " + std::to_string(lo) + " to " + std::to_string(hi) +
          ", not '" + text + "'");
  }
  return value;
}

// Applies one option that takes a value. Returns false for an unknown name.
bool ApplyValueOption(CliOptions& o, const std::string& name, const std::string& value) {
  alacenc::AlacEncoderOptions& e = o.encoder;
  if (name == "--format") {
    if (value != "caf" && value != "m4a") Usage("--format must be caf or m4a, not '" + value + "'");
    o.format = value;
  } else if (name == "-o" || name == "--output") {
    o.output = value;
  } else if (name == "--output-dir") {
    o.outputDir = value;
  } else if (name == "-T" || name == "--tag") {
    o.tagAssignments.push_back(value);
  } else if (name == "--picture") {
    o.pictures.push_back(value);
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
  } else if (name == "-f" || name == "--force") {
    o.force = true;
  } else if (name == "--fast") {
    o.level = alacenc::kMinCompressionLevel;
  } else if (name == "--best") {
    o.level = alacenc::kMaxCompressionLevel;
  } else if (name.size() == 2 && name[0] == '-' && name[1] >= '0' && name[1] <= '8') {
    o.level = name[1] - '0';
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

}  // namespace

std::string FormatOfExtension(const std::string& path) {
  const std::string ext = Extension(path);
  if (ext == "caf") return "caf";
  if (ext == "m4a" || ext == "mp4") return "m4a";
  return "";
}

bool ParseArguments(int argc, char** argv, CliOptions& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return false;
    }
    if (arg == "--version") {
      cli::PrintVersion(kProgram);
      return false;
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
    if (arg == "-f" && i + 1 < argc &&
        (std::strcmp(argv[i + 1], "caf") == 0 || std::strcmp(argv[i + 1], "m4a") == 0) &&
        access(argv[i + 1], F_OK) != 0) {
      // -f once chose the container; a command line written for that must
      // not be taken as --force and an input named "caf".
      Usage(std::string("-f means --force; choose the container with --format ") + argv[i + 1]);
    }
    if (ApplyFlag(o, arg)) {
      if (inlineValue) Usage(arg + " takes no value");
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        // Not a known flag and nothing follows: unknown, or a value is missing.
        std::string scratchValue = "0";
        CliOptions scratch;
        if (ApplyValueOption(scratch, arg, scratchValue)) Usage("option " + arg + " needs a value");
        Usage("unknown option " + arg);
      }
      value = argv[++i];
    }
    if (!ApplyValueOption(o, arg, value)) Usage("unknown option " + arg);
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
  if (!o.output.empty() && o.output != "-" && o.format.empty() &&
      FormatOfExtension(o.output).empty()) {
    Usage("cannot tell the format from '" + o.output + "'; use --format caf|m4a");
  }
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
  return true;
}

}  // namespace alacenc
