// SPDX-License-Identifier: Apache-2.0
// Deterministic test signals (interleaved PCM) for the tests, the benchmarks
// and the fuzz seeds: one generator, so that every suite encodes the same
// kinds of audio.
#ifndef TESTS_SUPPORT_TEST_SIGNALS_H
#define TESTS_SUPPORT_TEST_SIGNALS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/test_rng.h"

namespace alac_test {

enum class Signal {
  kSilence,
  kSquare,        // full-scale square wave
  kWhiteNoise,    // full-scale uniform noise
  kSineSweep,     // logarithmic sweep, 0.9 of full scale
  kImpulses,      // sparse full-scale impulses of both signs over silence
  kNearClipping,  // loud sine plus noise that touches both extremes
  kMusic,         // harmonics, noise and envelopes; channels correlated
};

namespace detail {

constexpr double kPi = 3.14159265358979323846;

inline int32_t Clamp(double value, uint32_t bitDepth) {
  const double hi = std::ldexp(1.0, static_cast<int>(bitDepth) - 1) - 1.0;
  const double lo = -hi - 1.0;
  if (value > hi) value = hi;
  if (value < lo) value = lo;
  return static_cast<int32_t>(std::lround(value));
}

inline double Sample(Signal signal, uint32_t channel, uint64_t i, uint32_t sampleRate, double full,
                     Rng& rng, double phase) {
  const double t = static_cast<double>(i) / sampleRate;
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  switch (signal) {
    case Signal::kSilence: return 0.0;
    case Signal::kSquare: {
      const uint64_t period = 100 + 37 * channel;
      return ((i + static_cast<uint64_t>(phase * 10)) % period) < period / 2 ? full : -full - 1.0;
    }
    case Signal::kWhiteNoise:
      return (uniform(rng) * 1.01) * full;  // clamped: touches both extremes
    case Signal::kSineSweep: {
      const double f0 = 20.0, f1 = sampleRate * 0.45, span = 2.0;
      const double k = std::log(f1 / f0) / span;
      const double tt = std::fmod(t, span);
      return 0.9 * full * std::sin(phase + 2 * kPi * f0 * (std::exp(k * tt) - 1.0) / k);
    }
    case Signal::kImpulses: {
      const uint64_t spacing = 997 + 131 * channel;
      if (i % spacing == 0) return ((i / spacing) & 1u) ? full : -full - 1.0;
      return 0.0;
    }
    case Signal::kNearClipping:
      return 0.999 * full * std::sin(phase + 2 * kPi * 441.0 * t) + uniform(rng) * 64.0;
    case Signal::kMusic: {
      // A shared melody with per-channel mix, a few harmonics, a decaying
      // envelope per note, and a little noise.
      const double note = std::floor(t * 4.0);
      const double f = 110.0 * std::pow(2.0, std::fmod(note * 5.0, 24.0) / 12.0);
      const double env = std::exp(-3.0 * (t * 4.0 - note));
      double v = 0.0;
      for (int h = 1; h <= 6; ++h) v += std::sin(2 * kPi * f * h * t + phase * h) / (h * h);
      const double bass = 0.4 * std::sin(2 * kPi * 55.0 * t);
      const double pan = 0.6 + 0.4 * std::cos(channel * 1.3);
      return full * (0.45 * env * v * pan + 0.2 * bass) + uniform(rng) * full * 0.002;
    }
  }
  return 0.0;
}

}  // namespace detail

inline const char* SignalName(Signal signal) {
  switch (signal) {
    case Signal::kSilence: return "Silence";
    case Signal::kSquare: return "Square";
    case Signal::kWhiteNoise: return "WhiteNoise";
    case Signal::kSineSweep: return "SineSweep";
    case Signal::kImpulses: return "Impulses";
    case Signal::kNearClipping: return "NearClipping";
    case Signal::kMusic: return "Music";
  }
  return "Unknown";
}

// frames x channels interleaved samples, each within bitDepth bits. The
// seed varies noise and phases; channels differ from each other.
inline std::vector<int32_t> MakeSignal(Signal signal, uint32_t channels, uint32_t bitDepth,
                                       uint64_t frames, uint32_t sampleRate, uint32_t seed) {
  Rng rng(seed);
  const double full = std::ldexp(1.0, static_cast<int>(bitDepth) - 1) - 1.0;
  std::vector<int32_t> out(static_cast<size_t>(frames) * channels);
  for (uint64_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      const double phase = 0.7 * c + 0.01 * (seed % 100);
      out[static_cast<size_t>(i) * channels + c] =
          detail::Clamp(detail::Sample(signal, c, i, sampleRate, full, rng, phase), bitDepth);
    }
  }
  return out;
}

// 16-bit music brought to 24 bits with its low `noisyBits` bits (1 to 23)
// random, as a recording's noise floor or a dithered transfer leaves them:
// the content where sending low bytes raw beats predicting them.
inline std::vector<int32_t> MakeNoiseFloorMusic(uint32_t channels, uint32_t noisyBits,
                                                uint64_t frames, uint32_t sampleRate,
                                                uint32_t seed) {
  std::vector<int32_t> out = MakeSignal(Signal::kMusic, channels, 16, frames, sampleRate, seed);
  Rng rng(seed + 1);
  const uint32_t mask = (1u << noisyBits) - 1u;
  const int64_t half = int64_t{1} << (noisyBits - 1);
  for (int32_t& v : out) {
    const int64_t noisy = int64_t{v} * 256 + static_cast<int64_t>(rng() & mask) - half;
    v = static_cast<int32_t>(std::clamp<int64_t>(noisy, -8388608, 8388607));
  }
  return out;
}

}  // namespace alac_test

#endif  // TESTS_SUPPORT_TEST_SIGNALS_H
