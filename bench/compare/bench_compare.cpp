// SPDX-License-Identifier: Apache-2.0
// bench_compare: the module against libFLAC on the same PCM, side by side.
//
// For each content of the content folder (NAME.wav, NAME.caf from alacenc,
// NAME.flac from flac -5) it decodes the ALAC file through the module's
// process call, frame after frame from memory, with the module loaded as a
// host loads it, and the FLAC file with libFLAC's stream decoder from memory.
// Both decodes are checked bit for bit against the WAV file before anything
// is timed. Then the two are timed interleaved, and the program runs itself
// once per stream under an instruction counter, counting only the decode:
// callgrind (x86), or, for a 32-bit ARM build run under qemu-arm, the
// qemu-user plugin of bench/compare/insn_counter (--counter qemu-arm), which
// can also write a histogram for a profile by function. Finally alacdec and
// flac -d are timed end to end.
// Built without libFLAC it measures the ALAC side only.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare/pcm_blocks.h"
#include "host/tavo_result.h"
#include "hostsim/hostsim.h"
#include "hostsim/module_loader.h"
#include "tools/alacdec/module_host.h"
#include "tools/common/command_line.h"
#include "tools/container/alac_file.h"
#include "tools/container/channel_order.h"
#include "tools/container/wav.h"
#ifdef BENCH_COMPARE_HAVE_LIBFLAC
#include "bench/compare/flac_memory_decoder.h"
#endif

// The decode that the counters count: callgrind from the entry to the return
// of bench_compare_measured (--toggle-collect), the qemu plugin from its entry
// to the entry of bench_compare_measured_end, called right after. Nothing
// else is counted.
extern "C" __attribute__((noinline)) uint64_t bench_compare_measured(
    const std::function<uint64_t()>& decode) {
  // Callgrind finds this function by its plain symbol name, so it needs C linkage, and it must
  // stay a real call: entering it turns collection on and leaving it turns collection off.
  return decode();
}

extern "C" __attribute__((noinline)) void bench_compare_measured_end() {
  // Keeps the call and the function: the plugin needs to see its entry.
  asm volatile("");
}

namespace bench_compare {
namespace {

#ifdef BENCH_COMPARE_HAVE_LIBFLAC
// A constant beside the macro lets job selection and table printing use ordinary conditions, while
// code naming FlacMemoryDecoder stays under the preprocessor test.
constexpr bool kHaveFlac = true;
#else
constexpr bool kHaveFlac = false;
#endif

constexpr char kProgram[] = "bench_compare";

enum : int {
  kContent = cli::kLongOnly,
  kModule,
  kRounds,
  kOnly,
  kList,
  kCallgrind,
  kCallgrindSeconds,
  kCounter,
  kQemuPlugin,
  kQemuLdPrefix,
  kProfileDir,
  kJobs,
  kAlacdec,
  kSaveCounts,
  kFlacCounts,
  kDecodeOnce,
  kOnceName,
};

const std::vector<cli::OptionEntry>& OptionTable() {
  static const std::vector<cli::OptionEntry> table = {
      {kContent, "content", "DIR",
       "the folder made by bench/compare/make_content.sh\n"
       "(default: build-bench-compare/content)"},
      {kModule, "module", "PATH", "the decoder module to load (default: the one of this build)"},
      {kRounds, "rounds", "N",
       "timed rounds per decoder and content (default 7; 0: no\n"
       "timing, e.g. under an emulator)"},
      {kOnly, "only", "NAME", "only this content (may be repeated)"},
      {kList, "list", "FILE",
       "the contents to measure, one NAME per line (NAME.wav,\n"
       "NAME.caf and NAME.flac in the content folder), instead of\n"
       "the six of make_content.sh"},
      {kCallgrind, "callgrind", "on|off",
       "count instructions (default: on when the counter is on\n"
       "the PATH)"},
      {kCallgrindSeconds, "callgrind-seconds", "S",
       "count only the first S seconds of each stream\n"
       "(default: the whole stream)"},
      {kCounter, "counter", "callgrind|qemu-arm",
       "what counts: valgrind's callgrind (default), or\n"
       "qemu-arm with the plugin of --qemu-plugin (for a\n"
       "32-bit ARM build of this program)"},
      {kQemuPlugin, "qemu-plugin", "PATH",
       "the instruction counter for qemu-arm\n"
       "(bench/compare/insn_counter, built by run.sh)"},
      {kQemuLdPrefix, "qemu-ld-prefix", "DIR",
       "the ARM libraries for qemu-arm -L (default\n"
       "/usr/arm-linux-gnueabihf)"},
      {kProfileDir, "profile-dir", "DIR",
       "with --counter qemu-arm: keep each ALAC run's block\n"
       "histogram as DIR/NAME.hist, with DIR/NAME.info\n"
       "(\"ENTRY_ADDRESS SAMPLES\" of tavo_alac_dec_init) for\n"
       "insn_counter/profile.py"},
      {kJobs, "jobs", "N", "counter runs at a time (default 6)"},
      {kAlacdec, "alacdec", "PATH",
       "alacdec for the end-to-end timing (default: the one\n"
       "next to this program; 'off' skips it)"},
      {kSaveCounts, "save-counts", "FILE", "write the instruction counts per content to FILE"},
      {kFlacCounts, "flac-counts", "FILE",
       "FLAC counts from another build's --save-counts, shown\n"
       "when this build has no libFLAC"},
      // Internal: one stream decoded once, inside the counted span.
      {kDecodeOnce, "decode-once", "alac|flac", nullptr},
      {kOnceName, "name", "NAME", nullptr},
      cli::kHelpOption,
      cli::kVersionOption,
  };
  return table;
}

std::string HelpText() {
  return "Usage: bench_compare [options]\n"
         "Decodes each content of the content folder with the ALAC module and with\n"
         "libFLAC, checks both against the WAV file, and prints the table.\n"
         "\n" +
         cli::FormatOptionHelp(OptionTable(), 26);
}

struct Options {
  std::string content = "build-bench-compare/content";
  std::string module;
  int rounds = 7;
  std::vector<std::string> only;
  std::string list;
  std::optional<bool> callgrind;
  double callgrindSeconds = 0;
  int jobs = 6;
  std::string counter = "callgrind";
  std::string qemuPlugin;
  std::string qemuLdPrefix = "/usr/arm-linux-gnueabihf";
  std::string profileDir;
  std::string alacdec;
  std::string saveCounts;
  std::string flacCounts;
  // Internal: decode one stream once, for the counter.
  std::string onceCodec;
  std::string onceName;
};

// The contents of make_content.sh, in the order of the table.
const char* const kContents[] = {"music-2ch-16bit-44k", "music-2ch-24bit-96k",
                                 "music-8ch-16bit-48k", "speech-1ch-16bit-44k",
                                 "noise-2ch-16bit-44k", "silence-2ch-16bit-44k"};

[[noreturn]] void Usage(const std::string& message) { cli::UsageError(kProgram, message); }

long long ParseInteger(const std::string& option, const std::string& text, long long lo,
                       long long hi) {
  return cli::ParseIntegerOption(kProgram, option, text, lo, hi);
}

double ParseSeconds(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !(value >= 0)) {
    Usage(option + " needs a number of seconds >= 0, not '" + text + "'");
  }
  return value;
}

void Apply(Options& o, const cli::ParsedOption& option) {
  const std::string& name = option.name;
  const std::string value = option.value != nullptr ? option.value : "";
  switch (option.id) {
    case 'h': std::fputs(HelpText().c_str(), stdout); std::exit(0);
    case 'V': cli::PrintVersion(kProgram); std::exit(0);
    case kContent: o.content = value; break;
    case kModule: o.module = value; break;
    case kRounds: o.rounds = static_cast<int>(ParseInteger(name, value, 0, 1000)); break;
    case kOnly: o.only.push_back(value); break;
    case kList: o.list = value; break;
    case kCallgrind:
      if (value != "on" && value != "off") Usage(name + " takes on or off, not '" + value + "'");
      o.callgrind = value == "on";
      break;
    case kCallgrindSeconds: o.callgrindSeconds = ParseSeconds(name, value); break;
    case kCounter:
      if (value != "callgrind" && value != "qemu-arm")
        Usage(name + " takes callgrind or qemu-arm, not '" + value + "'");
      o.counter = value;
      break;
    case kQemuPlugin: o.qemuPlugin = value; break;
    case kQemuLdPrefix: o.qemuLdPrefix = value; break;
    case kProfileDir: o.profileDir = value; break;
    case kJobs: o.jobs = static_cast<int>(ParseInteger(name, value, 1, 256)); break;
    case kAlacdec: o.alacdec = value; break;
    case kSaveCounts: o.saveCounts = value; break;
    case kFlacCounts: o.flacCounts = value; break;
    case kDecodeOnce:
      if (value != "alac" && value != "flac") Usage(name + " takes alac or flac");
      o.onceCodec = value;
      break;
    case kOnceName: o.onceName = value; break;
    default: Usage("unhandled option " + name);
  }
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  const std::vector<std::string> positional =
      cli::ParseOptions(kProgram, argc, argv, OptionTable(),
                        [&o](const cli::ParsedOption& option) { Apply(o, option); });
  if (!positional.empty()) Usage("unexpected argument '" + positional.front() + "'");
  if (o.module.empty()) o.module = hostsim::DefaultModulePath();
  if (o.counter == "qemu-arm" && o.qemuPlugin.empty())
    Usage("--counter qemu-arm needs --qemu-plugin");
  if (!o.list.empty() && !o.only.empty()) Usage("give --list or --only, not both");
  return o;
}

std::string SelfDirectory() {
  char path[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length. On
  // failure the current directory stands in.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string s(path, static_cast<size_t>(n));
  return s.substr(0, s.find_last_of('/'));
}

// The file name is fixed, so the program must be installed as bench_compare for the callgrind
// children to start.
std::string SelfPath() { return SelfDirectory() + "/bench_compare"; }

bool OnPath(const std::string& program) {
  // The shell's command -v exits with 0 when it finds the program, and system then returns 0 too.
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  // A quote cannot appear inside single quotes, so each one closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One content: the WAV file and both compressed files, in memory.
struct Content {
  std::string name;
  alacio::WavAudio wav;
  alacio::AlacFile alac;
  std::vector<uint8_t> flac;
  uint64_t pcmBytes = 0;
  double seconds = 0;
  uint32_t channels = 0;
};

Content LoadContent(const std::string& dir, const std::string& name) {
  Content c;
  c.name = name;
  const std::string base = dir + "/" + name;
  const std::vector<uint8_t> wavBytes = alacio::ReadFileBytes(base + ".wav");
  c.wav = alacio::ReadWav(wavBytes.data(), wavBytes.size());
  c.alac = alacio::LoadAlacFile(base + ".caf");
  c.flac = alacio::ReadFileBytes(base + ".flac");
  c.channels = c.wav.format.numChannels;
  c.pcmBytes = c.wav.samples.size() * (c.wav.format.bitsPerSample / 8);
  c.seconds = static_cast<double>(c.wav.Frames()) / c.wav.format.sampleRate;
  return c;
}

// Every packet through the module's process call, one per call, as a host
// feeds them. Returns the frames produced.
uint64_t DecodeAlac(alacdec::ModuleHost& host, const alacio::AlacFile& file, PcmBlockSink* sink,
                    uint64_t maxFrames = 0) {
  const size_t packets = file.track.packets.size();
  const uint32_t channels = host.OutputChannels();
  const uint32_t bytes = host.OutputBits() / 8;
  uint64_t frames = 0;
  for (size_t i = 0; i < packets && (maxFrames == 0 || frames < maxFrames); ++i) {
    const alacdec::PacketResult r =
        host.Process(file.PacketData(i), file.track.packets[i].size, i + 1 == packets);
    if (r.result != RESULT_OK) {
      throw std::runtime_error("packet " + std::to_string(i) + ": the module returned " +
                               std::to_string(r.result));
    }
    const uint32_t produced = r.produced / (channels * bytes);
    if (sink != nullptr) sink->Block(host.Output(), produced, channels, bytes);
    frames += produced;
  }
  return frames;
}

// A fresh instance configured for the file's stream. The stand-in host's
// records are cleared, so that they do not grow across runs.
std::unique_ptr<alacdec::ModuleHost> StartModule(const std::string& module,
                                                 const alacio::AlacFile& file) {
  auto host = std::make_unique<alacdec::ModuleHost>(module);
  // The instance must be configured before the first packet. Clearing the records after Start also
  // drops those that Start itself leaves.
  host->Start(file.track.config);
  hostsim::Reset();
  return host;
}

// Maps each ALAC channel to its place in the WAV file, which depends on the channel count and the
// speaker mask. Without it a correct multichannel decode could be compared against the wrong
// channels.
std::vector<uint32_t> WavChannelOfAlac(const Content& c) {
  return alacio::WavIndexOfAlacChannel(c.channels, c.wav.format.channelMask);
}

void CheckAlac(const Options& o, const Content& c) {
  PcmCheck check(c.wav, WavChannelOfAlac(c));
  auto host = StartModule(o.module, c.alac);
  DecodeAlac(*host, c.alac, &check);
  // The verdict is read after the whole stream has gone through the sink; an empty string means a
  // match. The exception otherwise ends the program before anything is timed.
  const std::string verdict = check.Verdict();
  if (!verdict.empty()) throw std::runtime_error(c.name + ".caf through the module: " + verdict);
}

#ifdef BENCH_COMPARE_HAVE_LIBFLAC
// FLAC channels are compared in the WAV file's own order, so the map changes nothing: 3 channels
// give 0, 1, 2.
std::vector<uint32_t> Identity(uint32_t n) {
  std::vector<uint32_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

void CheckFlac(const Content& c) {
  PcmCheck check(c.wav, Identity(c.channels));
  FlacMemoryDecoder decoder;
  decoder.Decode(c.flac, &check);
  const std::string verdict = check.Verdict();
  if (!verdict.empty()) throw std::runtime_error(c.name + ".flac through libFLAC: " + verdict);
}
#endif

// Times of one decoder on one content, as real-time factors.
struct Timing {
  std::vector<double> xRealtime;
  double Median() const {
    std::vector<double> v = xRealtime;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  }
  double Min() const {
    return xRealtime.empty() ? 0 : *std::min_element(xRealtime.begin(), xRealtime.end());
  }
  double Max() const {
    return xRealtime.empty() ? 0 : *std::max_element(xRealtime.begin(), xRealtime.end());
  }
};

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct Result {
  Timing alac;
  Timing flac;
  std::optional<double> alacIr;  // instructions per sample
  std::optional<double> flacIr;
  uint64_t alacBytes = 0;
  uint64_t flacBytes = 0;
  uint64_t pcmBytes = 0;
};

// Each round times one decoder for at least kMinRoundSeconds, decoding the
// stream as often as that takes, so that short streams are not timed at the
// clock's grain; instances are made outside the timed part.
constexpr double kMinRoundSeconds = 0.05;

void TimeInterleaved(const Options& o, const Content& c, Result& r) {
#ifdef BENCH_COMPARE_HAVE_LIBFLAC
  FlacMemoryDecoder flac;
#endif
  for (int round = 0; round < o.rounds; ++round) {
    double busy = 0;
    int passes = 0;
    while (busy < kMinRoundSeconds) {
      auto host = StartModule(o.module, c.alac);
      const auto t0 = std::chrono::steady_clock::now();
      DecodeAlac(*host, c.alac, nullptr);
      busy += Seconds(t0);
      ++passes;
    }
    r.alac.xRealtime.push_back(passes * c.seconds / busy);
#ifdef BENCH_COMPARE_HAVE_LIBFLAC
    busy = 0;
    passes = 0;
    while (busy < kMinRoundSeconds) {
      const auto t0 = std::chrono::steady_clock::now();
      flac.Decode(c.flac, nullptr);
      busy += Seconds(t0);
      ++passes;
    }
    r.flac.xRealtime.push_back(passes * c.seconds / busy);
#endif
  }
}

// The run-time address of the module's tavo_alac_dec_init, which places the
// module's symbols in a block histogram; 0 when it cannot be had.
uintptr_t ModuleEntryAddress(const std::string& module) {
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return 0;
  void* entry = dlsym(handle, "tavo_alac_dec_init");
  dlclose(handle);
  return reinterpret_cast<uintptr_t>(entry);
}

// --decode-once: one stream decoded once inside bench_compare_measured;
// prints the frames and channels decoded for the caller to divide by, and
// for ALAC the module's entry address.
int DecodeOnce(const Options& o) {
  const Content c = LoadContent(o.content, o.onceName);
  const uint64_t maxFrames =
      o.callgrindSeconds > 0 ? static_cast<uint64_t>(o.callgrindSeconds * c.wav.format.sampleRate)
                             : 0;
  uint64_t frames = 0;
  uintptr_t entry = 0;
  if (o.onceCodec == "alac") {
    auto host = StartModule(o.module, c.alac);
    frames = bench_compare_measured([&] { return DecodeAlac(*host, c.alac, nullptr, maxFrames); });
    bench_compare_measured_end();
    entry = ModuleEntryAddress(o.module);
  } else {
#ifdef BENCH_COMPARE_HAVE_LIBFLAC
    FlacMemoryDecoder flac;
    frames = bench_compare_measured([&] { return flac.Decode(c.flac, nullptr, maxFrames); });
    bench_compare_measured_end();
#else
    throw std::runtime_error("this build has no libFLAC");
#endif
  }
  std::printf("frames=%llu channels=%u entry=%llx\n", static_cast<unsigned long long>(frames),
              c.channels, static_cast<unsigned long long>(entry));
  return 0;
}

// One counted run of --decode-once, started in the background: under
// callgrind, or under qemu-arm with the instruction-count plugin.
class CounterRun {
 public:
  CounterRun(const Options& o, const std::string& codec, const std::string& name)
      : qemu_(o.counter == "qemu-arm"),
        outFile_(o.content + "/count." + codec + "." + name + "." + std::to_string(getpid())) {
    std::string counter;
    if (qemu_) {
      std::string plugin =
          o.qemuPlugin + ",sym=bench_compare_measured,end=bench_compare_measured_end";
      if (!o.profileDir.empty() && codec == "alac") {
        histFile_ = o.profileDir + "/" + name + ".hist";
        infoFile_ = o.profileDir + "/" + name + ".info";
        plugin += ",hist=" + histFile_;
      }
      counter = "qemu-arm -L " + ShellQuote(o.qemuLdPrefix) + " -d plugin -D " +
                ShellQuote(outFile_) + " -plugin " + ShellQuote(plugin);
    } else {
      counter =
          "valgrind --tool=callgrind --collect-atstart=no --toggle-collect=bench_compare_measured"
          " --callgrind-out-file=" +
          ShellQuote(outFile_);
    }
    std::string cmd = counter + " " + ShellQuote(SelfPath()) + " --module " + ShellQuote(o.module) +
                      " --content " + ShellQuote(o.content) + " --decode-once " + codec +
                      " --name " + ShellQuote(name);
    if (o.callgrindSeconds > 0) cmd += " --callgrind-seconds " + std::to_string(o.callgrindSeconds);
    pipe_ = popen((cmd + " 2>/dev/null").c_str(), "r");
  }
  // Instructions per sample, or nothing when the run failed.
  std::optional<double> Finish() {
    if (pipe_ == nullptr) return std::nullopt;
    char line[256] = {};
    std::string text;
    while (std::fgets(line, sizeof line, pipe_) != nullptr) text += line;
    const int status = pclose(pipe_);
    unsigned long long frames = 0;
    unsigned channels = 0;
    unsigned long long entry = 0;
    std::optional<double> ir;
    if (status == 0 &&
        std::sscanf(text.c_str(), "frames=%llu channels=%u entry=%llx", &frames, &channels,
                    &entry) == 3 &&
        frames > 0 && channels > 0) {
      const double samples = static_cast<double>(frames) * channels;
      const std::optional<double> counted = Counted();
      if (counted) ir = *counted / samples;
      if (!infoFile_.empty()) {
        std::ofstream info(infoFile_);
        info << std::hex << entry << std::dec << ' ' << frames * channels << '\n';
      }
    }
    std::remove(outFile_.c_str());
    return ir;
  }

 private:
  // The instructions the counter saw inside the measured span.
  std::optional<double> Counted() const {
    std::ifstream in(outFile_);
    std::string l;
    std::optional<double> n;
    while (std::getline(in, l)) {
      const char* key = qemu_ ? "span_insns " : "summary:";
      if (l.rfind(key, 0) == 0) n = std::strtod(l.c_str() + std::strlen(key), nullptr);
    }
    return n;
  }

  bool qemu_;
  std::string outFile_;
  std::string histFile_;
  std::string infoFile_;
  // Closed in Finish and nowhere else, so each object needs exactly one call of Finish;
  // CountInstructions makes it.
  FILE* pipe_ = nullptr;
};

// Where NAME.flac really is: contents that share one FLAC file (the same
// PCM at the same FLAC settings) are counted once.
std::string FlacIdentity(const Options& o, const std::string& name) {
  const std::string path = o.content + "/" + name + ".flac";
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string identity(resolved);
  std::free(resolved);
  return identity;
}

// Runs the counter for every content and codec, o.jobs runs at a time.
void CountInstructions(const Options& o, const std::vector<std::string>& names,
                       std::map<std::string, Result>& r) {
  struct Job {
    std::string name;
    bool alac;
    std::optional<double> perSample;
  };
  std::vector<Job> jobs;
  std::map<std::string, std::string> flacCountedAs;  // name -> the name whose count it takes
  std::map<std::string, std::string> firstOfFile;
  for (const std::string& n : names) {
    jobs.push_back({n, true, std::nullopt});
    if (!kHaveFlac) continue;
    const auto [first, isNew] = firstOfFile.emplace(FlacIdentity(o, n), n);
    flacCountedAs[n] = first->second;
    if (isNew) jobs.push_back({n, false, std::nullopt});
  }
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t j = next++; j < jobs.size(); j = next++) {
      CounterRun run(o, jobs[j].alac ? "alac" : "flac", jobs[j].name);
      jobs[j].perSample = run.Finish();
    }
  };
  std::vector<std::thread> workers;
  const size_t workerCount = std::min(jobs.size(), static_cast<size_t>(o.jobs));
  for (size_t i = 0; i < workerCount; ++i) workers.emplace_back(work);
  for (std::thread& w : workers) w.join();
  std::map<std::string, std::optional<double>> flacOfName;
  for (const Job& job : jobs)
    (job.alac ? r[job.name].alacIr : flacOfName[job.name]) = job.perSample;
  for (const auto& [name, countedAs] : flacCountedAs) r[name].flacIr = flacOfName[countedAs];
}

// Whole-process wall time of one command, its output thrown away.
double RunTimed(const std::vector<std::string>& argv) {
  // The clock starts before the fork, so process creation and program loading are part of the
  // time, as is the exit.
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    // execvp takes pointers to non-const characters but does not write through them. The strings
    // belong to argv, which outlives the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and buffered output copied
    // from the parent, and 127 makes the parent throw below.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double s = Seconds(t0);
  // A command killed by a signal or ending with a non-zero status has no meaningful time, so it is
  // an error rather than a sample.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return s;
}

void TimeEndToEnd(const Options& o) {
  const std::string alacdec = o.alacdec.empty() ? SelfDirectory() + "/alacdec" : o.alacdec;
  const std::string base = o.content + "/music-2ch-16bit-44k";
  // access checks a path and does not search the PATH, so alacdec has to be given as a path, while
  // flac is looked up by name.
  if (access(alacdec.c_str(), X_OK) != 0 || !OnPath("flac")) {
    std::printf("\nalacdec against flac -d: skipped (need %s and flac)\n", alacdec.c_str());
    return;
  }
  const std::string out = o.content + "/e2e-out.wav";
  std::vector<double> alac, flac, ratio;
  for (int round = 0; round < o.rounds; ++round) {
    // Both programs write to the same output file, overwriting the previous result, so they work
    // on the same file system.
    alac.push_back(RunTimed({alacdec, "-q", "-f", "--module", o.module, "-o", out, base + ".caf"}));
    flac.push_back(RunTimed({"flac", "-d", "-s", "-f", "-o", out, base + ".flac"}));
    // Each ratio pairs two neighbouring runs, so a slow spell that covers both largely cancels
    // out. The median of these can differ from the ratio of the two medians.
    ratio.push_back(alac.back() / flac.back());
  }
  std::remove(out.c_str());
  // Takes the vector by value because it sorts it. It needs at least one element, which the check
  // on --rounds guarantees.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
  };
  std::printf("\nEnd to end on %s (60 s, WAV out, %d interleaved runs):\n", "music-2ch-16bit-44k",
              o.rounds);
  std::printf(
      "  alacdec %.1f ms, flac -d %.1f ms (medians); alacdec / flac -d time: %.2fx (median of the "
      "runs' ratios)\n",
      1000 * median(alac), 1000 * median(flac), median(ratio));
}

std::string Fmt(const char* format, double v) {
  char b[64];
  // The format must consume exactly one double. Text beyond 63 characters would be cut off, not
  // overflow the buffer.
  std::snprintf(b, sizeof b, format, v);
  return b;
}

std::string Range(const Timing& t) {
  if (t.xRealtime.empty()) return "—";
  return Fmt("%.0f", t.Median()) + " (" + Fmt("%.0f", t.Min()) + "–" + Fmt("%.0f", t.Max()) + ")";
}

std::string Size(uint64_t bytes, uint64_t pcm) {
  // Shows the size and its share of the raw PCM: 5292000 bytes of 10584000 give 5292000 (50.0 %).
  return std::to_string(bytes) + " (" +
         Fmt("%.1f", 100.0 * static_cast<double>(bytes) / static_cast<double>(pcm)) + " %)";
}

std::string Count(const std::optional<double>& v) { return v ? Fmt("%.1f", *v) : "—"; }

std::map<std::string, double> ReadCounts(const std::string& path, bool flacColumn) {
  std::map<std::string, double> m;
  std::ifstream in(path);
  std::string name, alac, flac;
  while (in >> name >> alac >> flac) {
    const std::string& v = flacColumn ? flac : alac;
    if (v != "-") m[name] = std::strtod(v.c_str(), nullptr);
  }
  return m;
}

// The contents to measure: --list's, or make_content.sh's (those of --only).
std::vector<std::string> ContentNames(const Options& o) {
  std::vector<std::string> names;
  if (!o.list.empty()) {
    std::ifstream in(o.list);
    if (!in) throw std::runtime_error("cannot read " + o.list);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] != '#') names.push_back(line);
    }
    if (names.empty()) throw std::runtime_error(o.list + " names no content");
    return names;
  }
  for (const char* n : kContents) {
    if (o.only.empty() || std::find(o.only.begin(), o.only.end(), n) != o.only.end())
      names.push_back(n);
  }
  for (const std::string& n : o.only) {
    if (std::find(names.begin(), names.end(), n) == names.end()) {
      std::string known;
      for (const char* k : kContents) known += std::string(known.empty() ? "" : ", ") + k;
      throw std::runtime_error("--only " + n + ": no such content (" + known + ")");
    }
  }
  return names;
}

int Run(const Options& o) {
  if (!o.onceCodec.empty()) return DecodeOnce(o);
  const std::vector<std::string> names = ContentNames(o);
  // The module stays loaded across the instances made for each run.
  hostsim::ModuleLoader keepLoaded(o.module);
  if (!keepLoaded.ok())
    throw std::runtime_error("cannot load " + o.module + ": " + keepLoaded.error());

  std::printf("module: %s (%zu-bit)\ncontent: %s\n", o.module.c_str(), sizeof(void*) * 8,
              o.content.c_str());
  if (!kHaveFlac) std::printf("libFLAC: not in this build; the ALAC side only\n");
  std::map<std::string, Result> results;
  // One content in memory at a time: a long list would not fit a 32-bit
  // address space.
  for (const std::string& n : names) {
    const Content c = LoadContent(o.content, n);
    CheckAlac(o, c);
#ifdef BENCH_COMPARE_HAVE_LIBFLAC
    CheckFlac(c);
#endif
    std::printf("%s: both decodes match the WAV file bit for bit (%llu frames)\n", n.c_str(),
                static_cast<unsigned long long>(c.wav.Frames()));
    Result& r = results[n];
    TimeInterleaved(o, c, r);
    r.alacBytes = c.alac.bytes.size();
    r.flacBytes = c.flac.size();
    r.pcmBytes = c.pcmBytes;
  }

  const bool qemu = o.counter == "qemu-arm";
  const bool callgrind = o.callgrind.value_or(OnPath(qemu ? "qemu-arm" : "valgrind"));
  if (callgrind) CountInstructions(o, names, results);
  std::map<std::string, double> otherFlac;
  if (!kHaveFlac && !o.flacCounts.empty()) otherFlac = ReadCounts(o.flacCounts, true);

  if (o.rounds > 0) {
    std::printf(
        "\n%d interleaved rounds; x real time: median (min–max); ratio: ALAC / FLAC throughput "
        "(medians)\n",
        o.rounds);
  }
  if (callgrind) {
    std::printf("instructions per sample (%s / (frames x channels), decode only%s)\n",
                qemu ? "qemu-arm plugin count" : "callgrind Ir",
                o.callgrindSeconds > 0 ? Fmt(", first %.1f s", o.callgrindSeconds).c_str() : "");
  }
  const char* flacIrTitle = kHaveFlac ? "FLAC Ir/sample" : "FLAC Ir/sample (other build)";
  std::printf(
      "\n| content | ALAC x RT | FLAC x RT | ratio | ALAC bytes (of PCM) | FLAC bytes (of PCM) | "
      "ALAC Ir/sample | %s | Ir ratio |\n",
      flacIrTitle);
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const std::string& n : names) {
    const Result& r = results[n];
    const std::string ratio =
        kHaveFlac && o.rounds > 0 ? Fmt("%.2fx", r.alac.Median() / r.flac.Median()) : "—";
    std::optional<double> flacIr = r.flacIr;
    if (!kHaveFlac && otherFlac.count(n)) flacIr = otherFlac[n];
    const std::string irRatio =
        r.alacIr && flacIr && *flacIr > 0 ? Fmt("%.2fx", *r.alacIr / *flacIr) : "—";
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", n.c_str(),
                Range(r.alac).c_str(), Range(r.flac).c_str(), ratio.c_str(),
                Size(r.alacBytes, r.pcmBytes).c_str(), Size(r.flacBytes, r.pcmBytes).c_str(),
                Count(r.alacIr).c_str(), Count(flacIr).c_str(), irRatio.c_str());
  }
  if (!o.saveCounts.empty()) {
    std::ofstream out(o.saveCounts);
    for (const std::string& n : names) {
      const Result& r = results[n];
      out << n << ' ' << (r.alacIr ? Fmt("%.2f", *r.alacIr) : "-") << ' '
          << (r.flacIr ? Fmt("%.2f", *r.flacIr) : "-") << '\n';
    }
  }
  std::fflush(stdout);
  if (o.alacdec != "off" &&
      std::find(names.begin(), names.end(), "music-2ch-16bit-44k") != names.end()) {
    TimeEndToEnd(o);
  }
  return 0;
}

}  // namespace
}  // namespace bench_compare

int main(int argc, char** argv) {
  // Stays outside the try block because bad arguments do not throw: UsageError exits with status
  // 2, while failures in Run end with 1.
  const bench_compare::Options options = bench_compare::ParseArgs(argc, argv);
  try {
    return bench_compare::Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_compare: %s\n", e.what());
    return 1;
  }
}
