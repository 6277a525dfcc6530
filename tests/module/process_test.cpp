// SPDX-License-Identifier: Apache-2.0
// The process operation end to end: frames in, channel blocks out, the
// consumed and produced counts, silence removal and the metadata services.
#include <algorithm>

#include "tests/module/frame_builder.h"
#include "tests/module/module_harness.h"

namespace module_test {
namespace {

using ::module_test::operator<<;

// The PCM a frame decodes to: channel blocks of little-endian samples.
std::vector<uint8_t> ChannelBlocks(const std::vector<std::vector<int32_t>> &channels,
                                   uint32_t bytes) {
  // Blocks follow one another and are not interleaved: two channels of 4096 16-bit samples put the
  // second channel at byte 8192. A byte width other than 2 is written as three bytes.
  std::vector<uint8_t> out;
  for (const auto &ch : channels) {
    for (int32_t s : ch) {
      out.resize(out.size() + bytes);
      // The address is taken again after each resize because growing the vector may move its
      // storage.
      uint8_t *at = out.data() + out.size() - bytes;
      // The unsigned cast keeps the two's complement bits, and the mask then drops the upper ones:
      // -2 in three bytes is 0xFFFFFE, stored as FE FF FF.
      const uint32_t u = static_cast<uint32_t>(s);
      if (bytes == 2) {
        alac::StoreLE16(at, u & 0xFFFFu);
      } else {
        alac::StoreLE24(at, u & 0xFFFFFFu);
      }
    }
  }
  return out;
}

// What one process call left behind. The lengths are read back from the buffer records, so a
// length that the module did not write shows the value the test put in. When the produced count
// exceeds the capacity, out stays empty and whole_out still holds the full buffer.
struct Call {
  uint32_t result = 0;
  uint32_t consumed = 0;  // input actual length afterwards
  uint32_t produced = 0;  // output actual length afterwards
  int64_t timestamp = 0;
  std::vector<uint8_t> out;        // the produced bytes
  std::vector<uint8_t> whole_out;  // the whole output buffer
};

// The defaults describe a complete frame in an exactly filled input buffer. The preset output
// length 0xDEAD is larger than the default stereo buffer of 24576 bytes, so a length left
// unwritten cannot be mistaken for a real one.
struct CallOptions {
  uint32_t flags = STREAM_FLAG_END_OF_FRAME;
  uint32_t out_capacity = 0;  // 0: the output threshold of the stream
  uint32_t in_capacity = 0;   // 0: the frame's size
  uint32_t out_actual = 0xDEAD;
  int64_t timestamp = 5000;
  uint32_t extra_buffers = 0;
};

class ProcessTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    inst_.Construct();
  }
  // Sets the stream format and remembers the channel count, from which Process sizes its output
  // buffer. It ends by resetting the simulated host, so failures or results armed there have to be
  // set after this call, and counters start from zero.
  void Configure(uint8_t bits, uint8_t channels, uint32_t frame_length = 4096,
                 uint32_t rate = 44100) {
    alac_media_fmt_t fmt = TestMediaFormat();
    fmt.bit_depth = bits;
    fmt.num_channels = channels;
    fmt.frame_length = frame_length;
    fmt.sample_rate = rate;
    ASSERT_EQ(inst_.SetMediaFormat(fmt), RESULT_OK);
    channels_ = channels;
    bytes_ = bits == 16 ? 2 : 3;
    hostsim::Reset();
  }
  uint32_t SetU32Param(uint32_t id, uint32_t value) {
    return inst_.SetParam(id, U32Payload(value));
  }

  Call Process(const std::vector<uint8_t> &frame, const CallOptions &opt = {}) {
    // An exactly sized heap copy, so that any read past the frame is caught.
    std::vector<uint8_t> input(frame);
    const uint32_t in_len = static_cast<uint32_t>(input.size());
    // Only the first buffer carries data; extra ones have a null pointer and zero lengths. The
    // vector must not grow after this, because the stream record keeps a pointer to its elements.
    std::vector<data_buf_t> in_bufs(1 + opt.extra_buffers, data_buf_t{nullptr, 0, 0});
    in_bufs[0] = data_buf_t{input.data(), in_len, opt.in_capacity ? opt.in_capacity : in_len};
    // By default there is room for 4096 three-byte samples per channel, 24576 bytes for stereo, so
    // a 16-bit stream widened to 24 bits also fits.
    const uint32_t out_cap = opt.out_capacity ? opt.out_capacity : 4096u * channels_ * 3;
    std::vector<uint8_t> output(out_cap, kPoison);
    data_buf_t out_buf{output.data(), opt.out_actual, out_cap};
    stream_data_t in_rec{opt.flags, 0, 0, in_bufs.data(), static_cast<uint32_t>(in_bufs.size()),
                         nullptr};
    stream_data_t out_rec{STREAM_FLAG_TIMESTAMP_VALID, 0, opt.timestamp, &out_buf, 1, nullptr};
    stream_data_t *ins[] = {&in_rec};
    stream_data_t *outs[] = {&out_rec};
    Call c;
    c.result = inst_.vtbl()->process(inst_.pif(), ins, outs);
    c.consumed = in_bufs[0].actual_data_len;
    c.produced = out_buf.actual_data_len;
    c.timestamp = out_rec.timestamp;
    // A length the module left at 0xDEAD may lie beyond the buffer, and an end iterator formed
    // from it would be invalid.
    if (c.produced <= out_cap) {
      c.out.assign(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(c.produced));
    }
    c.whole_out = output;
    return c;
  }

  Instance inst_;
  uint32_t channels_ = 2;
  uint32_t bytes_ = 2;
};

// The stream arrays are null too, so the instance has to be checked before they are touched.
// Neither the metadata nor the buffer-end service is reached.
TEST_F(ProcessTest, NullInstanceCallsNothing) {
  EXPECT_EQ(inst_.vtbl()->process(nullptr, nullptr, nullptr), RESULT_BAD_PARAM);
  EXPECT_EQ(hostsim::MetadataCalls(), 0u);
  EXPECT_EQ(hostsim::BufferEndCalls(), 0u);
}

TEST_F(ProcessTest, StereoFrameDecodesIntoChannelBlocks) {
  Configure(16, 2);
  const auto left = Ramp(4096, 0, 37, 32767);
  const auto right = Ramp(4096, 5, 91, 32768 - 1);
  FrameBuilder f(16);
  f.Cpe(left, right);
  // Taken before the end element is added, so it counts the bits of the channel pair alone.
  const size_t cpe_bits = f.BitCount();
  f.End();
  const Call c = Process(f.Bytes());
  EXPECT_EQ(c.result, RESULT_OK);
  // ALAC element tags are three bits wide. Adding 10 covers the end tag and rounds up to a whole
  // byte: 80 bits of audio give 90 / 8 = 11 bytes, enough for 83 bits.
  EXPECT_EQ(c.consumed, (cpe_bits + 10) / 8);
  EXPECT_EQ(c.consumed, f.Bytes().size());
  EXPECT_EQ(c.produced, 16384u);
  EXPECT_EQ(c.out, ChannelBlocks({left, right}, 2));
  EXPECT_TRUE(Logged("TAVO ALAC_DEC: samples generated  CAlacDecoder::Process = 4096", 2));
  EXPECT_EQ(hostsim::MetadataCalls(), 1u);
  EXPECT_EQ(hostsim::BufferEndCalls(), 1u);
}

// A payload refused after some of its fields were read changes nothing:
// frames still decode with the frame length, width and channels accepted
// before it, whether the refusal came at the bit depth or the channel count.
TEST_F(ProcessTest, RefusedFormatLeavesTheConfigurationAsItWas) {
  struct Refused {
    uint8_t bits;
    uint8_t channels;
  };
  for (const Refused r : {Refused{20, 2}, Refused{24, 9}}) {
    SCOPED_TRACE(testing::Message() << "bits " << int{r.bits} << ", channels " << int{r.channels});
    Configure(16, 2, 64);
    alac_media_fmt_t refused = TestMediaFormat();
    refused.frame_length = 100;
    refused.bit_depth = r.bits;
    refused.num_channels = r.channels;
    ASSERT_EQ(inst_.SetMediaFormat(refused), RESULT_BAD_PARAM);

    const auto left = Ramp(64, 3, 37, 32767);
    const auto right = Ramp(64, 5, 91, 32767);
    FrameBuilder f(16);
    f.Cpe(left, right).End();
    const Call c = Process(f.Bytes());
    EXPECT_EQ(c.result, RESULT_OK);
    EXPECT_EQ(c.out, ChannelBlocks({left, right}, 2));
  }
}

TEST_F(ProcessTest, MultiFrameStreamDecodesFrameAfterFrame) {
  Configure(24, 3, 352);
  std::vector<uint8_t> expected_all, got_all;
  for (int frame = 0; frame < 5; ++frame) {
    // A full frame yields 352 x 3 channels x 3 bytes = 3168 bytes, the last one 100 x 3 x 3 = 900.
    // The channel blocks shrink with the actual sample count and are not padded to the frame
    // length.
    const size_t n = frame == 4 ? 100 : 352;  // a partial last frame
    const auto c0 = Ramp(n, frame * 11, 1009, 8388607);
    const auto c1 = Ramp(n, frame * 13, 3001, 8388607);
    const auto c2 = Ramp(n, frame * 17, 7919, 8388607);
    FrameBuilder f(24);
    // Channels are filled in element order: the single element becomes channel 0 and the pair
    // channels 1 and 2. The three ramps use different steps, so a swap shows in the comparison.
    f.Sce(c0, n != 352).Cpe(c1, c2).End();
    const Call c =
        Process(f.Bytes(), {frame == 4 ? STREAM_FLAG_END_OF_FRAME | STREAM_FLAG_END_OF_STREAM
                                       : STREAM_FLAG_END_OF_FRAME});
    ASSERT_EQ(c.result, RESULT_OK) << frame;
    EXPECT_EQ(c.consumed, f.Bytes().size());
    EXPECT_EQ(c.produced, n * 3 * 3);
    const auto expected = ChannelBlocks({c0, c1, c2}, 3);
    expected_all.insert(expected_all.end(), expected.begin(), expected.end());
    got_all.insert(got_all.end(), c.out.begin(), c.out.end());
  }
  EXPECT_EQ(got_all, expected_all);
}

// An input is held back when the end-of-frame flag is missing and the buffer is not full. Consumed
// and produced are both 0, so the host keeps the data; the metadata service is still called once.
TEST_F(ProcessTest, InputThatIsNotFullNeedsMore) {
  Configure(16, 1);
  FrameBuilder f(16);
  f.Sce(Ramp(4096, 0, 3, 1000)).End();
  CallOptions opt;
  opt.flags = 0;
  const uint32_t size = static_cast<uint32_t>(f.Bytes().size());
  // One byte more capacity than data is the smallest gap that makes the buffer count as not full.
  opt.in_capacity = size + 1;
  const Call c = Process(f.Bytes(), opt);
  EXPECT_EQ(c.result, RESULT_NEED_MORE);
  EXPECT_EQ(c.consumed, 0u);
  EXPECT_EQ(c.produced, 0u);
  EXPECT_TRUE(Logged("TAVO ALAC_DEC: Input buffer is not sufficient, received=" +
                         std::to_string(size) + ", required=" + std::to_string(size + 1) + " ",
                     3));
  EXPECT_FALSE(Logged("TAVO ALAC_DEC: samples generated  CAlacDecoder::Process = 4096", 2));
  EXPECT_EQ(hostsim::MetadataCalls(), 1u);
  // A full buffer without the frame flag is decoded.
  opt.in_capacity = 0;
  EXPECT_EQ(Process(f.Bytes(), opt).result, RESULT_OK);
}

TEST_F(ProcessTest, FewerThanEightBytesEndTheStream) {
  Configure(16, 1);
  FrameBuilder f(16);
  f.Sce({}, true).End();  // a partial count of 0: eight bytes in all
  const std::vector<uint8_t> frame = f.Bytes();
  ASSERT_EQ(frame.size(), 8u);
  // Seven bytes lie just below the limit. The call succeeds without decoding and consumes nothing,
  // whereas the eight-byte frame below reaches the decoder and is consumed although it also
  // produces no samples.
  const std::vector<uint8_t> seven(frame.begin(), frame.begin() + 7);
  const Call short_call = Process(seven);
  EXPECT_EQ(short_call.result, RESULT_OK);
  EXPECT_EQ(short_call.consumed, 0u);
  EXPECT_EQ(short_call.produced, 0u);
  EXPECT_TRUE(Logged("TAVO ALAC_DEC: End of stream reached, received=7, required=8", 2));

  const Call eight = Process(frame);
  EXPECT_EQ(eight.result, RESULT_OK);
  EXPECT_EQ(eight.produced, 0u);
  EXPECT_EQ(eight.consumed, 8u);
  EXPECT_TRUE(Logged("TAVO ALAC_DEC: samples generated  CAlacDecoder::Process = 0", 2));
}

TEST_F(ProcessTest, DecodeFailureKeepsLengthsAndStillCallsMetadata) {
  // No media format yet: the channel count is 0 and every frame fails.
  hostsim::Reset();
  // A second failure from another source shows that the results are combined: the decode failure
  // and the metadata result both appear in the returned value.
  hostsim::SetHandleMetadataResult(RESULT_NEED_MORE);
  FrameBuilder f(16);
  f.Sce(Ramp(16, 0, 1, 10), true).End();
  CallOptions opt;
  opt.out_actual = 123;
  const Call c = Process(f.Bytes(), opt);
  EXPECT_EQ(c.result, RESULT_FAILED | RESULT_NEED_MORE);
  // The input length is left at the frame's size, which reads as fully consumed, so a bad frame is
  // not offered again. The output length likewise keeps the 123 set above.
  EXPECT_EQ(c.consumed, f.Bytes().size());
  EXPECT_EQ(c.produced, 123u);
  EXPECT_TRUE(Logged("ALAC Lib Decode Header Corrupted - Error Code: -50", 3));
  EXPECT_EQ(hostsim::MetadataCalls(), 1u);
  // Masked because the status passed to the buffer-end service may carry other bits besides this
  // one.
  EXPECT_EQ(hostsim::LastBufferEndStatus() & RESULT_FAILED, RESULT_FAILED);

  // process_status only gains bits: a later good frame keeps RESULT_FAILED.
  Configure(16, 1);
  // The value returned by process covers the current call and is RESULT_OK again, while the status
  // handed to the buffer-end service keeps the earlier failure.
  EXPECT_EQ(Process(f.Bytes()).result, RESULT_OK);
  EXPECT_EQ(hostsim::LastBufferEndStatus() & RESULT_FAILED, RESULT_FAILED);
}

TEST_F(ProcessTest, CorruptFrameFails) {
  Configure(16, 2);
  // 64 bytes are well above the eight-byte minimum, so the call gets as far as decoding. The first
  // byte 0x40 begins with the bits 010, element tag 2.
  std::vector<uint8_t> frame(64, 0);
  frame[0] = 0x40;  // a CCE: not supported
  const Call c = Process(frame);
  EXPECT_EQ(c.result, RESULT_FAILED);
}

// A frame that carries fewer channels than configured ends with its end
// element, on a byte boundary; the consumed count then takes one byte more.
TEST_F(ProcessTest, ConsumedCountAfterAnEndElement) {
  Configure(16, 2);
  const auto mono = Ramp(4096, 0, 7, 20000);
  FrameBuilder f(16);
  f.Sce(mono).End();
  const std::vector<uint8_t> exact = f.Bytes();

  // With the extra byte the count is one more than the input holds. The call still returns
  // RESULT_OK, but it reports 0 bytes consumed and leaves the output length unwritten.
  const Call over = Process(exact);
  EXPECT_EQ(over.result, RESULT_OK);
  EXPECT_EQ(over.consumed, 0u);
  EXPECT_EQ(over.produced, 0xDEADu);  // not written
  EXPECT_TRUE(
      Logged("TAVO ALAC_DEC: decode happened some more bytes left, restore actual data len", 2));

  std::vector<uint8_t> padded = exact;
  // One byte of padding makes the larger count fit. The produced length then covers both
  // configured channels, 4096 x 2 x 2 = 16384 bytes, although the frame held one.
  padded.push_back(0);
  const Call fits = Process(padded);
  EXPECT_EQ(fits.result, RESULT_OK);
  EXPECT_EQ(fits.consumed, padded.size());
  EXPECT_EQ(fits.produced, 16384u);
  // Channel 1 was not in the frame and is not cleared.
  EXPECT_EQ(std::vector<uint8_t>(fits.out.begin(), fits.out.begin() + 8192),
            ChannelBlocks({mono}, 2));
}

TEST_F(ProcessTest, ElementsAfterTheLastChannelAreLeftUnconsumed) {
  Configure(16, 1);
  FrameBuilder f(16);
  const auto mono = Ramp(4096, 0, 7, 20000);
  f.Sce(mono);
  const size_t sce_bits = f.BitCount();
  // Decoding stops once the configured channel is filled, so the fill and end elements are not
  // read. The count takes in three bits past the audio, rounded up to a byte, and stays below the
  // frame's size.
  f.Fill(10).End();
  const Call c = Process(f.Bytes());
  EXPECT_EQ(c.result, RESULT_OK);
  EXPECT_EQ(c.consumed, (sce_bits + 10) / 8);
  EXPECT_LT(c.consumed, f.Bytes().size());
  EXPECT_EQ(c.out, ChannelBlocks({mono}, 2));
}

TEST_F(ProcessTest, OutputBufferTooSmallIsRefusedBeforeDecoding) {
  Configure(16, 2);
  FrameBuilder f(16);
  f.Cpe(Ramp(4096, 0, 3, 100), Ramp(4096, 1, 3, 100)).End();
  CallOptions opt;
  // One byte less than 4096 x 2 x 2 = 16384. The size is checked before any sample is written, so
  // the poison must be intact and nothing is consumed; the retry below with exactly 16384 bytes
  // decodes the same frame.
  opt.out_capacity = 16383;
  const Call c = Process(f.Bytes(), opt);
  EXPECT_EQ(c.result, RESULT_NEED_MORE);
  EXPECT_EQ(c.consumed, 0u);
  EXPECT_EQ(c.produced, 0u);
  EXPECT_TRUE(
      std::all_of(c.whole_out.begin(), c.whole_out.end(), [](uint8_t b) { return b == kPoison; }));
  EXPECT_TRUE(
      Logged("TAVO ALAC_DEC: Output buffer is not sufficient, received=16383, required=16384", 3));
  opt.out_capacity = 16384;
  EXPECT_EQ(Process(f.Bytes(), opt).produced, 16384u);
}

// A partial frame may announce more samples than the frame length; it is
// refused when they would not fit the output buffer.
TEST_F(ProcessTest, PartialCountBeyondTheOutputBufferFails) {
  Configure(16, 1, 352);
  FrameBuilder f(16);
  f.Sce(Ramp(500, 0, 3, 100), true).End();
  CallOptions opt;
  // 704 bytes are enough for the configured 352 samples, so the check made before decoding passes.
  // The frame announces 500 samples, which need 1000 bytes, and is therefore refused during
  // decoding with RESULT_FAILED, not RESULT_NEED_MORE.
  opt.out_capacity = 352 * 2;
  const Call c = Process(f.Bytes(), opt);
  EXPECT_EQ(c.result, RESULT_FAILED);
  opt.out_capacity = 500 * 2;
  EXPECT_EQ(Process(f.Bytes(), opt).produced, 1000u);
}

struct WidthCase {
  const char *name;
  uint8_t stream_bits;
  int16_t out_bits;
  uint32_t out_bytes;
};

class OutputWidthTest : public ProcessTest, public ::testing::WithParamInterface<WidthCase> {};

// The client's PCM width is produced whatever the stream's width.
TEST_P(OutputWidthTest, ConvertsToTheRequestedWidth) {
  const WidthCase &w = GetParam();
  Configure(w.stream_bits, 2, 1024);
  ASSERT_EQ(
      inst_.SetParam(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmOutputPayload(OutputWidth(w.out_bits))),
      RESULT_OK);
  // The ramps may reach the largest positive value of the stream's width, so the conversion is
  // tried near full scale.
  const int32_t full = w.stream_bits == 16 ? 32767 : 8388607;
  const auto a = Ramp(1024, 0, 4099, full);
  const auto b = Ramp(1024, 9, 1237, full);
  FrameBuilder f(w.stream_bits);
  f.Cpe(a, b).End();
  const Call c = Process(f.Bytes());
  ASSERT_EQ(c.result, RESULT_OK);
  ASSERT_EQ(c.produced, 1024u * 2 * w.out_bytes);
  // The shift is the width difference in bits: +8 from 16 to 24, -8 from 24 to 16 and 0 for equal
  // widths.
  const int shift = (static_cast<int>(w.out_bytes) - (w.stream_bits == 16 ? 2 : 3)) * 8;
  // Widening shifts through an unsigned type because shifting a negative int left is undefined
  // before C++20. Narrowing drops the low byte without rounding: 511 >> 8 is 1, and -1 stays -1.
  auto scaled = [&](std::vector<int32_t> v) {
    for (int32_t &s : v)
      s = shift >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(s) << shift) : s >> -shift;
    return v;
  };
  EXPECT_EQ(c.out, ChannelBlocks({scaled(a), scaled(b)}, w.out_bytes));
}

INSTANTIATE_TEST_SUITE_P(Widths, OutputWidthTest,
                         ::testing::Values(WidthCase{"s16_to_s24", 16, 24, 3},
                                           WidthCase{"s24_to_s16", 24, 16, 2},
                                           WidthCase{"s24_as_s24", 24, 24, 3}),
                         [](const auto &tp) { return std::string(tp.param.name); });

// A host that sizes its output buffer from the last output threshold event
// decodes full frames, also after asking for a width wider than the stream's.
TEST_F(ProcessTest, BufferOfTheLastOutputThresholdHoldsAWidenedFrame) {
  hostsim::Reset();
  ASSERT_EQ(inst_.SetMediaFormat(), RESULT_OK);  // 16-bit stereo, frames of 4096
  ASSERT_EQ(inst_.SetParam(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmOutputPayload(OutputWidth(24))),
            RESULT_OK);
  uint32_t threshold = 0;
  // A later output event replaces an earlier one, so the loop ends with the value raised for 24
  // bits, 4096 x 2 x 3 = 24576. Input thresholds are skipped.
  for (const hostsim::Event &e : EventsOf(hostsim::EventKind::PortThreshold)) {
    if (e.is_input == 0) threshold = e.a;
  }
  FrameBuilder f(16);
  f.Cpe(Ramp(4096, 0, 37, 32767), Ramp(4096, 5, 91, 32767)).End();
  CallOptions opt;
  opt.out_capacity = threshold;
  const Call c = Process(f.Bytes(), opt);
  EXPECT_EQ(c.result, RESULT_OK);
  EXPECT_EQ(c.produced, 4096u * 2 * 3);
}

TEST_F(ProcessTest, LeadingSilenceIsRemovedAcrossCalls) {
  // A rate of 1000 Hz makes one frame last more than four seconds. The timestamp moves by whole
  // seconds only, so an ordinary rate would leave it unchanged in this test.
  Configure(16, 2, 4096, 1000);
  ASSERT_EQ(SetU32Param(PARAM_ID_REMOVE_INITIAL_SILENCE, 5000), RESULT_OK);
  const auto a = Ramp(4096, 0, 17, 30000);
  const auto b = Ramp(4096, 3, 29, 30000);
  FrameBuilder f(16);
  f.Cpe(a, b).End();

  const Call first = Process(f.Bytes());
  EXPECT_EQ(first.produced, 0u);  // the whole frame was leading silence
  ASSERT_EQ(hostsim::RemoveZeroesCalls().size(), 1u);
  // The count is in bytes per channel: 5000 samples x 2 bytes, not multiplied by the two channels.
  // It is the full request, more than the frame's 8192 bytes per channel.
  EXPECT_EQ(hostsim::RemoveZeroesCalls()[0].count_in, 10000u);
  EXPECT_EQ(hostsim::RemoveZeroesCalls()[0].initial, 1u);
  // 4096 samples at 1000 Hz: 4 whole seconds.
  EXPECT_EQ(first.timestamp, 5000 + 4 * 1000000);

  const Call second = Process(f.Bytes());
  // The first frame used up 4096 of the 5000 samples, leaving 904 to remove here. What remains is
  // 3192 samples per channel, 12768 bytes in total, with the second block moved up behind the
  // shortened first.
  EXPECT_EQ(second.produced, (4096u - 904) * 2 * 2);
  const std::vector<int32_t> a_rest(a.begin() + 904, a.end()), b_rest(b.begin() + 904, b.end());
  EXPECT_EQ(second.out, ChannelBlocks({a_rest, b_rest}, 2));
  EXPECT_EQ(second.timestamp, 5000);  // less than one second removed

  hostsim::Reset();
  // The request is used up, so a third frame passes whole and the removal service is not called.
  EXPECT_EQ(Process(f.Bytes()).produced, 16384u);
  EXPECT_TRUE(hostsim::RemoveZeroesCalls().empty());
}

TEST_F(ProcessTest, LeadingSilenceOfAHundredSamplesAsksForTwoHundredBytes) {
  Configure(16, 1);
  ASSERT_EQ(SetU32Param(PARAM_ID_REMOVE_INITIAL_SILENCE, 100), RESULT_OK);
  FrameBuilder f(16);
  f.Sce(Ramp(4096, 0, 5, 1000)).End();
  const Call c = Process(f.Bytes());
  ASSERT_EQ(hostsim::RemoveZeroesCalls().size(), 1u);
  EXPECT_EQ(hostsim::RemoveZeroesCalls()[0].count_in, 200u);
  EXPECT_EQ(c.produced, (4096u - 100) * 2);
  // 100 samples at 44100 Hz are less than one second, so the timestamp does not move.
  EXPECT_EQ(c.timestamp, 5000);
}

TEST_F(ProcessTest, SampleRateZeroLeavesTheTimestamp) {
  // With a rate of zero the removed samples cannot be turned into seconds. The removal itself must
  // still happen: 4096 - 4000 = 96 samples remain, 192 bytes.
  Configure(16, 1, 4096, 0);
  ASSERT_EQ(SetU32Param(PARAM_ID_REMOVE_INITIAL_SILENCE, 4000), RESULT_OK);
  FrameBuilder f(16);
  f.Sce(Ramp(4096, 0, 5, 1000)).End();
  const Call c = Process(f.Bytes());
  EXPECT_EQ(c.produced, 96u * 2);
  EXPECT_EQ(c.timestamp, 5000);
}

TEST_F(ProcessTest, TrailingSilenceOnlyOnTheLastFullyConsumedInput) {
  Configure(16, 1);
  // The request has to outlast the next two calls, which do not meet the conditions for trimming,
  // and then apply to the third.
  ASSERT_EQ(SetU32Param(PARAM_ID_REMOVE_TRAILING_SILENCE, 96), RESULT_OK);
  const auto mono = Ramp(4096, 0, 5, 1000);
  FrameBuilder f(16);
  f.Sce(mono).End();
  // Without the end-of-stream flag nothing is trimmed.
  EXPECT_EQ(Process(f.Bytes()).produced, 8192u);
  // With it, but with bytes left over, neither.
  std::vector<uint8_t> longer = f.Bytes();
  longer.push_back(0);
  // The extra byte stays unconsumed, so this input does not count as the end of the stream despite
  // its flag.
  EXPECT_EQ(Process(longer, {STREAM_FLAG_END_OF_FRAME | STREAM_FLAG_END_OF_STREAM}).produced,
            8192u);
  EXPECT_TRUE(hostsim::RemoveZeroesCalls().empty());

  const Call last = Process(f.Bytes(), {STREAM_FLAG_END_OF_FRAME | STREAM_FLAG_END_OF_STREAM});
  // 4096 - 96 = 4000 samples remain, taken from the start of the frame. The recorded initial value
  // of 0 marks the removal as trailing.
  EXPECT_EQ(last.produced, 4000u * 2);
  EXPECT_EQ(last.out, ChannelBlocks({std::vector<int32_t>(mono.begin(), mono.begin() + 4000)}, 2));
  ASSERT_EQ(hostsim::RemoveZeroesCalls().size(), 1u);
  EXPECT_EQ(hostsim::RemoveZeroesCalls()[0].initial, 0u);
  // Used once: a later last frame is not trimmed.
  EXPECT_EQ(Process(f.Bytes(), {STREAM_FLAG_END_OF_FRAME | STREAM_FLAG_END_OF_STREAM}).produced,
            8192u);
}

// A single-frame stream with both trims keeps exactly the middle.
TEST_F(ProcessTest, LeadingAndTrailingSilenceInTheSameCall) {
  Configure(16, 2, 1024);
  ASSERT_EQ(SetU32Param(PARAM_ID_REMOVE_INITIAL_SILENCE, 100), RESULT_OK);
  ASSERT_EQ(SetU32Param(PARAM_ID_REMOVE_TRAILING_SILENCE, 24), RESULT_OK);
  const auto a = Ramp(1024, 0, 17, 30000);
  const auto b = Ramp(1024, 3, 29, 30000);
  FrameBuilder f(16);
  f.Cpe(a, b).End();
  const Call c = Process(f.Bytes(), {STREAM_FLAG_END_OF_FRAME | STREAM_FLAG_END_OF_STREAM});
  // 1024 - 100 - 24 = 900 samples per channel remain. Both channels are compared, so a trim
  // applied to the joined output instead of to each block would show.
  const std::vector<int32_t> a_mid(a.begin() + 100, a.end() - 24),
      b_mid(b.begin() + 100, b.end() - 24);
  EXPECT_EQ(c.out, ChannelBlocks({a_mid, b_mid}, 2));
  ASSERT_EQ(hostsim::RemoveZeroesCalls().size(), 2u);
  // The trailing trim is requested first and the leading one second; the simulated host records
  // the calls in that order.
  EXPECT_EQ(hostsim::RemoveZeroesCalls()[0].initial, 0u);
  EXPECT_EQ(hostsim::RemoveZeroesCalls()[1].initial, 1u);
}

struct WidthTrimCase {
  const char *name;
  uint8_t stream_bits;
  int16_t out_bits;
  uint8_t channels;
  int16_t client_channels;  // PCM_VALUE_UNCHANGED, 0 (none) or a count with an identity map
  uint32_t leading;
  uint32_t trailing;
};

class WidthAndTrimTest : public ProcessTest, public ::testing::WithParamInterface<WidthTrimCase> {};

// A client that changes only the output width keeps the gapless trim: the
// output record still counts the stream's channels, so the silence removal
// takes the leading samples from the first frame and the trailing ones from
// the last, in every channel, at the new width.
TEST_P(WidthAndTrimTest, TrimsBothEndsAtTheNewWidth) {
  const WidthTrimCase &w = GetParam();
  Configure(w.stream_bits, w.channels, 1024);
  pcm_client_cfg_t client = OutputWidth(w.out_bits);
  client.num_channels = w.client_channels;
  std::vector<uint8_t> map;
  for (int16_t i = 0; i < w.client_channels; ++i) map.push_back(static_cast<uint8_t>(i + 1));
  ASSERT_EQ(inst_.SetParam(PARAM_ID_PCM_OUTPUT_FORMAT_CFG, PcmOutputPayload(client, map)),
            RESULT_OK);
  EXPECT_EQ(inst_.OutputFormat().num_channels, w.channels);
  ASSERT_EQ(SetU32Param(PARAM_ID_REMOVE_INITIAL_SILENCE, w.leading), RESULT_OK);
  ASSERT_EQ(SetU32Param(PARAM_ID_REMOVE_TRAILING_SILENCE, w.trailing), RESULT_OK);

  const int32_t full = w.stream_bits == 16 ? 32767 : 8388607;
  const uint32_t out_bytes = w.out_bits == 16 ? 2 : 3;
  const int shift = (static_cast<int>(out_bytes) - (w.stream_bits == 16 ? 2 : 3)) * 8;
  auto scaled = [&](const std::vector<int32_t> &v, size_t from, size_t to) {
    std::vector<int32_t> r(v.begin() + static_cast<std::ptrdiff_t>(from),
                           v.begin() + static_cast<std::ptrdiff_t>(to));
    for (int32_t &s : r)
      s = shift >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(s) << shift) : s >> -shift;
    return r;
  };
  const auto a = Ramp(1024, 0, 4099, full);
  const auto b = Ramp(1024, 9, 1237, full);
  FrameBuilder f(w.stream_bits);
  if (w.channels == 1) {
    f.Sce(a).End();
  } else {
    f.Cpe(a, b).End();
  }
  auto expected = [&](size_t from, size_t to) {
    std::vector<std::vector<int32_t>> blocks{scaled(a, from, to)};
    if (w.channels == 2) blocks.push_back(scaled(b, from, to));
    return ChannelBlocks(blocks, out_bytes);
  };

  const Call first = Process(f.Bytes());
  ASSERT_EQ(first.result, RESULT_OK);
  EXPECT_EQ(first.out, expected(w.leading, 1024));
  const Call last = Process(f.Bytes(), {STREAM_FLAG_END_OF_FRAME | STREAM_FLAG_END_OF_STREAM});
  ASSERT_EQ(last.result, RESULT_OK);
  EXPECT_EQ(last.out, expected(0, 1024 - w.trailing));
}

INSTANTIATE_TEST_SUITE_P(
    Widths, WidthAndTrimTest,
    ::testing::Values(WidthTrimCase{"s16_to_s24_stereo", 16, 24, 2, PCM_VALUE_UNCHANGED, 100, 24},
                      WidthTrimCase{"s24_to_s16_stereo", 24, 16, 2, PCM_VALUE_UNCHANGED, 352, 1},
                      WidthTrimCase{"s16_to_s24_mono", 16, 24, 1, PCM_VALUE_UNCHANGED, 1, 1000},
                      WidthTrimCase{"s24_as_s24_stereo", 24, 24, 2, PCM_VALUE_UNCHANGED, 7, 7},
                      WidthTrimCase{"s16_to_s24_no_client_count", 16, 24, 2, 0, 100, 24},
                      WidthTrimCase{"s24_to_s16_stream_count", 24, 16, 2, 2, 100, 24}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(ProcessTest, MoreThan32InputBuffersAreSafe) {
  Configure(16, 1);
  FrameBuilder f(16);
  f.Sce(Ramp(64, 0, 5, 1000), true).End();
  CallOptions opt;
  // 41 buffers in one stream record, past 32. The decoder's input is in the first, so the result
  // must be the same as without the others: 64 samples, 128 bytes.
  opt.extra_buffers = 40;
  const Call c = Process(f.Bytes(), opt);
  EXPECT_EQ(c.result, RESULT_OK);
  EXPECT_EQ(c.produced, 128u);
}

TEST_F(ProcessTest, MetadataIsCarriedToTheOutput) {
  Configure(16, 1);
  FrameBuilder f(16);
  f.Sce(Ramp(64, 0, 5, 1000), true).End();
  std::vector<uint8_t> input = f.Bytes();
  // The records are built by hand because the Process helper passes null metadata lists and does
  // not return the output record.
  data_buf_t in_buf{input.data(), static_cast<uint32_t>(input.size()),
                    static_cast<uint32_t>(input.size())};
  std::vector<uint8_t> output(4096 * 3, 0);
  data_buf_t out_buf{output.data(), 0, static_cast<uint32_t>(output.size())};
  hostsim::Metadata *md = hostsim::NewMetadata(77, 0, 1234);
  stream_data_t in_rec{STREAM_FLAG_END_OF_FRAME, 0, 0, &in_buf, 1, md};
  stream_data_t out_rec{0, 0, 0, &out_buf, 1, nullptr};
  stream_data_t *ins[] = {&in_rec};
  stream_data_t *outs[] = {&out_rec};
  EXPECT_EQ(inst_.vtbl()->process(inst_.pif(), ins, outs), RESULT_OK);
  ASSERT_NE(out_rec.metadata_list, nullptr);
  EXPECT_EQ(static_cast<hostsim::Metadata *>(out_rec.metadata_list)->id, 77u);
  // The list is moved, not shared: the input record must give up its pointer. The test then owns
  // the list through the output record and frees it once from there.
  EXPECT_EQ(in_rec.metadata_list, nullptr);
  hostsim::FreeMetadataList(static_cast<hostsim::Metadata *>(out_rec.metadata_list));
}

}  // namespace
}  // namespace module_test
