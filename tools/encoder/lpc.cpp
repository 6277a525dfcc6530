// ALAC encoder: linear-prediction analysis and coefficient quantisation.
#include "tools/encoder/lpc.h"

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

}  // namespace

void LpcAnalysis::Analyse(const int32_t* samples, uint32_t num, uint32_t maxOrder) {
  for (auto& row : coefs_) row.fill(0.0);
  if (maxOrder > kMaxLpcOrder) maxOrder = kMaxLpcOrder;
  if (num <= maxOrder || maxOrder == 0) return;
  if (window_.size() != num) BuildWindow(window_, num);
  windowed_.resize(num);
  for (uint32_t i = 0; i < num; ++i) windowed_[i] = samples[i] * static_cast<double>(window_[i]);

  std::array<double, kMaxLpcOrder + 1> r{};
  for (uint32_t lag = 0; lag <= maxOrder; ++lag) {
    double sum = 0.0;
    for (uint32_t i = lag; i < num; ++i) sum += windowed_[i] * windowed_[i - lag];
    r[lag] = sum;
  }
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
}

const std::array<double, kMaxLpcOrder>& LpcAnalysis::Coefficients(uint32_t order) const {
  return coefs_[order > kMaxLpcOrder ? 0 : order];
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
