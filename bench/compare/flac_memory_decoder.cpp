// SPDX-License-Identifier: Apache-2.0
// Side-by-side benchmark: libFLAC's stream decoder over a file in memory.
#include "bench/compare/flac_memory_decoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace bench_compare {

FlacMemoryDecoder::FlacMemoryDecoder() : decoder_(FLAC__stream_decoder_new()) {
  if (decoder_ == nullptr) throw std::runtime_error("libFLAC: cannot create a stream decoder");
}

FlacMemoryDecoder::~FlacMemoryDecoder() { FLAC__stream_decoder_delete(decoder_); }

uint64_t FlacMemoryDecoder::Decode(const std::vector<uint8_t>& file, PcmBlockSink* sink,
                                   uint64_t maxFrames) {
  file_ = &file;
  position_ = 0;
  sink_ = sink;
  frames_ = 0;
  failed_ = false;
  // No MD5 check: the module has none either, and the PCM is compared in full.
  FLAC__stream_decoder_set_md5_checking(decoder_, false);
  if (FLAC__stream_decoder_init_stream(decoder_, Read, nullptr, nullptr, nullptr, nullptr, Write,
                                       nullptr, Error,
                                       this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    throw std::runtime_error("libFLAC: cannot initialise the stream decoder");
  }
  bool more = true;
  while (more && !failed_ && (maxFrames == 0 || frames_ < maxFrames)) {
    more = FLAC__stream_decoder_process_single(decoder_) &&
           FLAC__stream_decoder_get_state(decoder_) != FLAC__STREAM_DECODER_END_OF_STREAM;
  }
  const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder_);
  FLAC__stream_decoder_finish(decoder_);
  if (failed_) {
    throw std::runtime_error(std::string("libFLAC: ") +
                             FLAC__StreamDecoderErrorStatusString[error_]);
  }
  if (state != FLAC__STREAM_DECODER_END_OF_STREAM &&
      state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC &&
      state != FLAC__STREAM_DECODER_READ_FRAME) {
    throw std::runtime_error(std::string("libFLAC: decoder stopped in state ") +
                             FLAC__StreamDecoderStateString[state]);
  }
  return frames_;
}

FLAC__StreamDecoderReadStatus FlacMemoryDecoder::Read(const FLAC__StreamDecoder*,
                                                      FLAC__byte buffer[], size_t* bytes,
                                                      void* self) {
  auto* d = static_cast<FlacMemoryDecoder*>(self);
  const size_t left = d->file_->size() - d->position_;
  if (left == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  // On entry bytes holds the room in the buffer and on return the amount copied: with 8192 offered
  // and 100 left, 100 are copied.
  const size_t n = std::min(*bytes, left);
  std::memcpy(buffer, d->file_->data() + d->position_, n);
  d->position_ += n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus FlacMemoryDecoder::Write(const FLAC__StreamDecoder*,
                                                        const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[],
                                                        void* self) {
  auto* d = static_cast<FlacMemoryDecoder*>(self);
  const uint32_t frames = frame->header.blocksize;
  const uint32_t channels = frame->header.channels;
  // Depths up to 16 bits take 2 bytes and larger ones 3, so a 24-bit stereo frame of 4096 samples
  // needs 24576 bytes.
  const uint32_t bytes = frame->header.bits_per_sample <= 16 ? 2 : 3;
  d->blocks_.resize(size_t{frames} * channels * bytes);
  // Packed little-endian samples, one block per channel, as the module writes them.
  uint8_t* out = d->blocks_.data();
  for (uint32_t c = 0; c < channels; ++c) {
    const FLAC__int32* in = buffer[c];
    if (bytes == 2) {
      for (uint32_t i = 0; i < frames; ++i, out += 2) {
        // The unsigned copy keeps the two's complement bits for the shifts: -2 becomes the bytes
        // FE FF.
        const auto u = static_cast<uint32_t>(in[i]);
        out[0] = static_cast<uint8_t>(u);
        out[1] = static_cast<uint8_t>(u >> 8);
      }
    } else {
      for (uint32_t i = 0; i < frames; ++i, out += 3) {
        const auto u = static_cast<uint32_t>(in[i]);
        out[0] = static_cast<uint8_t>(u);
        out[1] = static_cast<uint8_t>(u >> 8);
        out[2] = static_cast<uint8_t>(u >> 16);
      }
    }
  }
  // The block is overwritten by the next frame, so a sink has to use or copy it during the call.
  if (d->sink_ != nullptr) d->sink_->Block(d->blocks_.data(), frames, channels, bytes);
  d->frames_ += frames;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacMemoryDecoder::Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                              void* self) {
  auto* d = static_cast<FlacMemoryDecoder*>(self);
  // Only records the error, since a C library is calling; the loop in Decode sees the flag, stops
  // and throws once the decoder is finished.
  d->failed_ = true;
  d->error_ = status;
}

}  // namespace bench_compare
