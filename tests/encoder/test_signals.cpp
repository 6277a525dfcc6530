// Encoder tests: deterministic test signals and the engine decoding harness.
#include "tests/encoder/test_signals.h"

#include "tools/container/engine_config.h"

#include <cmath>
#include <random>

#include "alac/alac_decoder.h"
#include "alac/bit_reader.h"

namespace enctest {
namespace {

constexpr double kPi = 3.14159265358979323846;

// At 16 bits the range is -32768 to 32767. Both limits are whole numbers and are applied before
// rounding, so the rounding can't step outside the range.
int32_t Clamp(double value, uint32_t bitDepth) {
  const double hi = std::ldexp(1.0, static_cast<int>(bitDepth) - 1) - 1.0;
  const double lo = -hi - 1.0;
  if (value > hi) value = hi;
  if (value < lo) value = lo;
  return static_cast<int32_t>(std::lround(value));
}

// Returns an unclamped value on the scale of full; MakeSignal clamps it. Only the noisy signals
// draw from rng, one draw per sample, so the order of calls decides which noise each sample gets.
double Sample(Signal signal, uint32_t channel, uint64_t i, uint32_t sampleRate, double full,
              std::mt19937& rng, double phase) {
  const double t = static_cast<double>(i) / sampleRate;
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  switch (signal) {
    case Signal::kSilence: return 0.0;
    case Signal::kSquare: {
      // Channel 0 repeats every 100 samples and channel 1 every 137, so their edges drift apart
      // instead of lining up. With an odd period the low half is one sample longer: 68 high, 69
      // low.
      const uint64_t period = 100 + 37 * channel;
      return ((i + static_cast<uint64_t>(phase * 10)) % period) < period / 2 ? full : -full - 1.0;
    }
    case Signal::kWhiteNoise:
      return (uniform(rng) * 1.01) * full;  // clamped: touches both extremes
    case Signal::kSineSweep: {
      const double f0 = 20.0, f1 = sampleRate * 0.45, span = 2.0;
      // Chosen so that f0 * exp(k * span) equals f1, which stays below half the sample rate.
      const double k = std::log(f1 / f0) / span;
      const double tt = std::fmod(t, span);
      // The sine takes the integral of the rising frequency f0 * exp(k * tt). Multiplying the
      // current frequency by tt instead would sweep too fast.
      return 0.9 * full * std::sin(phase + 2 * kPi * f0 * (std::exp(k * tt) - 1.0) / k);
    }
    case Signal::kImpulses: {
      const uint64_t spacing = 997 + 131 * channel;
      // Signs alternate by impulse number. Frame 0 is an impulse in every channel and takes the
      // negative extreme; channel 0 gets its first positive one at frame 997.
      if (i % spacing == 0) return ((i / spacing) & 1u) ? full : -full - 1.0;
      return 0.0;
    }
    case Signal::kNearClipping:
      // The noise is in sample units, not relative to full. At 16 bits the sine leaves about 33
      // units of headroom, so noise of up to 64 pushes some peaks into the clamp.
      return 0.999 * full * std::sin(phase + 2 * kPi * 441.0 * t) + uniform(rng) * 64.0;
    case Signal::kMusic: {
      // A shared melody with per-channel mix, a few harmonics, a decaying
      // envelope per note, and a little noise.
      const double note = std::floor(t * 4.0);
      // Each note is five semitones above the last, wrapped within two octaves: 0, 5, 10, 15, 20,
      // then 25 becomes 1.
      const double f = 110.0 * std::pow(2.0, std::fmod(note * 5.0, 24.0) / 12.0);
      const double env = std::exp(-3.0 * (t * 4.0 - note));
      double v = 0.0;
      // Scaling the phase by h shifts all harmonics by the same time, so channels keep the same
      // wave shape.
      for (int h = 1; h <= 6; ++h) v += std::sin(2 * kPi * f * h * t + phase * h) / (h * h);
      const double bass = 0.4 * std::sin(2 * kPi * 55.0 * t);
      const double pan = 0.6 + 0.4 * std::cos(channel * 1.3);
      // The weights add up to about 0.75 of full scale at worst, so this signal isn't clipped.
      return full * (0.45 * env * v * pan + 0.2 * bass) + uniform(rng) * full * 0.002;
    }
  }
  return 0.0;
}

}  // namespace

const char* SignalName(Signal signal) {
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

std::vector<int32_t> MakeSignal(Signal signal, uint32_t channels, uint32_t bitDepth,
                                uint64_t frames, uint32_t sampleRate, uint32_t seed) {
  std::mt19937 rng(seed);
  const double full = std::ldexp(1.0, static_cast<int>(bitDepth) - 1) - 1.0;
  std::vector<int32_t> out(static_cast<size_t>(frames) * channels);
  // Noise is drawn frame by frame across the channels, so changing the channel count also changes
  // the noise in channel 0.
  for (uint64_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      // Seeds that differ by a multiple of 100 share phases but still seed the generator
      // differently.
      const double phase = 0.7 * c + 0.01 * (seed % 100);
      out[static_cast<size_t>(i) * channels + c] =
          Clamp(Sample(signal, c, i, sampleRate, full, rng, phase), bitDepth);
    }
  }
  return out;
}

// One decoder instance handles all packets in order. After a failure the output keeps the samples
// of the packets before the failing one.
bool DecodeWithEngine(const alacio::AlacStreamConfig& config,
                      const std::vector<std::vector<uint8_t>>& packets,
                      std::vector<int32_t>* interleaved, std::string* error) {
  std::vector<int32_t> u(kAlacMaxFrameSamples), v(kAlacMaxFrameSamples),
      residual(kAlacMaxFrameSamples);
  // The last argument is the residual buffer again, viewed as 16-bit units, so the two share
  // storage. The buffers are declared first so that they outlive the decoder.
  CAlacDecoder decoder(u.data(), v.data(), residual.data(),
                       reinterpret_cast<uint16_t*>(residual.data()));
  decoder.config = alacio::ToEngineConfig(config);

  const uint32_t channels = config.numChannels;
  const uint32_t bytesPerSample = config.bitDepth == 16 ? 2 : 3;
  std::vector<uint8_t> pcm(size_t{kAlacMaxFrameSamples} * channels * bytesPerSample);
  interleaved->clear();
  for (size_t p = 0; p < packets.size(); ++p) {
    // An exactly sized copy, so that a read past the packet is caught by ASan.
    const std::vector<uint8_t> packet = packets[p];
    AlacBitReader reader;
    BitReaderInit(&reader, packet.data(), static_cast<uint32_t>(packet.size()));
    uint32_t produced = 0;
    const int32_t status =
        decoder.Process(&reader, pcm.data(), config.frameLength, channels, &produced);
    if (status != 0) {
      *error = "packet " + std::to_string(p) + " failed with status " + std::to_string(status);
      return false;
    }
    // A zero status is not enough, because the reader returns zeros past the end and keeps
    // counting. A 10-byte packet may end at bit 80 but not at 81.
    if (BitReaderPosition(&reader) > packet.size() * 8u) {
      *error = "packet " + std::to_string(p) + " read past its end";
      return false;
    }
    const size_t base = interleaved->size();
    interleaved->resize(base + size_t{produced} * channels);
    for (uint32_t c = 0; c < channels; ++c) {
      // Output is one block per channel, spaced by the samples actually produced, not by
      // frameLength. With 4096 stereo samples at 16 bits, channel 1 starts at byte 8192.
      const uint8_t* block = pcm.data() + size_t{c} * produced * bytesPerSample;
      for (uint32_t i = 0; i < produced; ++i) {
        const uint8_t* s = block + size_t{i} * bytesPerSample;
        int32_t value;
        if (bytesPerSample == 2) {
          value = static_cast<int16_t>(static_cast<uint16_t>(s[0] | (s[1] << 8)));
        } else {
          const uint32_t raw = uint32_t{s[0]} | (uint32_t{s[1]} << 8) | (uint32_t{s[2]} << 16);
          // Moves bit 23 into the sign bit and back to extend the sign: 0xFFFFFE becomes -2.
          value = static_cast<int32_t>(raw << 8) >> 8;
        }
        (*interleaved)[base + size_t{i} * channels + c] = value;
      }
    }
  }
  return true;
}

}  // namespace enctest
