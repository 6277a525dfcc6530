// SPDX-License-Identifier: Apache-2.0
// Side-by-side benchmark: libFLAC's stream decoder reading a FLAC file held
// in memory, handing each decoded block on as packed channel blocks, the
// form the module's process call produces.
#ifndef BENCH_COMPARE_FLAC_MEMORY_DECODER_H_
#define BENCH_COMPARE_FLAC_MEMORY_DECODER_H_

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <vector>

#include "bench/compare/pcm_blocks.h"

namespace bench_compare {

class FlacMemoryDecoder {
 public:
  FlacMemoryDecoder();
  ~FlacMemoryDecoder();
  FlacMemoryDecoder(const FlacMemoryDecoder&) = delete;
  FlacMemoryDecoder& operator=(const FlacMemoryDecoder&) = delete;

  // Decodes `file` from its start, block after block, until the end or until
  // at least `maxFrames` frames (0: no limit). Gives each block to `sink`
  // when there is one. Returns the frames decoded; throws std::runtime_error
  // when libFLAC reports an error.
  uint64_t Decode(const std::vector<uint8_t>& file, PcmBlockSink* sink, uint64_t maxFrames = 0);

 private:
  static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                            size_t* bytes, void* self);
  static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* self);
  static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self);

  FLAC__StreamDecoder* decoder_;
  const std::vector<uint8_t>* file_ = nullptr;
  size_t position_ = 0;
  PcmBlockSink* sink_ = nullptr;
  uint64_t frames_ = 0;
  bool failed_ = false;
  FLAC__StreamDecoderErrorStatus error_ = FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC;
  std::vector<uint8_t> blocks_;
};

}  // namespace bench_compare

#endif  // BENCH_COMPARE_FLAC_MEMORY_DECODER_H_
