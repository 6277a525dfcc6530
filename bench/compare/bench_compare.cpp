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
// qemu-user plugin of bench/compare/qemu_insn (--counter qemu-arm), which can
// also write a histogram for a profile by function. Finally alacdec and
// flac -d are timed end to end.
// Built without libFLAC it measures the ALAC side only.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

#include "bench/compare/pcm_blocks.h"
#include "host/tavo_result.h"
#include "hostsim/hostsim.h"
#include "hostsim/module_loader.h"
#include "tools/alacdec/module_host.h"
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
  return decode();
}

extern "C" __attribute__((noinline)) void bench_compare_measured_end() {
  // Keeps the call and the function: the plugin needs to see its entry.
  asm volatile("");
}

namespace bench_compare {
namespace {

#ifdef BENCH_COMPARE_HAVE_LIBFLAC
constexpr bool kHaveFlac = true;
#else
constexpr bool kHaveFlac = false;
#endif

const char kUsage[] =
    "usage: bench_compare [options]\n"
    "\n"
    "Decodes each content of the content folder with the ALAC module and with\n"
    "libFLAC, checks both against the WAV file, and prints the table.\n"
    "\n"
    "options:\n"
    "  --content DIR         the folder made by bench/compare/make_content.sh\n"
    "                        (default: build-bench-compare/content)\n"
    "  --module PATH         the decoder module to load (default: the one of this build)\n"
    "  --rounds N            timed rounds per decoder and content (default 7; 0: no\n"
    "                        timing, e.g. under an emulator)\n"
    "  --only NAME           only this content (may be repeated)\n"
    "  --callgrind on|off    count instructions (default: on when the counter is on\n"
    "                        the PATH)\n"
    "  --callgrind-seconds S count only the first S seconds of each stream\n"
    "                        (default: the whole stream)\n"
    "  --counter callgrind|qemu-arm\n"
    "                        what counts: valgrind's callgrind (default), or\n"
    "                        qemu-arm with the plugin of --qemu-plugin (for a\n"
    "                        32-bit ARM build of this program)\n"
    "  --qemu-plugin PATH    the instruction-count plugin (qemu_insn/insn_count.c)\n"
    "  --qemu-ld-prefix DIR  the ARM libraries for qemu-arm -L (default\n"
    "                        /usr/arm-linux-gnueabihf)\n"
    "  --profile-dir DIR     with --counter qemu-arm: keep each ALAC run's block\n"
    "                        histogram as DIR/NAME.hist, with DIR/NAME.info\n"
    "                        (\"ENTRY_ADDRESS SAMPLES\" of tavo_alac_dec_init) for\n"
    "                        qemu_insn/symbolize.py\n"
    "  --jobs N              counter runs at a time (default 6)\n"
    "  --alacdec PATH        alacdec for the end-to-end timing (default: the one\n"
    "                        next to this program; 'off' skips it)\n"
    "  --save-counts FILE    write the instruction counts per content to FILE\n"
    "  --flac-counts FILE    FLAC counts from another build's --save-counts, shown\n"
    "                        when this build has no libFLAC\n"
    "  -h, --help            show this help\n";

struct Options {
  std::string content = "build-bench-compare/content";
  std::string module;
  int rounds = 7;
  std::vector<std::string> only;
  std::optional<bool> callgrind;
  double callgrind_seconds = 0;
  int jobs = 6;
  std::string counter = "callgrind";
  std::string qemu_plugin;
  std::string qemu_ld_prefix = "/usr/arm-linux-gnueabihf";
  std::string profile_dir;
  std::string alacdec;
  std::string save_counts;
  std::string flac_counts;
  // Internal: decode one stream once, for callgrind.
  std::string once_codec;
  std::string once_name;
};

// The contents, in the order of the table.
const char* const kContents[] = {"music-2ch-16bit-44k", "music-2ch-24bit-96k",
                                 "music-8ch-16bit-48k", "speech-1ch-16bit-44k",
                                 "noise-2ch-16bit-44k", "silence-2ch-16bit-44k"};

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "bench_compare: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) UsageError(a + " needs a value");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--content") {
      o.content = value();
    } else if (a == "--module") {
      o.module = value();
    } else if (a == "--rounds") {
      o.rounds = std::atoi(value().c_str());
      if (o.rounds < 0) UsageError("--rounds takes a number >= 0");
    } else if (a == "--only") {
      o.only.push_back(value());
    } else if (a == "--callgrind") {
      const std::string v = value();
      if (v != "on" && v != "off") UsageError("--callgrind takes on or off");
      o.callgrind = v == "on";
    } else if (a == "--callgrind-seconds") {
      o.callgrind_seconds = std::atof(value().c_str());
    } else if (a == "--counter") {
      o.counter = value();
      if (o.counter != "callgrind" && o.counter != "qemu-arm")
        UsageError("--counter takes callgrind or qemu-arm");
    } else if (a == "--qemu-plugin") {
      o.qemu_plugin = value();
    } else if (a == "--qemu-ld-prefix") {
      o.qemu_ld_prefix = value();
    } else if (a == "--profile-dir") {
      o.profile_dir = value();
    } else if (a == "--jobs") {
      o.jobs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--alacdec") {
      o.alacdec = value();
    } else if (a == "--save-counts") {
      o.save_counts = value();
    } else if (a == "--flac-counts") {
      o.flac_counts = value();
    } else if (a == "--decode-once") {
      o.once_codec = value();
      if (o.once_codec != "alac" && o.once_codec != "flac")
        UsageError("--decode-once takes alac or flac");
    } else if (a == "--name") {
      o.once_name = value();
    } else {
      UsageError("unknown option " + a);
    }
  }
  if (o.module.empty()) o.module = hostsim::DefaultModulePath();
  if (o.counter == "qemu-arm" && o.qemu_plugin.empty())
    UsageError("--counter qemu-arm needs --qemu-plugin");
  return o;
}

std::string SelfDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string s(path, static_cast<size_t>(n));
  return s.substr(0, s.find_last_of('/'));
}

std::string SelfPath() { return SelfDirectory() + "/bench_compare"; }

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One content: the WAV file and both compressed files, in memory.
struct Content {
  std::string name;
  alacio::WavAudio wav;
  alacio::AlacFile alac;
  std::vector<uint8_t> flac;
  uint64_t pcm_bytes = 0;
  double seconds = 0;
  uint32_t channels = 0;
};

Content LoadContent(const std::string& dir, const std::string& name) {
  Content c;
  c.name = name;
  const std::string base = dir + "/" + name;
  const std::vector<uint8_t> wav_bytes = alacio::ReadFileBytes(base + ".wav");
  c.wav = alacio::ReadWav(wav_bytes.data(), wav_bytes.size());
  c.alac = alacio::LoadAlacFile(base + ".caf");
  c.flac = alacio::ReadFileBytes(base + ".flac");
  c.channels = c.wav.format.numChannels;
  c.pcm_bytes = c.wav.samples.size() * (c.wav.format.bitsPerSample / 8);
  c.seconds = static_cast<double>(c.wav.Frames()) / c.wav.format.sampleRate;
  return c;
}

// Every packet through the module's process call, one per call, as a host
// feeds them. Returns the frames produced.
uint64_t DecodeAlac(alacdec::ModuleHost& host, const alacio::AlacFile& file, PcmBlockSink* sink,
                    uint64_t max_frames = 0) {
  const size_t packets = file.track.packets.size();
  const uint32_t channels = host.OutputChannels();
  const uint32_t bytes = host.OutputBits() / 8;
  uint64_t frames = 0;
  for (size_t i = 0; i < packets && (max_frames == 0 || frames < max_frames); ++i) {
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
  host->Start(file.track.config);
  hostsim::Reset();
  return host;
}

std::vector<uint32_t> WavChannelOfAlac(const Content& c) {
  return alacio::WavIndexOfAlacChannel(c.channels, c.wav.format.channelMask);
}

void CheckAlac(const Options& o, const Content& c) {
  PcmCheck check(c.wav, WavChannelOfAlac(c));
  auto host = StartModule(o.module, c.alac);
  DecodeAlac(*host, c.alac, &check);
  const std::string verdict = check.Verdict();
  if (!verdict.empty()) throw std::runtime_error(c.name + ".caf through the module: " + verdict);
}

#ifdef BENCH_COMPARE_HAVE_LIBFLAC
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
  std::vector<double> x_realtime;
  double Median() const {
    std::vector<double> v = x_realtime;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  }
  double Min() const {
    return x_realtime.empty() ? 0 : *std::min_element(x_realtime.begin(), x_realtime.end());
  }
  double Max() const {
    return x_realtime.empty() ? 0 : *std::max_element(x_realtime.begin(), x_realtime.end());
  }
};

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct Result {
  Timing alac;
  Timing flac;
  std::optional<double> alac_ir;  // instructions per sample
  std::optional<double> flac_ir;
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
    r.alac.x_realtime.push_back(passes * c.seconds / busy);
#ifdef BENCH_COMPARE_HAVE_LIBFLAC
    busy = 0;
    passes = 0;
    while (busy < kMinRoundSeconds) {
      const auto t0 = std::chrono::steady_clock::now();
      flac.Decode(c.flac, nullptr);
      busy += Seconds(t0);
      ++passes;
    }
    r.flac.x_realtime.push_back(passes * c.seconds / busy);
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
  const Content c = LoadContent(o.content, o.once_name);
  const uint64_t max_frames =
      o.callgrind_seconds > 0 ? static_cast<uint64_t>(o.callgrind_seconds * c.wav.format.sampleRate)
                              : 0;
  uint64_t frames = 0;
  uintptr_t entry = 0;
  if (o.once_codec == "alac") {
    auto host = StartModule(o.module, c.alac);
    frames = bench_compare_measured([&] { return DecodeAlac(*host, c.alac, nullptr, max_frames); });
    bench_compare_measured_end();
    entry = ModuleEntryAddress(o.module);
  } else {
#ifdef BENCH_COMPARE_HAVE_LIBFLAC
    FlacMemoryDecoder flac;
    frames = bench_compare_measured([&] { return flac.Decode(c.flac, nullptr, max_frames); });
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
        out_file_(o.content + "/count." + codec + "." + name + "." + std::to_string(getpid())) {
    std::string counter;
    if (qemu_) {
      std::string plugin =
          o.qemu_plugin + ",sym=bench_compare_measured,end=bench_compare_measured_end";
      if (!o.profile_dir.empty() && codec == "alac") {
        hist_file_ = o.profile_dir + "/" + name + ".hist";
        info_file_ = o.profile_dir + "/" + name + ".info";
        plugin += ",hist=" + hist_file_;
      }
      counter = "qemu-arm -L " + ShellQuote(o.qemu_ld_prefix) + " -d plugin -D " +
                ShellQuote(out_file_) + " -plugin " + ShellQuote(plugin);
    } else {
      counter =
          "valgrind --tool=callgrind --collect-atstart=no --toggle-collect=bench_compare_measured"
          " --callgrind-out-file=" +
          ShellQuote(out_file_);
    }
    std::string cmd = counter + " " + ShellQuote(SelfPath()) + " --module " + ShellQuote(o.module) +
                      " --content " + ShellQuote(o.content) + " --decode-once " + codec +
                      " --name " + ShellQuote(name);
    if (o.callgrind_seconds > 0)
      cmd += " --callgrind-seconds " + std::to_string(o.callgrind_seconds);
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
      if (!info_file_.empty()) {
        std::ofstream info(info_file_);
        info << std::hex << entry << std::dec << ' ' << frames * channels << '\n';
      }
    }
    std::remove(out_file_.c_str());
    return ir;
  }

 private:
  // The instructions the counter saw inside the measured span.
  std::optional<double> Counted() const {
    std::ifstream in(out_file_);
    std::string l;
    std::optional<double> n;
    while (std::getline(in, l)) {
      const char* key = qemu_ ? "span_insns " : "summary:";
      if (l.rfind(key, 0) == 0) n = std::strtod(l.c_str() + std::strlen(key), nullptr);
    }
    return n;
  }

  bool qemu_;
  std::string out_file_;
  std::string hist_file_;
  std::string info_file_;
  FILE* pipe_ = nullptr;
};

void CountInstructions(const Options& o, const std::vector<std::string>& names,
                       std::map<std::string, Result>& r) {
  struct Job {
    std::string name;
    bool alac;
  };
  std::vector<Job> jobs;
  for (const std::string& n : names) {
    jobs.push_back({n, true});
    if (kHaveFlac) jobs.push_back({n, false});
  }
  for (size_t start = 0; start < jobs.size(); start += static_cast<size_t>(o.jobs)) {
    std::vector<std::pair<Job, std::unique_ptr<CounterRun>>> running;
    for (size_t j = start; j < jobs.size() && j < start + static_cast<size_t>(o.jobs); ++j) {
      running.emplace_back(
          jobs[j], std::make_unique<CounterRun>(o, jobs[j].alac ? "alac" : "flac", jobs[j].name));
    }
    for (auto& [job, run] : running)
      (job.alac ? r[job.name].alac_ir : r[job.name].flac_ir) = run->Finish();
  }
}

// Whole-process wall time of one command, its output thrown away.
double RunTimed(const std::vector<std::string>& argv) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double s = Seconds(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return s;
}

void TimeEndToEnd(const Options& o) {
  const std::string alacdec = o.alacdec.empty() ? SelfDirectory() + "/alacdec" : o.alacdec;
  const std::string base = o.content + "/music-2ch-16bit-44k";
  if (access(alacdec.c_str(), X_OK) != 0 || !OnPath("flac")) {
    std::printf("\nalacdec against flac -d: skipped (need %s and flac)\n", alacdec.c_str());
    return;
  }
  const std::string out = o.content + "/e2e-out.wav";
  std::vector<double> alac, flac, ratio;
  for (int round = 0; round < o.rounds; ++round) {
    alac.push_back(RunTimed({alacdec, "-q", "-f", "--module", o.module, "-o", out, base + ".caf"}));
    flac.push_back(RunTimed({"flac", "-d", "-s", "-f", "-o", out, base + ".flac"}));
    ratio.push_back(alac.back() / flac.back());
  }
  std::remove(out.c_str());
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
  std::snprintf(b, sizeof b, format, v);
  return b;
}

std::string Range(const Timing& t) {
  if (t.x_realtime.empty()) return "—";
  return Fmt("%.0f", t.Median()) + " (" + Fmt("%.0f", t.Min()) + "–" + Fmt("%.0f", t.Max()) + ")";
}

std::string Size(uint64_t bytes, uint64_t pcm) {
  return std::to_string(bytes) + " (" +
         Fmt("%.1f", 100.0 * static_cast<double>(bytes) / static_cast<double>(pcm)) + " %)";
}

std::string Count(const std::optional<double>& v) { return v ? Fmt("%.1f", *v) : "—"; }

std::map<std::string, double> ReadCounts(const std::string& path, bool flac_column) {
  std::map<std::string, double> m;
  std::ifstream in(path);
  std::string name, alac, flac;
  while (in >> name >> alac >> flac) {
    const std::string& v = flac_column ? flac : alac;
    if (v != "-") m[name] = std::strtod(v.c_str(), nullptr);
  }
  return m;
}

int Run(const Options& o) {
  if (!o.once_codec.empty()) return DecodeOnce(o);
  std::vector<std::string> names;
  for (const char* n : kContents) {
    if (o.only.empty() || std::find(o.only.begin(), o.only.end(), n) != o.only.end())
      names.push_back(n);
  }
  // The module stays loaded across the instances made for each run.
  hostsim::ModuleLoader keep_loaded(o.module);
  if (!keep_loaded.ok())
    throw std::runtime_error("cannot load " + o.module + ": " + keep_loaded.error());

  std::printf("module: %s (%zu-bit)\ncontent: %s\n", o.module.c_str(), sizeof(void*) * 8,
              o.content.c_str());
  if (!kHaveFlac) std::printf("libFLAC: not in this build; the ALAC side only\n");
  std::map<std::string, Result> results;
  std::map<std::string, Content> contents;
  for (const std::string& n : names) {
    Content c = LoadContent(o.content, n);
    CheckAlac(o, c);
#ifdef BENCH_COMPARE_HAVE_LIBFLAC
    CheckFlac(c);
#endif
    std::printf("%s: both decodes match the WAV file bit for bit (%llu frames)\n", n.c_str(),
                static_cast<unsigned long long>(c.wav.Frames()));
    contents.emplace(n, std::move(c));
  }
  for (const std::string& n : names) TimeInterleaved(o, contents.at(n), results[n]);

  const bool qemu = o.counter == "qemu-arm";
  const bool callgrind = o.callgrind.value_or(OnPath(qemu ? "qemu-arm" : "valgrind"));
  if (callgrind) CountInstructions(o, names, results);
  std::map<std::string, double> other_flac;
  if (!kHaveFlac && !o.flac_counts.empty()) other_flac = ReadCounts(o.flac_counts, true);

  if (o.rounds > 0) {
    std::printf(
        "\n%d interleaved rounds; x real time: median (min–max); ratio: ALAC / FLAC throughput "
        "(medians)\n",
        o.rounds);
  }
  if (callgrind) {
    std::printf("instructions per sample (%s / (frames x channels), decode only%s)\n",
                qemu ? "qemu-arm plugin count" : "callgrind Ir",
                o.callgrind_seconds > 0 ? Fmt(", first %.1f s", o.callgrind_seconds).c_str() : "");
  }
  const char* flac_ir_title = kHaveFlac ? "FLAC Ir/sample" : "FLAC Ir/sample (other build)";
  std::printf(
      "\n| content | ALAC x RT | FLAC x RT | ratio | ALAC bytes (of PCM) | FLAC bytes (of PCM) | "
      "ALAC Ir/sample | %s | Ir ratio |\n",
      flac_ir_title);
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const std::string& n : names) {
    const Content& c = contents.at(n);
    const Result& r = results[n];
    const std::string ratio =
        kHaveFlac && o.rounds > 0 ? Fmt("%.2fx", r.alac.Median() / r.flac.Median()) : "—";
    std::optional<double> flac_ir = r.flac_ir;
    if (!kHaveFlac && other_flac.count(n)) flac_ir = other_flac[n];
    const std::string ir_ratio =
        r.alac_ir && flac_ir && *flac_ir > 0 ? Fmt("%.2fx", *r.alac_ir / *flac_ir) : "—";
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", n.c_str(),
                Range(r.alac).c_str(), Range(r.flac).c_str(), ratio.c_str(),
                Size(c.alac.bytes.size(), c.pcm_bytes).c_str(),
                Size(c.flac.size(), c.pcm_bytes).c_str(), Count(r.alac_ir).c_str(),
                Count(flac_ir).c_str(), ir_ratio.c_str());
  }
  if (!o.save_counts.empty()) {
    std::ofstream out(o.save_counts);
    for (const std::string& n : names) {
      const Result& r = results[n];
      out << n << ' ' << (r.alac_ir ? Fmt("%.2f", *r.alac_ir) : "-") << ' '
          << (r.flac_ir ? Fmt("%.2f", *r.flac_ir) : "-") << '\n';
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
  const bench_compare::Options options = bench_compare::ParseArgs(argc, argv);
  try {
    return bench_compare::Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_compare: %s\n", e.what());
    return 1;
  }
}
