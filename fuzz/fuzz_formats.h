// SPDX-License-Identifier: Apache-2.0
// Fuzz targets: the layouts of their inputs, shared by the targets, which
// parse them, and the seed generator, which writes them.
#ifndef FUZZ_FUZZ_FORMATS_H
#define FUZZ_FUZZ_FORMATS_H

#include <cstdint>
#include <vector>

#include "alac/alac_config.h"
#include "alac/byte_order.h"
#include "fuzz/fuzz_input.h"
#include "module/tavo_alac_dec_api.h"

namespace alac_fuzz {

// Appends little-endian values, as the inputs' layouts hold them.
inline void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 2);
  alac::StoreLE16(out.data() + out.size() - 2, v);
}
inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  alac::StoreLE32(out.data() + out.size() - 4, v);
}

// ---- fuzz_frame_decoder: an 8-byte header, then the frame ----
//  byte 0     bit 0: 24-bit (else 16-bit); bits 1-3: channels - 1
//  bytes 1-2  frame length - 1, taken modulo 4096
//  byte 3     mean multiplier;  byte 4: initial mean;  byte 5: Rice limit
//  bytes 6-7  0: the output holds frame length samples per channel;
//             s > 0: it holds (s - 1) mod 4097 samples per channel
struct FrameDecoderSetup {
  // The stream configuration the decoder gets: the header sets the bit depth,
  // channels, frame length and entropy-coder tuning; the rest stays 0.
  alac_media_fmt_t format{};
  uint16_t maxSamplesCode = 0;  // see above

  uint32_t MaxSamples() const {
    return maxSamplesCode == 0 ? format.frame_length
                               : (maxSamplesCode - 1u) % (alac::kAlacMaxFrameSamples + 1u);
  }
};

inline FrameDecoderSetup ReadFrameDecoderSetup(FuzzInput& in) {
  FrameDecoderSetup s;
  alac_media_fmt_t& f = s.format;
  const uint8_t shape = in.U8();
  f.bit_depth = (shape & 1u) != 0 ? 24 : 16;
  f.num_channels = static_cast<uint8_t>(((shape >> 1) & 7u) + 1u);
  f.frame_length = in.U16() % alac::kAlacMaxFrameSamples + 1u;
  f.mean_multiplier = in.U8();
  f.initial_mean = in.U8();
  f.rice_limit = in.U8();
  s.maxSamplesCode = in.U16();
  return s;
}

inline void WriteFrameDecoderSetup(std::vector<uint8_t>& out, const FrameDecoderSetup& s) {
  const alac_media_fmt_t& f = s.format;
  out.push_back(
      static_cast<uint8_t>((f.bit_depth == 24 ? 1u : 0u) | ((f.num_channels - 1u) & 7u) << 1));
  PutU16(out, f.frame_length - 1u);
  out.push_back(f.mean_multiplier);
  out.push_back(f.initial_mean);
  out.push_back(f.rice_limit);
  PutU16(out, s.maxSamplesCode);
}

// ---- fuzz_adaptive_golomb: an 11-byte header, then the residual block ----
//  bytes 0-3  starting mean;  bytes 4-5: history multiplier
//  byte 6     maxK (0 to 255);  byte 7: sampleBits (0 to 255)
//  bytes 8-9  residual count, modulo 4097;  byte 10: bits skipped first (0 to 7)
struct GolombSetup {
  uint32_t mean = 10;
  uint32_t historyMult = 40;
  uint32_t maxK = 14;
  uint32_t sampleBits = 16;
  uint32_t numSamples = 0;
  uint32_t startBits = 0;
};

inline GolombSetup ReadGolombSetup(FuzzInput& in) {
  GolombSetup s;
  s.mean = in.U32();
  s.historyMult = in.U16();
  s.maxK = in.U8();
  s.sampleBits = in.U8();
  s.numSamples = in.U16() % (alac::kAlacMaxFrameSamples + 1u);
  s.startBits = in.U8() & 7u;
  return s;
}

inline void WriteGolombSetup(std::vector<uint8_t>& out, const GolombSetup& s) {
  PutU32(out, s.mean);
  PutU16(out, s.historyMult);
  out.push_back(static_cast<uint8_t>(s.maxK));
  out.push_back(static_cast<uint8_t>(s.sampleBits));
  PutU16(out, s.numSamples);
  out.push_back(static_cast<uint8_t>(s.startBits));
}

// ---- fuzz_module: one header byte, then a script of operations ----
//  header  bits 0-1: fail the nth host allocation (0: none);
//          bit 2: the initial property list also carries an input media
//          format, whose 36 bytes follow the header
// Each operation starts with its code (modulo kModuleOpCount); its fields
// follow as listed.
enum ModuleOp : uint8_t {
  kOpSetMediaFormat,      // u8 mode, 36 payload bytes (mode bit 0: keep them as
                          // they are; otherwise the depth, channels and frame
                          // length are made valid), u8 actual length when mode bit 1
  kOpSetInitialSilence,   // u32 samples per channel
  kOpSetTrailingSilence,  // u32 samples per channel
  kOpSetPcmOutput,        // u8 mode (bit 0: any fmt_id), i16 bits per sample,
                          // i16 channel count, u8 map bytes present, map bytes
  kOpSetMetadataHandler,  // u8 length, that many bytes
  kOpSetParamAny,         // u8 id choice (past the known ids: a u32 id
                          // follows), u8 length, that many bytes
  kOpGetParam,            // u8 id choice (as above), u8 length, u8 actual length
  kOpProcess,             // u8 input flags, u8 buffer records, u8 output mode,
                          // u16 output size, u16 packet length, u8 unused room,
                          // packet bytes
  kOpGetProperties,       // u8 entries (1 to 4), per entry u8 id choice (the
                          // top bits choose the port), u8 length, that many bytes
  kOpSetPropertyAny,      // u8 id choice (as above), u8 length, that many bytes
  kOpRestart,             // none: end, then construct again
  kOpNullArguments,       // none: every operation with null arguments
  kModuleOpCount
};

// Output buffer sizes of kOpProcess, relative to the size the module needs
// for a full frame of the last input media format.
enum OutputMode : uint8_t {
  kOutExact,     // exactly the size needed
  kOutOneShort,  // one byte less
  kOutLargest,   // 8 channels of 4096 24-bit samples
  kOutGiven,     // the u16 size of the operation
  kOutputModeCount
};

constexpr uint32_t kModuleMaxOps = 64;  // work bound per input
constexpr uint32_t kModuleMaxRestarts = 4;

}  // namespace alac_fuzz

#endif  // FUZZ_FUZZ_FORMATS_H
