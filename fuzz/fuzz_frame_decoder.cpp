// SPDX-License-Identifier: Apache-2.0
// Fuzz target: CAlacDecoder::Process alone, on one frame of any content with
// a configuration chosen by the input. Every buffer is exactly as large as
// the engine may use, so AddressSanitizer reports any access outside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alac/alac_decoder.h"
#include "alac/bit_reader.h"
#include "fuzz/fuzz_formats.h"
#include "fuzz/fuzz_input.h"
#include "module/alac_media_fmt.h"

namespace {

using alac_fuzz::Check;

// One heap block of exactly `bytes` bytes; malloc(0) still gives a block
// that no access may touch.
struct HeapBlock {
  explicit HeapBlock(size_t bytes)
      : size(bytes), data(static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1))) {
    Check(data != nullptr, "allocation");
  }
  ~HeapBlock() { std::free(data); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  size_t size;
  uint8_t* data;
};

struct DecodeResult {
  int32_t status;
  uint32_t samples;
  uint32_t position;
};

void CheckReaderInvariants(const alac::AlacBitReader& reader, const uint8_t* start, uint32_t size) {
  Check(reader.endPtr == start + size, "the reader's end never moves");
  Check(reader.bytePtr >= start && reader.bytePtr <= reader.endPtr,
        "bytePtr stays within the buffer");
  Check(reader.bytePtr == reader.endPtr || reader.bitOffset <= 7,
        "bitOffset below 8 inside the buffer");
}

// The three work arrays, 4096 entries each, each its own heap block. Made
// once: allocating them per input under AddressSanitizer costs more than a
// small frame's decoding.
struct WorkArrays {
  static constexpr size_t kBytes = alac::kAlacMaxFrameSamples * sizeof(int32_t);
  HeapBlock u{kBytes}, v{kBytes}, residual{kBytes};
};

// Decodes the frame once, with the work arrays filled with `stale` so that
// leftovers of earlier frames are imitated.
DecodeResult DecodeOnce(const alac_fuzz::FrameDecoderSetup& setup, const HeapBlock& frame,
                        HeapBlock& output, uint8_t stale) {
  static WorkArrays work;
  HeapBlock& u = work.u;
  HeapBlock& v = work.v;
  HeapBlock& residual = work.residual;
  std::memset(u.data, stale, WorkArrays::kBytes);
  std::memset(v.data, stale, WorkArrays::kBytes);
  std::memset(residual.data, stale, WorkArrays::kBytes);
  std::memset(output.data, 0x5A, output.size);

  // The arrays are heap blocks from malloc, aligned for any type.
  alac::CAlacDecoder decoder(reinterpret_cast<int32_t*>(u.data), reinterpret_cast<int32_t*>(v.data),
                             reinterpret_cast<int32_t*>(residual.data),
                             reinterpret_cast<uint16_t*>(residual.data));
  decoder.config = ToAlacConfig(setup.format);

  const uint32_t frameBytes = static_cast<uint32_t>(frame.size);
  alac::AlacBitReader reader;
  alac::BitReaderInit(&reader, frame.data, frameBytes);
  DecodeResult r{0, 0, 0};
  r.status = decoder.Process(&reader, output.data, setup.format.frame_length,
                             setup.format.num_channels, &r.samples, setup.MaxSamples());
  Check(r.status == 0 || r.status == alac::ALAC_PARAM_ERROR, "status is 0 or ALAC_PARAM_ERROR");
  CheckReaderInvariants(reader, frame.data, frameBytes);
  r.position = alac::BitReaderPosition(&reader);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  alac_fuzz::FuzzInput in(data, size);
  const alac_fuzz::FrameDecoderSetup setup = alac_fuzz::ReadFrameDecoderSetup(in);
  size_t frameSize = 0;
  const uint8_t* frameBytes = in.Bytes(in.Remaining(), &frameSize);
  HeapBlock frame(frameSize);
  if (frameSize != 0) std::memcpy(frame.data, frameBytes, frameSize);

  const uint32_t bytesPerSample = setup.format.bit_depth == 16 ? 2u : 3u;
  const size_t outputBytes =
      size_t{setup.MaxSamples()} * setup.format.num_channels * bytesPerSample;
  HeapBlock first(outputBytes), second(outputBytes);

  // The frame alone decides the result: work arrays holding other leftovers
  // must give the same samples, counts and position.
  const DecodeResult a = DecodeOnce(setup, frame, first, 0x00);
  const DecodeResult b = DecodeOnce(setup, frame, second, 0xFF);
  Check(a.status == b.status && a.samples == b.samples && a.position == b.position,
        "the result does not depend on stale work arrays");
  Check(outputBytes == 0 || std::memcmp(first.data, second.data, outputBytes) == 0,
        "the output does not depend on stale work arrays");
  return 0;
}
