// SPDX-License-Identifier: Apache-2.0
// Stand-in host: silence removal from channel-block output and the metadata
// list that travels from a module's input to its output.
#include <algorithm>
#include <cstring>

#include "host/tavo_result.h"
#include "host/tavo_services.h"
#include "hostsim/hostsim.h"
#include "hostsim/hostsim_state.h"

namespace {

using hostsim::Metadata;

// The output buffer that silence removal works on, or null when the
// arguments do not describe whole channel blocks.
data_buf_t *ChannelBlockBuffer(stream_data_t *output[], const out_media_fmt_t *fmt) {
  if (output == nullptr || output[0] == nullptr || fmt == nullptr) return nullptr;
  const stream_data_t &stream = *output[0];
  if (stream.bufs == nullptr || stream.bufs_num == 0) return nullptr;
  data_buf_t *buf = &stream.bufs[0];
  const uint32_t channels = fmt->num_channels;
  if (channels == 0 || channels > OUT_MEDIA_FMT_MAX_CHANNELS) return nullptr;
  if (buf->actual_data_len % channels != 0 || buf->actual_data_len > buf->max_data_len) {
    return nullptr;
  }
  if (buf->data_ptr == nullptr && buf->actual_data_len != 0) return nullptr;
  return buf;
}

// Drops `removed` bytes from the start or the end of each of `channels`
// blocks of `block_len` bytes and packs the shortened blocks together again.
// Working upwards keeps every move's destination below the blocks still to
// move, so no block is overwritten before it has moved.
void ShortenChannelBlocks(uint8_t *data, uint32_t channels, uint32_t block_len, uint32_t removed,
                          bool from_start) {
  const uint32_t kept = block_len - removed;
  for (uint32_t channel = 0; channel < channels; channel++) {
    const uint8_t *source = data + channel * block_len + (from_start ? removed : 0);
    std::memmove(data + channel * kept, source, kept);
  }
}

uint32_t RemoveZeroes(uint32_t *bytes_per_channel, const out_media_fmt_t *fmt,
                      stream_data_t *output[], uint32_t initial) {
  data_buf_t *buf = ChannelBlockBuffer(output, fmt);
  if (bytes_per_channel == nullptr || buf == nullptr) return RESULT_BAD_PARAM;
  const uint32_t channels = fmt->num_channels;
  const uint32_t block_len = buf->actual_data_len / channels;
  const uint32_t removed = std::min(*bytes_per_channel, block_len);
  if (removed != 0) {
    ShortenChannelBlocks(buf->data_ptr, channels, block_len, removed, initial != 0);
  }
  buf->actual_data_len -= removed * channels;
  *bytes_per_channel -= removed;
  return RESULT_OK;
}

data_buf_t *FirstBuffer(stream_data_t *stream) {
  if (stream == nullptr || stream->bufs == nullptr || stream->bufs_num == 0) return nullptr;
  return &stream->bufs[0];
}

// Appends one node to the end of the list whose head pointer is `head`.
void Append(Metadata *&head, Metadata *node) {
  node->next = nullptr;
  Metadata **tail = &head;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
}

// Moves the nodes of the consumed input bytes to the output list and rebases
// the rest onto the input that is still to come. Returns how many moved.
uint32_t CarryMetadata(stream_data_t &input, stream_data_t &output, uint32_t consumed) {
  Metadata *head = static_cast<Metadata *>(input.metadata_list);
  Metadata *out_head = static_cast<Metadata *>(output.metadata_list);
  Metadata *kept = nullptr;
  uint32_t moved = 0;
  while (head != nullptr) {
    Metadata *node = head;
    head = head->next;
    if (node->offset < consumed) {
      node->offset = 0;
      Append(out_head, node);
      moved++;
    } else {
      node->offset -= consumed;
      Append(kept, node);
    }
  }
  input.metadata_list = kept;
  output.metadata_list = out_head;
  return moved;
}

std::vector<uint32_t> InputLengths(const stream_data_t *input, const uint32_t *lengths) {
  constexpr uint32_t kMaxLengths = 32;  // the size of the module's array
  if (input == nullptr || lengths == nullptr) return {};
  const uint32_t count = std::min(input->bufs_num, kMaxLengths);
  return std::vector<uint32_t>(lengths, lengths + count);
}

}  // namespace

extern "C" {

// The metadata list is recorded, not edited: its offsets count input bytes,
// which removing output samples does not move.
uint32_t tavo_cmn_gapless_remove_zeroes(uint32_t *bytes_per_channel, out_media_fmt_t *out_media_fmt,
                                        stream_data_t *output[], uint32_t initial,
                                        void *metadata_list) {
  hostsim::RemoveZeroesCall call{};
  call.count_in = bytes_per_channel != nullptr ? *bytes_per_channel : 0;
  call.initial = initial;
  call.metadata_list = metadata_list;
  call.result = RemoveZeroes(bytes_per_channel, out_media_fmt, output, initial);
  call.count_out = bytes_per_channel != nullptr ? *bytes_per_channel : 0;
  hostsim::detail::GetState().records.remove_zeroes_calls.push_back(call);
  return call.result;
}

// Marks the output end-of-stream when the input is; the status and the flag
// byte belong to the module and are not written.
uint32_t tavo_cmn_dec_update_buffer_end_md(stream_data_t *input, stream_data_t *output,
                                           uint32_t *status, uint8_t *flag, uint32_t reserved) {
  static_cast<void>(flag);
  static_cast<void>(reserved);
  hostsim::detail::GetState().records.buffer_end_calls++;
  hostsim::detail::GetState().records.last_buffer_end_status = status != nullptr ? *status : 0;
  if (input == nullptr || output == nullptr) return RESULT_BAD_PARAM;
  if ((input->flags & STREAM_FLAG_END_OF_STREAM) != 0) {
    output->flags |= STREAM_FLAG_END_OF_STREAM;
  }
  return RESULT_OK;
}

// The bytes consumed are read from the input's first buffer, where the module
// leaves the consumed count after processing.
uint32_t tavo_cmn_dec_handle_metadata(stream_data_t *input, stream_data_t *output,
                                      metadata_handler_t *handler, uint32_t *md_state,
                                      uint32_t *input_lengths, out_media_fmt_t *out_media_fmt,
                                      uint32_t reserved, uint32_t result) {
  static_cast<void>(out_media_fmt);
  static_cast<void>(reserved);
  hostsim::detail::State &state = hostsim::detail::GetState();
  hostsim::HandleMetadataCall call{};
  call.result_in = result;
  call.handler = handler;
  call.input_lengths = InputLengths(input, input_lengths);
  if (md_state != nullptr) (*md_state)++;
  call.result = state.failures.handle_metadata;
  if (input == nullptr || output == nullptr) {
    call.result |= RESULT_BAD_PARAM;
  } else {
    const data_buf_t *consumed_buf = FirstBuffer(input);
    call.consumed = consumed_buf != nullptr ? consumed_buf->actual_data_len : 0;
    call.moved = CarryMetadata(*input, *output, call.consumed);
  }
  state.records.metadata_calls.push_back(call);
  return call.result;
}

}  // extern "C"
