// SPDX-License-Identifier: Apache-2.0
// alacdec: the command line.
#include "tools/alacdec/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/command_line.h"

namespace alacdec {
namespace {

constexpr char kProgram[] = "alacdec";

enum : int {
  kOutputDir = cli::kLongOnly,
  kRaw,
  kBits,
  kSkip,
  kUntil,
  kNoGapless,
  kMd5,
  kInfo,
  kKeepGoing,
  kModule,
  kFormat,
  kDeleteInputFile,
  kForceAiff,
  kForceRaw,
};

const std::vector<cli::OptionEntry> &OptionTable() {
  static const std::vector<cli::OptionEntry> table = {
      {0, nullptr, nullptr, "Output:"},
      {'o', "output", "FILE",
       "output file ('-' for standard output; one INPUT only);\n"
       "default: INPUT with its extension replaced by .wav;\n"
       "any name (/dev/null too): the format is --format's,\n"
       "else the extension's (.wav, .aiff, .aif, .raw, .pcm),\n"
       "else WAV"},
      cli::kOutputNameOption,
      cli::kStdoutOption,
      cli::kPreserveModtimeOption,
      cli::kNoPreserveModtimeOption,
      {kOutputDir, "output-dir", "DIR", "write the outputs into DIR"},
      {'f', "force", nullptr, "overwrite existing files (never an input file)"},
      {kFormat, "format", "wav|aiff|raw",
       "output format (default: the output's extension, else\n"
       "wav); one that differs from -o's extension gets a\n"
       "warning. AIFF holds up to 4 GiB of audio, its channels\n"
       "in WAV's order (as flac writes them), no speaker mask"},
      {kForceAiff, "force-aiff-format", nullptr, "the same as --format aiff (flac's name)"},
      {kForceRaw, "force-raw-format", nullptr, "the same as --format raw (flac's name)"},
      {kRaw, "raw", nullptr,
       "raw interleaved signed little-endian PCM, no header\n"
       "(the same as --format raw; alacenc reads it back with\n"
       "--endian little --sign signed and the stream's values)"},
      {kBits, "bits", "16|24",
       "output sample width (default: the stream's); 16 on a\n"
       "24-bit stream drops the low 8 bits of every sample\n"
       "(truncated, not dithered), with a warning"},
      {'d', "decode", nullptr, "accepted for flac -d's command lines: alacdec decodes"},
      {kDeleteInputFile, "delete-input-file", nullptr,
       "delete each input once its output is written and\n"
       "every packet decoded cleanly (as flac -d does); a file\n"
       "with damage or warnings keeps its input, and so does a\n"
       "part decoded with --skip or --until"},
      {kSkip, "skip", "POS", "start at POS: samples, or [MM:]SS[.ss]"},
      {kUntil, "until", "POS",
       "stop before POS (samples or [MM:]SS[.ss]; with a\n"
       "leading '-', counted back from the end)"},
      {kNoGapless, "no-gapless", nullptr, "keep priming and remainder frames"},
      {0, nullptr, nullptr, "Checking:"},
      {'t', "test", nullptr,
       "decode and check, write nothing: prints 'ok' or the\n"
       "first damaged packet. Checks that every packet decodes,\n"
       "that only data-stream or fill elements follow its\n"
       "channels, and that the decoded sample count is the\n"
       "container's (the packet table, the sample table).\n"
       "ALAC has no checksum: damage that still decodes to\n"
       "(wrong) audio of the right length is not found;\n"
       "compare --md5 with a known value for that. With -q,\n"
       "prints only failures"},
      {kMd5, "md5", nullptr,
       "print the MD5 of the decoded audio as FLAC stores it\n"
       "(compare with metaflac --show-md5sum); writes no\n"
       "output unless -o or --output-dir is given"},
      {kInfo, "info", nullptr, "print what the file holds and exit"},
      {'V', "verify", nullptr,
       "accepted for flac -d's command lines, which take -V\n"
       "and change nothing: decoding checks every packet\n"
       "anyway (the version is --version, as in metaflac)"},
      {kKeepGoing, "keep-going", nullptr,
       "go on after damage: silence for packets that fail\n"
       "(as long as the container says they last), and the\n"
       "whole packets of a truncated file. Exit status 0 when\n"
       "the output was completed, with warnings"},
      {0, nullptr, nullptr, "Other:"},
      {kModule, "module", "PATH",
       "the decoder module to load (default:\n"
       "../lib/libtavo_alac_dec.so next to this program)"},
      {'q', "quiet", nullptr, "print nothing but errors and warnings"},
      cli::kSilentOption,
      {'v', "verbose", nullptr, "also print the module's log messages and packet notes"},
      cli::kWarningsAsErrorsOption,
      cli::kHelpOption,
      cli::kVersionOption,
  };
  return table;
}

std::string HelpText() {
  return "Usage: alacdec [options] INPUT...\n"
         "  or:  alacdec [options] INPUT OUTPUT.{wav,aiff,aif,raw,pcm}\n"
         "\n"
         "Decodes the ALAC stream of CAF or MP4 (.m4a) files to WAV, AIFF or raw PCM,\n"
         "through the decoder module. INPUT may be '-' for standard input. Long\n"
         "options take their value as --name VALUE or --name=VALUE.\n"
         "\n" +
         cli::FormatOptionHelp(OptionTable(), 24) +
         "\n"
         "Exit status: 0 on success, 1 when a file could not be decoded (or failed\n"
         "its test), 2 on a usage error.\n";
}

// Callers depend on this not returning: the value lambda in ParseArgs, for one, would otherwise go
// on to read past the last argument.
[[noreturn]] void Usage(const std::string &message) { cli::UsageError(kProgram, message); }

bool ParseUnsigned(const std::string &text, uint64_t &value) {
  // Only digits may pass, because strtoull by itself accepts leading spaces and signs and would
  // turn "-1" into a huge number.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char *end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// [MM:]SS[.ss]: minutes and seconds, the seconds with an optional fraction.
bool ParseTime(const std::string &text, long double &seconds) {
  // Splits at the first colon: "1:30.5" gives 1 minute and "30.5", so 90.5 seconds. A second colon
  // stays in the rest and fails the character check below. Seconds above 59 are accepted, so
  // "1:90" is 150 seconds.
  const size_t colon = text.find(':');
  uint64_t minutes = 0;
  std::string rest = text;
  if (colon != std::string::npos) {
    if (!ParseUnsigned(text.substr(0, colon), minutes)) return false;
    rest = text.substr(colon + 1);
  }
  // Lets through digits with at most one point, which keeps out the signs, exponents and names
  // such as "inf" that strtold would take. "5." and ".5" both pass, a lone "." does not.
  if (rest.empty() || rest.find_first_not_of("0123456789.") != std::string::npos ||
      rest.find('.') != rest.rfind('.') || rest == ".") {
    return false;
  }
  seconds = static_cast<long double>(minutes) * 60 + std::strtold(rest.c_str(), nullptr);
  return true;
}

StreamPosition ParsePosition(const std::string &option, std::string text, bool allow_from_end) {
  StreamPosition p;
  p.given = true;
  if (allow_from_end && !text.empty() && text[0] == '-') {
    p.from_end = true;
    text = text.substr(1);
  }
  if (ParseUnsigned(text, p.samples)) return p;
  p.is_time = true;
  if (!ParseTime(text, p.seconds)) {
    Usage(option + " takes a sample count or [MM:]SS[.ss], not '" + text + "'");
  }
  return p;
}

void Apply(Options &o, const cli::ParsedOption &option) {
  const std::string value = option.value != nullptr ? option.value : "";
  switch (option.id) {
    case 'h': std::fputs(HelpText().c_str(), stdout); std::exit(0);
    case cli::kVersionId: cli::PrintVersion(kProgram); std::exit(0);
    case 'o':
    case cli::kOutputNameId: o.output = value; break;
    case cli::kPreserveModtimeId: o.preserve_modtime = true; break;
    case cli::kNoPreserveModtimeId: o.preserve_modtime = false; break;
    case 'c': o.output = "-"; break;
    case 'd':  // decoding is what alacdec does
    case 'V': break;
    case kFormat:
      if (value != "wav" && value != "aiff" && value != "raw")
        Usage(option.name + " must be wav, aiff or raw, not '" + value + "'");
      o.format = value;
      break;
    case kForceAiff: o.format = "aiff"; break;
    case kForceRaw: o.format = "raw"; break;
    case kDeleteInputFile: o.delete_input = true; break;
    case 'w': o.warnings_as_errors = true; break;
    case kOutputDir: o.output_dir = value; break;
    case 'f': o.force = true; break;
    case kRaw:
      o.raw = true;
      o.format = "raw";
      break;
    case kBits:
      if (value != "16" && value != "24") Usage(option.name + " takes 16 or 24");
      o.bits = value == "16" ? 16 : 24;
      break;
    case kSkip: o.skip = ParsePosition(option.name, value, false); break;
    case kUntil: o.until = ParsePosition(option.name, value, true); break;
    case kInfo: o.info = true; break;
    case 't': o.test = true; break;
    case kMd5: o.md5 = true; break;
    case kKeepGoing: o.keep_going = true; break;
    case kNoGapless: o.gapless = false; break;
    case kModule: o.module = value; break;
    case 'q':
    case 's': o.quiet = true; break;
    case 'v': o.verbose = true; break;
    default: Usage("unhandled option " + option.name);
  }
}

// Options that a mode makes pointless are named, not dropped silently: a
// user who asks for --info --md5 learns that no MD5 comes.
void Warn(const Options &o, const std::string &text) {
  if (o.warnings_as_errors) Usage(text + " (an error with -w)");
  std::fprintf(stderr, "%s: warning: %s\n", kProgram, text.c_str());  // -q keeps warnings
}

void WarnIgnored(Options &o) {
  const auto warn = [&o](const char *option, const char *mode) {
    Warn(o, std::string(option) + " is ignored with " + mode);
  };
  if (o.info) {
    const std::pair<bool, const char *> ignored[] = {
        {o.test, "--test"},
        {o.md5, "--md5"},
        {o.skip.given, "--skip"},
        {o.until.given, "--until"},
        {o.bits != 0, "--bits"},
        {o.raw, "--raw"},
        {!o.format.empty() && !o.raw, "--format"},
        {!o.output.empty(), "--output"},
        {!o.output_dir.empty(), "--output-dir"},
        {o.keep_going, "--keep-going"},
        {o.delete_input, "--delete-input-file"},
    };
    for (const auto &[given, option] : ignored) {
      if (given) warn(option, "--info");
    }
    o.skip = StreamPosition{};  // --info describes the whole stream
    o.until = StreamPosition{};
  } else if (o.delete_input && (o.skip.given || o.until.given)) {
    // The output then holds part of the audio: the input is all there is of the rest.
    Warn(o, std::string("--delete-input-file is ignored with ") +
                (o.skip.given ? "--skip" : "--until") + ": the output holds part of the audio");
    o.delete_input = false;
  } else if (o.test) {
    const std::pair<bool, const char *> ignored[] = {
        {o.raw, "--raw"},
        {!o.format.empty() && !o.raw, "--format"},
        {!o.output.empty(), "--output"},
        {!o.output_dir.empty(), "--output-dir"},
        {o.delete_input, "--delete-input-file"},
    };
    for (const auto &[given, option] : ignored) {
      if (given) warn(option, "--test, which writes nothing");
    }
  }
}

}  // namespace

uint64_t StreamPosition::Resolve(uint32_t sample_rate, uint64_t length) const {
  uint64_t n = samples;
  if (is_time) {
    const long double exact = std::floor(seconds * sample_rate + 0.5L);
    n = exact >= static_cast<long double>(length) ? length : static_cast<uint64_t>(exact);
  }
  if (n > length) n = length;
  return from_end ? length - n : n;
}

bool Options::WritesOutput() const {
  if (info || test) return false;
  return !md5 || !output.empty() || !output_dir.empty();
}

namespace {

// The format an output's name asks for, or "" for a name that says none.
std::string FormatOfName(const std::string &path) {
  const std::string ext = cli::LowerExtension(path);
  if (ext == "wav") return "wav";
  if (ext == "aiff" || ext == "aif") return "aiff";
  if (ext == "raw" || ext == "pcm") return "raw";
  return "";
}

OutputFormat FormatNamed(const std::string &format) {
  if (format == "raw") return OutputFormat::kRaw;
  return format == "aiff" ? OutputFormat::kAiff : OutputFormat::kWav;
}

const char *ExtensionOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::kRaw: return ".pcm";
    case OutputFormat::kAiff: return ".aiff";
    case OutputFormat::kWav: break;
  }
  return ".wav";
}

}  // namespace

std::string Options::OutputFor(const std::string &input) const {
  if (!output.empty()) return output;
  return cli::DerivedOutputPath(input, ExtensionOf(FormatNamed(format)), output_dir);
}

OutputFormat Options::OutputFormatFor(const std::string &path) const {
  if (!format.empty()) return FormatNamed(format);
  return FormatNamed(FormatOfName(path));
}

Options ParseArgs(int argc, char **argv) {
  Options o;
  o.inputs = cli::ParseOptions(kProgram, argc, argv, OptionTable(),
                               [&o](const cli::ParsedOption &option) { Apply(o, option); });
  // As alacenc takes INPUT OUTPUT.m4a: a second name that is an output's.
  if (o.inputs.size() == 2 && o.output.empty() &&
      (!FormatOfName(o.inputs[1]).empty() || o.inputs[1] == "-")) {
    o.output = o.inputs[1];
    o.inputs.pop_back();
  }
  if (o.inputs.empty()) Usage("no input file");
  const std::string named = FormatOfName(o.output);
  if (!o.format.empty() && !named.empty() && named != o.format) {
    const OutputFormat given = FormatNamed(o.format);
    Warn(o, o.output + " will hold " +
                (given == OutputFormat::kRaw ? "raw PCM" : OutputFormatName(given)) +
                " (--format " + o.format + "), not what its extension says");
  }

  WarnIgnored(o);
  if (!o.output.empty() && o.inputs.size() > 1)
    Usage("-o takes one input; use --output-dir for several");
  if (!o.output.empty() && !o.output_dir.empty()) Usage("give -o or --output-dir, not both");
  size_t stdin_count = 0;
  for (const std::string &in : o.inputs) stdin_count += in == "-";
  if (stdin_count > 1) Usage("standard input can be read once");
  return o;
}

}  // namespace alacdec
