// SPDX-License-Identifier: Apache-2.0
// Test support: the stream configuration the tests use unless they say
// otherwise, as the host sends it and as the engine holds it.
#ifndef TESTS_SUPPORT_TEST_CONFIG_H
#define TESTS_SUPPORT_TEST_CONFIG_H

#include <cstdint>

#include "alac/alac_config.h"
#include "module/alac_media_fmt.h"
#include "module/tavo_alac_dec_api.h"

namespace alac_test {

// 16-bit stereo at 44100 Hz in full frames of 4096 samples, with the usual
// entropy-coder tuning.
inline alac_media_fmt_t TestMediaFormat() {
  alac_media_fmt_t fmt{};
  fmt.data_format = ALAC_MEDIA_FMT_DATA_FORMAT;
  fmt.fmt_id = 0x0A001234;
  fmt.frame_length = 4096;
  fmt.bit_depth = 16;
  fmt.mean_multiplier = 40;
  fmt.initial_mean = 10;
  fmt.rice_limit = 14;
  fmt.num_channels = 2;
  fmt.max_run = 255;
  fmt.sample_rate = 44100;
  return fmt;
}

// The same configuration as the module hands it to the decoder object, at
// the given width.
inline alac::AlacConfig TestStreamConfig(uint8_t bitDepth = 16) {
  alac::AlacConfig config = ToAlacConfig(TestMediaFormat());
  config.bitDepth = bitDepth;
  return config;
}

}  // namespace alac_test

#endif  // TESTS_SUPPORT_TEST_CONFIG_H
