// SPDX-License-Identifier: Apache-2.0
// Frame processing: one compressed frame in, its PCM out in channel blocks.
#include "alac/bit_reader.h"
#include "host/tavo_services.h"
#include "module/alac_dec_instance.h"
#include "module/alac_dec_log.h"
#include "module/pcm_width.h"

namespace {

constexpr uint32_t kMaxRecordedBuffers = 32;
constexpr uint32_t kMinFrameBytes = 8;
constexpr uint32_t kMicrosecondsPerSecond = 1000000;
constexpr uint32_t kEndElementBits = 3;

// Lengths of the input's buffers before the call, for the metadata service.
// Only the first 32 records are kept; later ones are left out.
void RecordInputLengths(const stream_data_t *input, uint32_t lengths[kMaxRecordedBuffers]) {
  if (input->bufs == nullptr) return;
  const uint32_t n = input->bufs_num < kMaxRecordedBuffers ? input->bufs_num : kMaxRecordedBuffers;
  for (uint32_t i = 0; i < n; ++i) lengths[i] = input->bufs[i].actual_data_len;
}

void ClearLengths(data_buf_t *in_buf, data_buf_t *out_buf) {
  in_buf->actual_data_len = 0;
  out_buf->actual_data_len = 0;
}

void RemoveTrailingSilence(tavo_alac_dec_t *me, stream_data_t *input, stream_data_t *output[],
                           uint32_t bytes) {
  uint32_t count = me->trailing_silence * bytes;
  tavo_cmn_gapless_remove_zeroes(&count, &me->out_media_fmt, output, 0, input->metadata_list);
  me->trailing_silence = 0;
}

void RemoveLeadingSilence(tavo_alac_dec_t *me, stream_data_t *input, stream_data_t *output[],
                          uint32_t bytes) {
  const uint32_t requested = me->initial_silence * bytes;
  uint32_t count = requested;
  // The flag tells the service to remove from the start of each channel. It
  // stays 1 when the trailing call ran first in the same call: a 0 would ask
  // for the end of the channels a second time and keep the leading silence.
  tavo_cmn_gapless_remove_zeroes(&count, &me->out_media_fmt, output, 1, input->metadata_list);
  const uint32_t removed = requested - count;
  const uint32_t rate = me->out_media_fmt.sample_rate;
  if (removed != 0 && (output[0]->flags & STREAM_FLAG_TIMESTAMP_VALID) != 0 && rate != 0) {
    // Whole seconds of removed samples, in microseconds; computed in 32 bits
    // like the host's timestamps, in this order.
    const uint32_t adjust = removed / bytes / rate * kMicrosecondsPerSecond;
    output[0]->timestamp =
        static_cast<int64_t>(static_cast<uint64_t>(output[0]->timestamp) + adjust);
  }
  me->initial_silence = count / bytes;
}

// Decodes the input's first buffer into the output's first buffer. Returns
// the result of the call; lengths are set as the host expects them.
uint32_t DecodeFrame(tavo_alac_dec_t *me, stream_data_t *input, stream_data_t *output[]) {
  data_buf_t *in_buf = &input->bufs[0];
  data_buf_t *out_buf = &output[0]->bufs[0];
  const uint32_t available = in_buf->actual_data_len;
  const uint32_t capacity = in_buf->max_data_len;

  if ((input->flags & STREAM_FLAG_END_OF_FRAME) == 0 && capacity > available) {
    ALAC_DEC_LOG(kLogError,
                 "TAVO ALAC_DEC: Input buffer is not sufficient, received=%d, required=%d ",
                 static_cast<int>(available), static_cast<int>(capacity));
    ClearLengths(in_buf, out_buf);
    return RESULT_NEED_MORE;
  }
  if ((input->flags & STREAM_FLAG_END_OF_FRAME) != 0 && available < kMinFrameBytes) {
    ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: End of stream reached, received=%d, required=%d",
                 static_cast<int>(available), static_cast<int>(kMinFrameBytes));
    ClearLengths(in_buf, out_buf);
    return RESULT_OK;
  }

  const uint32_t channels = StreamConfig(me).numChannels;
  const uint32_t frame_length = StreamConfig(me).frameLength;
  const uint32_t out_bytes = OutputSampleBytes(me);
  // Before a media format is accepted the channel count is 0 and the decoder
  // refuses the frame; the widths of an unconfigured object are not read.
  const uint32_t stream_bytes = channels != 0 ? StreamSampleBytes(me) : out_bytes;
  const uint32_t widest = out_bytes > stream_bytes ? out_bytes : stream_bytes;
  const uint64_t frame_bytes = uint64_t{frame_length} * channels * widest;
  if (channels != 0 && (out_buf->data_ptr == nullptr || frame_bytes > out_buf->max_data_len)) {
    // Refused before decoding, so that the output is never overrun nor half
    // written; the host can call again with a buffer of the output threshold.
    ALAC_DEC_LOG(
        kLogError, "TAVO ALAC_DEC: Output buffer is not sufficient, received=%lu, required=%lu",
        static_cast<unsigned long>(out_buf->max_data_len), static_cast<unsigned long>(frame_bytes));
    ClearLengths(in_buf, out_buf);
    return RESULT_NEED_MORE;
  }
  // Partial frames may announce more samples than the frame length; the
  // decoder refuses any element that would not fit this buffer.
  const uint32_t max_samples = channels != 0 ? out_buf->max_data_len / (channels * widest) : 0;

  alac::AlacBitReader reader;
  alac::BitReaderInit(&reader, in_buf->data_ptr, available);
  uint32_t samples = 0;
  const int32_t status = me->decoder->Process(&reader, out_buf->data_ptr, frame_length, channels,
                                              &samples, max_samples);
  if (status != 0) {
    ALAC_DEC_LOG(kLogError, "ALAC Lib Decode Header Corrupted - Error Code: %d",
                 static_cast<int>(status));
    return RESULT_FAILED;
  }
  ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: samples generated  CAlacDecoder::Process = %lu",
               static_cast<unsigned long>(samples));
  // When every channel is decoded the decoder stops before the frame's 3-bit
  // end element: the 10 bits are that element and at most 7 more up to the
  // next byte boundary, so the count covers the whole frame.
  const uint32_t consumed = (alac::BitReaderPosition(&reader) + kEndElementBits + 7) >> 3;
  ALAC_DEC_LOG(kLogProgress, "TAVO ALAC_DEC: bytes consumed CAlacDecoder::Process = 0x%lx",
               static_cast<unsigned long>(consumed));
  if (consumed > available) {
    ALAC_DEC_LOG(kLogProgress,
                 "TAVO ALAC_DEC: decode happened some more bytes left, restore actual data len");
    in_buf->actual_data_len = 0;
    return RESULT_OK;
  }

  ConvertPcmWidth(out_buf->data_ptr, samples * channels, stream_bytes, out_bytes);
  in_buf->actual_data_len = consumed;
  out_buf->actual_data_len = samples * channels * out_bytes;

  if (consumed == available && (input->flags & STREAM_FLAG_END_OF_STREAM) != 0 &&
      me->trailing_silence != 0) {
    RemoveTrailingSilence(me, input, output, out_bytes);
  }
  if (me->initial_silence != 0 && out_buf->actual_data_len != 0) {
    RemoveLeadingSilence(me, input, output, out_bytes);
  }
  return RESULT_OK;
}

}  // namespace

uint32_t alac_dec_process(tavo_alac_dec_t *me, stream_data_t *input[], stream_data_t *output[]) {
  uint32_t lengths[kMaxRecordedBuffers] = {};
  RecordInputLengths(input[0], lengths);

  const uint32_t result = DecodeFrame(me, input[0], output);

  me->process_status |= result;
  uint8_t end_flag = 0;
  (void)tavo_cmn_dec_update_buffer_end_md(input[0], output[0], &me->process_status, &end_flag, 0);
  return tavo_cmn_dec_handle_metadata(input[0], output[0], &me->metadata_handler, &me->md_state,
                                      lengths, &me->out_media_fmt, 0, result) |
         result;
}
