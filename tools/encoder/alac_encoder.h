// SPDX-License-Identifier: Apache-2.0
// ALAC encoder: turns PCM frames into compressed ALAC frames (packets) and
// describes the stream with its 24-byte configuration.
#ifndef TOOLS_ENCODER_ALAC_ENCODER_H
#define TOOLS_ENCODER_ALAC_ENCODER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/container/alac_cookie.h"
#include "tools/encoder/bit_writer.h"
#include "tools/encoder/golomb_encoder.h"
#include "tools/encoder/lpc.h"

namespace alacenc {

constexpr uint32_t kMaxFrameLength = 4096;
constexpr uint32_t kMaxChannels = 8;
constexpr uint32_t kMinAdaptationFactor = 1;
constexpr uint32_t kMaxAdaptationFactor = 7;

// Everything that shapes the stream. The defaults give the usual stream;
// the "forced" fields pin one coding choice so that test streams exercise
// every feature of the bitstream.
struct AlacEncoderOptions {
  uint32_t sampleRate = 44100;
  uint32_t numChannels = 2;     // 1 to 8, samples in the element layout's order
  uint32_t bitDepth = 16;       // 16 or 24
  uint32_t frameLength = 4096;  // samples per channel of a full frame, 1 to 4096

  // Entropy coder tuning carried in the configuration (pb, mb, kb).
  uint8_t meanMultiplier = 40;  // 1 to 255
  uint8_t initialMean = 10;
  uint8_t riceLimit = 14;  // 1 to 31
  uint16_t maxRun = 255;
  uint8_t compatibleVersion = 0;
  uint32_t adaptationFactor = 4;  // channel header field, 1 to 7

  int32_t forcedOrder = -1;       // 0 to 31, or -1 to search
  int32_t forcedQuantShift = -1;  // 0 to 15, or -1 for the finest scale the
                                  // coefficients fit
  uint32_t predictionMode = 0;    // 0: one pass; 1: running sum then adaptive filter
  // Coefficients as other encoders choose them: a plain LPC fit of the
  // samples (not of the decoder's anchored form), at shift 9 unless
  // forcedQuantShift says otherwise. Streams made so show what a decoder
  // meets in files from elsewhere.
  bool plainLpc = false;
  bool forceMix = false;  // use mixShift/mixWeight for every pair
  uint8_t mixShift = 2;   // 0 to 31
  int8_t mixWeight = 0;
  int32_t shiftBytes = -1;         // low bytes sent uncompressed: 0 to 2 (1 and 2 need
                                   // 24 bits), or -1 to choose per element
  bool forceUncompressed = false;  // store every element uncompressed
  bool insertFill = false;         // a fill element at the start of every frame
  bool insertDataStream = false;   // a data stream element at the start of every frame

  // The search, when not forced: the predictor orders tried per channel
  // (0 to 30) and the channel-pair mix weights tried (at mix shift 2).
  // Empty: orders 0, 4, 8 and 16 and weights 0 to 4. SetCompressionLevel
  // fills them.
  std::vector<uint32_t> searchOrders;
  std::vector<int32_t> searchMixWeights;
  bool searchLowByte = true;  // 24-bit: also try sending one, then two low bytes raw
  // Rank the best few candidates by coding each of them rather than by an
  // estimate from their residuals; only the winner is written either way.
  bool exactSearch = false;
  // Coefficient scales finer than the one at which no prediction sum can
  // reach 32 bits, tried per order (0: that one alone).
  uint32_t searchFinerScales = 0;
  // They start this many steps above it (1: the next one): the scale just
  // above it gains little on 16-bit samples for a whole extra pass.
  uint32_t finerScaleGap = 1;
  // Try the adaptation factors on the chosen residuals (coded exactly),
  // from the channel's factor in the previous frame towards the smaller size.
  bool searchAdaptation = false;
  // Try each channel's predictor of the previous frame, as the decoder's
  // adaptation left it at the frame's end.
  bool searchCarryOver = false;
  // The search orders are meant for 44.1 and 48 kHz: at whole multiples of
  // 44.1 kHz they are multiplied by that multiple (up to 30). The levels set
  // it; orders given one by one are taken as they are.
  bool scaleOrdersWithRate = false;
};

constexpr int kMinCompressionLevel = 0;
constexpr int kMaxCompressionLevel = 8;
// Nearest to FLAC's default in speed (see README); the higher levels search more.
constexpr int kDefaultCompressionLevel = 2;

// Sets the search for a level from 0 (fastest) to 8 (smallest).
void SetCompressionLevel(AlacEncoderOptions& options, int level);

// Empty when the options are usable, else what is wrong with them.
std::string CheckEncoderOptions(const AlacEncoderOptions& options);

// Where a channel lands in a frame: element kinds for 1 to 8 channels.
enum class ElementKind : uint8_t { kSingle, kPair, kLfe };
std::vector<ElementKind> ElementLayout(uint32_t numChannels);

struct EncoderStats {
  uint64_t frames = 0;
  uint64_t samplesPerChannel = 0;
  uint64_t bytes = 0;
  uint32_t maxFrameBytes = 0;
  uint64_t uncompressedElements = 0;
  uint64_t compressedElements = 0;
};

class AlacEncoder {
 public:
  // Throws std::invalid_argument for options out of range.
  explicit AlacEncoder(const AlacEncoderOptions& options);

  // Encodes `frames` samples per channel (1 to frameLength; fewer makes a
  // partial frame) from interleaved samples, each sign-extended from
  // bitDepth bits. Returns the frame's bytes: one packet.
  std::vector<uint8_t> EncodeFrame(const int32_t* interleaved, uint32_t frames);

  // The stream configuration. maxFrameBytes and avgBitRate describe the
  // frames encoded so far, so take it after the last frame.
  alacio::AlacStreamConfig Config() const;
  std::array<uint8_t, alacio::kAlacCookieSize> MagicCookie() const;

  const EncoderStats& Stats() const { return stats_; }
  const AlacEncoderOptions& Options() const { return options_; }

 private:
  struct ChannelPlan {
    uint32_t mode = 0;
    uint32_t quantShift = 9;
    uint32_t adaptationFactor = 4;
    uint32_t order = 0;
    std::array<int16_t, 32> coefs{};    // as sent; the filter adapts a copy
    std::array<int16_t, 32> adapted{};  // the copy at the end of the block
    std::vector<int32_t> residuals;
    uint64_t bits = 0;  // channel header, coefficients and residuals
  };
  // One way to code an element: low bytes, mix and each channel's plan.
  struct ElementPlan {
    uint32_t shiftBytes = 0;
    uint32_t sampleBits = 16;
    uint32_t mixShift = 0;
    int32_t mixWeight = 0;
    std::vector<int32_t> high[2];      // samples without their low bytes
    std::vector<uint32_t> lowBits[2];  // the low bytes
    std::vector<int32_t> mixed[2];     // u and v of a decorrelated pair
    ChannelPlan channels[2];
    uint64_t bits = 0;  // the whole element
  };

  void ScaleSearchOrders();
  void EncodeElement(BitWriter& out, uint32_t channel, uint32_t tag, uint32_t instance);
  bool PlanElement(uint32_t channel, bool pair, uint32_t shiftBytes, ElementPlan& plan);
  // False when the residuals cannot be coded (the caller takes the bits back).
  bool WriteCompressed(BitWriter& out, uint32_t tag, uint32_t instance, bool pair,
                       const ElementPlan& plan);
  void WriteUncompressed(BitWriter& out, uint32_t tag, uint32_t instance, uint32_t channel,
                         bool pair);
  void WriteElementHeader(BitWriter& out, uint32_t tag, uint32_t instance, uint32_t shiftBytes,
                          bool escape) const;
  void WriteExtraElements(BitWriter& out);
  // The element's exact size when coded from startBit on; UINT64_MAX when
  // its residuals cannot be coded.
  uint64_t ExactElementBits(const ElementPlan& plan, uint32_t count, uint64_t startBit) const;
  // A quick guess of the element's size with one more low byte sent raw.
  uint64_t GuessBitsWithMoreLowBytes(const ElementPlan& plan, uint32_t count);
  // Whether the plan's residuals are small enough for one fewer low byte
  // sent raw to be worth trying.
  bool LowByteMayBePredictable(const ElementPlan& plan, uint32_t count) const;
  bool PlanChannel(const int32_t* samples, uint32_t sampleBits, ChannelPlan& plan);
  // How a candidate is sized: not at all (a lone candidate is compared with
  // nothing), by an estimate from its residuals, or by coding them.
  enum class Sizing : uint8_t { kNone, kEstimate, kExact };
  // coefs are the quantised coefficients. False when sized exactly and the
  // residuals cannot be coded.
  bool TryPlan(const int32_t* samples, uint32_t sampleBits, uint32_t order,
               const std::array<int16_t, 32>& coefs, uint32_t quantShift, Sizing sizing,
               ChannelPlan& candidate);
  bool CountExactly(uint32_t sampleBits, ChannelPlan& plan) const;
  void ChooseAmongFinalists(const int32_t* samples, uint32_t sampleBits, ChannelPlan& plan);
  std::array<int16_t, 32> QuantisedCoefficients(uint32_t order, uint32_t quantShift) const;
  std::vector<uint32_t> ScalesToTry(uint32_t order) const;
  static uint32_t CarrySlot(uint32_t channel, uint32_t shiftBytes);
  void KeepForNextFrame(uint32_t channel, uint32_t count, const ElementPlan& chosen);
  void ChooseAdaptation(uint32_t sampleBits, ChannelPlan& plan) const;
  GolombTuning GolombTuningOf(uint32_t adaptationFactor) const;
  static void WriteChannelHeader(BitWriter& out, const ChannelPlan& plan);
  void SplitLowBits(const int32_t* samples, uint32_t shiftBytes, int32_t* high,
                    uint32_t* low) const;
  void ChooseMix(const int32_t* left, const int32_t* right, uint32_t sampleBits, uint32_t& shift,
                 int32_t& weight);

  AlacEncoderOptions options_;
  EncoderStats stats_;
  uint32_t frameSamples_ = 0;  // samples per channel of the frame being encoded
  std::vector<std::vector<int32_t>> channels_;
  std::vector<ElementKind> layout_;
  LpcAnalysis lpc_;
  std::vector<int32_t> mixScratch_[2];
  ElementPlan elementPlans_[2];
  ChannelPlan candidatePlan_;
  uint64_t extraElementCounter_ = 0;
  bool quantShiftForced_ = false;
  uint32_t searchMaxOrder_ = 1;  // the highest order the search tries
  SampleSpread spread_;          // of the channel being planned
  // Each channel's last chosen predictor per low-byte count, as adapted
  // by the end of its frame: a candidate for the next frame.
  static constexpr uint32_t kCarrySlotsPerChannel = 3;
  ChannelPlan carried_[kMaxChannels * kCarrySlotsPerChannel];
  uint32_t planningSlot_ = 0;  // the carried_ entry of the channel being planned
  // The low bytes each element (by its first channel) sent raw last frame.
  std::array<uint32_t, kMaxChannels> lastShiftBytes_{};
  struct PlanTry {
    uint32_t order;
    uint32_t quantShift;
    bool carried = false;  // the previous frame's predictor, not a fresh one
  };
  std::vector<PlanTry> tries_;        // the candidates of the channel being planned
  std::vector<PlanTry> laterScales_;  // its orders' other scales, for the best order
  struct Finalist {
    PlanTry which;
    uint64_t estimate;
  };
  std::vector<Finalist> finalists_;  // the estimated candidates, when exact sizes are asked for
};

}  // namespace alacenc

#endif  // TOOLS_ENCODER_ALAC_ENCODER_H
