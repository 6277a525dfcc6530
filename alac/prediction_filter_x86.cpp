// SPDX-License-Identifier: Apache-2.0
// ALAC decoding engine: x86-64 AVX2 kernels of the prediction filter for orders 1
// to 16, with the history window, the coefficients and the adaptation in
// vector registers (one register of eight taps up to order 8, two up to 16).
// Compiled for the baseline target: each kernel enables AVX2 with a target
// attribute and is only called after the processor was found to support it.
#include "alac/build_switches.h"
#include "alac/prediction_kernels.h"

#if ALAC_AVX2_KERNELS

#include <immintrin.h>

#include "alac/adaptive_golomb_steps.h"
#include "alac/wrap_arith.h"

namespace alac::detail {

namespace {

#define ALAC_TARGET_AVX2 __attribute__((target("avx2")))

constexpr unsigned kLanes = 8;

// Lane k of the window, counted over all registers, holds out[j - taps + k]
// with taps = 8 * kRegs; the filter of order n uses lanes taps - n to
// taps - 1, the oldest tap (lane taps - n) first in the adaptation. Lanes
// below carry weight 0 and coefficient 0 and are never adapted; with kRegs
// the fewest registers that hold the order (TapRegisters), they are all in
// register 0.
template <unsigned kRegs>
struct LaneSetup {
  static constexpr unsigned kTaps = kLanes * kRegs;
  alignas(32) int32_t coef[kTaps];
  alignas(32) int32_t weight[kTaps];
  alignas(32) int32_t live[kTaps];

  // The coefficients of lanes below negatedLanes negated (see StepAvx2).
  LaneSetup(const int16_t* coefs, uint32_t order, unsigned negatedLanes)
      : coef{}, weight{}, live{} {
    for (unsigned k = kTaps - order; k < kTaps; ++k) {
      coef[k] = k < negatedLanes ? -coefs[kTaps - 1 - k] : coefs[kTaps - 1 - k];
      weight[k] = static_cast<int32_t>(k - (kTaps - order) + 1);
      live[k] = -1;
    }
  }
};

// One channel's filter state, all in vector registers.
template <unsigned kRegs>
struct Avx2Channel {
  const int32_t* in;
  int32_t* out;
  int32_t anchorLag;  // order + 1: the anchor of sample j is out[j - anchorLag]
  // Negated, so that their products with anchor - out sum to the
  // prediction's, but in the registers the kernel wraps (see StepAvx2).
  __m256i coef[kRegs];
  __m256i weight[kRegs];  // 1 .. order from the oldest tap; 0 in unused lanes
  __m256i live[kRegs];    // all ones in the lanes of the taps in use
  __m256i newest;         // out[j - 8 .. j - 1], the window's last register
  __m128i quantShift;
  __m128i wrapShift;
  __m128i bias;      // 2^(quantShift - 1) in every lane, 0 for quantShift 0
  __m256i rounding;  // 2^quantShift - 1: the rounding of a negative residual's steps
};

template <unsigned kRegs>
ALAC_TARGET_AVX2 Avx2Channel<kRegs> SetUpAvx2(const PredictorChannel& p, int32_t first,
                                              unsigned negatedLanes) {
  const LaneSetup<kRegs> lanes(p.coefs, p.order, negatedLanes);
  Avx2Channel<kRegs> c;
  c.in = p.in;
  c.out = p.out;
  c.anchorLag = static_cast<int32_t>(p.order) + 1;
  for (unsigned r = 0; r < kRegs; ++r) {
    c.coef[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.coef + kLanes * r));
    c.weight[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.weight + kLanes * r));
    c.live[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.live + kLanes * r));
  }
  c.newest = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.out + first - 8));
  c.quantShift = _mm_cvtsi32_si128(static_cast<int>(p.quantShift));
  c.wrapShift = _mm_cvtsi32_si128(static_cast<int>(p.wrapShift));
  c.bias = _mm_set1_epi32(p.quantShift == 0 ? 0 : static_cast<int32_t>(1u << (p.quantShift - 1u)));
  c.rounding = _mm256_set1_epi32(static_cast<int32_t>((1u << p.quantShift) - 1u));
  return c;
}

// Inclusive sums of the lanes up to each lane, plus carry.
ALAC_TARGET_AVX2 inline __m256i PrefixSum(__m256i v, __m256i carry) {
  __m256i x = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
  x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
  // Carry the low half's total into every lane of the high half.
  const __m256i lowTotal = _mm256_shuffle_epi32(x, 0xFF);
  x = _mm256_add_epi32(x, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
  return _mm256_add_epi32(x, carry);
}

// The eight lanes moved down by one, lane 7 taken from lane 0 of `next`.
ALAC_TARGET_AVX2 inline __m256i ShiftIn(__m256i lanes, __m256i next) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(lanes, next, 0x21), lanes, 4);
}

// Sample j of one channel. The sample is computed in the vector unit, so it
// goes into the newest register of the window without a round trip through a
// general register; the older registers are read from out, whose samples
// there were stored at least nine steps before (no store to forward).
// k holds the constants (weights, lanes, shifts, anchor lag): c's own, or
// those of a channel of the same order and shifts, which then spares the
// registers of a second copy. In the newest kWrapped registers (0, 1 or
// kRegs) each coefficient is wrapped to 16 bits after its update, as the
// format wraps it: the registers whose coefficients may reach the wrap
// (high coefficient shifts give the newest taps coefficients near it). Those
// are held as they are, not negated: the negation of -32768 is outside the
// 16-bit range that one wrap keeps them in, and their products are
// subtracted. In the others no coefficient can reach the wrap (each moves by
// at most 1 per sample). kPadded: the order may take fewer registers than
// kRegs (a pair of unequal orders), so that lanes out of use may lie beyond
// register 0.
template <unsigned kRegs, unsigned kWrapped, bool kPadded = false>
ALAC_TARGET_AVX2 inline void StepAvx2(Avx2Channel<kRegs>& c, int32_t j,
                                      const Avx2Channel<kRegs>& k) {
  constexpr unsigned kFirstWrapped = kRegs - kWrapped;
  constexpr bool kAllWrapped = kFirstWrapped == 0;
  const __m256i anchor = _mm256_set1_epi32(c.out[j - k.anchorLag]);
  const __m256i residual = _mm256_set1_epi32(c.in[j]);
  // The taps' anchor - out, a(i) of the adaptation (the window's first
  // register holds the oldest samples, out[j - taps ...]): subtracted from
  // the anchor, each older register is one instruction with its load.
  const int32_t* older = c.out + j - static_cast<int32_t>(LaneSetup<kRegs>::kTaps);
  __m256i a[kRegs];
  for (unsigned r = 0; r + 1 < kRegs; ++r) {
    a[r] = _mm256_sub_epi32(
        anchor, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(older + kLanes * r)));
  }
  a[kRegs - 1] = _mm256_sub_epi32(anchor, c.newest);
  // The sum of the products, negated where every register is wrapped.
  __m256i products = _mm256_mullo_epi32(c.coef[0], a[0]);
  for (unsigned r = 1; r < kRegs; ++r) {
    const __m256i product = _mm256_mullo_epi32(c.coef[r], a[r]);
    products = r >= kFirstWrapped && !kAllWrapped ? _mm256_sub_epi32(products, product)
                                                  : _mm256_add_epi32(products, product);
  }

  // The wrapped sum of the products, in every lane.
  __m128i sum =
      _mm_add_epi32(_mm256_castsi256_si128(products), _mm256_extracti128_si256(products, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  const __m128i pred = _mm_sra_epi32(
      kAllWrapped ? _mm_sub_epi32(k.bias, sum) : _mm_add_epi32(sum, k.bias), k.quantShift);
  __m128i sample = _mm_add_epi32(pred, _mm256_castsi256_si128(_mm256_add_epi32(residual, anchor)));
  sample = _mm_sra_epi32(_mm_sll_epi32(sample, k.wrapShift), k.wrapShift);
  c.out[j] = _mm_cvtsi128_si32(sample);

  // Each tap's step takes |a| / 2^quantShift (rounded away from zero for a
  // negative residual) times its weight off |residual|; the taps adapted are
  // those before which the steps have not yet used it up. A positive residual
  // moves each coefficient against the sign of its a, a negative one with it:
  // the negated coefficient plus sign(a) times direction, the residual's
  // sign (the coefficient less it, where not negated).
  const __m256i negative = _mm256_srai_epi32(residual, 31);
  const __m256i rounding = _mm256_and_si256(negative, k.rounding);
  const __m256i budget = _mm256_abs_epi32(residual);
  const __m256i direction = _mm256_or_si256(negative, _mm256_set1_epi32(1));
  __m256i carry = _mm256_setzero_si256();
  for (unsigned r = 0; r < kRegs; ++r) {
    const __m256i magnitude = _mm256_add_epi32(_mm256_abs_epi32(a[r]), rounding);
    const __m256i step = _mm256_mullo_epi32(_mm256_srl_epi32(magnitude, k.quantShift), k.weight[r]);
    const __m256i through = PrefixSum(step, carry);
    const __m256i before = _mm256_sub_epi32(through, step);
    __m256i adapt = _mm256_cmpgt_epi32(budget, before);
    if (r == 0 || kPadded) adapt = _mm256_and_si256(adapt, k.live[r]);
    const __m256i nudge = _mm256_sign_epi32(direction, a[r]);
    if (r >= kFirstWrapped) {
      c.coef[r] = _mm256_sub_epi32(c.coef[r], _mm256_and_si256(nudge, adapt));
      c.coef[r] = _mm256_srai_epi32(_mm256_slli_epi32(c.coef[r], 16), 16);
    } else {
      c.coef[r] = _mm256_add_epi32(c.coef[r], _mm256_and_si256(nudge, adapt));
    }
    if (r + 1 < kRegs) carry = _mm256_permutevar8x32_epi32(through, _mm256_set1_epi32(7));
  }

  c.newest = ShiftIn(c.newest, _mm256_castsi128_si256(sample));
}

template <unsigned kRegs, unsigned kWrapped = 0, bool kPadded = false>
ALAC_TARGET_AVX2 inline void StepAvx2(Avx2Channel<kRegs>& c, int32_t j) {
  StepAvx2<kRegs, kWrapped, kPadded>(c, j, c);
}

template <unsigned kRegs>
ALAC_TARGET_AVX2 void StoreCoefs(const Avx2Channel<kRegs>& c, const PredictorChannel& p,
                                 unsigned negatedLanes) {
  constexpr unsigned kTaps = LaneSetup<kRegs>::kTaps;
  alignas(32) int32_t lanes[kTaps];
  for (unsigned r = 0; r < kRegs; ++r) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + kLanes * r), c.coef[r]);
  }
  for (unsigned k = kTaps - p.order; k < kTaps; ++k) {
    const auto lane = static_cast<uint32_t>(lanes[k]);
    p.coefs[kTaps - 1 - k] = static_cast<int16_t>(k < negatedLanes ? 0u - lane : lane);
  }
}

// Orders 1 to 4 in one 128-bit register of four taps, laid out as one
// register of Avx2Channel: half the lanes, so that the sum of the products
// and the sums of the steps take two steps where eight lanes take three.
struct NarrowChannel {
  const int32_t* in;
  int32_t* out;
  int32_t anchorLag;
  __m128i coef;  // negated, as Avx2Channel's
  __m128i weight;
  __m128i live;
  __m128i newest;  // out[j - 4 .. j - 1]
  __m128i quantShift;
  __m128i wrapShift;
  __m128i bias;
  __m128i rounding;
};

constexpr uint32_t kNarrowTaps = 4;

ALAC_TARGET_AVX2 NarrowChannel SetUpNarrow(const PredictorChannel& p, int32_t first, bool negated) {
  alignas(16) int32_t coef[kNarrowTaps] = {};
  alignas(16) int32_t weight[kNarrowTaps] = {};
  alignas(16) int32_t live[kNarrowTaps] = {};
  for (unsigned k = kNarrowTaps - p.order; k < kNarrowTaps; ++k) {
    coef[k] = negated ? -p.coefs[kNarrowTaps - 1 - k] : p.coefs[kNarrowTaps - 1 - k];
    weight[k] = static_cast<int32_t>(k - (kNarrowTaps - p.order) + 1);
    live[k] = -1;
  }
  NarrowChannel c;
  c.in = p.in;
  c.out = p.out;
  c.anchorLag = static_cast<int32_t>(p.order) + 1;
  c.coef = _mm_load_si128(reinterpret_cast<const __m128i*>(coef));
  c.weight = _mm_load_si128(reinterpret_cast<const __m128i*>(weight));
  c.live = _mm_load_si128(reinterpret_cast<const __m128i*>(live));
  c.newest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.out + first - 4));
  c.quantShift = _mm_cvtsi32_si128(static_cast<int>(p.quantShift));
  c.wrapShift = _mm_cvtsi32_si128(static_cast<int>(p.wrapShift));
  c.bias = _mm_set1_epi32(p.quantShift == 0 ? 0 : static_cast<int32_t>(1u << (p.quantShift - 1u)));
  c.rounding = _mm_set1_epi32(static_cast<int32_t>((1u << p.quantShift) - 1u));
  return c;
}

// Sample j of a narrow channel, as StepAvx2 with one register.
template <bool kWrap>
ALAC_TARGET_AVX2 inline void StepNarrow(NarrowChannel& c, int32_t j, const NarrowChannel& k) {
  const __m128i anchor = _mm_set1_epi32(c.out[j - k.anchorLag]);
  const __m128i residual = _mm_set1_epi32(c.in[j]);
  const __m128i a = _mm_sub_epi32(anchor, c.newest);
  const __m128i products = _mm_mullo_epi32(c.coef, a);
  __m128i sum = _mm_add_epi32(products, _mm_shuffle_epi32(products, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  const __m128i pred =
      _mm_sra_epi32(kWrap ? _mm_sub_epi32(k.bias, sum) : _mm_add_epi32(sum, k.bias), k.quantShift);
  __m128i sample = _mm_add_epi32(pred, _mm_add_epi32(residual, anchor));
  sample = _mm_sra_epi32(_mm_sll_epi32(sample, k.wrapShift), k.wrapShift);
  c.out[j] = _mm_cvtsi128_si32(sample);

  const __m128i negative = _mm_srai_epi32(residual, 31);
  const __m128i magnitude = _mm_add_epi32(_mm_abs_epi32(a), _mm_and_si128(negative, k.rounding));
  const __m128i step = _mm_mullo_epi32(_mm_srl_epi32(magnitude, k.quantShift), k.weight);
  __m128i through = _mm_add_epi32(step, _mm_slli_si128(step, 4));
  through = _mm_add_epi32(through, _mm_slli_si128(through, 8));
  const __m128i before = _mm_sub_epi32(through, step);
  const __m128i adapt = _mm_and_si128(_mm_cmpgt_epi32(_mm_abs_epi32(residual), before), k.live);
  const __m128i nudge = _mm_sign_epi32(_mm_or_si128(negative, _mm_set1_epi32(1)), a);
  if constexpr (kWrap) {
    c.coef = _mm_sub_epi32(c.coef, _mm_and_si128(nudge, adapt));
    c.coef = _mm_srai_epi32(_mm_slli_epi32(c.coef, 16), 16);
  } else {
    c.coef = _mm_add_epi32(c.coef, _mm_and_si128(nudge, adapt));
  }
  // The lanes down by one, the sample into the last.
  c.newest = _mm_alignr_epi8(sample, c.newest, 4);
}

ALAC_TARGET_AVX2 void StoreCoefs(const NarrowChannel& c, const PredictorChannel& p,
                                 unsigned negatedLanes) {
  alignas(16) int32_t lanes[kNarrowTaps];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), c.coef);
  for (unsigned k = kNarrowTaps - p.order; k < kNarrowTaps; ++k) {
    const auto lane = static_cast<uint32_t>(lanes[k]);
    p.coefs[kNarrowTaps - 1 - k] = static_cast<int16_t>(negatedLanes != 0 ? 0u - lane : lane);
  }
}

// The kernels below take either channel: Channel<kRegs> names Avx2Channel
// for 1 to 4 registers of eight taps, and NarrowChannel for 0.
template <unsigned kRegs>
struct ChannelOfRegs {
  using Type = Avx2Channel<kRegs>;
};
template <>
struct ChannelOfRegs<0> {
  using Type = NarrowChannel;
};
template <unsigned kRegs>
using Channel = typename ChannelOfRegs<kRegs>::Type;

// The lanes whose coefficients are held negated: those of the registers
// the kernel does not wrap (kWrapped, the newest registers it wraps: 0, 1 or
// all; a narrow channel's one register is all).
template <unsigned kRegs, unsigned kWrapped>
constexpr unsigned kNegatedLanes = kRegs == 0 ? (kWrapped == 0 ? kNarrowTaps : 0u)
                                              : kLanes*(kRegs - kWrapped);

template <unsigned kRegs, unsigned kWrapped = 0>
ALAC_TARGET_AVX2 Channel<kRegs> SetUp(const PredictorChannel& p, int32_t first) {
  if constexpr (kRegs == 0) {
    return SetUpNarrow(p, first, kWrapped == 0);
  } else {
    return SetUpAvx2<kRegs>(p, first, kNegatedLanes<kRegs, kWrapped>);
  }
}

template <unsigned kRegs, unsigned kWrapped, bool kPadded = false>
ALAC_TARGET_AVX2 inline void Step(Channel<kRegs>& c, int32_t j, const Channel<kRegs>& k) {
  if constexpr (kRegs == 0) {
    StepNarrow<kWrapped != 0>(c, j, k);
  } else {
    StepAvx2<kRegs, kWrapped, kPadded>(c, j, k);
  }
}

// The registers a kernel holds the taps of the order in: 0 (a narrow
// channel) up to order 4.
inline uint32_t KernelRegisters(uint32_t order) {
  return order <= kNarrowTaps ? 0 : TapRegisters(order);
}

template <unsigned kRegs, unsigned kWrapped>
ALAC_TARGET_AVX2 void PredictOne(const PredictorChannel& p, int32_t first, int32_t last) {
  Channel<kRegs> c = SetUp<kRegs, kWrapped>(p, first);
  for (int32_t j = first; j < last; ++j) Step<kRegs, kWrapped>(c, j, c);
  StoreCoefs(c, p, kNegatedLanes<kRegs, kWrapped>);
}

// The two channels are independent: stepping them together lets each one's
// chain of dependent operations overlap the other's.
template <unsigned kRegs, unsigned kWrapped, bool kPadded>
ALAC_TARGET_AVX2 void PredictTwo(const PredictorChannel& a, const PredictorChannel& b,
                                 int32_t first, int32_t last) {
  Channel<kRegs> x = SetUp<kRegs, kWrapped>(a, first);
  Channel<kRegs> y = SetUp<kRegs, kWrapped>(b, first);
  for (int32_t j = first; j < last; ++j) {
    Step<kRegs, kWrapped, kPadded>(x, j, x);
    Step<kRegs, kWrapped, kPadded>(y, j, y);
  }
  StoreCoefs(x, a, kNegatedLanes<kRegs, kWrapped>);
  StoreCoefs(y, b, kNegatedLanes<kRegs, kWrapped>);
}

// Nothing beside the decoder's first steps, which decode the residuals of
// the decoded channel's warm-up.
struct NothingBeside {
  void operator()(uint32_t /*decoded*/) {}
};

// The decoder alone up to target residuals. Not inlined: the decoder's steps
// are long, and each kernel's copy would add 2 KiB of code.
ALAC_NOINLINE void DecodeOnly(golomb::BlockDecode& block, int32_t* out, uint32_t numSamples,
                              uint32_t target) {
  NothingBeside nothing;
  golomb::DecodeUntil(block, out, numSamples, target, nothing);
}

// The filters that step beside a decoder: the decoded channel's alone, or a
// pair's (the first channel's residuals decoded before, kShared: the second
// takes the first's constants). SetUp runs after the decoded channel's
// warm-up; Step(j) takes sample j of each; Store writes the coefficients back.
// kRegs is 0 (a narrow channel, orders up to 4) or 1.
template <unsigned kRegs>
struct OneFilter {
  const PredictorChannel& decoded;
  Channel<kRegs> c{};
  ALAC_TARGET_AVX2 void SetUp(int32_t first) {
    c = alac::detail::SetUp<kRegs>(decoded, first);
    c.in = c.out;  // in place: one array spares the loop a pointer
  }
  ALAC_TARGET_AVX2 void Step(int32_t j) { alac::detail::Step<kRegs, 0>(c, j, c); }
  ALAC_TARGET_AVX2 void Store() const { StoreCoefs(c, decoded, kNegatedLanes<kRegs, 0>); }
};

template <unsigned kRegs, bool kShared>
struct TwoFilters {
  const PredictorChannel& other;
  const PredictorChannel& decoded;
  Channel<kRegs> a{};
  Channel<kRegs> b{};
  ALAC_TARGET_AVX2 void SetUp(int32_t first) {
    a = alac::detail::SetUp<kRegs>(other, first);
    b = alac::detail::SetUp<kRegs>(decoded, first);
    a.in = a.out;
    b.in = b.out;
  }
  ALAC_TARGET_AVX2 void Step(int32_t j) {
    alac::detail::Step<kRegs, 0>(a, j, a);
    alac::detail::Step<kRegs, 0>(b, j, kShared ? a : b);
  }
  ALAC_TARGET_AVX2 void Store() const {
    StoreCoefs(a, other, kNegatedLanes<kRegs, 0>);
    StoreCoefs(b, decoded, kNegatedLanes<kRegs, 0>);
  }
};

// Sample j of the filters beside each step of the decoder. j starts
// kBesideLag residuals behind the decoder's count and stays at least that far
// behind, since each step decodes at least one residual; it therefore stays
// below the block's end.
template <typename Filters>
struct StepBeside {
  Filters& filters;
  int32_t& j;
  ALAC_TARGET_AVX2 void operator()(uint32_t /*decoded*/) {
    filters.Step(j);
    ++j;
  }
};

// Decodes the residuals of `decoded` from `next` into its out and runs the
// filters beside the decoder, from sample first, after the residuals of its
// warm-up. With kZeroStartDecodesOnly, a block whose residuals up to there
// are all 0 is only decoded, and `filtered` says so.
template <bool kZeroStartDecodesOnly, typename Filters>
ALAC_TARGET_AVX2 int32_t FilterBesideDecoder(const PredictorChannel& decoded, int32_t first,
                                             int32_t last, const ResidualSource& next,
                                             Filters& filters, bool& filtered) {
  golomb::BlockDecode block = golomb::StartBlock(*next.params, *next.reader, next.sampleBits);
  const auto start = static_cast<uint32_t>(first + kBesideLag);
  DecodeOnly(block, decoded.out, next.numSamples, start);
  if (block.status != 0) return golomb::FinishBlock(block, next.reader);
  filtered = !kZeroStartDecodesOnly || !AllZero(decoded.out, static_cast<int32_t>(start));
  if (!filtered) {
    DecodeOnly(block, decoded.out, next.numSamples, next.numSamples);
    return golomb::FinishBlock(block, next.reader);
  }
  decoded.out[0] = decoded.in[0];
  WarmUp(decoded, first);
  filters.SetUp(first);
  int32_t j = first;
  StepBeside<Filters> beside{filters, j};
  golomb::DecodeUntil(block, decoded.out, next.numSamples, next.numSamples, beside);
  const int32_t status = golomb::FinishBlock(block, next.reader);
  if (status != 0) return status;
  for (; j < last; ++j) filters.Step(j);
  filters.Store();
  return 0;
}

template <unsigned kRegs, bool kShared>
ALAC_TARGET_AVX2 int32_t PredictTwoBeside(const PredictorChannel& pa, const PredictorChannel& pb,
                                          int32_t first, int32_t last, const ResidualSource& next) {
  TwoFilters<kRegs, kShared> two{pa, pb};
  bool filtered = true;
  return FilterBesideDecoder<false>(pb, first, last, next, two, filtered);
}

}  // namespace

ALAC_TARGET_AVX2 ResidualBits SummariseAvx2(const int32_t* in, int32_t num) {
  __m256i any = _mm256_setzero_si256();
  __m256i folded = _mm256_setzero_si256();
  int32_t j = 0;
  for (; j + 8 <= num; j += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
    any = _mm256_or_si256(any, x);
    folded = _mm256_or_si256(folded, _mm256_xor_si256(x, _mm256_srai_epi32(x, 31)));
  }
  alignas(32) uint32_t a[8];
  alignas(32) uint32_t f[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(a), any);
  _mm256_store_si256(reinterpret_cast<__m256i*>(f), folded);
  ResidualBits r{0, 0};
  for (int k = 0; k < 8; ++k) {
    r.any |= a[k];
    r.folded |= f[k];
  }
  for (; j < num; ++j) {
    r.any |= ToUnsigned32(in[j]);
    r.folded |= ToUnsigned32(in[j] ^ (in[j] >> 31));
  }
  return r;
}

// The fewest registers of eight taps that hold the order, with or without
// the coefficients' wrap.
// Which registers a run wraps: none, the newest (which holds the taps of
// the newest eight coefficients), or all.
enum class Wrap : unsigned { kNone, kNewest, kAll };

// kWrapped of a kernel of kRegs registers for the run's Wrap.
template <unsigned kRegs, Wrap kWrap>
constexpr unsigned kWrappedOf = kWrap == Wrap::kNone     ? 0u
                                : kWrap == Wrap::kNewest ? 1u
                                                         : (kRegs == 0 ? 1u : kRegs);

// The fewest registers of taps that hold the order (a narrow one up to
// order 4), and the registers wrapped.
template <Wrap kWrap>
void PredictOneOf(const PredictorChannel& c, int32_t first, int32_t last) {
  switch (KernelRegisters(c.order)) {
    case 0: return PredictOne<0, kWrappedOf<0, kWrap>>(c, first, last);
    case 1: return PredictOne<1, kWrappedOf<1, kWrap>>(c, first, last);
    case 2: return PredictOne<2, kWrappedOf<2, kWrap>>(c, first, last);
    case 3: return PredictOne<3, kWrappedOf<3, kWrap>>(c, first, last);
    default: return PredictOne<4, kWrappedOf<4, kWrap>>(c, first, last);
  }
}

// The samples from j on that the kernel without the wrap takes next: the
// rest of the block where no coefficient can reach the wrap in it, else a
// run as long as the coefficients' headroom, if that is at least
// kMinUnwrappedRun samples; 0 when the rest needs the wrap. Runs end where
// the headroom is checked again.
int32_t RunWithoutWrap(int32_t headroom, int32_t j, int32_t last) {
  if (headroom >= last - j) return last - j;
  return headroom >= kMinUnwrappedRun ? headroom : 0;
}

// The wrap the rest of a block needs whose coefficients may reach the wrap:
// high coefficient shifts give the newest taps coefficients near it, and
// the older taps seldom.
Wrap WrapOfTheRest(const PredictorChannel& c, int32_t rest) {
  const bool olderClear =
      c.order <= kLanes || CoefHeadroom(c.coefs + kLanes, c.order - kLanes) >= rest;
  return olderClear ? Wrap::kNewest : Wrap::kAll;
}

void PredictAvx2(const PredictorChannel& c, int32_t first, int32_t last) {
  for (int32_t j = first; j < last;) {
    const int32_t run = RunWithoutWrap(CoefHeadroom(c.coefs, c.order), j, last);
    if (run == 0) {
      if (WrapOfTheRest(c, last - j) == Wrap::kNewest) {
        return PredictOneOf<Wrap::kNewest>(c, j, last);
      }
      return PredictOneOf<Wrap::kAll>(c, j, last);
    }
    PredictOneOf<Wrap::kNone>(c, j, j + run);
    j += run;
  }
}

ALAC_TARGET_AVX2 int32_t PredictAvx2BesideResiduals(const PredictorChannel& c, int32_t first,
                                                    int32_t last, const ResidualSource& next,
                                                    bool& filtered) {
  if (c.order <= kNarrowTaps) {
    OneFilter<0> narrow{c};
    return FilterBesideDecoder<true>(c, first, last, next, narrow, filtered);
  }
  OneFilter<1> one{c};
  return FilterBesideDecoder<true>(c, first, last, next, one, filtered);
}

int32_t PredictPairAvx2BesideResiduals(const PredictorChannel& a, const PredictorChannel& b,
                                       int32_t first, int32_t last, const ResidualSource& next) {
  const bool shared =
      a.order == b.order && a.quantShift == b.quantShift && a.wrapShift == b.wrapShift;
  if (a.order <= kNarrowTaps && b.order <= kNarrowTaps) {
    return shared ? PredictTwoBeside<0, true>(a, b, first, last, next)
                  : PredictTwoBeside<0, false>(a, b, first, last, next);
  }
  return shared ? PredictTwoBeside<1, true>(a, b, first, last, next)
                : PredictTwoBeside<1, false>(a, b, first, last, next);
}

// Both channels in the registers of the larger order.
template <Wrap kWrap, bool kPadded>
void PredictTwoOf(const PredictorChannel& a, const PredictorChannel& b, int32_t first,
                  int32_t last) {
  switch (KernelRegisters(a.order > b.order ? a.order : b.order)) {
    case 0: return PredictTwo<0, kWrappedOf<0, kWrap>, kPadded>(a, b, first, last);
    case 1: return PredictTwo<1, kWrappedOf<1, kWrap>, kPadded>(a, b, first, last);
    case 2: return PredictTwo<2, kWrappedOf<2, kWrap>, kPadded>(a, b, first, last);
    case 3: return PredictTwo<3, kWrappedOf<3, kWrap>, kPadded>(a, b, first, last);
    default: return PredictTwo<4, kWrappedOf<4, kWrap>, kPadded>(a, b, first, last);
  }
}

template <Wrap kWrap>
void PredictTwoOf(const PredictorChannel& a, const PredictorChannel& b, int32_t first,
                  int32_t last) {
  if (KernelRegisters(a.order) == KernelRegisters(b.order)) {
    return PredictTwoOf<kWrap, false>(a, b, first, last);
  }
  PredictTwoOf<kWrap, true>(a, b, first, last);
}

void PredictPairAvx2(const PredictorChannel& a, const PredictorChannel& b, int32_t first,
                     int32_t last) {
  for (int32_t j = first; j < last;) {
    const int32_t ha = CoefHeadroom(a.coefs, a.order);
    const int32_t hb = CoefHeadroom(b.coefs, b.order);
    const int32_t run = RunWithoutWrap(ha < hb ? ha : hb, j, last);
    if (run == 0) {
      // The newest register holds each channel's newest eight taps, also
      // in a pair of unequal orders.
      const bool newest = WrapOfTheRest(a, last - j) == Wrap::kNewest &&
                          WrapOfTheRest(b, last - j) == Wrap::kNewest;
      if (newest) return PredictTwoOf<Wrap::kNewest>(a, b, j, last);
      return PredictTwoOf<Wrap::kAll>(a, b, j, last);
    }
    PredictTwoOf<Wrap::kNone>(a, b, j, j + run);
    j += run;
  }
}

}  // namespace alac::detail

#endif  // ALAC_AVX2_KERNELS
