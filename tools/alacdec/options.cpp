// SPDX-License-Identifier: Apache-2.0
// alacdec: the command line.
#include "tools/alacdec/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/common/command_line.h"

namespace alacdec {
namespace {

constexpr char kProgram[] = "alacdec";

// The text states rules that ParseArgs, WritesOutput and OutputFor carry out, so a change to an
// option has to be made in both places.
const char kHelp[] =
    "Usage: alacdec [options] INPUT...\n"
    "\n"
    "Decodes the ALAC stream of CAF or MP4 (.m4a) files to WAV, through the\n"
    "decoder module. INPUT may be '-' for standard input.\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE     output file ('-' for standard output; one INPUT only);\n"
    "                        default: INPUT with its extension replaced by .wav\n"
    "      --output-dir DIR  write the outputs into DIR\n"
    "  -f, --force           overwrite existing files (never an input file)\n"
    "      --raw             raw interleaved little-endian PCM, no WAV header\n"
    "      --bits 16|24      output sample width (default: the stream's)\n"
    "      --skip POS        start at POS: samples, or [MM:]SS[.ss]\n"
    "      --until POS       stop before POS (samples or [MM:]SS[.ss]; with a\n"
    "                        leading '-', counted back from the end)\n"
    "      --no-gapless      keep priming and remainder frames\n"
    "Checking:\n"
    "  -t, --test            decode and check, write nothing: prints 'ok' or the\n"
    "                        first damaged packet, and checks that the decoded\n"
    "                        sample count is the container's. ALAC has no\n"
    "                        checksum: a test finds packets that do not decode\n"
    "                        and lengths that disagree, but not damage that still\n"
    "                        decodes to (wrong) audio; compare --md5 with a known\n"
    "                        value for that.\n"
    "      --md5             print the MD5 of the decoded audio as FLAC stores it\n"
    "                        (compare with metaflac --show-md5sum); writes no\n"
    "                        output unless -o or --output-dir is given\n"
    "      --info            print what the file holds and exit\n"
    "      --keep-going      go on after damage: silence for packets that fail\n"
    "                        (as long as the container says they last), and the\n"
    "                        whole packets of a truncated file. Exit status 0 when\n"
    "                        the output was completed, with warnings\n"
    "Other:\n"
    "      --module PATH     the decoder module to load (default:\n"
    "                        ../lib/libtavo_alac_dec.so next to this program)\n"
    "  -q, --quiet           print nothing but errors and warnings\n"
    "  -v, --verbose         also print the module's log messages and packet notes\n"
    "  -h, --help            show this help\n"
    "  -V, --version         show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when a file could not be decoded (or failed\n"
    "its test), 2 on a usage error.\n";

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

StreamPosition ParsePosition(const std::string &option, std::string text, bool allowFromEnd) {
  StreamPosition p;
  p.given = true;
  // The sign is removed before parsing, as neither parser accepts one. Where counting from the end
  // is not allowed it stays in the text and leads to the usage error.
  if (allowFromEnd && !text.empty() && text[0] == '-') {
    p.fromEnd = true;
    text = text.substr(1);
  }
  // A sample count is tried first, so "90" means 90 samples, while "0:90" or "90.0" means 90
  // seconds.
  if (ParseUnsigned(text, p.samples)) return p;
  p.isTime = true;
  if (!ParseTime(text, p.seconds)) {
    Usage(option + " takes a sample count or [MM:]SS[.ss], not '" + text + "'");
  }
  return p;
}

}  // namespace

uint64_t StreamPosition::Resolve(uint32_t sampleRate, uint64_t length) const {
  // `given` is not looked at here: a position that was never set resolves to 0, so a caller has to
  // test `given` where 0 is not the wanted default.
  uint64_t n = samples;
  if (isTime) {
    // Rounds to the nearest sample: 1.5 seconds at 44100 Hz is 66150. The comparison with the
    // length is made in floating point before the cast, since converting a value too large for
    // uint64_t is undefined.
    const long double exact = std::floor(seconds * sampleRate + 0.5L);
    n = exact >= static_cast<long double>(length) ? length : static_cast<uint64_t>(exact);
  }
  // The clamp also keeps the subtraction below from wrapping. With a length of 1000, 300 from the
  // end gives 700, and 5000 from the end gives 0.
  if (n > length) n = length;
  return fromEnd ? length - n : n;
}

bool Options::WritesOutput() const {
  // --info and --test win even when an output is named; --md5 gives way to a named file or
  // directory.
  if (info || test) return false;
  return !md5 || !output.empty() || !outputDir.empty();
}

std::string Options::OutputFor(const std::string &input) const {
  // A named output is returned as it stands, whatever the input; ParseArgs has made sure that
  // there is only one input then.
  if (!output.empty()) return output;
  return cli::DerivedOutputPath(input, raw ? ".pcm" : ".wav", outputDir);
}

Options ParseArgs(int argc, char **argv) {
  Options o;
  bool onlyInputs = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves the loop's own index past it. The value may start with
    // '-', which "--until -5" and "-o -" need.
    auto value = [&](const char *name) -> std::string {
      if (i + 1 >= argc) Usage(std::string(name) + " needs a value");
      return argv[++i];
    };
    // A lone "-" is standard input, not an option. After "--" every argument is an input, so file
    // names that start with '-' can be given.
    if (onlyInputs || a == "-" || a.empty() || a[0] != '-') {
      o.inputs.push_back(a);
    } else if (a == "--") {
      onlyInputs = true;
    } else if (a == "-h" || a == "--help") {
      // Acts as soon as it is reached: later arguments are not read and the checks after the loop
      // do not run, so no input is needed.
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else if (a == "-V" || a == "--version") {
      cli::PrintVersion(kProgram);
      std::exit(0);
    } else if (a == "-o" || a == "--output") {
      o.output = value("--output");
    } else if (a == "--output-dir") {
      o.outputDir = value("--output-dir");
    } else if (a == "-f" || a == "--force") {
      o.force = true;
    } else if (a == "--raw") {
      o.raw = true;
    } else if (a == "--bits") {
      const std::string b = value("--bits");
      if (b != "16" && b != "24") Usage("--bits takes 16 or 24");
      // `bits` stays 0 when the option is absent, which stands for the stream's own width.
      o.bits = b == "16" ? 16 : 24;
    } else if (a == "--skip") {
      o.skip = ParsePosition("--skip", value("--skip"), false);
    } else if (a == "--until") {
      o.until = ParsePosition("--until", value("--until"), true);
    } else if (a == "--info") {
      o.info = true;
    } else if (a == "-t" || a == "--test") {
      o.test = true;
    } else if (a == "--md5") {
      o.md5 = true;
    } else if (a == "--keep-going") {
      o.keepGoing = true;
    } else if (a == "--no-gapless") {
      o.gapless = false;
    } else if (a == "--module") {
      o.module = value("--module");
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else {
      // Arguments are compared whole, so joined forms such as "-fq" or "--bits=16" end up here.
      Usage("unknown option " + a);
    }
  }
  // These checks wait until all arguments are read, so the order of options and inputs does not
  // matter.
  if (o.inputs.empty()) Usage("no input file");
  if (!o.output.empty() && o.inputs.size() > 1)
    Usage("-o takes one input; use --output-dir for several");
  if (!o.output.empty() && !o.outputDir.empty()) Usage("give -o or --output-dir, not both");
  size_t stdinCount = 0;
  // Each comparison adds 0 or 1, which counts how often "-" was given; a second reader would find
  // the stream already used up.
  for (const std::string &in : o.inputs) stdinCount += in == "-";
  if (stdinCount > 1) Usage("standard input can be read once");
  return o;
}

}  // namespace alacdec
