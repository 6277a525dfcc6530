// SPDX-License-Identifier: Apache-2.0
// Engine tests: frame decoding — element handling, partial frames, skips, clearing,
// capacity refusals, the reader's final position, truncated and random input.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>
#include "tests/support/test_rng.h"

#include "alac/alac_decoder.h"
#include "alac/cpu_features.h"
#include "alac/frame_decoder.h"
#include "alac/prediction_filter.h"
#include "tests/engine/frame_builder.h"
#include "tests/support/bit_writer.h"
#include "tests/support/test_config.h"

namespace alac {
namespace {

using alac_test::BitWriter;
using alac_test::ChannelSpec;
using alac_test::ElementOutput;
using alac_test::ElementSpec;
using alac_test::PutElement;

// Output buffers start filled with this byte, so a byte that still holds it after a decode was
// left alone, while a zero was cleared by the decoder. The tests rely on that difference to tell a
// failure that clears channels from one that does not.
constexpr uint8_t kPoison = 0xA5;
// Start value of the sample count. It is 57005, far above the 4096-sample capacity, so it cannot
// be mistaken for a count the decoder stored.
constexpr uint32_t kUnset = 0xDEADu;

AlacConfig Config(uint8_t bitDepth) { return alac_test::TestStreamConfig(bitDepth); }

// What one call of Process left behind. The whole output buffer is kept, including the part past
// the decoded samples, so tests can check that the tail is untouched.
struct Result {
  int32_t status;
  uint32_t outNumSamples;
  uint32_t position;
  std::vector<uint8_t> output;
};

void PutEnd(BitWriter& w) { w.Put(alac::kAlacTagEnd, 3).AlignZero(); }

// One decoder over exactly-sized work arrays; every frame is decoded from an
// exactly-sized heap copy into an exactly-sized, poisoned output buffer.
class Engine {
 public:
  // The fourth work array is the storage of residual_ seen as 16-bit values, so the decoder's
  // residuals and its low-order values share memory. The vectors are declared before decoder_ and
  // are therefore built first; decoder_ takes their pointers here, so they must not be resized or
  // reordered after it.
  explicit Engine(uint8_t bitDepth)
      : u_(kAlacMaxFrameSamples),
        v_(kAlacMaxFrameSamples),
        residual_(kAlacMaxFrameSamples),
        decoder_(u_.data(), v_.data(), residual_.data(),
                 reinterpret_cast<uint16_t*>(residual_.data())) {
    decoder_.config = Config(bitDepth);
  }

  // Returns a reference so that a test can change parameters between frames. Tests pass this same
  // object to PutElement and ElementOutput, which keeps the written bits, the decoder and the
  // expected values on one configuration.
  AlacConfig& config() { return decoder_.config; }
  uint32_t BytesPerSample() const { return decoder_.config.bitDepth == 16 ? 2 : 3; }

  // A frame of `elements`, written with this engine's configuration, then
  // the end element.
  BitWriter Frame(const std::vector<ElementSpec>& elements) {
    BitWriter w;
    for (const ElementSpec& e : elements) PutElement(w, config(), e);
    PutEnd(w);
    return w;
  }

  // Runs one frame through the shared decoder. A status other than 0 is returned, not asserted,
  // because many tests expect a failure.
  Result Decode(const std::vector<uint8_t>& frame, uint32_t numSamples, uint32_t numChannels,
                uint32_t maxSamples = kAlacMaxFrameSamples) {
    const std::vector<uint8_t> input(frame);
    AlacBitReader reader;
    BitReaderInit(&reader, input.data(), static_cast<uint32_t>(input.size()));
    // The buffer is capped at the decoder's frame limit, but maxSamples goes to Process uncapped.
    // With maxSamples 9000 the buffer still holds 4096 samples per channel, so the decoder must
    // apply its own limit as well.
    const uint32_t capacity = std::min(maxSamples, kAlacMaxFrameSamples);
    std::vector<uint8_t> output(size_t{capacity} * numChannels * BytesPerSample(), kPoison);
    uint32_t outNum = kUnset;
    const int32_t status =
        decoder_.Process(&reader, output.data(), numSamples, numChannels, &outNum, maxSamples);
    return {status, outNum, BitReaderPosition(&reader), output};
  }

  // What the filter ran for the last element decoded.
  const FilterRun& LastRun() const { return decoder_.lastFilterRun; }

 private:
  std::vector<int32_t> u_, v_, residual_;
  CAlacDecoder decoder_;
};

// Mixes three sizes of residual: about one in eight spans the full width, a quarter are zero, and
// the rest stay within 300. Width 0 yields zeros, as a shift by sampleBits - 1 would be invalid
// there.
std::vector<int32_t> Residuals(alac_test::Rng& rng, uint32_t n, uint32_t sampleBits) {
  std::vector<int32_t> r(n);
  const int64_t limit = sampleBits == 0 ? 0 : (int64_t{1} << (sampleBits - 1)) - 1;
  for (auto& x : r) {
    const uint32_t kind = rng() % 8;
    const int64_t span = kind == 0 ? limit : kind < 3 ? 0 : std::min<int64_t>(limit, 300);
    // Maps the draw onto -span to span. For 16 bits at full width, rng() % 65535 gives 0 to 65534,
    // and subtracting 32767 gives -32767 to 32767. A span of 0 becomes rng() % 1, which is 0.
    x = static_cast<int32_t>(static_cast<int64_t>(rng() % (2 * span + 1)) - span);
  }
  return r;
}

// Builds a channel whose order is the length of coefs, so order 0 leaves the list empty. Random
// coefficients lie within 400 of zero; at quantShift 9 that is a weight of at most 400 / 512,
// about 0.78.
ChannelSpec Channel(alac_test::Rng& rng, uint32_t n, uint32_t sampleBits, uint32_t order = 0,
                    uint32_t mode = 0) {
  ChannelSpec c;
  c.mode = mode;
  c.quantShift = order == 0 ? 0 : 9;
  c.factor = rng() % 8;
  for (uint32_t i = 0; i < order && order < 31; ++i) {
    c.coefs.push_back(static_cast<int16_t>(static_cast<int32_t>(rng() % 801) - 400));
  }
  // Order 31 still needs 31 entries, because the header stores coefs.size() and the coefficients
  // follow it in the stream. Their values are left at zero; the reference model itself runs an
  // order-31 pass with no coefficients in ChannelSamples.
  if (order == 31) c.coefs.assign(31, 0);
  c.residuals = Residuals(rng, n, sampleBits);
  return c;
}

// Builds a one-channel element, an SCE or, with tag 3, an LFE. The residuals lose 8 * shiftBytes
// bits of width, and those bits travel in lowBits: at 24 bits with shiftBytes 1, residuals have 16
// bits and each low value is masked with 0xFF.
ElementSpec Single(alac_test::Rng& rng, const AlacConfig& cfg, uint32_t n, uint32_t shiftBytes = 0,
                   uint32_t tag = 0) {
  ElementSpec e;
  e.tag = tag;
  e.shiftBytes = shiftBytes;
  e.channels.push_back(Channel(rng, n, cfg.bitDepth - 8 * shiftBytes));
  // The shiftBytes test in the condition keeps lowBits empty when no bytes are split off, as
  // PutElement writes one field per entry.
  for (uint32_t i = 0; shiftBytes != 0 && i < n; ++i)
    e.lowBits.push_back(rng() & ((1u << (8 * shiftBytes)) - 1));
  return e;
}

ElementSpec Pair(alac_test::Rng& rng, const AlacConfig& cfg, uint32_t n, uint32_t mixShift = 2,
                 int32_t mixWeight = 1, uint32_t shiftBytes = 0) {
  ElementSpec e;
  e.tag = alac::kAlacTagCpe;
  e.shiftBytes = shiftBytes;
  e.mixShift = mixShift;
  e.mixWeight = mixWeight;
  const uint32_t bits = cfg.bitDepth - 8 * shiftBytes + 1;
  e.channels.push_back(Channel(rng, n, bits));
  e.channels.push_back(Channel(rng, n, bits));
  for (uint32_t i = 0; shiftBytes != 0 && i < 2 * n; ++i)
    e.lowBits.push_back(rng() & ((1u << (8 * shiftBytes)) - 1));
  return e;
}

// Checks output channel `ch` of an n-sample frame against expected values.
void ExpectChannel(const Result& r, uint32_t ch, uint32_t n, uint32_t bps,
                   const std::vector<uint32_t>& values) {
  // Channels lie one after another, spaced by the decoded count n and not by the capacity, with
  // the low byte first. For channel 1, n = 50, 2 bytes per sample, sample 3 and byte 1, the offset
  // is (50 + 3) * 2 + 1 = 107.
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t b = 0; b < bps; ++b) {
      const size_t at = (size_t{ch} * n + i) * bps + b;
      // Bits of the expected value above the output width are dropped by the loop bound. A failed
      // assertion leaves this helper, not the calling test, which goes on with its next check.
      ASSERT_EQ(r.output[at], static_cast<uint8_t>(values[i] >> (8 * b)))
          << "channel " << ch << " sample " << i << " byte " << b;
    }
  }
}

// Checks that the frame's output holds the channels of `elements`, in order
// from channel 0, n samples each.
void ExpectElements(Engine& engine, const Result& r, const std::vector<ElementSpec>& elements,
                    uint32_t n) {
  uint32_t ch = 0;
  for (const ElementSpec& e : elements) {
    for (const auto& values : ElementOutput(engine.config(), e, n)) {
      ExpectChannel(r, ch++, n, engine.BytesPerSample(), values);
    }
  }
}

// Checks the half-open byte range from `from` up to but not including `to`. Offsets are in bytes,
// so callers multiply samples by channels and sample size.
void ExpectFilled(const Result& r, size_t from, size_t to, uint8_t value) {
  for (size_t i = from; i < to; ++i) ASSERT_EQ(r.output[i], value) << "byte " << i;
}

TEST(FrameDecoder, RefusesBadArgumentsBeforeTouchingAnything) {
  Engine engine(16);
  const std::vector<uint8_t> frame{0xE0};
  AlacBitReader reader;
  BitReaderInit(&reader, frame.data(), 1);
  std::vector<uint8_t> out(64, kPoison);
  uint32_t outNum = kUnset;
  // The work arrays are null, so the argument checks have to come before any use of them.
  CAlacDecoder decoder(nullptr, nullptr, nullptr, nullptr);
  decoder.config = Config(16);
  EXPECT_EQ(decoder.Process(&reader, out.data(), 8, 0, &outNum), ALAC_PARAM_ERROR);
  EXPECT_EQ(decoder.Process(nullptr, out.data(), 8, 1, &outNum), ALAC_PARAM_ERROR);
  EXPECT_EQ(decoder.Process(&reader, nullptr, 8, 1, &outNum), ALAC_PARAM_ERROR);
  EXPECT_EQ(decoder.Process(&reader, out.data(), 8, 1, nullptr), ALAC_PARAM_ERROR);
  EXPECT_EQ(decoder.Process(&reader, out.data(), 4097, 1, &outNum), ALAC_PARAM_ERROR);
  EXPECT_EQ(decoder.Process(&reader, out.data(), 9, 1, &outNum, 8), ALAC_PARAM_ERROR);
  // The configuration keeps this depth for later calls, so this case comes last. Placed earlier,
  // it could hide the reason for the other refusals.
  decoder.config.bitDepth = 20;
  EXPECT_EQ(decoder.Process(&reader, out.data(), 8, 1, &outNum), ALAC_PARAM_ERROR);
  EXPECT_EQ(outNum, kUnset);
  EXPECT_EQ(BitReaderPosition(&reader), 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(64, kPoison));
}

TEST(FrameDecoder, EmptyInputFails) {
  Engine engine(16);
  const Result r = engine.Decode({}, 16, 1);
  EXPECT_EQ(r.status, ALAC_PARAM_ERROR);
  // Unlike a refused argument, which leaves the count unset, a failure inside the frame reports
  // the requested count: it is stored before the first element is read.
  EXPECT_EQ(r.outNumSamples, 16u);
  ExpectFilled(r, 0, r.output.size(), kPoison);
}

TEST(FrameDecoder, EndElementFirstWritesNothing) {
  Engine engine(16);
  BitWriter w;
  PutEnd(w);
  // One bits after the end element stand for data that must stay unread; the position of 8 below
  // is the 3-bit tag plus 5 padding bits.
  w.PutRepeated(1, 16);
  const Result r = engine.Decode(w.Bytes(), 32, 2);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.outNumSamples, 32u);
  EXPECT_EQ(r.position, 8u);
  ExpectFilled(r, 0, r.output.size(), kPoison);
}

// Stereo frame of one CPE and the end element, at both bit depths: the reader
// stops right after the CPE, and the consumed-byte rule (position + 10) >> 3
// covers the end element up to the frame's last byte.
TEST(FrameDecoder, StereoPairThenEnd) {
  for (uint8_t depth : {uint8_t{16}, uint8_t{24}}) {
    alac_test::Rng rng(depth);
    Engine engine(depth);
    const ElementSpec cpe = Pair(rng, engine.config(), 200, 3, -5);
    BitWriter w;
    PutElement(w, engine.config(), cpe);
    const uint32_t cpeBits = static_cast<uint32_t>(w.BitCount());
    PutEnd(w);
    const Result r = engine.Decode(w.Bytes(), 200, 2);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outNumSamples, 200u);
    EXPECT_EQ(r.position, cpeBits);
    EXPECT_EQ((r.position + 10) >> 3, w.Bytes().size());
    ExpectElements(engine, r, {cpe}, 200);
  }
}

TEST(FrameDecoder, PairThatDoesNotFitClearsAndSucceeds) {
  alac_test::Rng rng(5);
  Engine engine(16);
  const ElementSpec cpe = Pair(rng, engine.config(), 50);
  const BitWriter w = engine.Frame({cpe});
  const Result mono = engine.Decode(w.Bytes(), 50, 1);
  EXPECT_EQ(mono.status, 0);
  EXPECT_EQ(mono.position, 3u) << "only the tag is read";
  EXPECT_EQ(mono.outNumSamples, 50u);
  ExpectFilled(mono, 0, 100, 0);
  ExpectFilled(mono, 100, mono.output.size(), kPoison);

  // Stereo: an SCE, then a CPE that no longer fits; channel 1 is cleared.
  const ElementSpec sce = Single(rng, engine.config(), 50);
  BitWriter s;
  PutElement(s, engine.config(), sce);
  const uint32_t sceBits = static_cast<uint32_t>(s.BitCount());
  PutElement(s, engine.config(), cpe);
  const Result stereo = engine.Decode(s.Bytes(), 50, 2);
  EXPECT_EQ(stereo.status, 0);
  EXPECT_EQ(stereo.position, sceBits + 3);
  ExpectElements(engine, stereo, {sce}, 50);
  ExpectFilled(stereo, 100, 200, 0);
}

TEST(FrameDecoder, EndAfterFewerChannelsLeavesTheRestAlone) {
  alac_test::Rng rng(6);
  Engine engine(24);
  const ElementSpec sce = Single(rng, engine.config(), 40);
  const BitWriter w = engine.Frame({sce});
  const Result r = engine.Decode(w.Bytes(), 40, 2);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.position, 8 * w.Bytes().size()) << "aligned after the end element";
  EXPECT_GT((r.position + 10) >> 3, w.Bytes().size()) << "one byte beyond the boundary";
  ExpectElements(engine, r, {sce}, 40);
  ExpectFilled(r, 120, 240, kPoison);
}

TEST(FrameDecoder, SingleAndLfeAndPairFillTheirBlocks) {
  alac_test::Rng rng(7);
  Engine engine(16);
  const ElementSpec lfe = Single(rng, engine.config(), 64, 0, 3);
  const ElementSpec cpe = Pair(rng, engine.config(), 64, 0, 0);
  BitWriter w;
  PutElement(w, engine.config(), lfe);
  PutElement(w, engine.config(), cpe);
  const uint32_t bits = static_cast<uint32_t>(w.BitCount());
  PutEnd(w);
  const Result r = engine.Decode(w.Bytes(), 64, 3);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.position, bits);
  ExpectElements(engine, r, {lfe, cpe}, 64);
}

TEST(FrameDecoder, PartialCountStaysInForce) {
  alac_test::Rng rng(8);
  Engine engine(16);
  ElementSpec sce = Single(rng, engine.config(), 100);
  sce.partial = true;
  sce.count = 100;
  const ElementSpec cpe = Pair(rng, engine.config(), 100);
  const BitWriter w = engine.Frame({sce, cpe});
  const Result r = engine.Decode(w.Bytes(), 4096, 3);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.outNumSamples, 100u);
  ExpectElements(engine, r, {sce, cpe}, 100);
  ExpectFilled(r, 600, r.output.size(), kPoison);
}

TEST(FrameDecoder, PartialCountOfZero) {
  alac_test::Rng rng(9);
  Engine engine(24);
  ElementSpec sce = Single(rng, engine.config(), 0);
  sce.partial = true;
  sce.count = 0;
  const BitWriter w = engine.Frame({sce});
  const Result r = engine.Decode(w.Bytes(), 4096, 1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.outNumSamples, 0u);
  ExpectFilled(r, 0, r.output.size(), kPoison);
}

// Counts against the format limit of 16384 and the 4096-sample (or smaller)
// capacity: refused at the header test, nothing written, count unchanged.
struct CountCase {
  uint32_t count;
  uint32_t maxSamples;
  bool accepted;
};

class ElementCount : public testing::TestWithParam<CountCase> {};

TEST_P(ElementCount, IsCheckedAgainstCapacity) {
  const CountCase& c = GetParam();
  alac_test::Rng rng(c.count);
  Engine engine(16);
  ElementSpec sce = Single(rng, engine.config(), c.accepted ? c.count : 4);
  sce.partial = true;
  sce.count = c.count;
  const BitWriter w = engine.Frame({sce});
  const Result r = engine.Decode(w.Bytes(), std::min(c.maxSamples, 16u), 1, c.maxSamples);
  if (c.accepted) {
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.outNumSamples, c.count);
    ExpectElements(engine, r, {sce}, c.count);
  } else {
    EXPECT_EQ(r.status, ALAC_PARAM_ERROR);
    EXPECT_EQ(r.outNumSamples, std::min(c.maxSamples, 16u));
    EXPECT_EQ(r.position, 3u + 4 + 12 + 4 + 32) << "stops after the count";
    ExpectFilled(r, 0, r.output.size(), kPoison);
  }
}

// The pairs sit on both sides of each limit. The last one offers room for 9000 samples, yet 4097
// is still refused because the frame limit of 4096 applies too.
INSTANTIATE_TEST_SUITE_P(Cases, ElementCount,
                         testing::Values(CountCase{4096, 4096, true}, CountCase{4097, 4096, false},
                                         CountCase{16384, 4096, false},
                                         CountCase{16385, 4096, false}, CountCase{100, 100, true},
                                         CountCase{101, 100, false}, CountCase{4097, 9000, false}));

TEST(FrameDecoder, HeaderErrorsFailWithoutClearing) {
  alac_test::Rng rng(10);
  Engine engine(16);
  for (int variant = 0; variant < 2; ++variant) {
    ElementSpec sce = Single(rng, engine.config(), 8);
    if (variant == 0) sce.reserved = 0x100;
    BitWriter w;
    PutElement(w, engine.config(), sce);
    std::vector<uint8_t> bytes = w.Bytes();
    // The tag, instance and reserved fields use bits 0 to 18 and the partial flag bit 19, so
    // shiftBytes is bits 20 and 21, masks 0x08 and 0x04 of byte 2. It is patched in afterwards
    // because building with 3 would make the coded width 16 - 24, which wraps.
    if (variant == 1) bytes[2] = static_cast<uint8_t>(bytes[2] | 0x0C);  // shiftBytes 3
    const Result r = engine.Decode(bytes, 8, 2);
    EXPECT_EQ(r.status, ALAC_PARAM_ERROR) << variant;
    ExpectFilled(r, 0, r.output.size(), kPoison);
  }
}

TEST(FrameDecoder, EntropyFailureIsPassedUpWithoutClearing) {
  alac_test::Rng rng(11);
  Engine engine(16);
  const ElementSpec sce = Single(rng, engine.config(), 300);
  BitWriter w;
  PutElement(w, engine.config(), sce);
  std::vector<uint8_t> bytes = w.Bytes();
  // Half the bytes keep the element header whole but cut the residual block short, so the failure
  // comes from the entropy decoder. Its output bytes stay poisoned, as samples are written after
  // the residuals have been decoded.
  bytes.resize(bytes.size() / 2);
  const Result r = engine.Decode(bytes, 300, 2);
  EXPECT_EQ(r.status, ALAC_PARAM_ERROR);
  EXPECT_EQ(r.outNumSamples, 300u);
  ExpectFilled(r, 0, r.output.size(), kPoison);
}

TEST(FrameDecoder, UnsupportedElementsClearTheRemainingChannels) {
  alac_test::Rng rng(12);
  for (uint32_t tag : {2u, 5u}) {
    Engine engine(16);
    const ElementSpec a = Single(rng, engine.config(), 30);
    const ElementSpec b = Single(rng, engine.config(), 30);
    BitWriter w;
    PutElement(w, engine.config(), a);
    PutElement(w, engine.config(), b);
    const uint32_t bits = static_cast<uint32_t>(w.BitCount());
    w.Put(tag, 3).PutRepeated(1, 20);
    const Result r = engine.Decode(w.Bytes(), 30, 4);
    EXPECT_EQ(r.status, ALAC_PARAM_ERROR);
    EXPECT_EQ(r.position, bits + 3);
    ExpectElements(engine, r, {a, b}, 30);
    ExpectFilled(r, 4 * 30, 8 * 30, 0);
    ExpectFilled(r, 8 * 30, r.output.size(), kPoison);
  }
}

// A fill element of the given count fields, then an SCE.
struct FillCase {
  uint32_t count;
  uint32_t extra;
  // Payload length the count fields stand for. Below 15 it is the count itself; at 15 an extra
  // byte follows and the length is 15 + extra - 1, so extra 0 gives 14 and extra 255 gives 269.
  uint32_t skippedBytes;
};

class FillElement : public testing::TestWithParam<FillCase> {};

TEST_P(FillElement, IsSkipped) {
  const FillCase& c = GetParam();
  alac_test::Rng rng(c.count + c.extra);
  Engine engine(16);
  BitWriter w;
  w.Put(alac::kAlacTagFil, 3).Put(c.count, 4);
  if (c.count == 15) w.Put(c.extra, 8);
  for (uint32_t i = 0; i < c.skippedBytes; ++i) w.Put(rng() & 0xFF, 8);
  const uint32_t fillBits = static_cast<uint32_t>(w.BitCount());
  const ElementSpec sce = Single(rng, engine.config(), 20);
  PutElement(w, engine.config(), sce);
  const uint32_t bits = static_cast<uint32_t>(w.BitCount());
  PutEnd(w);
  EXPECT_EQ(fillBits, 7 + (c.count == 15 ? 8 : 0) + 8 * c.skippedBytes);
  const Result r = engine.Decode(w.Bytes(), 20, 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.position, bits);
  ExpectElements(engine, r, {sce}, 20);
}

INSTANTIATE_TEST_SUITE_P(Cases, FillElement,
                         testing::Values(FillCase{0, 0, 0}, FillCase{14, 0, 14},
                                         FillCase{15, 0, 14}, FillCase{15, 255, 269}));

struct DataStreamCase {
  uint32_t lead;  // bits before the element, to vary the alignment
  bool aligned;
  uint32_t count;  // total count, 0 to 510
};

class DataStream : public testing::TestWithParam<DataStreamCase> {};

// Calls SkipDataStream directly, so the element starts at its 4-bit instance field with no tag
// before it.
TEST_P(DataStream, IsSkippedAfterOptionalAlignment) {
  const DataStreamCase& c = GetParam();
  BitWriter w;
  w.PutRepeated(1, c.lead);
  w.Put(0xA, 4).Put(c.aligned ? 1 : 0, 1).Put(std::min(c.count, 255u), 8);
  // A first count byte of 255 announces a second one, even when that adds nothing: 255 is written
  // as 255 and 0, and 510 as 255 and 255.
  if (c.count >= 255) w.Put(c.count - 255, 8);
  // Alignment counts from the start of the buffer, not of the element. With lead 1 and count 255,
  // the fields end at bit 1 + 4 + 1 + 16 = 22, the data starts at 24, and the end is 24 + 2040 =
  // 2064.
  if (c.aligned) w.AlignZero();
  w.PutRepeated(1, 8 * c.count);
  const size_t end = w.BitCount();
  w.PutRepeated(0, 3);
  const std::vector<uint8_t> bytes(w.Bytes());
  AlacBitReader reader;
  BitReaderInit(&reader, bytes.data(), static_cast<uint32_t>(bytes.size()));
  BitReaderSkip(&reader, c.lead);
  EXPECT_EQ(SkipDataStream(&reader), 0);
  EXPECT_EQ(BitReaderPosition(&reader), end);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataStream,
                         testing::Values(DataStreamCase{0, false, 0}, DataStreamCase{3, true, 7},
                                         DataStreamCase{5, false, 254},
                                         DataStreamCase{1, true, 255}, DataStreamCase{6, true, 510},
                                         DataStreamCase{0, true, 510}));

TEST(FrameDecoder, DataStreamEndingAtTheEndPassesAndBeyondFails) {
  alac_test::Rng rng(13);
  for (int beyond = 0; beyond < 2; ++beyond) {
    Engine engine(16);
    const ElementSpec sce = Single(rng, engine.config(), 10);
    BitWriter w;
    PutElement(w, engine.config(), sce);
    w.Put(alac::kAlacTagDse, 3).Put(0, 4).Put(1, 1);  // aligned
    const size_t countAt = w.BitCount();
    w.Put(0, 8).AlignZero();
    const auto dataBytes = static_cast<uint32_t>(5 + beyond);
    std::vector<uint8_t> bytes = w.Bytes();
    bytes.insert(bytes.end(), 5, 0x11);  // 5 data bytes present
    // Patch the count: with beyond == 1 it claims one more byte than present.
    BitWriter patch;
    patch.Put(dataBytes, 8);
    for (uint32_t i = 0; i < 8; ++i) {
      const size_t bit = countAt + i;
      const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
      bytes[bit / 8] = static_cast<uint8_t>(
          (patch.Bytes()[0] >> (7 - i)) & 1 ? bytes[bit / 8] | mask : bytes[bit / 8] & ~mask);
    }
    const Result r = engine.Decode(bytes, 10, 2);
    EXPECT_EQ(r.status, ALAC_PARAM_ERROR);
    ExpectElements(engine, r, {sce}, 10);
    // Ending exactly at the end is fine, and the next element test fails the
    // frame without clearing; ending beyond it fails the element and clears.
    ExpectFilled(r, 20, 40, beyond ? 0 : kPoison);
  }
}

TEST(FrameDecoder, PredictionModeOtherThanZeroFiltersTwice) {
  alac_test::Rng rng(14);
  Engine engine(24);
  ElementSpec sce;
  sce.channels.push_back(Channel(rng, 256, 24, 4, 5));
  for (auto& x : sce.channels[0].residuals) x /= 64;
  const BitWriter w = engine.Frame({sce});
  const Result r = engine.Decode(w.Bytes(), 256, 1);
  ASSERT_EQ(r.status, 0);
  ExpectElements(engine, r, {sce}, 256);
}

// A frame's element as the stream shapes it, and the filter's schedule and
// loops that CAlacDecoder::Process must run for it on an AVX2 processor:
// the loops are named where they run, so a path compiled out or never taken
// fails here. Each frame's output is checked against the reference too.
struct FrameRunRow {
  const char* what;
  uint32_t tag;
  uint32_t order;  // of every channel
  uint32_t secondMode;
  uint32_t quantShift;
  uint32_t num;
  ResidualSchedule schedule;
  FilterLoop first;
  FilterLoop second;
};

TEST(FrameDecoder, ProcessRunsTheScheduleChosenForTheFrame) {
  if (!SimdLevelSupported(SimdLevel::kAvx2)) GTEST_SKIP() << "this processor has no AVX2";
  using L = FilterLoop;
  using S = ResidualSchedule;
  const FrameRunRow rows[] = {
      {"stereo, order 8", kAlacTagCpe, 8, 0, 9, 4096, S::kAvx2Beside, L::kAvx2, L::kAvx2},
      {"stereo, order 4, short frame", kAlacTagCpe, 4, 0, 9, 256, S::kAvx2Beside, L::kAvx2,
       L::kAvx2},
      {"mono, order 8", kAlacTagSce, 8, 0, 9, 4096, S::kAvx2Beside, L::kAvx2, L::kAvx2},
      {"stereo, second channel in two passes", kAlacTagCpe, 8, 1, 9, 4096, S::kResidualsFirst,
       L::kAvx2, L::kAvx2},
      {"stereo, order 16", kAlacTagCpe, 16, 0, 9, 4096, S::kResidualsFirst, L::kAvx2, L::kAvx2},
      {"stereo, order 0", kAlacTagCpe, 0, 0, 0, 4096, S::kResidualsFirst, L::kCopy, L::kCopy},
      {"mono, order 12", kAlacTagSce, 12, 0, 9, 4096, S::kResidualsFirst, L::kAvx2, L::kAvx2},
  };
  for (const FrameRunRow& row : rows) {
    alac_test::Rng rng(row.order * 31u + row.num);
    Engine engine(16);
    ElementSpec e = row.tag == kAlacTagCpe ? Pair(rng, engine.config(), row.num)
                                           : Single(rng, engine.config(), row.num);
    const uint32_t bits = engine.config().bitDepth + (row.tag == kAlacTagCpe ? 1u : 0u);
    for (ChannelSpec& c : e.channels) c = Channel(rng, row.num, bits, row.order);
    for (ChannelSpec& c : e.channels) c.quantShift = row.quantShift;
    e.channels.back().mode = row.secondMode;
    if (row.secondMode != 0) {
      for (auto& x : e.channels.back().residuals) x /= 64;  // two passes: the samples stay bounded
    }
    const BitWriter w = engine.Frame({e});
    const uint32_t channels = row.tag == kAlacTagCpe ? 2u : 1u;
    const Result r = engine.Decode(w.Bytes(), row.num, channels);
    ASSERT_EQ(r.status, 0) << row.what;
    ExpectElements(engine, r, {e}, row.num);
    const FilterRun ran = engine.LastRun();
    EXPECT_STREQ(ResidualScheduleName(ran.schedule), ResidualScheduleName(row.schedule))
        << row.what;
    EXPECT_STREQ(FilterLoopName(ran.first), FilterLoopName(row.first)) << row.what;
    EXPECT_STREQ(FilterLoopName(ran.second), FilterLoopName(row.second)) << row.what;
  }
}

TEST(FrameDecoder, LowOrderBytesAreRestoredAt24Bits) {
  alac_test::Rng rng(15);
  for (uint32_t shiftBytes : {1u, 2u}) {
    Engine engine(24);
    const ElementSpec sce = Single(rng, engine.config(), 90, shiftBytes);
    const ElementSpec cpe = Pair(rng, engine.config(), 90, 1, 2, shiftBytes);
    const BitWriter w = engine.Frame({sce, cpe});
    const Result r = engine.Decode(w.Bytes(), 90, 3);
    ASSERT_EQ(r.status, 0) << shiftBytes;
    ExpectElements(engine, r, {sce, cpe}, 90);
  }
}

TEST(FrameDecoder, LowOrderBytesAreDroppedAt16Bits) {
  alac_test::Rng rng(16);
  Engine engine(16);
  const ElementSpec sce = Single(rng, engine.config(), 70, 1);
  BitWriter w;
  PutElement(w, engine.config(), sce);
  const uint32_t bits = static_cast<uint32_t>(w.BitCount());
  const Result r = engine.Decode(w.Bytes(), 70, 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.position, bits) << "the low-order bytes are skipped";
  ExpectElements(engine, r, {sce}, 70);
}

struct RawCase {
  uint8_t bitDepth;
  uint32_t tag;
  uint32_t shiftBytes;
};

class Uncompressed : public testing::TestWithParam<RawCase> {};

TEST_P(Uncompressed, ReadsSignExtendedValues) {
  const RawCase& c = GetParam();
  alac_test::Rng rng(c.bitDepth * 10 + c.tag + c.shiftBytes);
  Engine engine(c.bitDepth);
  ElementSpec e;
  e.tag = c.tag;
  e.uncompressed = true;
  e.shiftBytes = c.shiftBytes;
  e.mixWeight = 3;  // must not be used
  const uint32_t width = c.tag == alac::kAlacTagCpe ? c.bitDepth : c.bitDepth - 8 * c.shiftBytes;
  const uint32_t n = 33;
  for (uint32_t i = 0; i < n * (c.tag == alac::kAlacTagCpe ? 2 : 1); ++i) {
    const int64_t span = width == 0 ? 0 : int64_t{1} << (width - 1);
    e.raw.push_back(
        static_cast<int32_t>(static_cast<int64_t>(rng() % (2 * span + (width ? 0 : 1))) - span));
  }
  BitWriter w;
  PutElement(w, engine.config(), e);
  const uint32_t bits = static_cast<uint32_t>(w.BitCount());
  EXPECT_EQ(bits, 3 + 4 + 12 + 4 + n * width * (c.tag == alac::kAlacTagCpe ? 2 : 1));
  PutEnd(w);
  const uint32_t channels = c.tag == alac::kAlacTagCpe ? 2 : 1;
  const Result r = engine.Decode(w.Bytes(), n, channels);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.position, bits);
  ExpectElements(engine, r, {e}, n);
}

INSTANTIATE_TEST_SUITE_P(Cases, Uncompressed,
                         testing::Values(RawCase{16, 0, 0}, RawCase{16, 0, 1}, RawCase{16, 0, 2},
                                         RawCase{16, 1, 0}, RawCase{16, 1, 2}, RawCase{24, 0, 0},
                                         RawCase{24, 0, 1}, RawCase{24, 3, 2}, RawCase{24, 1, 0},
                                         RawCase{24, 1, 1}));

TEST(FrameDecoder, ConfigurationChangeTakesEffectWithTheNextFrame) {
  alac_test::Rng rng(17);
  Engine engine(16);
  const ElementSpec sce = Single(rng, engine.config(), 12);
  BitWriter w16;
  PutElement(w16, engine.config(), sce);
  const Result r16 = engine.Decode(w16.Bytes(), 12, 1);
  ASSERT_EQ(r16.status, 0);
  ExpectElements(engine, r16, {sce}, 12);
  engine.config().bitDepth = 24;
  BitWriter w24;
  PutElement(w24, engine.config(), sce);
  const Result r24 = engine.Decode(w24.Bytes(), 12, 1);
  ASSERT_EQ(r24.status, 0);
  EXPECT_EQ(r24.output.size(), 3u * 4096);
  ExpectElements(engine, r24, {sce}, 12);
}

// Random frames of every element form: compressed with any order, mode,
// mixing and low-order bytes, or uncompressed; checked against the reference
// pipeline, then truncated at every length to check that nothing reads or
// writes out of bounds (exactly-sized buffers) and the status stays defined.
TEST(FrameDecoder, RandomFramesMatchTheReferenceAndSurviveTruncation) {
  alac_test::Rng rng(31337);
  for (int trial = 0; trial < 150; ++trial) {
    const uint8_t depth = rng() % 2 ? 16 : 24;
    Engine engine(depth);
    engine.config().meanMultiplier = static_cast<uint8_t>(rng() % 60);
    engine.config().initialMean = static_cast<uint8_t>(rng() % 40);
    engine.config().riceLimit = static_cast<uint8_t>(1 + rng() % 15);
    const uint32_t n = 1 + rng() % 300;
    std::vector<ElementSpec> elements;
    uint32_t channels = 0;
    BitWriter w;
    const uint32_t count = 1 + rng() % 3;
    for (uint32_t k = 0; k < count; ++k) {
      ElementSpec e;
      e.tag = rng() % 3 == 0 ? alac::kAlacTagCpe
                             : (rng() % 4 == 0 ? alac::kAlacTagLfe : alac::kAlacTagSce);
      const bool pair = e.tag == alac::kAlacTagCpe;
      e.shiftBytes = rng() % 3;
      if (depth == 16 && !pair && e.shiftBytes == 2) e.shiftBytes = 1;
      e.uncompressed = rng() % 6 == 0;
      const uint32_t bits = alac_test::CodedBits(engine.config(), e);
      if (e.uncompressed) {
        const uint32_t width = pair ? depth : bits;
        const int64_t span = int64_t{1} << (width - 1);
        for (uint32_t i = 0; i < n * (pair ? 2 : 1); ++i) {
          e.raw.push_back(static_cast<int32_t>(static_cast<int64_t>(rng() % (2 * span)) - span));
        }
      } else {
        e.mixShift = rng() % 6;
        e.mixWeight = static_cast<int32_t>(rng() % 9) - 4;
        for (uint32_t c = 0; c < (pair ? 2u : 1u); ++c) {
          const uint32_t order = rng() % 3 == 0 ? rng() % 32 : (rng() % 2 ? 4 : 8);
          ChannelSpec ch = Channel(rng, n, bits, order, rng() % 4 == 0 ? 1 + rng() % 15 : 0);
          ch.quantShift = rng() % 16;
          for (auto& x : ch.residuals) x /= 4;
          e.channels.push_back(ch);
        }
        for (uint32_t i = 0; e.shiftBytes != 0 && i < n * (pair ? 2 : 1); ++i) {
          e.lowBits.push_back(rng() & ((1u << (8 * e.shiftBytes)) - 1));
        }
      }
      if (rng() % 4 == 0) w.Put(alac::kAlacTagFil, 3).Put(2, 4).Put(0xBEEF, 16);  // a fill element
      PutElement(w, engine.config(), e);
      channels += pair ? 2 : 1;
      elements.push_back(e);
    }
    PutEnd(w);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const Result r = engine.Decode(w.Bytes(), n, channels);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.outNumSamples, n);
    ExpectElements(engine, r, elements, n);
    const std::vector<uint8_t>& full = w.Bytes();
    const size_t step = full.size() > 200 ? full.size() / 97 : 1;
    for (size_t len = 0; len < full.size(); len += step) {
      const Result t = engine.Decode(
          std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len)), n,
          channels + rng() % 2);
      ASSERT_TRUE(t.status == 0 || t.status == ALAC_PARAM_ERROR) << len;
    }
  }
}

// Random bytes as frames, for any channel count and both depths, into
// exactly-sized buffers: the decoder must stay within them.
TEST(FrameDecoder, RandomBytesStayInBounds) {
  alac_test::Rng rng(8080);
  for (int trial = 0; trial < 4000; ++trial) {
    Engine engine(rng() % 2 ? 16 : 24);
    std::vector<uint8_t> bytes(rng() % 80);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    if (!bytes.empty() && rng() % 2)
      bytes[0] = static_cast<uint8_t>(bytes[0] & 0x3F);          // SCE/CPE tag
    // These bytes also hold the partial flag, shiftBytes and the uncompressed flag, so zeroing
    // them steers the frame to compressed data with no count of its own. The first bit of the
    // reserved field is the last bit of byte 0 and stays random.
    if (bytes.size() > 2 && rng() % 2) bytes[1] = bytes[2] = 0;  // reserved field zero
    const uint32_t maxSamples = rng() % 3 == 0 ? 1 + rng() % 64 : kAlacMaxFrameSamples;
    // Keeps the request within both limits, zero included, so the argument check does not end the
    // trial before the random bytes are parsed.
    const uint32_t numSamples = rng() % (std::min(maxSamples, 4096u) + 1);
    const Result r = engine.Decode(bytes, numSamples, 1 + rng() % 8, maxSamples);
    ASSERT_TRUE(r.status == 0 || r.status == ALAC_PARAM_ERROR);
    // A random partial header may replace the requested count, so the bound is the capacity and
    // not numSamples.
    ASSERT_LE(r.outNumSamples, std::min(maxSamples, 4096u));
  }
}

}  // namespace
}  // namespace alac
