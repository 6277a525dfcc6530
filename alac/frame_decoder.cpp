// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: walks the elements of one frame, decodes single channel,
// low-frequency and channel pair elements, skips data and fill elements.
#include "alac/frame_decoder.h"

#include <cstddef>
#include <cstring>

#include "alac/adaptive_golomb.h"
#include "alac/compiler.h"
#include "alac/prediction_filter.h"
#include "alac/unmix.h"
#include "alac/wrap_arith.h"

namespace alac {

namespace {

struct ElementHeader {
  uint32_t shiftBytes;  // low-order bytes per sample carried uncompressed
  bool uncompressed;
};

struct ChannelHeader {
  uint32_t mode;  // 0: one prediction pass; otherwise a running sum first
  uint32_t quantShift;
  uint32_t factor;  // adaptation factor of the entropy decoder
  uint32_t order;
  int16_t* coefs;  // kAlacMaxCoefs entries in the decoder object, adapted in place
};

ChannelHeader ReadChannelHeader(AlacBitReader* reader, int16_t* coefs) {
  ChannelHeader h{};
  h.coefs = coefs;
  h.mode = BitReaderRead8(reader, 4);
  h.quantShift = BitReaderRead8(reader, 4);
  h.factor = BitReaderRead8(reader, 3);
  h.order = BitReaderRead8(reader, 5);
  for (uint32_t i = 0; i < h.order; ++i) {
    h.coefs[i] = static_cast<int16_t>(static_cast<uint16_t>(BitReaderRead16(reader, 16)));
  }
  return h;
}

// One uncompressed value of `width` bits (0 to 32), sign-extended. Values
// wider than 16 bits are a 16-bit high part and a low part.
int32_t ReadRawSample(AlacBitReader* reader, uint32_t width) {
  if (width <= 16) return SignExtend(BitReaderRead16(reader, width), width);
  const int32_t high = SignExtend(BitReaderRead16(reader, 16), 16);
  const uint32_t lowWidth = width - 16u;
  const uint32_t low = BitReaderRead16(reader, lowWidth);
  return SignExtend(ToUnsigned32(WrapShl(high, lowWidth)) | low, width);
}

// lowBitsBuffer shares its storage with residualBuffer, an int32_t array.
// Storing through memcpy keeps the change of type well defined.
inline void StoreLowBits(uint16_t* lowBits, size_t i, uint32_t value) {
  const auto v = static_cast<uint16_t>(value);
  std::memcpy(lowBits + i, &v, sizeof v);
}

class FrameDecoder {
 public:
  FrameDecoder(const FrameContext& context, AlacBitReader* reader, uint8_t* out,
               uint32_t numSamples, uint32_t numChannels, uint32_t capacity,
               uint32_t* outNumSamples)
      : d_(context),
        reader_(reader),
        out_(out),
        n_(numSamples),
        numChannels_(numChannels),
        capacity_(capacity),
        outNumSamples_(outNumSamples),
        bytesPerSample_(context.config->bitDepth == 16 ? 2u : 3u) {}

  int32_t Run();

 private:
  // Not inlined into Run, so that the locals of the element kinds share no
  // frame: the stack of a host's audio thread is small.
  ALAC_NOINLINE int32_t DecodeSingle();
  ALAC_NOINLINE int32_t DecodePair();
  int32_t ReadElementHeader(ElementHeader* header);
  void SetGolombParams(const ChannelHeader& channel, AdaptiveGolombParams* params) const;
  uint32_t DecoderBound(uint32_t sampleBits) const;
  int32_t DecodeResiduals(const ChannelHeader& channel, uint32_t sampleBits, int32_t* residuals);
  int32_t DecodeChannel(ChannelHeader& channel, uint32_t sampleBits, int32_t* samples);
  int32_t DecodeChannelPair(ChannelHeader& first, ChannelHeader& second, uint32_t sampleBits);
  void ReadUncompressedSingle(uint32_t width);
  void ReadUncompressedPair(uint32_t width);
  void ReadLowBits(AlacBitReader lowReader, uint32_t shiftBytes, uint32_t valuesPerSample);
  uint8_t* ChannelBlock(uint32_t channel) const {
    return out_ + size_t{bytesPerSample_} * channel * n_;
  }
  void ClearRemainingChannels();
  bool Is16Bit() const { return bytesPerSample_ == 2; }
  int32_t N() const { return static_cast<int32_t>(n_); }

  const FrameContext& d_;
  AlacBitReader* reader_;
  uint8_t* out_;
  uint32_t n_;  // the sample count in force
  uint32_t numChannels_;
  uint32_t capacity_;
  uint32_t* outNumSamples_;
  uint32_t bytesPerSample_;
  uint32_t channel_ = 0;  // next output channel to fill
};

int32_t FrameDecoder::Run() {
  for (;;) {
    if (BitReaderAtOrPastEnd(reader_)) return ALAC_PARAM_ERROR;
    int32_t status = 0;
    const uint32_t tag = BitReaderRead8(reader_, 3);
    switch (tag) {
      case kAlacTagSce:
      case kAlacTagLfe:
        status = DecodeSingle();
        if (status != 0) return status;
        break;
      case kAlacTagCpe:
        if (channel_ + 2 > numChannels_) {
          ClearRemainingChannels();
          return 0;
        }
        status = DecodePair();
        if (status != 0) return status;
        break;
      case kAlacTagDse:
      case kAlacTagFil:
        // A skip that runs past the input leaves the channels not yet
        // decoded silent, as a refused element does.
        status = tag == kAlacTagDse ? SkipDataStream(reader_) : SkipFillElement(reader_);
        if (status != 0) {
          ClearRemainingChannels();
          return ALAC_PARAM_ERROR;
        }
        break;
      case kAlacTagEnd: BitReaderAlign(reader_); return 0;
      default:  // coupling channel and program config elements
        ClearRemainingChannels();
        return ALAC_PARAM_ERROR;
    }
    if (channel_ >= numChannels_) return 0;
  }
}

int32_t FrameDecoder::ReadElementHeader(ElementHeader* header) {
  BitReaderRead8(reader_, 4);  // element instance tag, not used
  if (BitReaderRead16(reader_, 12) != 0) return ALAC_PARAM_ERROR;
  const uint32_t flags = BitReaderRead8(reader_, 4);
  const bool partial = (flags & 8u) != 0;
  header->shiftBytes = (flags >> 1) & 3u;
  header->uncompressed = (flags & 1u) != 0;
  if (header->shiftBytes == 3) return ALAC_PARAM_ERROR;
  if (partial) {
    const uint32_t high = BitReaderRead16(reader_, 16);
    n_ = (high << 16) | BitReaderRead16(reader_, 16);
  }
  // Beyond the format's limit, or beyond what the work arrays and the output
  // hold: either way the element is refused before anything is written.
  if (n_ > kAlacMaxElementSamples || n_ > capacity_) return ALAC_PARAM_ERROR;
  return 0;
}

void FrameDecoder::SetGolombParams(const ChannelHeader& channel,
                                   AdaptiveGolombParams* params) const {
  AdaptiveGolombSetParams(params, d_.config->initialMean,
                          (channel.factor * d_.config->meanMultiplier) >> 2, d_.config->riceLimit);
}

// What the filter may take as known of the residuals of a channel without a
// running sum (which makes them samples): the residual decoder's bound.
uint32_t FrameDecoder::DecoderBound(uint32_t sampleBits) const {
  return AdaptiveGolombResidualBound(d_.config->riceLimit, sampleBits);
}

int32_t FrameDecoder::DecodeResiduals(const ChannelHeader& channel, uint32_t sampleBits,
                                      int32_t* residuals) {
  AdaptiveGolombParams* params = &d_.filterCall->params;
  SetGolombParams(channel, params);
  const int32_t status = AdaptiveGolombDecode(params, reader_, residuals, n_, sampleBits);
  if (status != 0) return status;
  if (channel.mode != 0) {
    PredictorRunningSum(residuals, N(), sampleBits);
  }
  return 0;
}

// The residuals are decoded into the samples' array and filtered there, in
// place, as the pairs are. The filter adapts the header's coefficients in
// place; they belong to this element only. The filter takes the residuals
// still coded (and the running sum of a nonzero mode), and picks how to run
// the decoder and itself.
int32_t FrameDecoder::DecodeChannel(ChannelHeader& channel, uint32_t sampleBits, int32_t* samples) {
  FilterCall& call = *d_.filterCall;
  call.passes[0] = {samples, samples, channel.coefs, channel.order, sampleBits, channel.quantShift};
  SetGolombParams(channel, &call.params);
  const FilterResult r = PredictorDecodeBesideResiduals(call.passes[0], N(), d_.simd,
                                                        {&call.params, reader_, channel.mode != 0});
  *d_.filterRun = r.ran;
  return r.status;
}

// The first channel's residuals are decoded first. Then the filter takes
// the second's still coded with both filters, and picks how to run the
// three: beside the second channel's decoder where it can, otherwise the
// second's residuals decoded into their own array and both filtered there
// together (the two filters are independent, and running them side by side
// overlaps their chains).
int32_t FrameDecoder::DecodeChannelPair(ChannelHeader& first, ChannelHeader& second,
                                        uint32_t sampleBits) {
  const int32_t status = DecodeResiduals(first, sampleBits, d_.mixBufferU);
  if (status != 0) return status;
  FilterCall& call = *d_.filterCall;
  call.passes[0] = {d_.mixBufferU,
                    d_.mixBufferU,
                    first.coefs,
                    first.order,
                    sampleBits,
                    first.quantShift,
                    first.mode == 0 ? DecoderBound(sampleBits) : 0u};
  call.passes[1] = {d_.mixBufferV, d_.mixBufferV, second.coefs,
                    second.order,  sampleBits,    second.quantShift};
  SetGolombParams(second, &call.params);
  const FilterResult r = PredictorDecodePairBesideResiduals(
      call.passes[0], call.passes[1], N(), d_.simd, {&call.params, reader_, second.mode != 0});
  *d_.filterRun = r.ran;
  return r.status;
}

void FrameDecoder::ReadUncompressedSingle(uint32_t width) {
  for (uint32_t i = 0; i < n_; ++i) d_.mixBufferU[i] = ReadRawSample(reader_, width);
}

void FrameDecoder::ReadUncompressedPair(uint32_t width) {
  for (uint32_t i = 0; i < n_; ++i) {
    d_.mixBufferU[i] = ReadRawSample(reader_, width);
    d_.mixBufferV[i] = ReadRawSample(reader_, width);
  }
}

// Reads the element's low-order bits after its last prediction pass: they
// reuse the residual storage.
void FrameDecoder::ReadLowBits(AlacBitReader lowReader, uint32_t shiftBytes,
                               uint32_t valuesPerSample) {
  const uint32_t width = 8u * shiftBytes;
  const size_t count = size_t{n_} * valuesPerSample;
  for (size_t i = 0; i < count; ++i) {
    StoreLowBits(d_.lowBitsBuffer, i, BitReaderRead16(&lowReader, width));
  }
}

int32_t FrameDecoder::DecodeSingle() {
  ElementHeader header;
  int32_t status = ReadElementHeader(&header);
  if (status != 0) return status;
  uint32_t shiftBytes = header.shiftBytes;
  const uint32_t sampleBits = d_.config->bitDepth - 8u * shiftBytes;
  if (header.uncompressed) {
    ReadUncompressedSingle(sampleBits);
    shiftBytes = 0;
  } else {
    BitReaderRead16(reader_, 16);  // mixShift and mixWeight: unused for one channel
    ChannelHeader channel = ReadChannelHeader(reader_, d_.coefs[0]);
    const AlacBitReader lowReader = *reader_;
    if (shiftBytes != 0) BitReaderSkip(reader_, n_ * 8u * shiftBytes);
    status = DecodeChannel(channel, sampleBits, d_.mixBufferU);
    if (status != 0) return status;
    // 16-bit output drops the low-order bits, so they are not read there.
    if (shiftBytes != 0 && !Is16Bit()) ReadLowBits(lowReader, shiftBytes, 1);
  }

  uint8_t* block = ChannelBlock(channel_);
  if (Is16Bit()) {
    CopyChannel16(d_.mixBufferU, block, N());
  } else if (shiftBytes != 0) {
    CopyChannel24Shift(d_.mixBufferU, d_.lowBitsBuffer, block, N(), shiftBytes);
  } else {
    CopyChannel24(d_.mixBufferU, block, N());
  }
  *outNumSamples_ = n_;
  channel_ += 1;
  return 0;
}

int32_t FrameDecoder::DecodePair() {
  ElementHeader header;
  int32_t status = ReadElementHeader(&header);
  if (status != 0) return status;
  uint32_t shiftBytes = header.shiftBytes;
  uint32_t mixShift = 0;
  int32_t mixWeight = 0;
  if (header.uncompressed) {
    ReadUncompressedPair(d_.config->bitDepth);
    shiftBytes = 0;
  } else {
    const uint32_t sampleBits = d_.config->bitDepth - 8u * shiftBytes + 1u;
    mixShift = BitReaderRead8(reader_, 8);
    mixWeight = static_cast<int8_t>(BitReaderRead8(reader_, 8));
    ChannelHeader first = ReadChannelHeader(reader_, d_.coefs[0]);
    ChannelHeader second = ReadChannelHeader(reader_, d_.coefs[1]);
    const AlacBitReader lowReader = *reader_;
    if (shiftBytes != 0) BitReaderSkip(reader_, n_ * 16u * shiftBytes);
    status = DecodeChannelPair(first, second, sampleBits);
    if (status != 0) return status;
    if (shiftBytes != 0 && !Is16Bit()) ReadLowBits(lowReader, shiftBytes, 2);
  }

  uint8_t* block = ChannelBlock(channel_);
  if (Is16Bit()) {
    UnmixStereo16(d_.mixBufferU, d_.mixBufferV, block, N(), mixShift, mixWeight, d_.simd);
  } else {
    UnmixStereo24(d_.mixBufferU, d_.mixBufferV, block, N(), mixShift, mixWeight, d_.lowBitsBuffer,
                  shiftBytes);
  }
  *outNumSamples_ = n_;
  channel_ += 2;
  return 0;
}

void FrameDecoder::ClearRemainingChannels() {
  if (channel_ >= numChannels_) return;
  const size_t blockBytes = size_t{bytesPerSample_} * n_;
  std::memset(ChannelBlock(channel_), 0, blockBytes * (numChannels_ - channel_));
}

}  // namespace

int32_t SkipDataStream(AlacBitReader* reader) {
  BitReaderRead8(reader, 4);  // element instance tag, ignored
  const uint32_t aligned = BitReaderReadBit(reader);
  uint32_t count = BitReaderRead8(reader, 8);
  if (count == 255) count += BitReaderRead8(reader, 8);
  if (aligned != 0) BitReaderAlign(reader);
  BitReaderSkip(reader, count * 8u);
  return BitReaderPastEnd(reader) ? ALAC_PARAM_ERROR : 0;
}

int32_t SkipFillElement(AlacBitReader* reader) {
  uint32_t count = BitReaderRead8(reader, 4);
  if (count == 15) count = 14u + BitReaderRead8(reader, 8);
  BitReaderSkip(reader, count * 8u);
  return BitReaderPastEnd(reader) ? ALAC_PARAM_ERROR : 0;
}

int32_t DecodeFrame(const FrameContext& context, AlacBitReader* reader, uint8_t* out,
                    uint32_t numSamples, uint32_t numChannels, uint32_t capacity,
                    uint32_t* outNumSamples) {
  FrameDecoder frame(context, reader, out, numSamples, numChannels, capacity, outNumSamples);
  return frame.Run();
}

}  // namespace alac
