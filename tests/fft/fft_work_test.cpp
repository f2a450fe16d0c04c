// Work records: a frame through a forward and an inverse record, and the minimum-phase spectrum
// of a log amplitude by way of the folded real cepstrum.

#include "fft/fft_work.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace trivox {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

TEST(FftWorkTest, ForwardThenInverseRecordReturnsNTimesTheWaveform) {
  const int n = 1024;
  ForwardFftWork forward(n);
  InverseFftWork inverse(n);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : forward.waveform) v = u(rng);
  RunTransform(forward.plan);
  for (int k = 0; k <= n / 2; ++k) inverse.spectrum[k] = forward.spectrum[k];
  RunTransform(inverse.plan);
  // Two transforms of about n log2 n roundings each, on samples of magnitude below 1.
  for (int j = 0; j < n; ++j) {
    EXPECT_NEAR(inverse.waveform[j], n * forward.waveform[j], 16.0 * kEpsilon * n * std::log2(n));
  }
}

class MinimumPhaseTest : public ::testing::Test {
 protected:
  static constexpr int kSize = 1024;
  MinimumPhaseWork work_{kSize};
};

// The amplitude is exp(re/n) of the second transform, whose real part reproduces n L[k] up to the
// rounding of two transforms of values of order |L| (here below 3): a relative error of a few
// hundred epsilon in the amplitude.
TEST_F(MinimumPhaseTest, AmplitudeIsExpOfLogAmplitude) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-3.0, 1.0);
  for (int k = 0; k <= kSize / 2; ++k) work_.log_amplitude[k] = u(rng);
  for (int k = kSize / 2 + 1; k < kSize; ++k) work_.log_amplitude[k] = 1e6;  // never read
  const std::vector<double> wanted(work_.log_amplitude.begin(),
                                   work_.log_amplitude.begin() + kSize / 2 + 1);
  ComputeMinimumPhaseSpectrum(work_);
  for (int k = 0; k <= kSize / 2; ++k) {
    const ComplexValue m = work_.min_phase_spectrum[k];
    const double amplitude = std::hypot(m.re, m.im);
    EXPECT_NEAR(amplitude / std::exp(wanted[k]), 1.0, 1e-12) << "k=" << k;
  }
}

// A constant log amplitude a has the cepstrum n a at quefrency 0 alone, so the spectrum is
// exp(a) with zero phase in every bin, to the rounding of the transforms.
TEST_F(MinimumPhaseTest, ConstantLogAmplitudeGivesZeroPhase) {
  for (double a : {0.0, -2.5}) {
    for (int k = 0; k <= kSize / 2; ++k) work_.log_amplitude[k] = a;
    ComputeMinimumPhaseSpectrum(work_);
    for (int k = 0; k <= kSize / 2; ++k) {
      EXPECT_NEAR(work_.min_phase_spectrum[k].re, std::exp(a), 1e-13) << "a=" << a << " k=" << k;
      EXPECT_NEAR(work_.min_phase_spectrum[k].im, 0.0, 1e-13) << "a=" << a << " k=" << k;
    }
  }
}

// A log amplitude of a few low cosine terms has a cepstrum that ends long before n/2, so the
// response of the minimum-phase spectrum is causal: the complex-to-real transform is zero at the
// negative times n/2 ... n-1, to rounding relative to its peak.
TEST_F(MinimumPhaseTest, SmoothLogAmplitudeGivesCausalResponse) {
  for (int k = 0; k <= kSize / 2; ++k) {
    const double w = 2.0 * M_PI * k / kSize;
    work_.log_amplitude[k] = 0.8 * std::cos(w) - 0.4 * std::cos(2.0 * w) + 0.2 * std::cos(3.0 * w);
  }
  ComputeMinimumPhaseSpectrum(work_);
  InverseFftWork inverse(kSize);
  for (int k = 0; k <= kSize / 2; ++k) inverse.spectrum[k] = work_.min_phase_spectrum[k];
  RunTransform(inverse.plan);
  double peak = 0.0, tail = 0.0;
  for (int j = 0; j < kSize / 2; ++j) peak = std::max(peak, std::abs(inverse.waveform[j]));
  for (int j = kSize / 2; j < kSize; ++j) tail = std::max(tail, std::abs(inverse.waveform[j]));
  EXPECT_GT(std::abs(inverse.waveform[0]), 0.1 * peak);
  EXPECT_LT(tail, 1e-12 * peak);
}

}  // namespace
}  // namespace trivox
