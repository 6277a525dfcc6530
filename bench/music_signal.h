// Benchmarks: a deterministic music-like test signal: notes with a few
// harmonics under attack-decay envelopes, a little noise, and channels that
// share most of their content, as recorded music does.
#ifndef BENCH_MUSIC_SIGNAL_H
#define BENCH_MUSIC_SIGNAL_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace alac_bench {

class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
  }
  // Uniform in [-1, 1).
  double Unit() { return static_cast<double>(Next() >> 8) / 8388608.0 - 1.0; }

 private:
  uint32_t state_;
};

// frames x channels interleaved samples within bitDepth bits, peaking near
// half of full scale.
inline std::vector<int32_t> MusicSignal(uint32_t channels, uint32_t bitDepth, uint32_t frames,
                                        uint32_t sampleRate, uint32_t seed) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kNotes[] = {220.0, 261.63, 329.63, 392.0, 293.66, 349.23};
  constexpr uint32_t kNoteCount = sizeof kNotes / sizeof kNotes[0];
  Lcg noise(seed);
  const double full = std::ldexp(1.0, static_cast<int>(bitDepth) - 1) - 1.0;
  const uint32_t noteLength = sampleRate / 4;  // four notes per second
  std::vector<int32_t> pcm(static_cast<size_t>(frames) * channels);
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t note = (i / noteLength + seed) % kNoteCount;
    const double sinceOnset = static_cast<double>(i % noteLength) / sampleRate;
    const double envelope = std::min(1.0, sinceOnset * 200.0) * std::exp(-3.0 * sinceOnset);
    const double t = static_cast<double>(i) / sampleRate;
    const double f = kNotes[note];
    double tone = 0.0;
    for (int h = 1; h <= 5; ++h) tone += std::sin(2.0 * kPi * f * h * t) / (h * h);
    const double bass = 0.3 * std::sin(2.0 * kPi * kNotes[(note + 3) % kNoteCount] / 4.0 * t);
    const double common = 0.4 * envelope * tone + bass;
    for (uint32_t c = 0; c < channels; ++c) {
      // Each channel mixes the common part with a little of its own colour.
      const double own = 0.08 * std::sin(2.0 * kPi * (f * 1.5 + 40.0 * c) * t + c);
      const double x = common * (1.0 - 0.1 * c / channels) + own + 0.01 * noise.Unit();
      pcm[static_cast<size_t>(i) * channels + c] =
          static_cast<int32_t>(std::lround(0.5 * full * x));
    }
  }
  return pcm;
}

}  // namespace alac_bench

#endif  // BENCH_MUSIC_SIGNAL_H
