// SPDX-License-Identifier: Apache-2.0
// ALAC encoder: linear-prediction analysis (windowed autocorrelation and
// Levinson-Durbin) and coefficient quantisation.
#ifndef TOOLS_ENCODER_LPC_H
#define TOOLS_ENCODER_LPC_H

#include <array>
#include <cstdint>
#include <vector>

namespace alacenc {

constexpr uint32_t kMaxLpcOrder = 30;

// Predictor coefficients for every order 1 to maxOrder from one analysis:
// Levinson-Durbin yields all lower orders on its way to the highest.
class LpcAnalysis {
 public:
  // Analyses num samples with a tapered window; maxOrder 1 to kMaxLpcOrder.
  void Analyse(const int32_t* samples, uint32_t num, uint32_t maxOrder);

  // The order-p predictor, coefficient 0 for the newest sample. Orders above
  // the analysed maximum, or that the recursion could not reach (a silent or
  // degenerate block), give all zeros.
  const std::array<double, kMaxLpcOrder>& Coefficients(uint32_t order) const;

  // The order-p predictor for the decoder's anchored form, which predicts
  // x[j] - a from x[j-1-i] - a with the anchor a = x[j-p-1]: least squares
  // over the same autocorrelation. All zeros when the system is singular.
  std::array<double, kMaxLpcOrder> AnchoredCoefficients(uint32_t order) const;

  // What share of the block's (windowed) energy the analysed order leaves
  // unpredicted: near 1 for noise, far below for tonal material. 1 when
  // nothing could be analysed.
  double UnpredictedShare() const { return unpredictedShare_; }

 private:
  std::vector<float> window_;
  std::vector<double> windowed_;
  std::array<std::array<double, kMaxLpcOrder>, kMaxLpcOrder + 1> coefs_{};
  std::array<double, kMaxLpcOrder + 2> autocorrelation_{};
  uint32_t analysedOrder_ = 0;
  double unpredictedShare_ = 1.0;
};

// How far apart a block's samples can be: the whole spread, and the largest
// step between neighbours (samples d apart differ by at most d steps).
struct SampleSpread {
  double range = 0.0;
  double maxStep = 0.0;
};
SampleSpread MeasureSpread(const int32_t* samples, uint32_t num);

// The finest coefficient scale 2^quantShift (quantShift up to maxShift) at
// which every coefficient stays clear of the 16-bit limits and the
// prediction sum stays clear of 32 bits, leaving room for the decoder's
// adaptation to move them. (The decoder's sum wraps; a wrapped prediction
// is still lossless but useless.)
uint32_t FittingQuantShift(const std::array<double, kMaxLpcOrder>& coefs, uint32_t order,
                           const SampleSpread& spread, uint32_t maxShift);

// The finest scale 2^quantShift (up to maxShift) at which every coefficient
// stays clear of the 16-bit limits, whatever the prediction sums do.
uint32_t CoefficientFitShift(const std::array<double, kMaxLpcOrder>& coefs, uint32_t order,
                             uint32_t maxShift);

// Quantises coefficients to signed 16 bits scaled by 2^quantShift, rounding
// to nearest and clamping.
void QuantiseCoefficients(const std::array<double, kMaxLpcOrder>& coefs, uint32_t order,
                          uint32_t quantShift, int16_t* out);

}  // namespace alacenc

#endif  // TOOLS_ENCODER_LPC_H
