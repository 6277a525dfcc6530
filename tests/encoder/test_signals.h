// Encoder tests: deterministic test signals (interleaved PCM) and a decoder
// harness that runs packets through the engine.
#ifndef TESTS_ENCODER_TEST_SIGNALS_H
#define TESTS_ENCODER_TEST_SIGNALS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/container/alac_cookie.h"

namespace enctest {

enum class Signal {
  kSilence,
  kSquare,        // full-scale square wave
  kWhiteNoise,    // full-scale uniform noise
  kSineSweep,     // logarithmic sweep, 0.9 of full scale
  kImpulses,      // sparse full-scale impulses of both signs over silence
  kNearClipping,  // loud sine plus noise that touches both extremes
  kMusic,         // harmonics, noise and envelopes; channels correlated
};

const char* SignalName(Signal signal);

// frames x channels interleaved samples, each within bitDepth bits. The
// seed varies noise and phases; channels differ from each other.
std::vector<int32_t> MakeSignal(Signal signal, uint32_t channels, uint32_t bitDepth,
                                uint64_t frames, uint32_t sampleRate, uint32_t seed);

// Decodes each packet with the engine into interleaved samples. On a decode
// failure returns false and describes it in *error.
bool DecodeWithEngine(const alacio::AlacStreamConfig& config,
                      const std::vector<std::vector<uint8_t>>& packets,
                      std::vector<int32_t>* interleaved, std::string* error);

}  // namespace enctest

#endif  // TESTS_ENCODER_TEST_SIGNALS_H
