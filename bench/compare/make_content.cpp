// SPDX-License-Identifier: Apache-2.0
// bench_make_content: the PCM content of the side-by-side benchmark, made
// from decoded music tracks (16-bit stereo 44.1 kHz WAV) and from generators.
//
//   bench_make_content OUT_DIR TRACK.wav [TRACK.wav...]
//
// writes into OUT_DIR, 60 s each:
//   music-2ch-16bit-44k.wav   the tracks joined and cut
//   music-2ch-24bit-96k.wav   the same music resampled to 96 kHz, kept at 24 bits
//   music-8ch-16bit-48k.wav   resampled to 48 kHz and spread over 8 speakers
//   speech-1ch-16bit-44k.wav  a speech-like voice: formants over a pitched source
//   noise-2ch-16bit-44k.wav   white noise at full scale
//   silence-2ch-16bit-44k.wav digital silence
// The output depends only on the tracks: every generator is deterministic.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/container/alac_file.h"
#include "tools/container/wav.h"

namespace {

constexpr uint32_t kSeconds = 60;
constexpr uint32_t kMusicRate = 44100;
constexpr double kPi = 3.14159265358979323846;

class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
  }
  double Unit() { return static_cast<double>(Next() >> 8) / 8388608.0 - 1.0; }  // [-1, 1)

 private:
  uint32_t state_;
};

// Planar audio in floating point, in units of the 16-bit scale.
using Channels = std::vector<std::vector<double>>;

int32_t RoundClamp(double v, int32_t limit) {
  const double r = std::nearbyint(v);
  if (r > limit) return limit;
  if (r < -limit - 1) return -limit - 1;
  return static_cast<int32_t>(r);
}

void Write(const std::string& dir, const std::string& name, const Channels& ch, uint32_t rate,
           uint32_t bits) {
  alacio::WavAudio audio;
  audio.format.sampleRate = rate;
  audio.format.numChannels = static_cast<uint32_t>(ch.size());
  audio.format.bitsPerSample = bits;
  const double scale = bits == 24 ? 256.0 : 1.0;
  const int32_t limit = bits == 24 ? 8388607 : 32767;
  const size_t frames = ch[0].size();
  audio.samples.resize(frames * ch.size());
  for (size_t i = 0; i < frames; ++i) {
    for (size_t c = 0; c < ch.size(); ++c)
      audio.samples[i * ch.size() + c] = RoundClamp(ch[c][i] * scale, limit);
  }
  alacio::WriteFileBytes(dir + "/" + name, alacio::WriteWav(audio));
  std::printf("  %s: %u channels, %u-bit, %u Hz, %zu frames\n", name.c_str(),
              audio.format.numChannels, bits, rate, frames);
}

// The tracks one after the other, cut to kSeconds. A little of the first
// track's start is skipped when there is enough music to spare, so that a
// fade-in does not dominate.
Channels JoinTracks(const std::vector<std::string>& paths) {
  Channels out(2);
  for (const std::string& path : paths) {
    const std::vector<uint8_t> bytes = alacio::ReadFileBytes(path);
    const alacio::WavAudio wav = alacio::ReadWav(bytes.data(), bytes.size());
    if (wav.format.numChannels != 2 || wav.format.sampleRate != kMusicRate ||
        wav.format.bitsPerSample != 16) {
      throw std::runtime_error(path + ": need 16-bit stereo 44100 Hz");
    }
    for (size_t i = 0; i < wav.samples.size(); ++i) out[i % 2].push_back(wav.samples[i]);
  }
  const size_t want = size_t{kSeconds} * kMusicRate;
  if (out[0].size() < want) throw std::runtime_error("the tracks hold less than 60 s of music");
  const size_t skip = std::min<size_t>(out[0].size() - want, kMusicRate * 3 / 2);
  for (auto& c : out)
    c = std::vector<double>(c.begin() + static_cast<std::ptrdiff_t>(skip),
                            c.begin() + static_cast<std::ptrdiff_t>(skip + want));
  return out;
}

// Rational-ratio resampling with a Blackman-windowed sinc, 32 taps per
// output sample, one precomputed filter per phase. The cutoff sits a little
// below the lower of the two Nyquist frequencies.
std::vector<double> Resample(const std::vector<double>& in, uint32_t from, uint32_t to) {
  const uint32_t g = std::gcd(from, to);
  const uint32_t up = to / g;      // L
  const uint32_t down = from / g;  // M
  constexpr int kHalf = 16;
  const double cutoff = 0.95 * std::min(1.0, static_cast<double>(up) / down);
  std::vector<double> table(size_t{up} * 2 * kHalf);
  for (uint32_t p = 0; p < up; ++p) {
    const double frac = static_cast<double>(p) / up;
    for (int j = -kHalf + 1; j <= kHalf; ++j) {
      const double t = frac - j;  // distance from input sample i + j, in input samples
      const double x = cutoff * t;
      const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double w =
          0.42 + 0.5 * std::cos(kPi * t / kHalf) + 0.08 * std::cos(2 * kPi * t / kHalf);
      table[size_t{p} * 2 * kHalf + static_cast<size_t>(j + kHalf - 1)] = cutoff * sinc * w;
    }
  }
  const size_t outLen = in.size() * up / down;
  std::vector<double> out(outLen);
  for (size_t n = 0; n < outLen; ++n) {
    const uint64_t pos = uint64_t{n} * down;
    const auto i = static_cast<int64_t>(pos / up);
    const double* h = &table[static_cast<size_t>(pos % up) * 2 * kHalf];
    double acc = 0;
    for (int j = -kHalf + 1; j <= kHalf; ++j) {
      const int64_t k = i + j;
      if (k >= 0 && k < static_cast<int64_t>(in.size()))
        acc += in[static_cast<size_t>(k)] * h[j + kHalf - 1];
    }
    out[n] = acc;
  }
  return out;
}

std::vector<double> Delayed(const std::vector<double>& in, size_t samples) {
  std::vector<double> out(in.size(), 0.0);
  for (size_t i = samples; i < in.size(); ++i) out[i] = in[i - samples];
  return out;
}

// One-pole low-pass, run twice for a gentler 12 dB/octave slope.
std::vector<double> LowPass(const std::vector<double>& in, double hz, uint32_t rate) {
  const double a = std::exp(-2 * kPi * hz / rate);
  std::vector<double> out = in;
  for (int pass = 0; pass < 2; ++pass) {
    double y = 0;
    for (double& v : out) v = y = (1 - a) * v + a * y;
  }
  return out;
}

// Eight speakers in the order of the default 8-channel WAV mask (front left,
// front right, centre, LFE, back left, back right, front left and right of
// centre) from a stereo mix: the centre carries the sum, the back pair
// delayed differences, the inner front pair delayed copies, the LFE the low
// end of the sum.
Channels Upmix8(const Channels& st, uint32_t rate) {
  const std::vector<double>& l = st[0];
  const std::vector<double>& r = st[1];
  std::vector<double> mid(l.size()), side(l.size());
  for (size_t i = 0; i < l.size(); ++i) {
    mid[i] = 0.5 * (l[i] + r[i]);
    side[i] = 0.5 * (l[i] - r[i]);
  }
  Channels out(8);
  out[0] = l;
  out[1] = r;
  out[2] = mid;
  for (double& v : out[2]) v *= 0.7;
  out[3] = LowPass(mid, 120.0, rate);
  out[4] = Delayed(side, rate * 12 / 1000);
  out[5] = Delayed(side, rate * 15 / 1000);
  for (double& v : out[5]) v = -v;
  out[6] = Delayed(l, rate * 7 / 1000);
  out[7] = Delayed(r, rate * 9 / 1000);
  for (size_t c = 6; c < 8; ++c) {
    for (double& v : out[c]) v *= 0.5;
  }
  return out;
}

// A two-pole resonator at a formant frequency and bandwidth.
class Resonator {
 public:
  void Set(double hz, double bandwidth, uint32_t rate) {
    const double r = std::exp(-kPi * bandwidth / rate);
    b1_ = 2 * r * std::cos(2 * kPi * hz / rate);
    b2_ = -r * r;
    gain_ = 1 - r;
  }
  double Step(double x) {
    const double y = gain_ * x + b1_ * y1_ + b2_ * y2_;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double b1_ = 0, b2_ = 0, gain_ = 0, y1_ = 0, y2_ = 0;
};

// Speech-like: syllables of voiced sound (a pitched pulse train with a
// falling spectrum through three formants that glide between vowel targets)
// and unvoiced consonants (filtered noise), words separated by pauses with a
// faint room-noise floor, pitch following a slow intonation contour.
std::vector<double> Speech(uint32_t rate, uint32_t frames) {
  static const double kVowels[][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480},
                                      {300, 870, 2240},  {640, 1190, 2390}, {490, 1350, 1690}};
  Lcg rng(20240611);
  std::vector<double> out(frames, 0.0);
  Resonator f[3];
  double target[3] = {500, 1500, 2500};
  double current[3] = {500, 1500, 2500};
  double phase = 0;
  double glottal = 0;
  size_t i = 0;
  while (i < frames) {
    // A word of 1 to 4 syllables, then a pause.
    const uint32_t syllables = 1 + rng.Next() % 4;
    for (uint32_t s = 0; s < syllables && i < frames; ++s) {
      const auto consonant = static_cast<size_t>(rate * (0.03 + 0.05 * (rng.Next() % 100) / 100.0));
      const auto vowel = static_cast<size_t>(rate * (0.08 + 0.14 * (rng.Next() % 100) / 100.0));
      const double* v = kVowels[rng.Next() % 6];
      for (int k = 0; k < 3; ++k) target[k] = v[k];
      double hiss = 0;
      for (size_t n = 0; n < consonant && i < frames; ++n, ++i) {
        hiss = 0.6 * hiss + rng.Unit();
        out[i] = 0.02 * (rng.Unit() - 0.2 * hiss);  // hiss leaning to high frequencies
      }
      for (size_t n = 0; n < vowel && i < frames; ++n, ++i) {
        const double t = static_cast<double>(i) / rate;
        const double pitch =
            120.0 + 25.0 * std::sin(2 * kPi * 0.3 * t) + 10.0 * std::sin(2 * kPi * 2.1 * t);
        phase += pitch / rate;
        double pulse = 0;
        if (phase >= 1.0) {
          phase -= 1.0;
          pulse = 1.0;
        }
        const double previous = glottal;
        glottal = 0.97 * glottal + pulse;  // a falling source spectrum
        if (n % 64 == 0) {
          for (int k = 0; k < 3; ++k) {
            current[k] += 0.15 * (target[k] - current[k]);
            f[k].Set(current[k], 60.0 + 40.0 * k, rate);
          }
        }
        const double x = glottal - previous + 0.002 * rng.Unit();  // radiated from the lips
        const double env = std::sin(kPi * static_cast<double>(n) / static_cast<double>(vowel));
        out[i] = env * (f[0].Step(x) + 0.6 * f[1].Step(x) + 0.3 * f[2].Step(x));
      }
    }
    const auto pause = static_cast<size_t>(rate * (0.1 + 0.4 * (rng.Next() % 100) / 100.0));
    for (size_t n = 0; n < pause && i < frames; ++n, ++i) out[i] = 0.0002 * rng.Unit();
  }
  // Peaks at about a third of full scale, as a spoken recording does.
  double peak = 0;
  for (double v : out) peak = std::max(peak, std::fabs(v));
  for (double& v : out) v *= 11000.0 / peak;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_make_content OUT_DIR TRACK.wav [TRACK.wav...]\n");
    return 2;
  }
  try {
    const std::string dir = argv[1];
    const Channels music = JoinTracks(std::vector<std::string>(argv + 2, argv + argc));
    Write(dir, "music-2ch-16bit-44k.wav", music, kMusicRate, 16);

    Channels hi(2);
    for (size_t c = 0; c < 2; ++c) hi[c] = Resample(music[c], kMusicRate, 96000);
    Write(dir, "music-2ch-24bit-96k.wav", hi, 96000, 24);

    Channels st48(2);
    for (size_t c = 0; c < 2; ++c) st48[c] = Resample(music[c], kMusicRate, 48000);
    Write(dir, "music-8ch-16bit-48k.wav", Upmix8(st48, 48000), 48000, 16);

    Write(dir, "speech-1ch-16bit-44k.wav", Channels{Speech(kMusicRate, kSeconds * kMusicRate)},
          kMusicRate, 16);

    Lcg rng(7);
    Channels noise(2, std::vector<double>(size_t{kSeconds} * kMusicRate));
    for (auto& c : noise) {
      for (double& v : c) v = static_cast<double>(static_cast<int16_t>(rng.Next() >> 16));
    }
    Write(dir, "noise-2ch-16bit-44k.wav", noise, kMusicRate, 16);

    Write(dir, "silence-2ch-16bit-44k.wav",
          Channels(2, std::vector<double>(size_t{kSeconds} * kMusicRate, 0.0)), kMusicRate, 16);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_make_content: %s\n", e.what());
    return 1;
  }
  return 0;
}
