// SPDX-License-Identifier: Apache-2.0
// ALAC encoder: turns PCM frames into compressed ALAC frames.
#include "tools/encoder/alac_encoder.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "alac/alac_config.h"
#include "alac/wrap_arith.h"
#include "tools/encoder/golomb_encoder.h"
#include "tools/encoder/prediction.h"

// A frame is a sequence of elements, one per channel or channel pair in the
// layout's order, then the end element. Each channel is predicted with
// linear-prediction coefficients (searched over a few orders, each at the
// finest coefficient scale that fits), the residuals are entropy coded, and
// an element is stored uncompressed when that is smaller. Channel pairs are
// decorrelated first with the mix that looks cheapest. At 24 bits an element
// also sends one or two low bytes raw where that comes out smaller.
namespace alacenc {
namespace {

constexpr uint32_t kDefaultQuantShift = 9;  // written for orders without coefficients
// Finer coefficient scales adapt in finer steps, which pays on music; the
// scale is the finest one at which the coefficients fit (see TryPlan).
constexpr uint32_t kMaxSearchQuantShift = 15;
constexpr uint32_t kChannelHeaderBits = 16;  // mode, quantShift, factor, order
constexpr uint32_t kCoefficientBits = 16;
constexpr uint32_t kMixFieldsBits = 16;  // mixShift and mixWeight
constexpr uint32_t kElementHeaderBits = 3 + 4 + 12 + 4;
constexpr uint32_t kPartialCountBits = 32;
constexpr uint32_t kMaxShiftBytes = 2;  // low bytes an element can send raw
// Residuals of up to this size on average (music over noise floors of 8 to
// 14 bits tried) leave coding the byte below them worth a try: with larger
// ones it never came out smaller than sending it raw (EncodeElement).
constexpr uint32_t kPredictableStep = 16;

// Orders tried when the order is not forced. Order 0 (no prediction) wins on
// noise-like material, where any anchored predictor adds noise.
// Higher orders rarely paid for their coefficients and slower adaptation on
// the material tried, and they cost encoding time.
// These are the search of options that name no level; the levels trade them
// for speed or size.
constexpr uint32_t kSearchOrders[] = {0, 4, 8, 16};
constexpr uint32_t kSearchMixShift = 2;
// The rate the levels' orders are chosen for; whole multiples of it scale them.
constexpr uint32_t kOrdersBaseRate = 44100;
// Below this share of the energy left unpredicted (about 12 dB of gain,
// two bits per sample) order 0 is not tried.
constexpr double kCopyHopelessShare = 1.0 / 16.0;
constexpr int32_t kSearchMixWeights[] = {0, 1, 2, 3, 4};
// With exact sizes asked for, the candidates with the best estimates that
// are coded to choose among them.
constexpr size_t kExactFinalists = 3;

struct LevelSearch {
  std::vector<uint32_t> orders;
  std::vector<int32_t> mixWeights;
  bool exact;  // rank the candidates by their exact coded size, not an estimate
  struct {
    uint32_t count;  // finer scales tried per order
    uint32_t gap;    // from this many steps above the safe one
  } finerScales;
  bool carryOver;
  bool adaptation;
};

// Each level searches what the one below does or longer predictors, more
// mixes and more scales, so that sizes fall with the level on music at any
// rate and depth, with or without a noise floor (the encoder's size tests
// hold each level to at most 0.5 % above the one below it, and 8 smallest).
// Level 0 predicts with 4 taps, 1 with 5, the default 2 with 6 (each also
// tries no prediction and a few channel mixes from level 1 on). Finer
// coefficient scales pay on 24-bit samples, where the scale that is sure to
// fit is far too coarse; from two steps above that scale (level 1 on) they
// cost 16-bit samples, where the step just above it gains nothing, hardly a
// pass. The previous frame's predictor (from level 3) and the adaptation
// factor (from level 4) pay on 16-bit music, more orders from level 5 on,
// and level 8 codes the few candidates its estimate ranks best to choose
// among them. The orders are those of 44.1 and 48 kHz, scaled with the
// sample rate. Whether low bytes are sent raw is decided at every level
// (see EncodeElement).
const LevelSearch& SearchOfLevel(int level) {
  static const LevelSearch kLevels[] = {
      {{4}, {2}, false, {1, 2}, false, false},
      {{0, 5}, {0, 1, 2, 3}, false, {2, 2}, false, false},
      {{0, 6}, {0, 1, 2, 3}, false, {2, 2}, false, false},
      {{0, 4, 8}, {0, 1, 2, 3, 4}, false, {2, 2}, true, false},
      {{0, 4, 8}, {0, 1, 2, 3, 4}, false, {2, 2}, true, true},
      {{0, 4, 6, 8}, {0, 1, 2, 3, 4}, false, {2, 1}, true, true},
      {{0, 4, 6, 8, 12}, {0, 1, 2, 3, 4}, false, {2, 1}, true, true},
      {{0, 4, 6, 8, 12, 16}, {0, 1, 2, 3, 4}, false, {2, 1}, true, true},
      {{0, 2, 4, 6, 8, 10, 12, 16}, {0, 1, 2, 3, 4, 5, 6}, true, {3, 1}, true, true},
  };
  return kLevels[std::clamp(level, kMinCompressionLevel, kMaxCompressionLevel)];
}

// Byte counts cycled through by the inserted elements, covering the short
// form, the extension threshold and the largest count of each.
constexpr uint32_t kFillCounts[] = {0, 5, 14, 15, 40, 269};
constexpr uint32_t kDataStreamCounts[] = {0, 3, 254, 255, 300, 510};

// The first problem found, or an empty string.
std::string FirstOptionProblem(const AlacEncoderOptions& o) {
  if (o.numChannels < 1 || o.numChannels > kMaxChannels) return "channel count must be 1 to 8";
  if (o.bitDepth != 16 && o.bitDepth != 24) return "bit depth must be 16 or 24";
  if (o.frameLength < 1 || o.frameLength > kMaxFrameLength) return "frame length must be 1 to 4096";
  if (o.sampleRate < 1) return "sample rate must be positive";
  if (o.meanMultiplier < 1) return "pb (mean multiplier) must be 1 to 255";
  if (o.riceLimit < 1 || o.riceLimit > 31) return "kb (Rice limit) must be 1 to 31";
  if (o.adaptationFactor < 1 || o.adaptationFactor > 7) return "adaptation factor must be 1 to 7";
  if (o.forcedOrder < -1 || o.forcedOrder > 31) return "predictor order must be 0 to 31";
  if (o.forcedQuantShift < -1 || o.forcedQuantShift > 15) return "quant shift must be 0 to 15";
  if (o.predictionMode > 1) return "prediction mode must be 0 or 1";
  if (o.mixShift > 31) return "mix shift must be 0 to 31";
  if (o.shiftBytes < -1 || o.shiftBytes > 2) return "shift bytes must be 0 to 2";
  // A 16-bit stream never gets its low bytes back from the decoder.
  if (o.shiftBytes > 0 && o.bitDepth != 24) return "shift bytes need 24-bit samples";
  return "";
}

bool FitsBits(int32_t value, uint32_t bits) {
  return alac::SignExtend(alac::ToUnsigned32(value), bits) == value;
}

// Rough bits per sample of a signal from the sum of the magnitudes of its
// second differences (what a fixed second-order predictor leaves): enough to
// rank channel mixes against each other.
double SecondDifferenceCost(uint64_t magnitudeSum, uint32_t num) {
  if (num < 3) return 0.0;
  return std::log2(1.0 + static_cast<double>(magnitudeSum) / (num - 2));
}

uint64_t Magnitude(int64_t x) { return static_cast<uint64_t>(x < 0 ? -x : x); }

}  // namespace

std::string CheckEncoderOptions(const AlacEncoderOptions& options) {
  return FirstOptionProblem(options);
}

void SetCompressionLevel(AlacEncoderOptions& options, int level) {
  const LevelSearch& search = SearchOfLevel(level);
  options.searchOrders = search.orders;
  options.searchMixWeights = search.mixWeights;
  options.searchLowByte = true;
  options.exactSearch = search.exact;
  options.searchFinerScales = search.finerScales.count;
  options.finerScaleGap = search.finerScales.gap;
  options.searchCarryOver = search.carryOver;
  options.searchAdaptation = search.adaptation;
  options.scaleOrdersWithRate = true;
}

std::vector<ElementKind> ElementLayout(uint32_t numChannels) {
  using K = ElementKind;
  switch (numChannels) {
    case 1: return {K::kSingle};
    case 2: return {K::kPair};
    case 3: return {K::kSingle, K::kPair};
    case 4: return {K::kSingle, K::kPair, K::kSingle};
    case 5: return {K::kSingle, K::kPair, K::kPair};
    case 6: return {K::kSingle, K::kPair, K::kPair, K::kLfe};
    case 7: return {K::kSingle, K::kPair, K::kPair, K::kSingle, K::kLfe};
    case 8: return {K::kSingle, K::kPair, K::kPair, K::kPair, K::kLfe};
    default: return {};
  }
}

AlacEncoder::AlacEncoder(const AlacEncoderOptions& options) : options_(options) {
  const std::string problem = CheckEncoderOptions(options_);
  if (!problem.empty()) throw std::invalid_argument(problem);
  channels_.resize(options_.numChannels);
  for (auto& c : channels_) c.reserve(options_.frameLength);
  layout_ = ElementLayout(options_.numChannels);
  quantShiftForced_ = options_.forcedQuantShift >= 0;
  if (options_.searchOrders.empty()) {
    options_.searchOrders.assign(std::begin(kSearchOrders), std::end(kSearchOrders));
  }
  if (options_.searchMixWeights.empty()) {
    options_.searchMixWeights.assign(std::begin(kSearchMixWeights), std::end(kSearchMixWeights));
  }
  for (uint32_t order : options_.searchOrders) {
    if (order > kMaxAdaptiveOrder) throw std::invalid_argument("search orders must be 0 to 30");
  }
  ScaleSearchOrders();
  searchMaxOrder_ = 1;
  for (uint32_t order : options_.searchOrders) searchMaxOrder_ = std::max(searchMaxOrder_, order);
}

void AlacEncoder::ScaleSearchOrders() {
  if (!options_.scaleOrdersWithRate) return;
  // A predictor spans the same time at any rate: music at twice the rate
  // (88.2 or 96 kHz) needs about twice the taps for the same gain.
  const uint32_t factor = std::max(1u, options_.sampleRate / kOrdersBaseRate);
  std::vector<uint32_t> scaled;
  for (uint32_t order : options_.searchOrders) {
    const uint32_t longer = std::min(order * factor, kMaxAdaptiveOrder);
    if (std::find(scaled.begin(), scaled.end(), longer) == scaled.end()) scaled.push_back(longer);
  }
  options_.searchOrders = scaled;
}

alacio::AlacStreamConfig AlacEncoder::Config() const {
  alacio::AlacStreamConfig c;
  c.frameLength = options_.frameLength;
  c.compatibleVersion = options_.compatibleVersion;
  c.bitDepth = static_cast<uint8_t>(options_.bitDepth);
  c.meanMultiplier = options_.meanMultiplier;
  c.initialMean = options_.initialMean;
  c.riceLimit = options_.riceLimit;
  c.numChannels = static_cast<uint8_t>(options_.numChannels);
  c.maxRun = options_.maxRun;
  c.maxFrameBytes = stats_.maxFrameBytes;
  c.avgBitRate = 0;
  if (stats_.samplesPerChannel > 0) {
    const double bitsPerSecond = static_cast<double>(stats_.bytes) * 8.0 * options_.sampleRate /
                                 static_cast<double>(stats_.samplesPerChannel);
    c.avgBitRate = static_cast<uint32_t>(std::min(std::llround(bitsPerSecond), 0xFFFFFFFFll));
  }
  c.sampleRate = options_.sampleRate;
  return c;
}

std::array<uint8_t, alacio::kAlacCookieSize> AlacEncoder::MagicCookie() const {
  return alacio::SerializeCookie(Config());
}

std::vector<uint8_t> AlacEncoder::EncodeFrame(const int32_t* interleaved, uint32_t frames) {
  if (frames < 1 || frames > options_.frameLength) {
    throw std::invalid_argument("a frame holds 1 to frameLength samples per channel");
  }
  const uint32_t numChannels = options_.numChannels;
  frameSamples_ = frames;
  for (uint32_t c = 0; c < numChannels; ++c) {
    channels_[c].resize(frames);
    int32_t* samples = channels_[c].data();
    int32_t lowest = 0, highest = 0;
    for (uint32_t i = 0; i < frames; ++i) {
      const int32_t value = interleaved[size_t{i} * numChannels + c];
      lowest = std::min(lowest, value);
      highest = std::max(highest, value);
      samples[i] = value;
    }
    for (int32_t extreme : {lowest, highest}) {
      if (!FitsBits(extreme, options_.bitDepth)) {
        throw std::invalid_argument("sample " + std::to_string(extreme) + " does not fit in " +
                                    std::to_string(options_.bitDepth) + " bits");
      }
    }
  }

  BitWriter out;
  WriteExtraElements(out);
  uint32_t channel = 0;
  uint32_t singles = 0, pairs = 0, lfes = 0;
  for (ElementKind kind : layout_) {
    if (kind == ElementKind::kPair) {
      EncodeElement(out, channel, alac::kAlacTagCpe, pairs++);
      channel += 2;
    } else {
      const bool lfe = kind == ElementKind::kLfe;
      EncodeElement(out, channel, lfe ? alac::kAlacTagLfe : alac::kAlacTagSce,
                    lfe ? lfes++ : singles++);
      channel += 1;
    }
  }
  // Every other frame carries a fill element after its last channel: the
  // decoder stops reading once all channels are decoded and never sees it.
  if (options_.insertFill && (stats_.frames & 1u) != 0) {
    out.Write(alac::kAlacTagFil, 3);
    out.Write(3, 4);
    out.Write(0xA5A5A5u, 24);
  }
  out.Write(alac::kAlacTagEnd, 3);
  out.AlignToByte();

  std::vector<uint8_t> packet = out.TakeBytes();
  stats_.frames += 1;
  stats_.samplesPerChannel += frames;
  stats_.bytes += packet.size();
  if (packet.size() > stats_.maxFrameBytes)
    stats_.maxFrameBytes = static_cast<uint32_t>(packet.size());
  return packet;
}

void AlacEncoder::WriteExtraElements(BitWriter& out) {
  const uint64_t step = extraElementCounter_++;
  if (options_.insertFill) {
    const uint32_t count = kFillCounts[step % std::size(kFillCounts)];
    out.Write(alac::kAlacTagFil, 3);
    if (count < 15 && count != 14) {
      out.Write(count, 4);
    } else {
      // 15 announces an extension byte; the count becomes 14 + extension.
      out.Write(15, 4);
      out.Write(count - 14, 8);
    }
    for (uint32_t i = 0; i < count; ++i) out.Write((i * 37u + 11u) & 0xFFu, 8);
  }
  if (options_.insertDataStream) {
    const uint32_t count = kDataStreamCounts[step % std::size(kDataStreamCounts)];
    const bool aligned = (step & 1u) == 0;
    out.Write(alac::kAlacTagDse, 3);
    out.Write(static_cast<uint32_t>(step & 15u), 4);  // element instance tag
    out.Write(aligned ? 1u : 0u, 1);
    if (count < 255) {
      out.Write(count, 8);
    } else {
      out.Write(255, 8);
      out.Write(count - 255, 8);
    }
    if (aligned) out.AlignToByte();
    for (uint32_t i = 0; i < count; ++i) out.Write((i * 101u + 7u) & 0xFFu, 8);
  }
}

void AlacEncoder::WriteElementHeader(BitWriter& out, uint32_t tag, uint32_t instance,
                                     uint32_t shiftBytes, bool escape) const {
  const bool partial = frameSamples_ != options_.frameLength;
  out.Write(tag, 3);
  out.Write(instance & 15u, 4);
  out.Write(0, 12);
  out.Write(partial ? 1u : 0u, 1);
  out.Write(shiftBytes, 2);
  out.Write(escape ? 1u : 0u, 1);
  if (partial) out.Write(frameSamples_, 32);
}

void AlacEncoder::WriteChannelHeader(BitWriter& out, const ChannelPlan& plan) {
  out.Write(plan.mode, 4);
  out.Write(plan.quantShift, 4);
  out.Write(plan.adaptationFactor, 3);
  out.Write(plan.order, 5);
  for (uint32_t i = 0; i < plan.order && i < 31; ++i) {
    out.Write(static_cast<uint16_t>(plan.coefs[i]), kCoefficientBits);
  }
}

bool AlacEncoder::TryPlan(const int32_t* samples, uint32_t sampleBits, uint32_t order,
                          const std::array<int16_t, 32>& coefs, uint32_t quantShift, Sizing sizing,
                          ChannelPlan& candidate) {
  const uint32_t num = frameSamples_;
  candidate.mode = options_.predictionMode;
  candidate.adaptationFactor = options_.adaptationFactor;
  candidate.quantShift = quantShift;
  candidate.order = order;
  candidate.coefs = coefs;
  candidate.adapted = coefs;
  candidate.residuals.resize(num);
  PredictorEncode(samples, candidate.residuals.data(), num, candidate.adapted.data(), order,
                  sampleBits, candidate.quantShift);
  if (candidate.mode != 0) RunningSumEncode(candidate.residuals.data(), num, sampleBits);
  candidate.bits = kChannelHeaderBits + uint64_t{kCoefficientBits} * order;
  switch (sizing) {
    case Sizing::kNone: return true;
    // Only the winner is coded, straight into the frame (EncodeElement).
    case Sizing::kEstimate:
      candidate.bits += EstimateResidualBits(candidate.residuals.data(), num);
      return true;
    case Sizing::kExact: return CountExactly(sampleBits, candidate);
  }
  return true;
}

bool AlacEncoder::CountExactly(uint32_t sampleBits, ChannelPlan& plan) const {
  BitCounter counter;
  if (!EncodeResiduals(counter, plan.residuals.data(), frameSamples_, sampleBits,
                       GolombTuningOf(plan.adaptationFactor))) {
    return false;
  }
  plan.bits = kChannelHeaderBits + uint64_t{kCoefficientBits} * plan.order + counter.BitCount();
  return true;
}

std::array<int16_t, 32> AlacEncoder::QuantisedCoefficients(uint32_t order,
                                                           uint32_t quantShift) const {
  std::array<int16_t, 32> quantised{};
  if (order >= 1 && order <= kMaxAdaptiveOrder) {
    QuantiseCoefficients(
        options_.plainLpc ? lpc_.Coefficients(order) : lpc_.AnchoredCoefficients(order), order,
        quantShift, quantised.data());
  }
  return quantised;
}

// The coefficient scales tried for an order: the finest at which no
// prediction sum can reach 32 bits (it assumes the worst spread of the
// samples), then, with finer scales searched, from the finest scale the
// coefficients fit down towards it: real blocks mostly allow finer scales,
// and a sum that wraps now and then still decodes exactly.
std::vector<uint32_t> AlacEncoder::ScalesToTry(uint32_t order) const {
  const std::array<double, kMaxLpcOrder> coefs = lpc_.AnchoredCoefficients(order);
  const uint32_t safe = FittingQuantShift(coefs, order, spread_, kMaxSearchQuantShift);
  std::vector<uint32_t> scales = {safe};
  const uint32_t finest = CoefficientFitShift(coefs, order, kMaxSearchQuantShift);
  for (uint32_t step = 0;
       step < options_.searchFinerScales && finest >= safe + options_.finerScaleGap + step;
       ++step) {
    scales.push_back(finest - step);
  }
  return scales;
}

bool AlacEncoder::PlanChannel(const int32_t* samples, uint32_t sampleBits, ChannelPlan& plan) {
  spread_ = MeasureSpread(samples, frameSamples_);
  if (options_.forcedOrder >= 0) {
    const uint32_t order = static_cast<uint32_t>(options_.forcedOrder);
    const bool predicts = order >= 1 && order <= kMaxAdaptiveOrder;
    if (predicts) lpc_.Analyse(samples, frameSamples_, order);
    uint32_t shift = kDefaultQuantShift;
    if (quantShiftForced_) {
      shift = static_cast<uint32_t>(options_.forcedQuantShift);
    } else if (predicts && !options_.plainLpc) {
      shift =
          FittingQuantShift(lpc_.AnchoredCoefficients(order), order, spread_, kMaxSearchQuantShift);
    }
    return TryPlan(samples, sampleBits, order, QuantisedCoefficients(order, shift), shift,
                   Sizing::kNone, plan);
  }
  lpc_.Analyse(samples, frameSamples_, searchMaxOrder_);
  // Where prediction removes nearly all of the energy, sending the samples
  // as they are (order 0) cannot win: it is not tried.
  const bool tryCopy = lpc_.UnpredictedShare() >= kCopyHopelessShare;
  // Each order is tried at one scale first (the finest of its scales, which
  // is the likeliest winner on 24-bit samples); the order that comes out
  // best is then tried at its other scales: orders and scales rank nearly
  // independently, and this costs a pass per order and per scale rather
  // than one per pair.
  std::vector<PlanTry>& tries = tries_;
  std::vector<PlanTry>& laterScales = laterScales_;
  tries.clear();
  laterScales.clear();
  for (uint32_t order : options_.searchOrders) {
    if (order == kOrderCopy) {
      if (tryCopy || options_.searchOrders.size() == 1)
        tries.push_back({order, kDefaultQuantShift});
    } else if (quantShiftForced_) {
      tries.push_back({order, static_cast<uint32_t>(options_.forcedQuantShift)});
    } else if (options_.plainLpc) {
      tries.push_back({order, kDefaultQuantShift});
    } else {
      const std::vector<uint32_t> scales = ScalesToTry(order);
      const size_t first = scales.size() > 1 ? 1 : 0;
      tries.push_back({order, scales[first]});
      for (size_t i = 0; i < scales.size(); ++i) {
        if (i != first) laterScales.push_back({order, scales[i]});
      }
    }
  }
  // The previous block's predictor as the decoder's adaptation left it:
  // on steady material it often beats a fresh analysis.
  const ChannelPlan& carried = carried_[planningSlot_];
  const bool tryCarried = options_.searchCarryOver && carried.order != kOrderCopy;
  // A lone candidate needs no size: the element's choices count exact sizes.
  const bool sizeNeeded = tries.size() + laterScales.size() + (tryCarried ? 1 : 0) > 1;
  ChannelPlan& candidate = candidatePlan_;  // reused: keeps its residual storage
  bool found = false;
  finalists_.clear();
  // True when the candidate is the best so far.
  const auto consider = [&](const PlanTry& t, const std::array<int16_t, 32>& coefs) {
    if (!TryPlan(samples, sampleBits, t.order, coefs, t.quantShift,
                 sizeNeeded ? Sizing::kEstimate : Sizing::kNone, candidate)) {
      return false;
    }
    if (options_.exactSearch && sizeNeeded) finalists_.push_back({t, candidate.bits});
    if (found && candidate.bits >= plan.bits) return false;
    std::swap(plan, candidate);
    found = true;
    return true;
  };
  for (const PlanTry& t : tries) consider(t, QuantisedCoefficients(t.order, t.quantShift));
  // The size falls towards one best scale and rises past it: the best
  // order's coarser scales are walked from the finest down while they gain.
  const uint32_t bestOrder = found ? plan.order : kOrderCopy;
  std::sort(laterScales.begin(), laterScales.end(),
            [](const PlanTry& a, const PlanTry& b) { return a.quantShift > b.quantShift; });
  for (const PlanTry& t : laterScales) {
    if (t.order == bestOrder && !consider(t, QuantisedCoefficients(t.order, t.quantShift))) break;
  }
  if (tryCarried) consider({carried.order, carried.quantShift, true}, carried.adapted);
  if (found && !finalists_.empty()) ChooseAmongFinalists(samples, sampleBits, plan);
  if (found && options_.searchAdaptation) {
    // The previous block's factor is the likeliest start.
    plan.adaptationFactor =
        std::clamp(carried.adaptationFactor, kMinAdaptationFactor, kMaxAdaptationFactor);
    ChooseAdaptation(sampleBits, plan);
  }
  return found;
}

void AlacEncoder::ChooseAmongFinalists(const int32_t* samples, uint32_t sampleBits,
                                       ChannelPlan& plan) {
  // The estimate ranks predictors well but not exactly: the few it ranks
  // best are coded, and the smallest coding wins. The best estimate is the
  // plan already; the others are run again.
  std::sort(finalists_.begin(), finalists_.end(),
            [](const Finalist& a, const Finalist& b) { return a.estimate < b.estimate; });
  if (!CountExactly(sampleBits, plan)) plan.bits = UINT64_MAX;
  ChannelPlan& candidate = candidatePlan_;
  const size_t count = std::min<size_t>(finalists_.size(), kExactFinalists);
  for (size_t f = 1; f < count; ++f) {
    const PlanTry& t = finalists_[f].which;
    const std::array<int16_t, 32> coefs =
        t.carried ? carried_[planningSlot_].adapted : QuantisedCoefficients(t.order, t.quantShift);
    if (TryPlan(samples, sampleBits, t.order, coefs, t.quantShift, Sizing::kExact, candidate) &&
        candidate.bits < plan.bits) {
      std::swap(plan, candidate);
    }
  }
}

void AlacEncoder::ChooseAdaptation(uint32_t sampleBits, ChannelPlan& plan) const {
  // The factor scales how fast the coder's running mean follows the
  // residuals; it changes only their coding, so each is counted exactly.
  // The size falls towards one best factor and rises past it: the search
  // walks from the current factor towards the smaller neighbour.
  const auto bitsAt = [&](uint32_t factor) {
    BitCounter counter;
    if (!EncodeResiduals(counter, plan.residuals.data(), frameSamples_, sampleBits,
                         GolombTuningOf(factor))) {
      return UINT64_MAX;
    }
    return counter.BitCount();
  };
  uint32_t best = plan.adaptationFactor;
  uint64_t bestBits = bitsAt(best);
  for (const bool down : {true, false}) {
    bool moved = false;
    for (uint32_t f = down ? best - 1 : best + 1;
         f >= kMinAdaptationFactor && f <= kMaxAdaptationFactor; f = down ? f - 1 : f + 1) {
      const uint64_t bits = bitsAt(f);
      if (bits >= bestBits) break;
      bestBits = bits;
      best = f;
      moved = true;
    }
    if (moved) break;
  }
  plan.adaptationFactor = best;
}

void AlacEncoder::SplitLowBits(const int32_t* samples, uint32_t shiftBytes, int32_t* high,
                               uint32_t* low) const {
  const uint32_t shift = 8u * shiftBytes;
  const uint32_t mask = (1u << shift) - 1u;
  for (uint32_t i = 0; i < frameSamples_; ++i) {
    high[i] = samples[i] >> shift;
    low[i] = alac::ToUnsigned32(samples[i]) & mask;
  }
}

void AlacEncoder::ChooseMix(const int32_t* left, const int32_t* right, uint32_t sampleBits,
                            uint32_t& shift, int32_t& weight) {
  if (options_.forceMix) {
    shift = options_.mixShift;
    weight = options_.mixWeight;
    return;
  }
  shift = 0;
  weight = 0;
  const uint32_t num = frameSamples_;
  if (num < 3) return;
  // The second differences of right and of v = left - right, once: the mix
  // u = right + ((v * w) >> 2) has about (4 d2(right) + w d2(v)) / 4 as its
  // own, which is enough to rank the weights without building each u.
  std::vector<int32_t>& rightD2 = mixScratch_[0];  // 4 d2(right)
  std::vector<int32_t>& sideD2 = mixScratch_[1];   // d2(v)
  rightD2.resize(num);
  sideD2.resize(num);
  uint64_t sumLeft = 0, sumRight = 0, sumSide = 0;
  int32_t vOlder = 0, vOld = 0;
  for (uint32_t i = 0; i < num; ++i) {
    const int32_t v =
        alac::SignExtend(alac::ToUnsigned32(alac::WrapSub(left[i], right[i])), sampleBits);
    if (i >= 2) {
      const int64_t l2 = int64_t{left[i]} - 2 * int64_t{left[i - 1]} + left[i - 2];
      const int64_t r2 = int64_t{right[i]} - 2 * int64_t{right[i - 1]} + right[i - 2];
      const int64_t v2 = int64_t{v} - 2 * int64_t{vOld} + vOlder;
      sumLeft += Magnitude(l2);
      sumRight += Magnitude(r2);
      sumSide += Magnitude(v2);
      rightD2[i] = static_cast<int32_t>(4 * r2);  // samples of at most 25 bits
      sideD2[i] = static_cast<int32_t>(v2);
    }
    vOlder = vOld;
    vOld = v;
  }
  const double costSide = SecondDifferenceCost(sumSide, num);
  double best = SecondDifferenceCost(sumLeft, num) + SecondDifferenceCost(sumRight, num);
  for (int32_t w : options_.searchMixWeights) {
    if (w == 0) continue;
    uint64_t sum = 0;
    for (uint32_t i = 2; i < num; ++i) {
      sum += Magnitude(int64_t{rightD2[i]} + int64_t{w} * sideD2[i]);
    }
    const double cost = SecondDifferenceCost(sum / 4, num) + costSide;
    if (cost < best) {
      best = cost;
      shift = kSearchMixShift;
      weight = w;
    }
  }
}

bool AlacEncoder::PlanElement(uint32_t channel, bool pair, uint32_t shiftBytes, ElementPlan& plan) {
  const uint32_t num = frameSamples_;
  const uint32_t count = pair ? 2u : 1u;
  plan.shiftBytes = shiftBytes;
  plan.sampleBits = options_.bitDepth - 8u * shiftBytes + (pair ? 1u : 0u);
  plan.mixShift = 0;
  plan.mixWeight = 0;
  const int32_t* high[2] = {nullptr, nullptr};
  for (uint32_t c = 0; c < count; ++c) {
    high[c] = channels_[channel + c].data();
    plan.lowBits[c].clear();
    if (shiftBytes != 0) {
      plan.high[c].resize(num);
      plan.lowBits[c].resize(num);
      SplitLowBits(high[c], shiftBytes, plan.high[c].data(), plan.lowBits[c].data());
      high[c] = plan.high[c].data();
    }
  }
  const int32_t* coded[2] = {high[0], high[1]};
  if (pair) {
    ChooseMix(high[0], high[1], plan.sampleBits, plan.mixShift, plan.mixWeight);
    // The decoder rebuilds left = u + v - ((v * w) >> shift), right = left - v.
    if (plan.mixWeight != 0) {
      plan.mixed[0].resize(num);
      plan.mixed[1].resize(num);
      for (uint32_t i = 0; i < num; ++i) {
        const int32_t v = alac::SignExtend(
            alac::ToUnsigned32(alac::WrapSub(high[0][i], high[1][i])), plan.sampleBits);
        plan.mixed[1][i] = v;
        const int32_t mid =
            alac::WrapAdd(high[1][i], alac::WrapMul(v, plan.mixWeight) >> plan.mixShift);
        plan.mixed[0][i] = alac::SignExtend(alac::ToUnsigned32(mid), plan.sampleBits);
      }
      coded[0] = plan.mixed[0].data();
      coded[1] = plan.mixed[1].data();
    }
  }
  const uint64_t headerBits =
      kElementHeaderBits + (num != options_.frameLength ? kPartialCountBits : 0);
  plan.bits = headerBits + kMixFieldsBits + uint64_t{num} * 8u * shiftBytes * count;
  for (uint32_t c = 0; c < count; ++c) {
    planningSlot_ = CarrySlot(channel + c, shiftBytes);
    if (!PlanChannel(coded[c], plan.sampleBits, plan.channels[c])) return false;
    plan.bits += plan.channels[c].bits;
  }
  return true;
}

GolombTuning AlacEncoder::GolombTuningOf(uint32_t adaptationFactor) const {
  return GolombTuning{options_.initialMean, (adaptationFactor * options_.meanMultiplier) >> 2,
                      options_.riceLimit};
}

bool AlacEncoder::WriteCompressed(BitWriter& out, uint32_t tag, uint32_t instance, bool pair,
                                  const ElementPlan& plan) {
  const uint32_t num = frameSamples_;
  const uint32_t count = pair ? 2u : 1u;
  WriteElementHeader(out, tag, instance, plan.shiftBytes, false);
  // A single channel's mix fields are read and ignored.
  out.Write(plan.mixShift, 8);
  out.Write(alac::ToUnsigned32(plan.mixWeight) & 0xFFu, 8);
  for (uint32_t c = 0; c < count; ++c) WriteChannelHeader(out, plan.channels[c]);
  // Low bytes come per sample, the first channel's before the second's.
  for (uint32_t i = 0; plan.shiftBytes != 0 && i < num; ++i) {
    for (uint32_t c = 0; c < count; ++c) out.Write(plan.lowBits[c][i], 8u * plan.shiftBytes);
  }
  for (uint32_t c = 0; c < count; ++c) {
    const GolombTuning tuning = GolombTuningOf(plan.channels[c].adaptationFactor);
    if (!EncodeResiduals(out, plan.channels[c].residuals.data(), num, plan.sampleBits, tuning)) {
      return false;
    }
  }
  return true;
}

void AlacEncoder::WriteUncompressed(BitWriter& out, uint32_t tag, uint32_t instance,
                                    uint32_t channel, bool pair) {
  // Uncompressed samples are full width: no low bytes are split off.
  WriteElementHeader(out, tag, instance, 0, true);
  const uint32_t count = pair ? 2u : 1u;
  for (uint32_t i = 0; i < frameSamples_; ++i) {
    for (uint32_t c = 0; c < count; ++c) {
      out.Write(alac::ToUnsigned32(channels_[channel + c][i]), options_.bitDepth);
    }
  }
  stats_.uncompressedElements += 1;
}

uint32_t AlacEncoder::CarrySlot(uint32_t channel, uint32_t shiftBytes) {
  return channel * kCarrySlotsPerChannel + shiftBytes;
}

void AlacEncoder::KeepForNextFrame(uint32_t channel, uint32_t count, const ElementPlan& chosen) {
  for (uint32_t c = 0; c < count; ++c) {
    const ChannelPlan& plan = chosen.channels[c];
    ChannelPlan& keep = carried_[CarrySlot(channel + c, chosen.shiftBytes)];
    const bool adaptive = plan.order >= 1 && plan.order <= kMaxAdaptiveOrder && plan.mode == 0;
    keep.order = adaptive ? plan.order : kOrderCopy;
    keep.quantShift = plan.quantShift;
    keep.adapted = plan.adapted;
    keep.adaptationFactor = plan.adaptationFactor;
  }
}

uint64_t AlacEncoder::ExactElementBits(const ElementPlan& plan, uint32_t count,
                                       uint64_t startBit) const {
  const uint32_t num = frameSamples_;
  uint64_t bits = kElementHeaderBits + (num != options_.frameLength ? kPartialCountBits : 0) +
                  kMixFieldsBits + uint64_t{num} * 8u * plan.shiftBytes * count;
  for (uint32_t c = 0; c < count; ++c) {
    bits += kChannelHeaderBits + uint64_t{kCoefficientBits} * plan.channels[c].order;
  }
  for (uint32_t c = 0; c < count; ++c) {
    // The coder's longest codes depend on where they start in a byte.
    BitCounter counter(startBit + bits);
    if (!EncodeResiduals(counter, plan.channels[c].residuals.data(), num, plan.sampleBits,
                         GolombTuningOf(plan.channels[c].adaptationFactor))) {
      return UINT64_MAX;
    }
    bits = counter.BitCount() - startBit;
  }
  return bits;
}

uint64_t AlacEncoder::GuessBitsWithMoreLowBytes(const ElementPlan& plan, uint32_t count) {
  const uint32_t num = frameSamples_;
  const uint32_t shiftBytes = plan.shiftBytes + 1;
  uint64_t bits = kElementHeaderBits + (num != options_.frameLength ? kPartialCountBits : 0) +
                  kMixFieldsBits + uint64_t{num} * 8u * shiftBytes * count;
  std::vector<int32_t>& high = mixScratch_[0];
  high.resize(num);
  for (uint32_t c = 0; c < count; ++c) {
    const ChannelPlan& channelPlan = plan.channels[c];
    for (uint32_t i = 0; i < num; ++i) high[i] = channelPlan.residuals[i] >> 8;
    bits += kChannelHeaderBits + uint64_t{kCoefficientBits} * channelPlan.order +
            EstimateResidualBits(high.data(), num);
  }
  return bits;
}

bool AlacEncoder::LowByteMayBePredictable(const ElementPlan& plan, uint32_t count) const {
  // With small residuals the byte below them may code in fewer bits than
  // its eight; with large ones it lies under the prediction's error, and
  // coding it costs at least what sending it does.
  uint64_t magnitudes = 0;
  for (uint32_t c = 0; c < count; ++c) {
    for (int32_t r : plan.channels[c].residuals) {
      magnitudes += static_cast<uint64_t>(r < 0 ? -int64_t{r} : int64_t{r});
    }
  }
  return magnitudes <= uint64_t{kPredictableStep} * frameSamples_ * count;
}

void AlacEncoder::EncodeElement(BitWriter& out, uint32_t channel, uint32_t tag, uint32_t instance) {
  const bool pair = tag == alac::kAlacTagCpe;
  const uint32_t count = pair ? 2u : 1u;
  if (options_.forceUncompressed) {
    WriteUncompressed(out, tag, instance, channel, pair);
    return;
  }
  const uint64_t headerBits =
      kElementHeaderBits + (frameSamples_ != options_.frameLength ? kPartialCountBits : 0);
  const uint64_t uncompressedBits =
      headerBits + uint64_t{frameSamples_} * count * options_.bitDepth;
  // Where the low bits of 24-bit samples are noise, no predictor removes
  // them and the coder pays more for them than their own width (its running
  // mean falls back to a small value after each residual above 16 bits):
  // sending one or two low bytes raw costs less. The element starts from
  // the low bytes its previous frame sent raw. A further low byte is tried
  // while the coded size of the best so far is above a guess of what it
  // would give (the best residuals without their low byte), one fewer while
  // the residuals are small enough for the byte below them to be
  // predictable; each is kept when its own coded size is smaller.
  const bool searchLowBytes =
      options_.shiftBytes < 0 && options_.bitDepth == 24 && options_.searchLowByte;
  const uint32_t firstShift = options_.shiftBytes > 0 ? static_cast<uint32_t>(options_.shiftBytes)
                              : searchLowBytes        ? lastShiftBytes_[channel]
                                                      : 0;
  // The plan's size may be an estimate: the element is coded for real, and
  // taken back when it does not fit the coder or comes out no smaller than
  // another coding or the samples themselves.
  const uint64_t start = out.BitCount();
  ElementPlan& best = elementPlans_[0];
  const bool found = PlanElement(channel, pair, firstShift, best);
  uint64_t bestBits = UINT64_MAX;
  if (found && WriteCompressed(out, tag, instance, pair, best)) bestBits = out.BitCount() - start;
  const auto tryShift = [&](uint32_t shiftBytes) {
    ElementPlan& candidate = elementPlans_[1];
    if (!PlanElement(channel, pair, shiftBytes, candidate)) return false;
    const uint64_t bits = ExactElementBits(candidate, count, start);
    if (bits >= bestBits) return false;
    std::swap(best, candidate);
    bestBits = bits;
    out.Truncate(start);
    WriteCompressed(out, tag, instance, pair, best);
    return true;
  };
  bool moved = false;
  while (found && searchLowBytes && best.shiftBytes < kMaxShiftBytes &&
         GuessBitsWithMoreLowBytes(best, count) < std::min(bestBits, uncompressedBits) &&
         tryShift(best.shiftBytes + 1)) {
    moved = true;
  }
  while (found && searchLowBytes && !moved && best.shiftBytes > 0 &&
         LowByteMayBePredictable(best, count) && tryShift(best.shiftBytes - 1)) {
  }
  if (found && searchLowBytes) lastShiftBytes_[channel] = best.shiftBytes;
  // A forced coding choice is kept even where it does not pay.
  const bool pinned = options_.forcedOrder >= 0 || options_.forcedQuantShift >= 0 ||
                      options_.predictionMode != 0 || (pair && options_.forceMix) ||
                      options_.shiftBytes > 0;
  if (found) KeepForNextFrame(channel, count, best);
  if (bestBits != UINT64_MAX && (pinned || bestBits < uncompressedBits)) {
    stats_.compressedElements += 1;
    return;
  }
  out.Truncate(start);
  WriteUncompressed(out, tag, instance, channel, pair);
}

}  // namespace alacenc
