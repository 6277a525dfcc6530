// SPDX-License-Identifier: Apache-2.0
// alacenc: encodes PCM audio (WAV, RF64, AIFF, AIFF-C) to ALAC in CAF or
// MP4 files, streaming: memory stays the same whatever the length. Options
// force each coding feature for test streams.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/safe_output.h"
#include "tools/container/alac_file.h"
#include "tools/container/alac_writer.h"
#include "tools/container/channel_layout.h"
#include "tools/container/channel_order.h"
#include "tools/container/container_error.h"
#include "tools/container/metadata.h"
#include "tools/container/pcm_input.h"
#include "tools/encoder/alac_encoder.h"

namespace {

// Turns each input into one ALAC file, one input after another. ParseArguments fills a single
// CliOptions and settles usage errors before any input is opened; main then hands each input to
// EncodeFile. EncodeFile opens the input, settles tags, layout and encoder options, and only then
// creates the output, so that a bad setting leaves nothing behind. EncodeStream moves the samples
// from PcmInput through the encoder to the track writer, which writes to an OutputSink:
// SafeOutputSink for a path, SpoolSink for standard output. The writer must be finished before a
// spool is copied, and Commit comes last.
constexpr char kProgram[] = "alacenc";
// Room for the tables is kept for up to this many packets (a day of 44.1 kHz
// audio in 4096-frame packets is under a million: a few megabytes of room).
constexpr uint64_t kMaxReservedPackets = uint64_t{1} << 22;

// The ranges and defaults quoted here are plain text. They have to be changed together with the
// limits in ApplyValueOption and the defaults of the encoder options.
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

// Filled once by ParseArguments and then passed as const to every file's encoding. Whatever
// depends on one input, such as its sample rate or derived output name, is therefore kept in
// locals of EncodeFile.
struct CliOptions {
  std::vector<std::string> inputs;
  // Empty means that EncodeFile derives a name from each input; "-" means standard output.
  std::string output;  // -o, or the old second positional
  std::string outputDir;
  std::string format;  // "caf", "m4a" or empty
  bool force = false;
  uint64_t priming = 0;
  bool padLastFrame = false;
  bool gaplessTag = false;
  // 0 means the option was not given, since the option itself accepts only 1 and up.
  uint32_t packetsPerChunk = 0;
  bool quiet = false;
  bool verbose = false;
  // The two mix flags record that an option appeared at all, because a given value may equal the
  // default. Either one turns on forceMix at the end of ParseArguments.
  bool mixShiftGiven = false;
  bool mixWeightGiven = false;
  int level = alacenc::kDefaultCompressionLevel;
  std::vector<std::string> tagAssignments;
  std::vector<std::string> pictures;
  alacenc::AlacEncoderOptions encoder;
};

// Does not return: the process exits with status 2. Callers rely on this and go on without a
// return or an else.
[[noreturn]] void Usage(const std::string& message) { cli::UsageError(kProgram, message); }

// Accepts decimal text only if all of it is used and the value lies in lo..hi, both included;
// "12x" fails because end stops at the x. The range check is also what makes the narrowing casts
// in ApplyValueOption lossless.
long long ParseInteger(const std::string& option, const std::string& text, long long lo,
                       long long hi) {
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so a value left by an
  // earlier call would reject a good number.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Empty text needs its own test: with no digits end points at the terminator, and the value
  // would pass as 0.
  if (text.empty() || *end != '\0' || errno != 0 || value < lo || value > hi) {
    Usage(option + " needs an integer from " + std::to_string(lo) + " to " + std::to_string(hi) +
          ", not '" + text + "'");
  }
  return value;
}

// Applies one option that takes a value. Returns false for an unknown name.
bool ApplyValueOption(CliOptions& o, const std::string& name, const std::string& value) {
  // A repeated option overwrites the earlier value, except for tags and pictures, which collect in
  // the order given.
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

// Applies one option that stands alone. Returns false for any other name, leaving o unchanged, so
// that ParseArguments can go on to try it as an option with a value.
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
    // The digit itself is the level, so "-5" gives 5. "-9" is not matched here and ends up as an
    // unknown option.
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

// Returns the lower-case text after the last dot of the last path component, or an empty string if
// there is none. "Song.M4A" gives "m4a", while "v1.2/song" gives nothing because its dot comes
// before the slash.
std::string Extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // The cast to unsigned char matters for bytes above 127: std::tolower is undefined for negative
  // values other than EOF.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Maps an extension to one of the two format names used in CliOptions; "mp4" counts as "m4a". An
// empty result means the extension does not decide the container.
std::string FormatOfExtension(const std::string& path) {
  const std::string ext = Extension(path);
  if (ext == "caf") return "caf";
  if (ext == "m4a" || ext == "mp4") return "m4a";
  return "";
}

// Returns false when --help or --version was handled.
bool ParseArguments(int argc, char** argv, CliOptions& o) {
  std::vector<std::string> positional;
  // Arguments are handled strictly from left to right, so a usage error before --help wins, and a
  // --help after it is not reached.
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
    // A lone "-" is a file name here, not an option. This test has to come before the option
    // handling below.
    if (arg == "-" || arg.empty() || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // After "--" everything is a file name, which is how an input whose name begins with a dash
      // can be given.
      for (++i; i < argc; ++i) positional.push_back(argv[i]);
      break;
    }
    std::string value;
    const size_t equals = arg.find('=');
    // Only long options are split, and only at the first equals sign: "--tag=TITLE=a=b" becomes
    // "--tag" with the value "TITLE=a=b".
    const bool inlineValue = arg.compare(0, 2, "--") == 0 && equals != std::string::npos;
    if (inlineValue) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    // The access test lets a real file named "caf" or "m4a" through as an input after -f; the
    // usage error is raised only when no such file exists.
    if (arg == "-f" && i + 1 < argc &&
        (std::strcmp(argv[i + 1], "caf") == 0 || std::strcmp(argv[i + 1], "m4a") == 0) &&
        access(argv[i + 1], F_OK) != 0) {
      // -f once chose the container; a command line written for that must
      // not be taken as --force and an input named "caf".
      Usage(std::string("-f means --force; choose the container with --format ") + argv[i + 1]);
    }
    // Flags are tried first, because the code below would otherwise take the next argument as the
    // value of a flag.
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
      // The next argument is taken as it is, even with a leading dash. That makes "--mix-weight
      // -5" and "-o -" work.
      value = argv[++i];
    }
    if (!ApplyValueOption(o, arg, value)) Usage("unknown option " + arg);
  }
  // The older form: one input and an output named for its container.
  if (positional.size() == 2 && o.output.empty() &&
      (!FormatOfExtension(positional[1]).empty() || positional[1] == "-")) {
    // "a.wav b.m4a" is an input and an output, but "a.wav b.wav" stays two inputs, since wav names
    // no container. An explicit -o turns this form off.
    o.output = positional[1];
    positional.pop_back();
  }
  if (positional.empty()) Usage("no input file given");
  if (!o.output.empty() && positional.size() > 1) {
    Usage("-o names one output, but " + std::to_string(positional.size()) +
          " inputs are given; use --output-dir");
  }
  if (!o.output.empty() && !o.outputDir.empty()) Usage("give -o or --output-dir, not both");
  // "-" is exempt because it has no extension to go by; EncodeFile falls back to m4a for it.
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
    // A trial run on throwaway tags. A malformed assignment thus ends the program as a usage error
    // before any file is touched, and TagsFor can later apply the same strings without looking at
    // the result.
    alacio::Tags scratch;
    const std::string problem = alacio::SetTagFromAssignment(scratch, assignment);
    if (!problem.empty()) Usage("-T: " + problem);
  }
  o.inputs = positional;
  // One of the two options is enough to force mixing; the other then keeps the default of the
  // encoder options.
  if (o.mixShiftGiven || o.mixWeightGiven) o.encoder.forceMix = true;
  return true;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Output into a SafeOutput; header fields are patched by seeking.
class SafeOutputSink : public alacio::OutputSink {
 public:
  explicit SafeOutputSink(cli::SafeOutput& out) : out_(out) {}
  void Append(const void* data, size_t size) override {
    out_.Write(data, size);
    // Counts appended bytes only. Patch rewrites bytes that were counted already, so written()
    // remains the size of the file.
    written_ += size;
  }
  // The position is left behind the patched bytes and not moved back to the end, so an Append
  // after a Patch would continue there. Patches belong after the last Append.
  void Patch(uint64_t offset, const void* data, size_t size) override {
    if (!out_.SeekTo(offset)) throw std::runtime_error(out_.DisplayName() + ": cannot seek");
    out_.Write(data, size);
  }
  uint64_t written() const { return written_; }

 private:
  cli::SafeOutput& out_;
  uint64_t written_ = 0;
};

// Standard output may be a pipe, which cannot seek back to the header: the
// file is built in an anonymous temporary file, then copied out.
class SpoolSink : public alacio::OutputSink {
 public:
  // If tmpfile fails, the constructor throws and the destructor does not run, so fclose is never
  // given a null pointer. The system removes the temporary file when it is closed.
  SpoolSink() : file_(std::tmpfile()) {
    if (file_ == nullptr) {
      throw std::runtime_error(std::string("cannot create a temporary file: ") +
                               std::strerror(errno));
    }
  }
  ~SpoolSink() override { std::fclose(file_); }
  void Append(const void* data, size_t size) override {
    if (std::fwrite(data, 1, size, file_) != size) Fail();
    written_ += size;
  }
  void Patch(uint64_t offset, const void* data, size_t size) override {
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) Fail();
    if (std::fwrite(data, 1, size, file_) != size) Fail();
  }
  // Call this only once the header has been patched, since whatever is in the file at that moment
  // is what goes out.
  void CopyTo(cli::SafeOutput& out) {
    // Besides rewinding, the flush and seek are required by C stdio between writing a stream and
    // reading it.
    if (std::fflush(file_) != 0 || fseeko(file_, 0, SEEK_SET) != 0) Fail();
    std::vector<uint8_t> buffer(1 << 16);
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file_)) > 0)
      out.Write(buffer.data(), got);
    // fread returns 0 both at the end of the file and on an error; without this test a failed read
    // would pass for a complete copy.
    if (std::ferror(file_)) Fail();
  }
  uint64_t written() const { return written_; }

 private:
  [[noreturn]] void Fail() {
    throw std::runtime_error(std::string("temporary file: ") + std::strerror(errno));
  }
  std::FILE* file_;
  uint64_t written_ = 0;
};

// A progress line on a terminal, at most a few times a second.
class Progress {
 public:
  Progress(bool enabled, const std::string& name, uint64_t totalFrames, uint32_t rate)
      : enabled_(enabled), name_(name), total_(totalFrames), rate_(rate) {}
  // Called once per packet; the time check keeps that from flooding the terminal. last_ starts at
  // the clock's epoch, so the first call normally prints at once.
  void Update(uint64_t frames) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    if (total_ > 0) {
      // Capped at 100 because the input may hold more frames than were declared: 5000 frames
      // against a declared 4000 would otherwise show 125%.
      std::fprintf(stderr, "\r%s: %3u%% complete", name_.c_str(),
                   static_cast<unsigned>(std::min<uint64_t>(100, frames * 100 / total_)));
    } else {
      std::fprintf(stderr, "\r%s: %.0f s encoded", name_.c_str(),
                   static_cast<double>(frames) / rate_);
    }
    shown_ = true;
  }
  void Clear() {
    // Overwrites the line with spaces and returns to its start, so that the next message begins on
    // an empty line. The 20 extra columns cover the text after the name; ": 100% complete" takes
    // 15.
    if (shown_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(name_.size() + 20), "");
    shown_ = false;
  }

 private:
  bool enabled_;
  std::string name_;
  uint64_t total_;
  uint32_t rate_;
  std::chrono::steady_clock::time_point last_{};
  bool shown_ = false;
};

// Problems that end one file's encoding, already phrased for the user.
struct FileError {
  std::string message;
};

// Builds the tags in order of precedence: the input's own, then the -T assignments on top, then a
// default encoder name. Pictures are appended to any covers already there. Throws FileError if a
// picture cannot be read or is of an unknown type.
alacio::Tags TagsFor(const CliOptions& o, const alacio::PcmInput& input) {
  alacio::Tags tags = input.tags();
  for (const std::string& assignment : o.tagAssignments) {
    alacio::SetTagFromAssignment(tags, assignment);
  }
  // Filled in last, so that an encoder name from the input or from -T is kept.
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

// frames counts input frames only, without priming or padding, because EncodeFile derives the
// gapless numbers from it.
struct EncodeResult {
  uint64_t frames = 0;
  uint64_t packets = 0;
  uint64_t bytes = 0;
};

// Feeds the input through the encoder into the writer, frame by frame.
EncodeResult EncodeStream(const CliOptions& o, alacio::PcmInput& input,
                          alacenc::AlacEncoder& encoder, alacio::AlacTrackWriter& writer,
                          const std::vector<uint32_t>& channelMap, Progress& progress) {
  // Both sizes come from the encoder, not from the command line, so the buffers match what
  // EncodeFrame is going to be given.
  const uint32_t channels = encoder.Options().numChannels;
  const uint32_t frameLength = encoder.Options().frameLength;
  std::vector<int32_t> wavOrder(size_t{frameLength} * channels);
  std::vector<int32_t> alacOrder(wavOrder.size());
  bool identityMap = true;  // mono and stereo: the orders agree
  for (size_t c = 0; c < channelMap.size(); ++c) identityMap = identityMap && channelMap[c] == c;
  // Priming may span several packets. With 10000 frames and a frame length of 4096, two packets
  // are pure silence and the third starts with 1808 silent frames before the input.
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
    // Read may deliver fewer frames than asked for, so it is repeated until the frame is full or
    // it returns 0. A frame is short only at the end of the input.
    while (filled < frameLength) {
      const size_t got = input.Read(wavOrder.data() + filled * channels, frameLength - filled);
      if (got == 0) break;
      filled += got;
      result.frames += got;
    }
    // Reached when the audio ended exactly on a frame boundary, or when there was neither input
    // nor priming; no empty packet is written.
    if (filled == 0) break;
    uint32_t frames = static_cast<uint32_t>(filled);
    // Example with a frame length of 4096, 1000 priming frames and 10000 input frames: the packets
    // hold 1000 + 3096, 4096 and 2808 frames. With padding the third is encoded as 4096, and
    // result.frames is 10000 either way.
    if (frames < frameLength && o.padLastFrame) {
      std::fill(wavOrder.begin() + static_cast<std::ptrdiff_t>(filled * channels), wavOrder.end(),
                0);
      frames = frameLength;
    }
    const int32_t* samples = wavOrder.data();
    // When the orders agree, the encoder reads the input buffer directly and the copy is saved.
    if (!identityMap) {
      alacio::WavToAlacOrder(wavOrder.data(), alacOrder.data(), frames, channelMap);
      samples = alacOrder.data();
    }
    const std::vector<uint8_t> packet = encoder.EncodeFrame(samples, frames);
    writer.AddPacket(packet.data(), packet.size(), frames);
    ++result.packets;
    progress.Update(result.frames);
    // Tests filled and not frames, because a padded last frame has frames equal to frameLength.
    // Stopping here also avoids another Read after the end.
    if (filled < frameLength) break;
  }
  return result;
}

// Encodes one input; throws FileError, ContainerError or runtime_error.
void EncodeFile(const CliOptions& o, const std::string& inputPath) {
  const auto started = std::chrono::steady_clock::now();
  const std::string inputName = cli::InputDisplayName(inputPath);
  // A pointer, so that the input can be opened inside the try block and still live until the end
  // of the function.
  std::unique_ptr<alacio::PcmInput> inputPtr;
  try {
    inputPtr = std::make_unique<alacio::PcmInput>(alacio::OpenFileStream(inputPath));
  } catch (const alacio::ContainerError& e) {
    throw FileError{e.what()};
  }
  alacio::PcmInput& input = *inputPtr;
  const alacio::PcmFormat& format = input.format();

  std::string outputPath = o.output;
  std::string containerFormat = o.format;
  // Without -o the name follows the format; with -o the format follows the name unless --format
  // was given. Thus "a.wav" becomes "a.m4a", and "-" without a directory stays "-" and gets m4a.
  if (outputPath.empty()) {
    if (containerFormat.empty()) containerFormat = "m4a";
    outputPath = cli::DerivedOutputPath(inputPath, "." + containerFormat, o.outputDir);
  } else if (containerFormat.empty()) {
    containerFormat = outputPath == "-" ? "m4a" : FormatOfExtension(outputPath);
  }
  const bool caf = containerFormat == "caf";

  alacio::TrackExtras extras;
  extras.tags = TagsFor(o, input);
  extras.mp4.gaplessTag = o.gaplessTag;
  extras.mp4.packetsPerChunk = o.packetsPerChunk;
  const auto warn = [&](const std::string& text) {
    if (!o.quiet)
      std::fprintf(stderr, "%s: %s: warning: %s\n", kProgram, inputName.c_str(), text.c_str());
  };
  // An unusual speaker layout never stops the encoding: it is either stored as a bitmap or
  // replaced by the standard layout with a warning.
  switch (alacio::LayoutNeededFor(format.numChannels, format.channelMask)) {
    case alacio::LayoutNeed::kNone: break;
    case alacio::LayoutNeed::kBitmap:
      extras.hasLayout = true;
      extras.layout = alacio::MakeBitmapLayout(format.channelMask);
      break;
    case alacio::LayoutNeed::kUnrepresentable:
      warn(alacio::UnrepresentableReason(format.numChannels, format.channelMask) +
           "; the file will declare the standard layout (" +
           alacio::DescribeWavMask(alacio::DefaultWavChannelMask(format.numChannels)) + ")");
      break;
  }
  if (caf && !extras.tags.covers.empty()) {
    warn("CAF files have no place for cover art; it is not stored");
    // Dropped before the writer is created, which is handed extras as it stands then.
    extras.tags.covers.clear();
  }

  // A copy for this file, so that the rate, channel count and depth of one input do not carry over
  // to the next.
  alacenc::AlacEncoderOptions options = o.encoder;
  alacenc::SetCompressionLevel(options, o.level);
  options.sampleRate = format.sampleRate;
  options.numChannels = format.numChannels;
  options.bitDepth = format.bitDepth;
  // Rejected options throw here, before the output is created below, so no temporary file exists
  // yet.
  alacenc::AlacEncoder encoder(options);  // throws std::invalid_argument
  const std::vector<uint32_t> channelMap =
      alacio::WavIndexOfAlacChannel(format.numChannels, format.channelMask);

  // Until Commit succeeds, leaving this function by an exception makes the destructor discard the
  // temporary file, and an existing output file stays as it was. The input path is passed so that
  // writing over it is refused.
  cli::SafeOutput out(outputPath, o.force, {inputPath});
  const std::string outputName = out.DisplayName();
  // Exactly one of the two is set. Both are declared before the writer, which works on the sink by
  // reference, so the sink outlives it.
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
  // With the length declared in the input's header, the tables get room
  // before the audio (see TrackExtras). A header that overstates the length
  // only leaves slack; one that understates it makes the writer fall back
  // to tables after the audio.
  const uint64_t declaredFrames = input.DeclaredFrames();
  if (declaredFrames > 0) {
    // Rounds up to whole packets: 1000 priming frames plus 10000 declared at a frame length of
    // 4096 give (11000 + 4095) / 4096 = 3.
    const uint64_t packets =
        (o.priming + declaredFrames + options.frameLength - 1) / options.frameLength;
    if (packets <= kMaxReservedPackets) extras.expectedPackets = packets;
  }
  const auto container = caf ? alacio::ContainerFormat::kCaf : alacio::ContainerFormat::kMp4;
  std::unique_ptr<alacio::AlacTrackWriter> writer =
      alacio::MakeAlacTrackWriter(container, *sink, encoder.Config(), extras);

  // Shown only when standard error is a terminal, so that logs stay free of carriage returns. A
  // declared length of 0 makes it show seconds instead of a percentage.
  Progress progress(!o.quiet && isatty(STDERR_FILENO) != 0, inputName, input.DeclaredFrames(),
                    format.sampleRate);
  const auto encodeStart = std::chrono::steady_clock::now();
  EncodeResult result;
  try {
    result = EncodeStream(o, input, encoder, *writer, channelMap, progress);
  } catch (const alacio::ContainerError& e) {
    progress.Clear();
    throw FileError{e.what()};
  }
  progress.Clear();
  const double encodeSeconds = Seconds(std::chrono::steady_clock::now() - encodeStart);
  // Can only be asked after the input has been read to its end. It is a warning: the shorter file
  // is still finished and counts as a success.
  if (input.Truncated()) warn("the samples end before the length the header declares");

  alacio::GaplessInfo gapless;
  gapless.source =
      caf ? alacio::GaplessSource::kCafPacketTable : alacio::GaplessSource::kMp4EditList;
  gapless.primingFrames = o.priming;
  gapless.validFrames = result.frames;
  // Every packet counts with the full frame length, padded or not, so that priming, valid and
  // remainder frames add up to the packets. With 3 packets of 4096, 1000 priming and 10000 valid
  // frames, the remainder is 12288 - 11000 = 1288.
  const uint64_t packetFrames = uint64_t{options.frameLength} * result.packets;
  const uint64_t used = o.priming + result.frames;
  gapless.remainderFrames = packetFrames > used ? packetFrames - used : 0;
  // The order is fixed: Finish completes the container in the sink, a spool is then copied to
  // standard output, and Commit makes the result final. The configuration is fetched again here,
  // after the last frame has been encoded.
  writer->Finish(encoder.Config(), gapless);
  if (spool) spool->CopyTo(out);
  out.Commit();
  const uint64_t fileBytes = spool ? spool->written() : direct->written();

  if (o.verbose) {
    std::fprintf(stderr, "%s: %s: configuration: %s\n", kProgram, inputName.c_str(),
                 alacio::DescribeConfig(encoder.Config()).c_str());
    std::fprintf(stderr, "%s: %s: elements: %llu compressed, %llu uncompressed\n", kProgram,
                 inputName.c_str(),
                 static_cast<unsigned long long>(encoder.Stats().compressedElements),
                 static_cast<unsigned long long>(encoder.Stats().uncompressedElements));
    if (format.containerBits != format.bitDepth) {
      std::fprintf(stderr, "%s: %s: %u-bit samples (%u valid bits) stored as %u-bit\n", kProgram,
                   inputName.c_str(), format.containerBits, format.validBits, format.bitDepth);
    }
  }
  // The summary goes to standard error because standard output may be carrying the encoded file.
  if (!o.quiet) {
    const double duration = static_cast<double>(result.frames) / format.sampleRate;
    // Based on the container width of the input samples, not on the valid bits. One second of
    // 16-bit stereo at 44.1 kHz is 44100 * 2 * 16 / 8 = 176400 bytes, so an output of 88200 bytes
    // has a ratio of 0.5.
    const double pcmBytes =
        static_cast<double>(result.frames) * format.numChannels * format.containerBits / 8.0;
    // Covers everything since EncodeFile began, including opening and committing, whereas
    // encodeSeconds covers only the EncodeStream call. Hence the two speeds in the line.
    const double totalSeconds = Seconds(std::chrono::steady_clock::now() - started);
    std::fprintf(stderr,
                 "%s: %s %u ch, %u-bit, %u Hz, %llu frames (%.2f s) -> %s: %llu packets, %llu "
                 "bytes, ratio %.4f, %.1fx realtime (encoding %.1fx)\n",
                 inputName.c_str(), alacio::PcmContainerName(input.container()), format.numChannels,
                 format.validBits, format.sampleRate,
                 static_cast<unsigned long long>(result.frames), duration, outputName.c_str(),
                 static_cast<unsigned long long>(result.packets),
                 static_cast<unsigned long long>(fileBytes),
                 pcmBytes > 0 ? static_cast<double>(fileBytes) / pcmBytes : 0.0,
                 totalSeconds > 0 ? duration / totalSeconds : 0.0,
                 encodeSeconds > 0 ? duration / encodeSeconds : 0.0);
  }
}

}  // namespace

// A failed input is reported and the loop goes on with the next one. The continue after a success
// skips the assignment at the bottom, so status becomes 1 if at least one file failed.
int main(int argc, char** argv) {
  CliOptions options;
  if (!ParseArguments(argc, argv, options)) return 0;
  int status = 0;
  for (const std::string& input : options.inputs) {
    const std::string name = cli::InputDisplayName(input);
    try {
      EncodeFile(options, input);
      continue;
    } catch (const FileError& e) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, name.c_str(), e.message.c_str());
    } catch (const std::invalid_argument& e) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, name.c_str(), e.what());
    } catch (const std::exception& e) {
      // SafeOutput and the byte sources name their file in the message.
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, name.c_str(), e.what());
    }
    status = 1;
  }
  return status;
}
