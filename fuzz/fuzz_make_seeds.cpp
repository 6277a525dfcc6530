// SPDX-License-Identifier: Apache-2.0
// Writes the seed corpora of the fuzz targets: encoder-made frames in each
// target's input layout, plus damaged copies. Deterministic: the same build
// writes the same files, each named by a hash of its bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_formats.h"
#include "module/tavo_alac_dec_api.h"
#include "tests/support/aiff_builder.h"
#include "tests/support/test_signals.h"
#include "tools/container/byte_order.h"
#include "tools/container/caf.h"
#include "tools/container/engine_config.h"
#include "tools/container/metadata.h"
#include "tools/container/mp4.h"
#include "tools/container/wav.h"
#include "tools/encoder/alac_encoder.h"
#include "tools/encoder/bit_writer.h"
#include "tools/encoder/golomb_encoder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---- streams ----

using alac_test::Signal;

// One stream to encode. Each entry of frames becomes one packet, and an entry below
// options.frameLength makes a partial frame, as the 1000 of stereo16 does at a frame length of
// 4096.
struct StreamCase {
  const char* name;
  Signal signal;
  alacenc::AlacEncoderOptions options;
  std::vector<uint32_t> frames;  // samples per channel of each packet
};

alacenc::AlacEncoderOptions Options(uint32_t channels, uint32_t bitDepth, uint32_t frameLength) {
  alacenc::AlacEncoderOptions o;
  o.numChannels = channels;
  o.bitDepth = bitDepth;
  o.frameLength = frameLength;
  return o;
}

// The order of the cases matters: WriteModuleSeeds picks streams by index (1, 3, 5, 6 and 7), so a
// new case belongs at the end. Inserting one earlier would silently give those scripts other
// streams.
std::vector<StreamCase> StreamCases() {
  std::vector<StreamCase> cases;
  cases.push_back({"mono16", Signal::kMusic, Options(1, 16, 4096), {4096}});
  cases.push_back({"stereo16", Signal::kMusic, Options(2, 16, 4096), {4096, 1000}});
  StreamCase raw{"stereo16-uncompressed", Signal::kMusic, Options(2, 16, 256), {256}};
  raw.options.forceUncompressed = true;
  cases.push_back(raw);
  cases.push_back({"six24", Signal::kMusic, Options(6, 24, 1024), {1024, 333}});
  StreamCase shift1{"six24-shift1", Signal::kMusic, Options(6, 24, 512), {512}};
  shift1.options.shiftBytes = 1;
  cases.push_back(shift1);
  StreamCase shift2{"stereo24-shift2-mix", Signal::kMusic, Options(2, 24, 300), {300}};
  shift2.options.shiftBytes = 2;
  shift2.options.forceMix = true;
  shift2.options.mixShift = 2;
  shift2.options.mixWeight = 3;
  cases.push_back(shift2);
  StreamCase extras{"eight16-extras", Signal::kMusic, Options(8, 16, 64), {64}};
  extras.options.insertFill = true;
  extras.options.insertDataStream = true;
  extras.options.predictionMode = 1;
  cases.push_back(extras);
  // The smallest frame there is: its length is stored as 0 in the frame decoder's header, which
  // holds the length minus 1, and the small-output seed made from it has room for no samples.
  cases.push_back({"mono24-one-sample", Signal::kMusic, Options(1, 24, 1), {1}});
  cases.push_back({"stereo16-silence", Signal::kSilence, Options(2, 16, 4096), {4096}});
  cases.push_back({"stereo16-noise", Signal::kWhiteNoise, Options(2, 16, 512), {512}});
  for (int32_t order : {4, 8, 31}) {
    // The name stays null only until the order picks a literal below. The seed writers build a
    // std::string from it, so it must be set before the case is stored.
    StreamCase c{nullptr, Signal::kMusic, Options(3, 16, 200), {200}};
    c.options.forcedOrder = order;
    c.name = order == 4 ? "three16-order4" : order == 8 ? "three16-order8" : "three16-order31";
    cases.push_back(c);
  }
  return cases;
}

// A case after encoding: packets[i] holds frames[i] samples per channel of the StreamCase it came
// from. This is not alacio::EncodedStream, which WriteFileSeeds fills from it for the container
// writers.
struct EncodedStream {
  alacio::AlacStreamConfig config;
  std::vector<Bytes> packets;
};

EncodedStream Encode(const StreamCase& c) {
  alacenc::AlacEncoder encoder(c.options);
  EncodedStream stream;
  // The seed starts again at 1 for each stream and rises per packet. Two packets of a stream thus
  // get different seeds, and adding a stream leaves the signals of the others as they were.
  uint32_t seed = 1;
  for (uint32_t frames : c.frames) {
    const std::vector<int32_t> pcm = alac_test::MakeSignal(
        c.signal, c.options.numChannels, c.options.bitDepth, frames, 44100, seed++);
    stream.packets.push_back(encoder.EncodeFrame(pcm.data(), frames));
  }
  stream.config = encoder.Config();
  return stream;
}

// Damaged copies: cut in half, one byte short, one bit flipped.
std::vector<Bytes> Variants(const Bytes& packet) {
  // The intact packet comes first, so "-v0" in a seed's name is the undamaged one. A 100-byte
  // packet also gives its first 50 bytes, its first 99 bytes, and a copy with bit 3 of byte 53
  // flipped (700 / 13). A one-byte packet gives only itself and the flipped copy, an empty one
  // only itself.
  std::vector<Bytes> out{packet};
  if (packet.size() > 1) {
    out.emplace_back(packet.begin(),
                     packet.begin() + static_cast<std::ptrdiff_t>(packet.size() / 2));
    out.emplace_back(packet.begin(), packet.end() - 1);
  }
  if (!packet.empty()) {
    Bytes flipped = packet;
    flipped[packet.size() * 7 / 13] ^= 0x08;
    out.push_back(flipped);
  }
  return out;
}

// ---- corpus files ----

class Corpus {
 public:
  // Parent directories are made as needed, and a directory that already exists is kept with its
  // contents. Seeds of an earlier run therefore stay beside the new ones when their bytes, and so
  // their names, differ.
  Corpus(const fs::path& base, const std::string& target) : dir_(base / ("fuzz-corpus-" + target)) {
    fs::create_directories(dir_);
  }
  void Add(const std::string& name, const Bytes& bytes) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the bytes
    for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    // Sixteen hex digits and the terminating null. The zero padding keeps the suffix the same
    // width for small hashes.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(hash));
    // Binary mode, since a text stream may translate line ends on some platforms and the file
    // would no longer match its hash.
    std::ofstream file(dir_ / ("seed-" + name + "-" + suffix), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ++count_;
  }
  size_t count() const { return count_; }

 private:
  fs::path dir_;
  size_t count_ = 0;
};

// cases[i] must describe streams[i]; main builds both in the same order. Every packet is written
// in all its variants behind the 8-byte header, and then the first packet once more with too small
// an output.
void WriteFrameDecoderSeeds(const fs::path& base, const std::vector<StreamCase>& cases,
                            const std::vector<EncodedStream>& streams) {
  Corpus corpus(base, "fuzz_frame_decoder");
  for (size_t i = 0; i < cases.size(); ++i) {
    const alacio::AlacStreamConfig& cfg = streams[i].config;
    alac_fuzz::FrameDecoderSetup setup;
    // Only the fields the header has room for survive the round trip: depth, channels, frame
    // length and the three entropy-coder values. maxSamplesCode stays 0, so these seeds get an
    // output for a full frame.
    setup.format = alacio::ToMediaFormat(cfg);
    for (size_t p = 0; p < streams[i].packets.size(); ++p) {
      const std::vector<Bytes> variants = Variants(streams[i].packets[p]);
      for (size_t v = 0; v < variants.size(); ++v) {
        Bytes input;
        alac_fuzz::WriteFrameDecoderSetup(input, setup);
        input.insert(input.end(), variants[v].begin(), variants[v].end());
        corpus.Add(std::string(cases[i].name) + "-p" + std::to_string(p) + "-v" + std::to_string(v),
                   input);
      }
    }
    // An output with room for fewer samples than the frame holds.
    alac_fuzz::FrameDecoderSetup small = setup;
    // The code is one more than the sample count, because 0 is taken for "a full frame". A frame
    // length of 4096 gives code 2049, read back as 2048 samples, half of what the first packet
    // holds.
    small.maxSamplesCode = static_cast<uint16_t>(setup.format.frame_length / 2 + 1);
    Bytes input;
    alac_fuzz::WriteFrameDecoderSetup(input, small);
    input.insert(input.end(), streams[i].packets[0].begin(), streams[i].packets[0].end());
    corpus.Add(std::string(cases[i].name) + "-small-output", input);
  }
  std::printf("fuzz_frame_decoder: %zu seeds\n", corpus.count());
}

// ---- residual blocks ----

struct GolombCase {
  // Describes one block of made-up residuals. The header limits the values: count survives its
  // modulo up to 4096, and startBits must be 0 to 7 because the reader masks it with 7.
  const char* name;
  uint32_t count;
  uint32_t sampleBits;
  uint32_t scale;      // typical magnitude of the residuals
  uint32_t zeroEvery;  // 0: no zeros; n: runs of zeros every n values
  uint32_t startBits;
};

Bytes GolombSeed(const GolombCase& c, uint32_t seed) {
  alac_test::Rng rng(seed);
  std::vector<int32_t> residuals(c.count);
  const int64_t limit = (int64_t{1} << (c.sampleBits - 1)) - 1;
  for (uint32_t i = 0; i < c.count; ++i) {
    if (c.zeroEvery != 0 && (i / 16) % c.zeroEvery == 0) continue;  // a run of 16 zeros
    const double magnitude = -std::log(1.0 - (rng.Unit() + 1.0) / 2.0 * 0.999) * c.scale;
    int64_t v = static_cast<int64_t>(magnitude);
    if (v > limit) v = limit;
    residuals[i] = static_cast<int32_t>((rng() & 1u) != 0 ? -v : v);
  }
  const alacenc::GolombTuning tuning{10, 40, 14};
  alacenc::BitWriter writer;
  writer.Write(0, c.startBits);
  if (!alacenc::EncodeResiduals(writer, residuals.data(), c.count, c.sampleBits, tuning)) return {};
  const alac_fuzz::GolombSetup setup{
      tuning.initialMean, tuning.historyMult, tuning.maxK, c.sampleBits, c.count, c.startBits,
  };
  Bytes input;
  alac_fuzz::WriteGolombSetup(input, setup);
  const Bytes block = writer.TakeBytes();
  input.insert(input.end(), block.begin(), block.end());
  return input;
}

void WriteGolombSeeds(const fs::path& base) {
  Corpus corpus(base, "fuzz_adaptive_golomb");
  const GolombCase cases[] = {
      {"one", 1, 16, 100, 0, 0},           {"block16", 256, 16, 300, 0, 0},
      {"block17-runs", 512, 17, 40, 3, 5}, {"block24", 1024, 24, 30000, 0, 3},
      {"wide32", 64, 32, 1u << 28, 0, 7},  {"full16", 4096, 16, 200, 5, 0},
      {"quiet", 300, 16, 1, 2, 1},
  };
  // The seed advances for a skipped case too, so a case's block depends on its place in the table
  // and not on whether the ones before it could be encoded.
  uint32_t seed = 1;
  for (const GolombCase& c : cases) {
    const Bytes input = GolombSeed(c, seed++);
    if (input.empty()) continue;
    // Must equal what WriteGolombSetup writes: 4 + 2 + 1 + 1 + 2 + 1 bytes. The flip below counts
    // from here so that it damages the residual block and leaves the parameters alone.
    constexpr size_t kHeader = 11;
    corpus.Add(c.name, input);
    // At least two block bytes are needed, so that the cut copy still has one left.
    if (input.size() > kHeader + 1) {
      corpus.Add(std::string(c.name) + "-cut", Bytes(input.begin(), input.end() - 1));
      Bytes flipped = input;
      flipped[kHeader + (input.size() - kHeader) / 3] ^= 0x40;
      corpus.Add(std::string(c.name) + "-flip", flipped);
    }
  }
  std::printf("fuzz_adaptive_golomb: %zu seeds\n", corpus.count());
}

// ---- fast paths: filter blocks, channel pairs and Golomb blocks ----

void PutFilterCase(Bytes& out, uint32_t order, uint32_t sampleBits, uint32_t quantShift,
                   uint32_t magnitudeBits, uint32_t num, uint32_t seed) {
  // The fields follow the order in which ReadFilterCase takes them. It reduces them modulo 32, 34,
  // 33 and 32, so larger values would come back as something else. The magnitude is stored minus
  // 1: 10 is written as 9 and read as 1 + 9.
  out.push_back(static_cast<uint8_t>(order));
  out.push_back(static_cast<uint8_t>(sampleBits));
  out.push_back(static_cast<uint8_t>(quantShift));
  out.push_back(static_cast<uint8_t>(magnitudeBits - 1u));
  uint32_t state = seed;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;  // a small LCG: seeds need no quality
    return state;
  };
  for (uint32_t i = 0; i < order; ++i) {
    // Takes the high bits of the state, since the low bits of such a generator repeat after short
    // periods. The result is 0 to 2047.
    const uint32_t coef = (next() >> 20) % 2048u;
    // Signs alternate, starting with a negative one. A coefficient of 5 at an even index is stored
    // as 0xFFFB, which the reader's cast to int16_t turns back into -5.
    alac_fuzz::PutU16(out, static_cast<uint16_t>(i % 2 ? coef : 0u - coef));
  }
  // Raw 32-bit words: the reader cuts them down to magnitudeBits and takes the sign from the top
  // bit. Exactly num words are needed, because in a pair the second channel's fields start right
  // after them.
  for (uint32_t j = 0; j < num; ++j) alac_fuzz::PutU32(out, next());
}

void WriteFastPathSeeds(const fs::path& base) {
  Corpus corpus(base, "fuzz_fast_paths");
  struct FilterSeed {
    const char* name;
    uint32_t order, sampleBits, quantShift, magnitudeBits, num;
  };
  const FilterSeed filters[] = {
      {"order8-music", 8, 17, 9, 10, 4096}, {"order4-music", 4, 16, 9, 9, 1000},
      {"order16", 16, 17, 10, 11, 2000},    {"order12-24bit", 12, 25, 12, 18, 800},
      {"order8-wide", 8, 17, 9, 17, 500},   {"order30", 30, 16, 9, 8, 300},
      {"short", 8, 17, 9, 10, 11},
  };
  uint32_t seed = 7;
  for (const FilterSeed& f : filters) {
    Bytes single{0};
    alac_fuzz::PutU16(single, static_cast<uint16_t>(f.num));
    PutFilterCase(single, f.order, f.sampleBits, f.quantShift, f.magnitudeBits, f.num, seed++);
    corpus.Add(std::string("filter-") + f.name, single);
    Bytes pair{1};
    alac_fuzz::PutU16(pair, static_cast<uint16_t>(f.num));
    PutFilterCase(pair, f.order, f.sampleBits, f.quantShift, f.magnitudeBits, f.num, seed++);
    PutFilterCase(pair, f.order == 8 ? 4 : f.order, f.sampleBits, f.quantShift, f.magnitudeBits,
                  f.num, seed++);
    corpus.Add(std::string("pair-") + f.name, pair);
  }
  const GolombCase golomb[] = {{"block16", 256, 16, 300, 0, 0},
                               {"full16", 4096, 16, 200, 5, 0},
                               {"block24", 1024, 24, 30000, 0, 3}};
  for (const GolombCase& c : golomb) {
    Bytes input = GolombSeed(c, seed++);
    if (input.empty()) continue;
    constexpr size_t kSetupBytes = 11;
    input.insert(input.begin() + kSetupBytes, uint8_t{16});  // padding
    input.insert(input.begin(), uint8_t{2});
    corpus.Add(std::string("golomb-") + c.name, input);
  }
  // Pairs whose second channel's residuals are a coded block: the setup's
  // mean, history multiplier and Rice limit, its start bits, then the block.
  const GolombCase beside[] = {{"beside16", 4096, 17, 200, 5, 3},
                               {"beside24", 600, 25, 30000, 0, 0}};
  for (const GolombCase& c : beside) {
    const Bytes golombInput = GolombSeed(c, seed++);
    if (golombInput.empty()) continue;
    constexpr size_t kSetupBytes = 11;
    Bytes input{4};
    alac_fuzz::PutU16(input, static_cast<uint16_t>(c.count));
    PutFilterCase(input, 8, c.sampleBits, 9, 10, c.count, seed++);
    PutFilterCase(input, 4, c.sampleBits, 9, 10, 0, seed++);
    input.insert(input.end(), golombInput.begin(), golombInput.begin() + 7);
    input.push_back(static_cast<uint8_t>(c.startBits));
    input.insert(input.end(), golombInput.begin() + kSetupBytes, golombInput.end());
    corpus.Add(std::string("pair-") + c.name, input);
  }
  std::printf("fuzz_fast_paths: %zu seeds\n", corpus.count());
}

// ---- module scripts ----

Bytes MediaFormat(const alacio::AlacStreamConfig& cfg) {
  // The script operation takes a fixed payload of 36 bytes with no length in front, so the packed
  // size must match that or the bytes after it would be read as the wrong fields.
  Bytes p(ALAC_MEDIA_FMT_SIZE);
  const alac_media_fmt_t fmt = alacio::ToMediaFormat(cfg);
  alac_media_fmt_pack(&fmt, p.data());
  return p;
}

// Appends one kOpProcess with its fields in the order ModuleOp lists them. The packet's length has
// to fit in 16 bits, otherwise the rest of the packet would be run as operations.
void AddProcess(Bytes& s, const Bytes& packet, uint8_t flags, uint8_t outputMode) {
  s.push_back(alac_fuzz::kOpProcess);
  s.push_back(flags);
  s.push_back(0);  // one buffer record
  s.push_back(outputMode);
  // The output size counts only for kOutGiven, which no caller here passes, but the field must be
  // present to keep the following ones in place.
  alac_fuzz::PutU16(s, 0);
  alac_fuzz::PutU16(s, static_cast<uint32_t>(packet.size()));
  s.push_back(0);  // no unused room
  s.insert(s.end(), packet.begin(), packet.end());
}

// What a module script varies: the stream, how the media format arrives and which optional
// settings are made before decoding. A zero in one of the last three fields leaves its operation
// out of the script.
struct ModuleScriptCase {
  size_t stream;  // index into the stream cases
  bool formatAtInit;
  int16_t outputBits;  // 0: keep the stream's width
  uint32_t initialSilence;
  uint32_t trailingSilence;
};

// The script runs one session from the format through the settings and packets to the property
// queries, then a second one after a restart. The reader has no separators to find its place
// again, so each operation must carry exactly the bytes it announces. The longest script here has
// 10 operations, well below kModuleMaxOps.
Bytes ModuleScript(const ModuleScriptCase& c, const EncodedStream& stream) {
  const Bytes format = MediaFormat(stream.config);
  Bytes s;
  // Bit 2 announces the format in the initial property list. Bits 0 and 1 stay clear, so no host
  // allocation is made to fail.
  s.push_back(c.formatAtInit ? 4 : 0);
  if (c.formatAtInit) {
    s.push_back(1);  // keep the payload as it is
    s.insert(s.end(), format.begin(), format.end());
  } else {
    s.push_back(alac_fuzz::kOpSetMediaFormat);
    // Mode bit 0 keeps the payload unchanged. Bit 1 is clear, so no actual-length byte follows the
    // format.
    s.push_back(1);
    s.insert(s.end(), format.begin(), format.end());
  }
  if (c.outputBits != 0) {
    s.push_back(alac_fuzz::kOpSetPcmOutput);
    s.push_back(0);
    alac_fuzz::PutU16(s, static_cast<uint16_t>(c.outputBits));
    alac_fuzz::PutU16(s, 0xFFFE);  // channel count unchanged
    // No map bytes are present, so the next operation starts right here.
    s.push_back(0);
  }
  if (c.initialSilence != 0) {
    s.push_back(alac_fuzz::kOpSetInitialSilence);
    alac_fuzz::PutU32(s, c.initialSilence);
  }
  if (c.trailingSilence != 0) {
    s.push_back(alac_fuzz::kOpSetTrailingSilence);
    alac_fuzz::PutU32(s, c.trailingSilence);
  }
  for (size_t p = 0; p < stream.packets.size(); ++p) {
    const bool last = p + 1 == stream.packets.size();
    AddProcess(s, stream.packets[p], last ? 6 : 2, alac_fuzz::kOutExact);
  }
  // The first packet again, cut short, into the largest output.
  const Bytes& first = stream.packets.front();
  AddProcess(s, Bytes(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(first.size() / 2)),
             0x12, alac_fuzz::kOutLargest);
  s.push_back(alac_fuzz::kOpGetProperties);
  s.push_back(2);                          // three entries
  const uint8_t choices[] = {13, 11, 10};  // output format, port threshold, extensions
  for (uint8_t choice : choices) {
    // All three choices leave the top bits clear, so the entries name the same port.
    s.push_back(choice);
    s.push_back(choice == 13 ? 100 : 24);
    // Writes as many bytes as the length just stored says. They are zero except for a leading 1 in
    // the extensions entry.
    for (int i = 0; i < (choice == 13 ? 100 : 24); ++i) s.push_back(choice == 10 && i == 0 ? 1 : 0);
  }
  s.push_back(alac_fuzz::kOpNullArguments);
  s.push_back(alac_fuzz::kOpRestart);
  AddProcess(s, first, 2, alac_fuzz::kOutExact);  // no media format after the restart
  return s;
}

void WriteModuleSeeds(const fs::path& base, const std::vector<StreamCase>& cases,
                      const std::vector<EncodedStream>& streams) {
  Corpus corpus(base, "fuzz_module");
  const ModuleScriptCase scripts[] = {
      {1, false, 0, 0, 0},     // stereo 16-bit, full and partial frame
      {1, true, 24, 100, 50},  // the same at 24 bits out, with silence removal
      {3, false, 0, 0, 0},     // six channels, 24-bit
      {3, false, 16, 0, 0},    // the same at 16 bits out
      {5, true, 0, 0, 0},      // 24-bit with two uncompressed low bytes
      {6, false, 0, 0, 0},     // eight channels with fill and data elements
      {7, false, 0, 1, 0},     // one sample per frame
  };
  for (const ModuleScriptCase& c : scripts) {
    // Two scripts can share a stream and so a name, as the two for stereo16 do; the hash in the
    // file name keeps them apart.
    corpus.Add(std::string("script-") + cases[c.stream].name, ModuleScript(c, streams[c.stream]));
  }
  std::printf("fuzz_module: %zu seeds\n", corpus.count());
}

alacio::EncodedStream StreamOf(const StreamCase& c, const EncodedStream& encoded) {
  alacio::EncodedStream s;
  s.config = encoded.config;
  s.packets = encoded.packets;
  s.packetFrames = c.frames;
  return s;
}

// A box of `type` around `body`.
Bytes Box(const char* type, const Bytes& body) {
  alacio::ByteSink s;
  s.PutBE32(static_cast<uint32_t>(8 + body.size()));
  s.PutFourCC(type);
  s.PutBytes(body.data(), body.size());
  return s.bytes();
}

// An MP4 sound track whose sample entry nests `depth` 'wave' boxes, the
// innermost holding `cookie`: deep nests must be refused, not recursed into.
Bytes NestedWaveMp4(size_t depth, const Bytes& cookie) {
  Bytes inner = Box("alac", cookie);
  for (size_t level = 0; level < depth; ++level) inner = Box("wave", inner);
  Bytes entry(8 + 2 + 18, 0);
  entry.insert(entry.end(), inner.begin(), inner.end());
  Bytes stsd = {0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes alac = Box("alac", entry);
  stsd.insert(stsd.end(), alac.begin(), alac.end());
  Bytes hdlr(24, 0);
  std::memcpy(hdlr.data() + 8, "soun", 4);
  Bytes mdia = Box("hdlr", hdlr);
  const Bytes minf = Box("minf", Box("stbl", Box("stsd", stsd)));
  mdia.insert(mdia.end(), minf.begin(), minf.end());
  Bytes file = Box("ftyp", {'M', '4', 'A', ' ', 0, 0, 0, 0});
  const Bytes moov = Box("moov", Box("trak", Box("mdia", mdia)));
  file.insert(file.end(), moov.begin(), moov.end());
  return file;
}

void PutBE32At(Bytes& f, size_t at, uint32_t v) {
  if (at + 4 <= f.size()) alacio::StoreBE32(f.data() + at, v);
}

size_t Find(const Bytes& file, const char* what) {
  const auto at = std::search(file.begin(), file.end(), what, what + std::strlen(what));
  return static_cast<size_t>(at - file.begin());
}

// Deep nests and sizes that lie: boxes and chunks longer than the file, the
// largest sizes, sample-table runs that pass 2^64, priming past the end, a
// configuration without frame length or rate.
void WriteHostileFileSeeds(Corpus& corpus, const Bytes& caf, const Bytes& mp4) {
  Bytes cookie(4, 0);  // the configuration box's version and flags
  const alacio::AlacStreamConfig config;
  const auto stored = alacio::SerializeCookie(config);
  cookie.insert(cookie.end(), stored.begin(), stored.end());
  for (const size_t depth : {size_t{1}, size_t{4}, size_t{5}, size_t{64}, size_t{2000}}) {
    corpus.Add("mp4-wave-nest-" + std::to_string(depth), NestedWaveMp4(depth, cookie));
  }
  const struct {
    const char* name;
    const Bytes& file;
    const char* at;
    size_t offset;  // from the four-character code
    uint32_t value;
  } lies[] = {
      {"mp4-moov-too-long", mp4, "moov", size_t(0) - 4, 0x7FFFFFF0},
      {"mp4-mdat-largest", mp4, "mdat", size_t(0) - 4, 0xFFFFFFFF},
      {"mp4-box-size-1", mp4, "trak", size_t(0) - 4, 1},
      {"mp4-stts-huge-runs", mp4, "stts", 8, 0xFFFFFFFF},
      {"mp4-stts-delta-0", mp4, "stts", 16, 0},
      {"mp4-elst-past-end", mp4, "elst", 16, 0x7FFFFFFF},
      {"mp4-stsz-count-huge", mp4, "stsz", 12, 0xFFFFFFFF},
      {"mp4-cookie-frame-length-0", mp4, "alac", 12 + 28 + 8, 0},
      {"caf-pakt-too-long", caf, "pakt", 4, 0x7FFFFFFF},
      {"caf-pakt-count-huge", caf, "pakt", 12, 0xFFFFFFFF},
      {"caf-priming-past-end", caf, "pakt", 28, 0x7FFFFFFF},
      {"caf-desc-rate-0", caf, "desc", 12, 0},
  };
  for (const auto& l : lies) {
    Bytes bad = l.file;
    const size_t at = Find(bad, l.at);
    if (at >= bad.size()) continue;
    PutBE32At(bad, at + l.offset, l.value);
    corpus.Add(l.name, bad);
  }
}

// Whole files for fuzz_alac_file: every stream case in CAF, MP4 with an
// edit list, MP4 with a gapless tag, tags and several chunks, plus a CAF
// with a channel layout, each also cut short and with a byte flipped.
void WriteFileSeeds(const fs::path& base, const std::vector<StreamCase>& cases,
                    const std::vector<EncodedStream>& streams) {
  Corpus corpus(base, "fuzz_alac_file");
  for (size_t i = 0; i < cases.size(); ++i) {
    alacio::EncodedStream s;
    s.config = streams[i].config;
    s.packets = streams[i].packets;
    s.packetFrames = cases[i].frames;
    uint64_t total = 0;
    for (uint32_t f : s.packetFrames) total += f;
    if (total > 2) {
      s.gapless.source = alacio::GaplessSource::kCafPacketTable;
      s.gapless.primingFrames = 1;
      s.gapless.validFrames = total - 2;
    }
    std::vector<std::pair<std::string, Bytes>> files;
    files.emplace_back("caf", alacio::WriteCaf(s));
    files.emplace_back("mp4", alacio::WriteMp4(s));
    alacio::Mp4WriteOptions tagged;
    tagged.editList = false;
    tagged.gaplessTag = true;
    tagged.packetsPerChunk = 1;
    files.emplace_back("mp4-tag", alacio::WriteMp4(s, tagged));
    Bytes withLayout = files[0].second;
    const uint8_t chan[] = {'c', 'h', 'a', 'n', 0, 0, 0, 0,    0, 0, 0, 12,
                            0,   1,   0,   0,   0, 0, 6, 0x3F, 0, 0, 0, 0};
    withLayout.insert(withLayout.end(), chan, chan + sizeof chan);
    files.emplace_back("caf-chan", withLayout);
    for (const auto& [kind, file] : files) {
      const std::string name = std::string(cases[i].name) + "-" + kind;
      corpus.Add(name, file);
      corpus.Add(
          name + "-cut",
          Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3)));
      corpus.Add(name + "-short", Bytes(file.begin(), file.end() - 1));
      Bytes flipped = file;
      flipped[file.size() * 5 / 7] ^= 0x10;
      corpus.Add(name + "-flip", flipped);
    }
  }
  WriteHostileFileSeeds(corpus, alacio::WriteCaf(StreamOf(cases[1], streams[1])),
                        alacio::WriteMp4(StreamOf(cases[1], streams[1])));
  std::printf("fuzz_alac_file: %zu seeds\n", corpus.count());
}

// ---- PCM input files ----

// A small AIFF (or AIFF-C with its 'NONE' compression) of 16 frames of
// 16-bit stereo.
Bytes MakeAiff(bool compressedForm) {
  Bytes samples;
  for (uint32_t i = 0; i < 16 * 2; ++i) {
    const uint32_t v = (i * 2654435761u) >> 16;
    samples.push_back(static_cast<uint8_t>(v >> 8));
    samples.push_back(static_cast<uint8_t>(v));
  }
  return alac_test::MakeAiff(compressedForm, "NONE", 16, samples, 16);
}

void PutLE32At(Bytes& f, size_t at, uint32_t v) {
  if (at + 4 <= f.size()) alac::StoreLE32(f.data() + at, v);
}

// Chunk walks that must move forward and end: sizes past the end before and
// after the samples, the largest sizes, a second 'data' chunk, an RF64
// whose 'ds64' is odd-sized and declares nearly 2^64 bytes, samples ending
// inside a frame.
void WriteHostilePcmSeeds(Corpus& corpus, const Bytes& wav) {
  const size_t fmt = Find(wav, "fmt ");
  const size_t data = Find(wav, "data");
  Bytes longFmt = wav;
  PutLE32At(longFmt, fmt + 4, 0xFF000000u);
  corpus.Add("wav-fmt-past-end", longFmt);
  Bytes longData = wav;
  PutLE32At(longData, data + 4, 0xFFFFFFFEu);
  corpus.Add("wav-data-past-end", longData);
  Bytes partial = wav;
  PutLE32At(partial, data + 4, 161);
  corpus.Add("wav-data-partial-frame", partial);
  Bytes twoData = wav;
  twoData.insert(twoData.end(), wav.begin() + static_cast<std::ptrdiff_t>(data), wav.end());
  corpus.Add("wav-two-data", twoData);
  Bytes junk = wav;
  const uint8_t lying[] = {'j', 'u', 'n', 'k', 0xF0, 0xFF, 0xFF, 0xFF};
  junk.insert(junk.begin() + static_cast<std::ptrdiff_t>(fmt), lying, lying + sizeof lying);
  corpus.Add("wav-junk-past-end", junk);
  // RF64 with a ds64 of odd size: the walk once went round for ever here.
  alacio::ByteSink rf64;
  rf64.PutFourCC("RF64");
  rf64.PutLE32(0xFFFFFFFFu);
  rf64.PutFourCC("WAVE");
  rf64.PutFourCC("ds64");
  rf64.PutLE32(39);
  rf64.PutLE32(0);
  rf64.PutLE32(0);
  rf64.PutLE32(0xFFFFFFF8u);
  rf64.PutLE32(0xFFFFFFFFu);
  rf64.PutZeros(39 - 16 + 1);
  rf64.PutBytes(wav.data() + fmt, data - fmt);
  rf64.PutFourCC("data");
  rf64.PutLE32(0xFFFFFFFFu);
  rf64.PutBytes(wav.data() + data + 8, wav.size() - data - 8);
  corpus.Add("rf64-ds64-odd-huge", rf64.bytes());
}

void WritePcmInputSeeds(const fs::path& base) {
  Corpus corpus(base, "fuzz_pcm_input");
  std::vector<std::pair<std::string, Bytes>> files;
  const struct {
    uint32_t channels, bits, mask;
  } kWavs[] = {{1, 16, 0}, {2, 16, 0}, {2, 24, 0}, {6, 16, 0x3F}, {8, 24, 0x63F}};
  for (const auto& w : kWavs) {
    alacio::WavAudio audio;
    audio.format.numChannels = w.channels;
    audio.format.bitsPerSample = w.bits;
    audio.format.channelMask = w.mask;
    for (uint32_t i = 0; i < 40 * w.channels; ++i) {
      audio.samples.push_back(static_cast<int32_t>((i * 2654435761u) >> (32 - w.bits)) -
                              (int32_t{1} << (w.bits - 1)));
    }
    files.emplace_back("wav-" + std::to_string(w.channels) + "ch-" + std::to_string(w.bits),
                       alacio::WriteWav(audio));
  }
  Bytes tagged = files[1].second;
  const uint8_t list[] = {'L', 'I', 'S', 'T', 16, 0, 0, 0, 'I', 'N', 'F', 'O',
                          'I', 'N', 'A', 'M', 4,  0, 0, 0, 'S', 'o', 'n', 'g'};
  tagged.insert(tagged.end(), list, list + sizeof list);
  files.emplace_back("wav-list", tagged);
  files.emplace_back("aiff", MakeAiff(false));
  files.emplace_back("aifc", MakeAiff(true));
  for (const auto& [name, file] : files) {
    corpus.Add(name, file);
    corpus.Add(
        name + "-cut",
        Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3)));
  }
  WriteHostilePcmSeeds(corpus, files[1].second);
  std::printf("fuzz_pcm_input: %zu seeds\n", corpus.count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n  writes OUTPUT_DIR/fuzz-corpus-<target>/\n",
                 argv[0]);
    return 2;
  }
  const fs::path base = argv[1];
  const std::vector<StreamCase> cases = StreamCases();
  std::vector<EncodedStream> streams;
  // Encoded once and shared by three of the writers, which pair streams[i] with cases[i]. The
  // order must therefore stay that of the cases.
  for (const StreamCase& c : cases) streams.push_back(Encode(c));
  WriteFrameDecoderSeeds(base, cases, streams);
  WriteGolombSeeds(base);
  WriteFastPathSeeds(base);
  WriteModuleSeeds(base, cases, streams);
  WriteFileSeeds(base, cases, streams);
  WritePcmInputSeeds(base);
  return 0;
}
