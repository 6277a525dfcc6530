// SPDX-License-Identifier: Apache-2.0
// Engine tests: builds ALAC frame elements field by field with the bit writer,
// and computes the PCM that a frame of such elements must decode to.
#ifndef TESTS_ENGINE_FRAME_BUILDER_H
#define TESTS_ENGINE_FRAME_BUILDER_H

#include <cstdint>
#include <vector>

#include "alac/alac_decoder.h"
#include "tests/engine/reference_model.h"
#include "tests/support/bit_writer.h"

namespace alac_test {

struct ChannelSpec {
  uint32_t mode = 0;
  uint32_t quantShift = 0;
  uint32_t factor = 4;
  std::vector<int16_t> coefs;  // the order is coefs.size()
  std::vector<int32_t> residuals;
};

struct ElementSpec {
  uint32_t tag = alac::kAlacTagSce;  // or kAlacTagCpe, kAlacTagLfe
  uint32_t instance = 0;
  uint32_t reserved = 0;
  bool partial = false;
  uint32_t count = 0;  // written when partial
  uint32_t shiftBytes = 0;
  bool uncompressed = false;
  uint32_t mixShift = 0;
  int32_t mixWeight = 0;
  std::vector<ChannelSpec> channels;  // 1, or 2 for a CPE
  std::vector<uint32_t> lowBits;      // per sample, two per sample for a CPE
  std::vector<int32_t> raw;           // uncompressed values, interleaved for a CPE
};

inline uint32_t CodedBits(const alac::AlacConfig& cfg, const ElementSpec& e) {
  return cfg.bitDepth - 8 * e.shiftBytes + (e.tag == alac::kAlacTagCpe ? 1 : 0);
}

inline void PutChannelHeader(BitWriter& w, const ChannelSpec& c) {
  w.Put(c.mode, 4)
      .Put(c.quantShift, 4)
      .Put(c.factor, 3)
      .Put(static_cast<uint32_t>(c.coefs.size()), 5);
  for (int16_t k : c.coefs) w.PutSigned(k, 16);
}

// Writes one SCE, LFE or CPE (tag included) whose residual blocks hold the
// channels' residuals, encoded with the configuration's entropy parameters.
inline void PutElement(BitWriter& w, const alac::AlacConfig& cfg, const ElementSpec& e) {
  w.Put(e.tag, 3).Put(e.instance, 4).Put(e.reserved, 12);
  w.Put(e.partial ? 1 : 0, 1).Put(e.shiftBytes, 2).Put(e.uncompressed ? 1 : 0, 1);
  if (e.partial) w.Put(e.count >> 16, 16).Put(e.count & 0xFFFF, 16);
  if (e.uncompressed) {
    const uint32_t width =
        e.tag == alac::kAlacTagCpe ? cfg.bitDepth : cfg.bitDepth - 8 * e.shiftBytes;
    for (int32_t x : e.raw) {
      if (width <= 16) {
        w.PutSigned(x, width);
      } else {
        w.PutSigned(x >> (width - 16), 16).Put(static_cast<uint32_t>(x), width - 16);
      }
    }
    return;
  }
  w.Put(e.mixShift, 8).PutSigned(e.mixWeight, 8);
  for (const ChannelSpec& c : e.channels) PutChannelHeader(w, c);
  for (uint32_t low : e.lowBits) w.Put(low, 8 * e.shiftBytes);
  for (const ChannelSpec& c : e.channels) {
    const RefGolombParams params{cfg.initialMean, (c.factor * cfg.meanMultiplier) >> 2,
                                 cfg.riceLimit};
    GolombEncoder(w, params, CodedBits(cfg, e)).Encode(c.residuals);
  }
}

// The samples a compressed channel reconstructs to.
inline std::vector<int32_t> ChannelSamples(const ChannelSpec& c, uint32_t sampleBits, uint32_t n) {
  std::vector<int32_t> in = c.residuals;
  if (c.mode != 0) in = RefPredict(in, static_cast<int32_t>(n), {}, 31, sampleBits, 0).samples;
  return RefPredict(in, static_cast<int32_t>(n), c.coefs, static_cast<uint32_t>(c.coefs.size()),
                    sampleBits, c.quantShift)
      .samples;
}

// Expected output channels (as values before packing) of one element.
inline std::vector<std::vector<uint32_t>> ElementOutput(const alac::AlacConfig& cfg,
                                                        const ElementSpec& e, uint32_t n) {
  const bool pair = e.tag == alac::kAlacTagCpe;
  std::vector<std::vector<uint32_t>> out(pair ? 2 : 1, std::vector<uint32_t>(n));
  std::vector<int32_t> u(n), v(n);
  uint32_t shiftBytes = e.shiftBytes;
  int32_t weight = e.mixWeight;
  if (e.uncompressed) {
    shiftBytes = 0;
    weight = 0;
    for (uint32_t i = 0; i < n; ++i) {
      u[i] = e.raw[pair ? 2 * i : i];
      if (pair) v[i] = e.raw[2 * i + 1];
    }
  } else {
    const uint32_t bits = CodedBits(cfg, e);
    u = ChannelSamples(e.channels[0], bits, n);
    if (pair) v = ChannelSamples(e.channels[1], bits, n);
  }
  if (cfg.bitDepth == 16) shiftBytes = 0;  // dropped at 16 bits
  for (uint32_t i = 0; i < n; ++i) {
    int32_t f = u[i], s = pair ? v[i] : 0;
    if (pair && weight != 0) {
      const int32_t product = Wrap32(int64_t{s} * weight);
      f = Wrap32(int64_t{u[i]} + v[i] - FloorShift(product, e.mixShift < 31 ? e.mixShift : 31));
      s = Wrap32(int64_t{f} - v[i]);
    }
    const uint32_t restore = 8 * shiftBytes;
    const uint32_t lowF = shiftBytes ? e.lowBits[pair ? 2 * i : i] : 0;
    out[0][i] = (static_cast<uint32_t>(f) << restore) | lowF;
    if (pair)
      out[1][i] = (static_cast<uint32_t>(s) << restore) | (shiftBytes ? e.lowBits[2 * i + 1] : 0);
  }
  return out;
}

}  // namespace alac_test

#endif  // TESTS_ENGINE_FRAME_BUILDER_H
