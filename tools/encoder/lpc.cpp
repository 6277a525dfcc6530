// SPDX-License-Identifier: Apache-2.0
// ALAC encoder: linear-prediction analysis and coefficient quantisation.
#include "tools/encoder/lpc.h"

#include <algorithm>
#include <cmath>

namespace alacenc {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A Tukey window (cosine tapers over a quarter at each end, flat between):
// it keeps most of the block's energy while avoiding the edge effects of a
// rectangular window.
void BuildWindow(std::vector<float>& window, uint32_t num) {
  window.assign(num, 1.0f);
  const uint32_t taper = num / 4;
  if (taper < 2) return;
  for (uint32_t i = 0; i < taper; ++i) {
    const double w = 0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / taper);
    window[i] = static_cast<float>(w);
    window[num - 1 - i] = static_cast<float>(w);
  }
}

// r[lag] = sum of x[i] * x[i - lag] for lags 0 to lastLag (below num).
// Four lags share a pass: four independent sums keep the multipliers busy
// where one would wait on each addition, and each lag still adds its terms
// in the order of i.
void Autocorrelation(const double* x, uint32_t num, uint32_t lastLag, double* r) {
  constexpr uint32_t kLagsPerPass = 4;
  for (uint32_t first = 0; first <= lastLag; first += kLagsPerPass) {
    const uint32_t lags = std::min(kLagsPerPass, lastLag + 1 - first);
    double sum[kLagsPerPass] = {0.0, 0.0, 0.0, 0.0};
    // The first terms of the higher lags of the pass.
    uint32_t i = first;
    for (; i < first + lags - 1 && i < num; ++i) {
      for (uint32_t k = 0; first + k <= i; ++k) sum[k] += x[i] * x[i - first - k];
    }
    if (lags == kLagsPerPass) {
      for (; i < num; ++i) {
        const double xi = x[i];
        sum[0] += xi * x[i - first];
        sum[1] += xi * x[i - first - 1];
        sum[2] += xi * x[i - first - 2];
        sum[3] += xi * x[i - first - 3];
      }
    } else {
      for (; i < num; ++i) {
        for (uint32_t k = 0; k < lags; ++k) sum[k] += x[i] * x[i - first - k];
      }
    }
    for (uint32_t k = 0; k < lags; ++k) r[first + k] = sum[k];
  }
}

}  // namespace

std::array<double, kMaxLpcOrder> LpcAnalysis::AnchoredCoefficients(uint32_t order) const {
  std::array<double, kMaxLpcOrder> c{};
  if (order == 0 || order > analysedOrder_ || autocorrelation_[0] <= 0.0) return c;
  const auto& r = autocorrelation_;
  const uint32_t p = order;
  // Normal equations A c = b with z_i = x[j-1-i] - x[j-p-1], y = x[j] - x[j-p-1].
  double a[kMaxLpcOrder][kMaxLpcOrder];
  double b[kMaxLpcOrder];
  for (uint32_t i = 0; i < p; ++i) {
    for (uint32_t k = 0; k < p; ++k) {
      const uint32_t d = i > k ? i - k : k - i;
      a[i][k] = r[d] - r[p - i] - r[p - k] + r[0];
    }
    a[i][i] *= 1.0 + 1e-9;
    b[i] = r[i + 1] - r[p - i] - r[p + 1] + r[0];
  }
  // Cholesky factorisation A = L L^T, in place in the lower triangle.
  for (uint32_t i = 0; i < p; ++i) {
    for (uint32_t k = 0; k <= i; ++k) {
      double sum = a[i][k];
      for (uint32_t m = 0; m < k; ++m) sum -= a[i][m] * a[k][m];
      if (i == k) {
        if (!(sum > 0.0)) return c;
        a[i][i] = std::sqrt(sum);
      } else {
        a[i][k] = sum / a[k][k];
      }
    }
  }
  double y[kMaxLpcOrder];
  for (uint32_t i = 0; i < p; ++i) {
    double sum = b[i];
    for (uint32_t m = 0; m < i; ++m) sum -= a[i][m] * y[m];
    y[i] = sum / a[i][i];
  }
  for (uint32_t i = p; i-- > 0;) {
    double sum = y[i];
    for (uint32_t m = i + 1; m < p; ++m) sum -= a[m][i] * c[m];
    c[i] = sum / a[i][i];
  }
  return c;
}

void LpcAnalysis::Analyse(const int32_t* samples, uint32_t num, uint32_t maxOrder) {
  for (auto& row : coefs_) row.fill(0.0);
  autocorrelation_.fill(0.0);
  analysedOrder_ = 0;
  unpredictedShare_ = 1.0;
  if (maxOrder > kMaxLpcOrder) maxOrder = kMaxLpcOrder;
  if (num <= maxOrder || maxOrder == 0) return;
  if (window_.size() != num) BuildWindow(window_, num);
  windowed_.resize(num);
  for (uint32_t i = 0; i < num; ++i) windowed_[i] = samples[i] * static_cast<double>(window_[i]);

  std::array<double, kMaxLpcOrder + 2> r{};
  const uint32_t lastLag = maxOrder + 1 < num ? maxOrder + 1 : num - 1;
  Autocorrelation(windowed_.data(), num, lastLag, r.data());
  autocorrelation_ = r;
  analysedOrder_ = maxOrder;
  if (r[0] <= 0.0) return;
  r[0] *= 1.0 + 1e-9;  // a little white noise keeps the recursion stable

  // Levinson-Durbin; a[] holds the current predictor x[n] ~ sum a[i] x[n-1-i].
  std::array<double, kMaxLpcOrder> a{};
  std::array<double, kMaxLpcOrder> previous{};
  double error = r[0];
  for (uint32_t p = 1; p <= maxOrder; ++p) {
    double acc = r[p];
    for (uint32_t i = 0; i + 1 < p; ++i) acc -= a[i] * r[p - 1 - i];
    const double reflection = acc / error;
    previous = a;
    a[p - 1] = reflection;
    for (uint32_t i = 0; i + 1 < p; ++i) a[i] = previous[i] - reflection * previous[p - 2 - i];
    error *= 1.0 - reflection * reflection;
    coefs_[p] = a;
    if (!(error > 0.0)) break;  // the remaining orders stay zero
  }
  unpredictedShare_ = std::clamp(error / r[0], 0.0, 1.0);
}

const std::array<double, kMaxLpcOrder>& LpcAnalysis::Coefficients(uint32_t order) const {
  return coefs_[order > kMaxLpcOrder ? 0 : order];
}

SampleSpread MeasureSpread(const int32_t* x, uint32_t num) {
  SampleSpread spread;
  if (num == 0) return spread;
  int64_t lo = x[0], hi = x[0], step = 0;
  for (uint32_t i = 1; i < num; ++i) {
    lo = std::min<int64_t>(lo, x[i]);
    hi = std::max<int64_t>(hi, x[i]);
    const int64_t d = int64_t{x[i]} - x[i - 1];
    step = std::max(step, d < 0 ? -d : d);
  }
  spread.range = static_cast<double>(hi - lo);
  spread.maxStep = static_cast<double>(step);
  return spread;
}

namespace {
constexpr double kCoefficientLimit = 30000.0;  // adaptation moves a coefficient slowly
constexpr double kSumLimit = 536870912.0;      // 2^29: a quarter of the 32-bit range
}  // namespace

uint32_t CoefficientFitShift(const std::array<double, kMaxLpcOrder>& coefs, uint32_t order,
                             uint32_t maxShift) {
  double largest = 0.0;
  for (uint32_t i = 0; i < order && i < kMaxLpcOrder; ++i) {
    largest = std::max(largest, std::fabs(coefs[i]));
  }
  uint32_t shift = maxShift;
  while (shift > 0 && largest * std::ldexp(1.0, static_cast<int>(shift)) > kCoefficientLimit) {
    --shift;
  }
  return shift;
}

uint32_t FittingQuantShift(const std::array<double, kMaxLpcOrder>& coefs, uint32_t order,
                           const SampleSpread& spread, uint32_t maxShift) {
  double largest = 0.0;
  double total = 0.0;  // bound of the sum at scale 1
  for (uint32_t i = 0; i < order && i < kMaxLpcOrder; ++i) {
    // Tap i looks back i + 1 samples from the prediction; the anchor lies
    // order + 1 back, so the difference spans order - i steps.
    const double distance = std::min(spread.range, (order - i) * spread.maxStep);
    largest = std::max(largest, std::fabs(coefs[i]));
    total += std::fabs(coefs[i]) * distance;
  }
  uint32_t shift = maxShift;
  while (shift > 0) {
    const double scale = std::ldexp(1.0, static_cast<int>(shift));
    if (largest * scale <= kCoefficientLimit && total * scale <= kSumLimit) break;
    --shift;
  }
  return shift;
}

void QuantiseCoefficients(const std::array<double, kMaxLpcOrder>& coefs, uint32_t order,
                          uint32_t quantShift, int16_t* out) {
  const double scale = std::ldexp(1.0, static_cast<int>(quantShift));
  for (uint32_t i = 0; i < order && i < kMaxLpcOrder; ++i) {
    double q = std::nearbyint(coefs[i] * scale);
    if (q > 32767.0) q = 32767.0;
    if (q < -32768.0) q = -32768.0;
    out[i] = static_cast<int16_t>(q);
  }
}

}  // namespace alacenc
