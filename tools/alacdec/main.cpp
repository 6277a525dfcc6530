// alacdec: decodes an ALAC stream in a CAF or MP4 file to WAV or raw PCM,
// through the decoder module, driven exactly as a host drives it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/tavo_result.h"
#include "hostsim/hostsim.h"
#include "hostsim/module_loader.h"
#include "tools/alacdec/module_host.h"
#include "tools/alacdec/packet_peek.h"
#include "tools/container/alac_file.h"
#include "tools/container/channel_order.h"
#include "tools/container/container_error.h"
#include "tools/container/wav.h"

namespace {

const char kUsage[] =
    "usage: alacdec [options] INPUT\n"
    "\n"
    "Decodes the ALAC stream of a CAF or MP4 (.m4a) file to WAV, through the\n"
    "decoder module. INPUT may be '-' for standard input.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   output file ('-' for standard output); default: INPUT\n"
    "                      with its extension replaced by .wav\n"
    "      --raw           write raw interleaved little-endian PCM, no WAV header\n"
    "      --bits 16|24    output sample width (default: the stream's)\n"
    "      --info          print the stream's configuration and exit\n"
    "      --keep-going    write silence for packets that fail to decode and go on\n"
    "      --no-gapless    keep priming and remainder frames\n"
    "      --module PATH   the decoder module to load (default: ../lib/libtavo_alac_dec.so\n"
    "                      next to this program)\n"
    "  -q, --quiet         print nothing but errors\n"
    "  -v, --verbose       also print the module's log messages and packet notes\n"
    "  -h, --help          show this help\n";

struct Options {
  std::string input;
  std::string output;
  bool raw = false;
  int bits = 0;
  bool info = false;
  bool keep_going = false;
  bool gapless = true;
  std::string module;
  bool quiet = false;
  bool verbose = false;
};

[[noreturn]] void UsageError(const std::string &message) {
  std::fprintf(stderr, "alacdec: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

Options ParseArgs(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char *name) -> std::string {
      if (i + 1 >= argc) UsageError(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "-o" || a == "--output") {
      o.output = value("--output");
    } else if (a == "--raw") {
      o.raw = true;
    } else if (a == "--bits") {
      const std::string b = value("--bits");
      if (b != "16" && b != "24") UsageError("--bits takes 16 or 24");
      o.bits = std::stoi(b);
    } else if (a == "--info") {
      o.info = true;
    } else if (a == "--keep-going") {
      o.keep_going = true;
    } else if (a == "--no-gapless") {
      o.gapless = false;
    } else if (a == "--module") {
      o.module = value("--module");
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else if (a.size() > 1 && a[0] == '-') {
      UsageError("unknown option " + a);
    } else if (o.input.empty()) {
      o.input = a;
    } else {
      UsageError("more than one input file");
    }
  }
  if (o.input.empty()) UsageError("no input file");
  if (o.output.empty()) {
    if (o.input == "-") {
      o.output = "-";
    } else {
      const size_t slash = o.input.find_last_of('/');
      const size_t dot = o.input.find_last_of('.');
      const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
      o.output = (has_ext ? o.input.substr(0, dot) : o.input) + (o.raw ? ".pcm" : ".wav");
    }
  }
  return o;
}

const char *GaplessSourceName(alacio::GaplessSource s) {
  switch (s) {
    case alacio::GaplessSource::kCafPacketTable: return "CAF packet table";
    case alacio::GaplessSource::kMp4EditList: return "MP4 edit list";
    case alacio::GaplessSource::kMp4GaplessTag: return "MP4 gapless tag";
    default: return "none";
  }
}

void PrintInfo(const std::string &name, const alacio::AlacTrack &t) {
  std::printf("%s: ALAC in %s\n", name.c_str(),
              t.format == alacio::ContainerFormat::kCaf ? "CAF" : "MP4");
  std::printf("  configuration: %s\n", alacio::DescribeConfig(t.config).c_str());
  std::printf("  packets: %zu, container frames: %llu\n", t.packets.size(),
              static_cast<unsigned long long>(t.containerFrames));
  std::printf("  gapless: %s", GaplessSourceName(t.gapless.source));
  if (t.gapless.source != alacio::GaplessSource::kNone) {
    std::printf(", priming %llu, remainder %llu, valid frames %llu",
                static_cast<unsigned long long>(t.gapless.primingFrames),
                static_cast<unsigned long long>(t.gapless.remainderFrames),
                static_cast<unsigned long long>(t.gapless.validFrames));
  }
  std::printf("\n");
  if (t.config.sampleRate != 0 && t.gapless.validFrames != 0) {
    std::printf("  duration: %.3f s\n",
                static_cast<double>(t.gapless.validFrames) / t.config.sampleRate);
  }
}

// Where the decoded PCM goes: a WAV file or raw PCM, written as it comes.
class PcmSink {
 public:
  PcmSink(const std::string &path, bool raw, const alacio::WavFormat &format,
          uint64_t expected_frames)
      : path_(path), raw_(raw), format_(format) {
    file_ = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (file_ == nullptr)
      throw std::runtime_error(path + ": cannot create: " + std::strerror(errno));
    if (!raw_) Write(alacio::BuildWavHeader(format_, DataBytes(expected_frames)));
    header_frames_ = expected_frames;
  }
  ~PcmSink() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  }
  void Append(const std::vector<int32_t> &interleaved) {
    buffer_.clear();
    alacio::AppendPcm(buffer_, interleaved.data(), interleaved.size(), format_.bitsPerSample);
    Write(buffer_);
    frames_ += interleaved.size() / format_.numChannels;
  }
  // Corrects the header when fewer or more frames came than announced and
  // the output can seek; a pipe keeps the announced size.
  void Finish() {
    if (!raw_ && frames_ != header_frames_ && file_ != stdout &&
        std::fseek(file_, 0, SEEK_SET) == 0) {
      Write(alacio::BuildWavHeader(format_, DataBytes(frames_)));
    }
    if (std::fflush(file_) != 0)
      throw std::runtime_error(path_ + ": write failed: " + std::strerror(errno));
  }
  uint64_t frames() const { return frames_; }

 private:
  uint64_t DataBytes(uint64_t frames) const {
    return frames * format_.numChannels * (format_.bitsPerSample / 8);
  }
  void Write(const std::vector<uint8_t> &bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      throw std::runtime_error(path_ + ": write failed: " + std::strerror(errno));
    }
  }

  std::string path_;
  bool raw_;
  alacio::WavFormat format_;
  std::FILE *file_ = nullptr;
  std::vector<uint8_t> buffer_;
  uint64_t frames_ = 0;
  uint64_t header_frames_ = 0;
};

int32_t SampleAt(const uint8_t *p, uint32_t bytes) {
  if (bytes == 2) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
  const uint32_t u = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  return static_cast<int32_t>(u << 8) >> 8;
}

// Channel blocks of the module's output, interleaved in WAV channel order.
void Interleave(const uint8_t *blocks, uint32_t frames, uint32_t channels, uint32_t bytes,
                const std::vector<uint32_t> &wav_of_alac, std::vector<int32_t> &out) {
  out.assign(size_t{frames} * channels, 0);
  for (uint32_t ch = 0; ch < channels; ++ch) {
    const uint8_t *block = blocks + size_t{ch} * frames * bytes;
    const uint32_t wav_ch = wav_of_alac[ch];
    for (uint32_t i = 0; i < frames; ++i)
      out[size_t{i} * channels + wav_ch] = SampleAt(block + size_t{i} * bytes, bytes);
  }
}

struct Plan {
  uint64_t priming = 0;         // frames the module drops at the start
  uint64_t trailing = 0;        // frames the module drops at the end
  uint64_t valid = UINT64_MAX;  // frames the output may hold at most
  uint64_t decoded = 0;         // frames all packets decode to, before trimming
};

// The trims the container asks for. Trailing frames are counted from what
// the packets really hold: a last packet that is already partial while the
// container still states a remainder must not be trimmed again.
Plan MakePlan(const alacio::AlacFile &file, bool gapless) {
  const alacio::AlacTrack &t = file.track;
  Plan p;
  for (size_t i = 0; i < t.packets.size(); ++i) {
    p.decoded +=
        alacdec::PeekPacketFrames(file.PacketData(i), t.packets[i].size, t.config.frameLength);
  }
  if (!gapless || t.gapless.source == alacio::GaplessSource::kNone) return p;
  p.priming = std::min(t.gapless.primingFrames, p.decoded);
  uint64_t valid = t.gapless.validFrames;
  if (valid == 0 && t.gapless.remainderFrames != 0 &&
      t.containerFrames > p.priming + t.gapless.remainderFrames) {
    valid = t.containerFrames - p.priming - t.gapless.remainderFrames;
  }
  if (valid == 0) return p;
  p.valid = valid;
  if (p.decoded > p.priming + valid) p.trailing = p.decoded - p.priming - valid;
  return p;
}

std::string Percent(size_t i, size_t n) { return std::to_string(n ? i * 100 / n : 100) + "%"; }

int Decode(const Options &o) {
  alacio::AlacFile file = alacio::LoadAlacFile(o.input);
  const std::string name = o.input == "-" ? "standard input" : o.input;
  const alacio::AlacTrack &t = file.track;
  if (o.info) {
    PrintInfo(name, t);
    return 0;
  }
  if (o.verbose) hostsim::SetPrintLogs(true);

  alacdec::ModuleHost host(o.module.empty() ? hostsim::DefaultModulePath() : o.module);
  host.Start(t.config);
  if (o.bits != 0) host.SetOutputBits(static_cast<int16_t>(o.bits));
  const Plan plan = MakePlan(file, o.gapless);
  if (plan.priming > 0) host.SetInitialSilence(static_cast<uint32_t>(plan.priming));
  if (plan.trailing > 0) host.SetTrailingSilence(static_cast<uint32_t>(plan.trailing));

  const uint32_t channels = t.config.numChannels;
  const uint32_t out_bits = host.OutputBits() == 16 ? 16 : 24;
  const uint32_t out_bytes = out_bits / 8;
  alacio::WavFormat wav;
  wav.sampleRate = t.config.sampleRate;
  wav.numChannels = channels;
  wav.bitsPerSample = out_bits;
  wav.channelMask = alacio::DefaultWavChannelMask(channels);
  const std::vector<uint32_t> wav_of_alac =
      alacio::WavIndexOfAlacChannel(channels, wav.channelMask);
  const uint64_t expected = std::min(plan.valid, plan.decoded - plan.priming - plan.trailing);
  PcmSink sink(o.output, o.raw, wav, expected);

  const bool progress = !o.quiet && isatty(STDERR_FILENO) && t.packets.size() > 200;
  const auto start = std::chrono::steady_clock::now();
  std::vector<int32_t> pcm;
  size_t bad_packets = 0;
  uint64_t skipped_priming = 0;
  for (size_t i = 0; i < t.packets.size(); ++i) {
    const alacio::PacketRef &ref = t.packets[i];
    const bool last = i + 1 == t.packets.size();
    hostsim::Reset();
    const alacdec::PacketResult r = host.Process(file.PacketData(i), ref.size, last);
    std::string damage;
    if (r.result != RESULT_OK) {
      damage = "failed to decode (module result " + std::to_string(r.result) + ")";
    } else if (ref.size < 8) {
      damage = "is too short to hold a frame (" + std::to_string(ref.size) + " bytes)";
    } else if (r.consumed == 0 || r.consumed > ref.size) {
      damage =
          "is damaged: its frame runs past the packet's " + std::to_string(ref.size) + " bytes";
    }
    uint32_t frames = r.produced / (channels * out_bytes);
    if (!damage.empty()) {
      const std::string where =
          "packet " + std::to_string(i) + " at byte offset " + std::to_string(ref.offset);
      if (!o.keep_going) throw std::runtime_error(name + ": " + where + " " + damage);
      ++bad_packets;
      std::fprintf(stderr, "alacdec: %s: %s %s; writing silence\n", name.c_str(), where.c_str(),
                   damage.c_str());
      // The module removed no priming from this packet: account for it here.
      uint64_t silent =
          alacdec::PeekPacketFrames(file.PacketData(i), ref.size, t.config.frameLength);
      const uint64_t drop = std::min<uint64_t>(
          silent, plan.priming > skipped_priming ? plan.priming - skipped_priming : 0);
      skipped_priming += drop;
      pcm.assign(static_cast<size_t>(silent - drop) * channels, 0);
    } else {
      if (o.verbose && r.consumed < ref.size) {
        std::fprintf(stderr,
                     "alacdec: packet %zu: %u of %u bytes follow the last channel element\n", i,
                     ref.size - r.consumed, ref.size);
      }
      Interleave(host.Output(), frames, channels, out_bytes, wav_of_alac, pcm);
    }
    const uint64_t room =
        plan.valid == UINT64_MAX ? UINT64_MAX : plan.valid - std::min(plan.valid, sink.frames());
    if (pcm.size() / channels > room) pcm.resize(static_cast<size_t>(room) * channels);
    sink.Append(pcm);
    if (progress && i % 64 == 0)
      std::fprintf(stderr, "\ralacdec: %s %s", name.c_str(), Percent(i, t.packets.size()).c_str());
  }
  sink.Finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (progress) std::fprintf(stderr, "\r\033[K");
  if (!o.quiet) {
    const double duration =
        t.config.sampleRate ? static_cast<double>(sink.frames()) / t.config.sampleRate : 0;
    std::fprintf(
        stderr,
        "%s: ALAC %u-bit, %u ch, %u Hz, frame length %u; %zu packets, %llu frames (%.3f s) -> %s"
        " (%u-bit%s)\n  decoded in %.3f s, %.0fx realtime%s\n",
        name.c_str(), t.config.bitDepth, channels, t.config.sampleRate, t.config.frameLength,
        t.packets.size(), static_cast<unsigned long long>(sink.frames()), duration,
        o.output == "-" ? "standard output" : o.output.c_str(), out_bits, o.raw ? " raw" : " WAV",
        seconds, seconds > 0 ? duration / seconds : 0.0,
        bad_packets
            ? (", " + std::to_string(bad_packets) + " bad packets written as silence").c_str()
            : "");
  }
  return bad_packets ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  const Options o = ParseArgs(argc, argv);
  try {
    return Decode(o);
  } catch (const alacio::ContainerError &e) {
    std::fprintf(stderr, "alacdec: %s: not a usable ALAC file: %s\n", o.input.c_str(), e.what());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "alacdec: %s\n", e.what());
  }
  return 1;
}
