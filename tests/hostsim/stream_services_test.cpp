// SPDX-License-Identifier: Apache-2.0
// Tests of the stand-in host's silence removal from channel-block output and
// of the metadata list carried from input to output.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "host/tavo_result.h"
#include "host/tavo_services.h"
#include "hostsim/hostsim.h"
#include "tests/hostsim/hostsim_test_support.h"

namespace {

using hostsim::Metadata;
using hostsim_test::HostsimParamTest;
using hostsim_test::HostsimTest;

// One channel's bytes; every byte of every channel differs from its
// neighbours, so a block moved to the wrong place or by the wrong amount shows.
std::vector<uint8_t> ChannelBytes(uint32_t channel, uint32_t length) {
  std::vector<uint8_t> bytes(length);
  // With 5 samples of 3 bytes a block is 15 bytes long, so channel 0 holds 1 to 15, channel 1
  // holds 65 to 79 and channel 2 holds 129 to 143. No value occurs in two blocks, so a byte from
  // the wrong channel cannot pass unnoticed.
  for (uint32_t i = 0; i < length; i++) bytes[i] = static_cast<uint8_t>(channel * 64 + i + 1);
  return bytes;
}

// A one-buffer output stream over `storage`, as a module leaves it.
struct Output {
  std::vector<uint8_t> storage;
  data_buf_t buf{};
  stream_data_t stream{};
  // The pointers here, in stream and in buf all lead into this same object, so an Output has to
  // stay where it was constructed; a copy would still point at the first one.
  stream_data_t *array[1] = {&stream};

  Output(std::vector<uint8_t> bytes, uint32_t spare) : storage(std::move(bytes)) {
    // The data length is taken before the spare bytes are added, so they count as room but not as
    // data. The buffer record is filled only after the resize, because growing the vector can move
    // its bytes and leave an earlier data pointer dangling.
    const auto used = static_cast<uint32_t>(storage.size());
    storage.resize(storage.size() + spare, 0xEE);
    buf = data_buf_t{storage.data(), used, static_cast<uint32_t>(storage.size())};
    stream.bufs = &buf;
    stream.bufs_num = 1;
  }
};

out_media_fmt_t FormatWith(uint32_t channels, uint32_t bits) {
  out_media_fmt_t fmt{};
  fmt.num_channels = channels;
  fmt.bits_per_sample = bits;
  return fmt;
}

// channels, bytes per sample, samples asked to remove, leading (1) or trailing (0)
using RemoveCase = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;
constexpr uint32_t kSamplesPerChannel = 5;

class RemoveZeroesTest : public HostsimParamTest<RemoveCase> {};

TEST_P(RemoveZeroesTest, RemovesFromEveryChannelBlockAndClosesGaps) {
  const uint32_t channels = std::get<0>(GetParam());
  const uint32_t sample_bytes = std::get<1>(GetParam());
  const uint32_t asked_samples = std::get<2>(GetParam());
  const uint32_t initial = std::get<3>(GetParam());
  const uint32_t block_len = kSamplesPerChannel * sample_bytes;

  std::vector<uint8_t> all;
  std::vector<uint8_t> expected;
  // No channel can lose more than it holds: 9 asked samples become 5 removed, and the other 4 must
  // come back in count.
  const uint32_t removed_samples =
      asked_samples < kSamplesPerChannel ? asked_samples : kSamplesPerChannel;
  for (uint32_t c = 0; c < channels; c++) {
    const std::vector<uint8_t> channel = ChannelBytes(c, block_len);
    all.insert(all.end(), channel.begin(), channel.end());
    // For 2-byte samples and 2 removed, a block of 10 bytes keeps 6: bytes 4 to 9 when leading
    // samples go, bytes 0 to 5 when trailing ones go. The kept parts are appended without a gap,
    // as the service must leave them.
    const uint32_t first_kept = initial != 0 ? removed_samples * sample_bytes : 0;
    const uint32_t kept_len = block_len - removed_samples * sample_bytes;
    for (uint32_t i = first_kept; i < first_kept + kept_len; i++) expected.push_back(channel[i]);
  }
  Output out(all, 16);
  out_media_fmt_t fmt = FormatWith(channels, sample_bytes == 2 ? 16 : 24);
  // The count is in bytes of one channel, not of the whole buffer, and the service writes the rest
  // back into it. Asking for 9 samples of 3 bytes passes 27 and expects 12 back.
  uint32_t count = asked_samples * sample_bytes;
  int list_tag = 0;

  EXPECT_EQ(tavo_cmn_gapless_remove_zeroes(&count, &fmt, out.array, initial, &list_tag), RESULT_OK);

  EXPECT_EQ(count, (asked_samples - removed_samples) * sample_bytes);
  ASSERT_EQ(out.buf.actual_data_len, expected.size());
  EXPECT_EQ(out.storage.back(), 0xEE);  // nothing written past the buffer's data
  out.storage.resize(expected.size());
  EXPECT_EQ(out.storage, expected);
  ASSERT_EQ(hostsim::RemoveZeroesCalls().size(), 1u);
  const hostsim::RemoveZeroesCall &call = hostsim::RemoveZeroesCalls()[0];
  EXPECT_EQ(call.count_in, asked_samples * sample_bytes);
  EXPECT_EQ(call.count_out, count);
  EXPECT_EQ(call.initial, initial);
  EXPECT_EQ(call.metadata_list, &list_tag);
}

INSTANTIATE_TEST_SUITE_P(Blocks, RemoveZeroesTest,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u),
                                            ::testing::Values(2u, 3u),
                                            ::testing::Values(0u, 1u, 2u, 5u, 9u),
                                            ::testing::Values(0u, 1u)));

TEST_F(HostsimTest, RemoveZeroesRefusesWhatIsNotChannelBlocks) {
  struct Refusal {
    std::string name;
    uint32_t channels;
    uint32_t length;
    bool null_count;
    bool null_fmt;
    bool null_output;
    bool no_bufs;
  };
  // Each row gives one reason to refuse. 33 channels of one 2-byte sample make exactly 66 bytes,
  // so the length cannot be what is refused there, while 13 bytes cannot be split into whole
  // 2-byte samples for 2 channels.
  const Refusal refusals[] = {
      {"NoChannels", 0, 12, false, false, false, false},
      {"TooManyChannels", 33, 66, false, false, false, false},
      {"LengthNotWholeBlocks", 2, 13, false, false, false, false},
      {"NullCount", 2, 12, true, false, false, false},
      {"NullFormat", 2, 12, false, true, false, false},
      {"NullOutput", 2, 12, false, false, true, false},
      {"NoBuffers", 2, 12, false, false, false, true},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    Output out(ChannelBytes(0, r.length), 0);
    const std::vector<uint8_t> before = out.storage;
    if (r.no_bufs) out.stream.bufs_num = 0;
    out_media_fmt_t fmt = FormatWith(r.channels, 16);
    uint32_t count = 2;
    EXPECT_EQ(
        tavo_cmn_gapless_remove_zeroes(r.null_count ? nullptr : &count, r.null_fmt ? nullptr : &fmt,
                                       r.null_output ? nullptr : out.array, 1, nullptr),
        RESULT_BAD_PARAM);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out.buf.actual_data_len, r.length);
    EXPECT_EQ(out.storage, before);
  }
}

// An input stream holding `length` bytes with a metadata list.
struct Input {
  std::vector<uint8_t> storage;
  data_buf_t buf{};
  stream_data_t stream{};

  explicit Input(uint32_t length) : storage(length, 0) {
    buf = data_buf_t{storage.data(), length, length};
    stream.bufs = &buf;
    stream.bufs_num = 1;
  }
  // Frees just the nodes still on the input. Nodes that a call moved to an output have left this
  // list and are freed by the test itself.
  ~Input() { hostsim::FreeMetadataList(static_cast<Metadata *>(stream.metadata_list)); }
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;
};

struct Node {
  uint32_t id;
  uint32_t offset;
};

std::vector<Node> Nodes(const void *list) {
  std::vector<Node> nodes;
  for (auto *m = static_cast<const Metadata *>(list); m != nullptr; m = m->next) {
    nodes.push_back(Node{m->id, m->offset});
  }
  return nodes;
}

void ExpectNodes(const void *list, const std::vector<Node> &expected) {
  const std::vector<Node> nodes = Nodes(list);
  // The fatal check leaves this helper before the loop could index past the shorter list; the
  // calling test goes on.
  ASSERT_EQ(nodes.size(), expected.size());
  for (size_t i = 0; i < nodes.size(); i++) {
    EXPECT_EQ(nodes[i].id, expected[i].id) << "node " << i;
    EXPECT_EQ(nodes[i].offset, expected[i].offset) << "node " << i;
  }
}

// Builds a list of nodes with the given (id, offset) in order.
Metadata *ListOf(const std::vector<Node> &nodes) {
  Metadata *head = nullptr;
  // tail is the address of the link to fill next, first head and then the next field of the newest
  // node, so the order is kept and the first node needs no special case. An empty list gives null.
  Metadata **tail = &head;
  for (const Node &n : nodes) {
    *tail = hostsim::NewMetadata(n.id, n.offset, n.id * 10);
    tail = &(*tail)->next;
  }
  return head;
}

TEST_F(HostsimTest, MetadataIsCarriedAcrossTwoCalls) {
  Input input(64);
  input.stream.metadata_list = ListOf({{1, 0}, {2, 10}, {3, 30}, {4, 50}});
  Output first(std::vector<uint8_t>(8), 0);
  first.stream.metadata_list = ListOf({{9, 0}});  // already there: the carried nodes follow it
  metadata_handler_t handler{};
  uint32_t md_state = 0;
  uint32_t lengths[32] = {64};
  out_media_fmt_t fmt = FormatWith(2, 16);

  input.buf.actual_data_len = 20;  // the module consumed 20 bytes
  EXPECT_EQ(tavo_cmn_dec_handle_metadata(&input.stream, &first.stream, &handler, &md_state, lengths,
                                         &fmt, 0, RESULT_NEED_MORE),
            RESULT_OK);
  // Offsets 0 and 10 lie within the 20 consumed bytes, so nodes 1 and 2 move and get offset 0 on
  // the output. Nodes 3 and 4 stay, and their offsets drop by 20, from 30 and 50 to 10 and 30, to
  // count from the new start of the input.
  ExpectNodes(first.stream.metadata_list, {{9, 0}, {1, 0}, {2, 0}});
  ExpectNodes(input.stream.metadata_list, {{3, 10}, {4, 30}});
  EXPECT_EQ(md_state, 1u);

  Output second(std::vector<uint8_t>(8), 0);
  lengths[0] = 44;
  // The offsets left from the first call are 10 and 30, so consuming 40 of the remaining 44 bytes
  // takes both nodes.
  input.buf.actual_data_len = 40;
  // A forced result changes only what the call returns: the nodes still move, the state still
  // advances and the call is still recorded, as the checks below show.
  hostsim::SetHandleMetadataResult(RESULT_FAILED);
  EXPECT_EQ(tavo_cmn_dec_handle_metadata(&input.stream, &second.stream, &handler, &md_state,
                                         lengths, &fmt, 0, RESULT_OK),
            RESULT_FAILED);
  ExpectNodes(second.stream.metadata_list, {{3, 0}, {4, 0}});
  EXPECT_EQ(input.stream.metadata_list, nullptr);
  EXPECT_EQ(md_state, 2u);
  ASSERT_EQ(hostsim::HandleMetadataCalls().size(), 2u);
  const hostsim::HandleMetadataCall &call = hostsim::HandleMetadataCalls()[0];
  EXPECT_EQ(call.result_in, RESULT_NEED_MORE);
  EXPECT_EQ(call.consumed, 20u);
  EXPECT_EQ(call.moved, 2u);
  EXPECT_EQ(call.input_lengths, std::vector<uint32_t>{64});
  EXPECT_EQ(call.handler, &handler);
  EXPECT_EQ(hostsim::HandleMetadataCalls()[1].input_lengths, std::vector<uint32_t>{44});
  EXPECT_EQ(hostsim::MetadataCalls(), 2u);

  // Output has no destructor that frees metadata, so the lists moved to the two outputs are
  // released by hand.
  hostsim::FreeMetadataList(static_cast<Metadata *>(first.stream.metadata_list));
  hostsim::FreeMetadataList(static_cast<Metadata *>(second.stream.metadata_list));
}

TEST_F(HostsimTest, MetadataSurvivesNothingConsumedAndNullRecords) {
  Input input(16);
  input.stream.metadata_list = ListOf({{1, 0}, {2, 4}});
  Output out(std::vector<uint8_t>(4), 0);
  uint32_t md_state = 0;

  input.buf.actual_data_len = 0;  // e.g. an incomplete buffer
  EXPECT_EQ(tavo_cmn_dec_handle_metadata(&input.stream, &out.stream, nullptr, &md_state, nullptr,
                                         nullptr, 0, RESULT_OK),
            RESULT_OK);
  EXPECT_EQ(out.stream.metadata_list, nullptr);
  ExpectNodes(input.stream.metadata_list, {{1, 0}, {2, 4}});

  EXPECT_EQ(tavo_cmn_dec_handle_metadata(&input.stream, nullptr, nullptr, &md_state, nullptr,
                                         nullptr, 0, RESULT_OK),
            RESULT_BAD_PARAM);
  EXPECT_EQ(tavo_cmn_dec_handle_metadata(nullptr, &out.stream, nullptr, nullptr, nullptr, nullptr,
                                         0, RESULT_OK),
            RESULT_BAD_PARAM);
  ExpectNodes(input.stream.metadata_list, {{1, 0}, {2, 4}});
  EXPECT_EQ(out.stream.metadata_list, nullptr);
  // The first call and the refused second one were given this state, and both advanced it; the
  // third was given none.
  EXPECT_EQ(md_state, 2u);

  input.stream.bufs_num = 0;  // no buffer: nothing consumed
  EXPECT_EQ(tavo_cmn_dec_handle_metadata(&input.stream, &out.stream, nullptr, nullptr, nullptr,
                                         nullptr, 0, RESULT_OK),
            RESULT_OK);
  ExpectNodes(input.stream.metadata_list, {{1, 0}, {2, 4}});
}

TEST_F(HostsimTest, BufferEndMarksOutputEndOfStreamFromInput) {
  struct Case {
    uint32_t input_flags;
    uint32_t output_flags;
    uint32_t expected_output_flags;
  };
  // Only the end-of-stream flag is passed on: end of frame stays behind, and flags already on the
  // output, such as the timestamp one, are kept.
  const Case cases[] = {
      {0, 0, 0},
      {STREAM_FLAG_END_OF_STREAM, 0, STREAM_FLAG_END_OF_STREAM},
      {STREAM_FLAG_END_OF_STREAM | STREAM_FLAG_END_OF_FRAME, STREAM_FLAG_TIMESTAMP_VALID,
       STREAM_FLAG_END_OF_STREAM | STREAM_FLAG_TIMESTAMP_VALID},
      {STREAM_FLAG_END_OF_FRAME, STREAM_FLAG_TIMESTAMP_VALID, STREAM_FLAG_TIMESTAMP_VALID},
  };
  for (const Case &c : cases) {
    stream_data_t input{};
    stream_data_t output{};
    input.flags = c.input_flags;
    output.flags = c.output_flags;
    uint32_t status = RESULT_NEED_MORE;
    uint8_t flag = 0;
    EXPECT_EQ(tavo_cmn_dec_update_buffer_end_md(&input, &output, &status, &flag, 0), RESULT_OK);
    EXPECT_EQ(output.flags, c.expected_output_flags) << "input flags " << c.input_flags;
    EXPECT_EQ(input.flags, c.input_flags);
    EXPECT_EQ(status, RESULT_NEED_MORE);
    EXPECT_EQ(flag, 0);
  }
  stream_data_t any{};
  EXPECT_EQ(tavo_cmn_dec_update_buffer_end_md(nullptr, &any, nullptr, nullptr, 0),
            RESULT_BAD_PARAM);
  // The refused call is counted too: 4 cases and 1 refusal.
  EXPECT_EQ(hostsim::BufferEndCalls(), 5u);
}

}  // namespace
