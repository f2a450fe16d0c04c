// Mel-cepstral coding of envelope rows: a weighted least-squares fit of a cosine series on the
// warped frequency axis, solved once per coder by a Cholesky factorisation.

#include "coding/mel_cepstrum.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/numeric.h"
#include "core/vector_math.h"

namespace trivox {
namespace {

// The ridge, relative to the mean diagonal of the normal equations: far below the fit's own
// residuals, far above the rounding of a nearly singular system.
constexpr double kRelativeRidge = 1e-10;

// The slope db/dw of the all-pass warp at w.
double WarpSlope(double w, double alpha) {
  return (1.0 - alpha * alpha) / (1.0 + alpha * alpha - 2.0 * alpha * Cos(w));
}

// Cholesky factor L (lower, row-major n x n) of the symmetric positive definite g, in place.
void FactorCholesky(std::vector<double>& g, int n) {
  for (int j = 0; j < n; ++j) {
    double d = g[static_cast<std::size_t>(j) * n + j];
    for (int p = 0; p < j; ++p)
      d -= g[static_cast<std::size_t>(j) * n + p] * g[static_cast<std::size_t>(j) * n + p];
    d = std::sqrt(d);
    g[static_cast<std::size_t>(j) * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      double s = g[static_cast<std::size_t>(i) * n + j];
      for (int p = 0; p < j; ++p)
        s -= g[static_cast<std::size_t>(i) * n + p] * g[static_cast<std::size_t>(j) * n + p];
      g[static_cast<std::size_t>(i) * n + j] = s / d;
    }
  }
}

// Solves L L^T x = b in place for the factor of FactorCholesky.
void SolveCholesky(const std::vector<double>& l, int n, double* b) {
  for (int i = 0; i < n; ++i) {
    double s = b[i];
    for (int p = 0; p < i; ++p) s -= l[static_cast<std::size_t>(i) * n + p] * b[p];
    b[i] = s / l[static_cast<std::size_t>(i) * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int p = i + 1; p < n; ++p) s -= l[static_cast<std::size_t>(p) * n + i] * b[p];
    b[i] = s / l[static_cast<std::size_t>(i) * n + i];
  }
}

}  // namespace

int MaxCepstrumOrder(int fft_size) { return fft_size / 8; }

double WarpedFrequency(double w, double alpha) {
  return w + 2.0 * Atan(alpha * Sin(w) / (1.0 - alpha * Cos(w)));
}

MelCepstrumCoder::MelCepstrumCoder(const MelCepstrumSettings& settings)
    : settings_(settings), bins_(settings.fft_size / 2 + 1) {
  const int n = settings.order + 1;
  const std::size_t nn = static_cast<std::size_t>(n);
  basis_.resize(static_cast<std::size_t>(bins_) * nn);
  std::vector<double> weight(static_cast<std::size_t>(bins_));
  for (int k = 0; k < bins_; ++k) {
    const double w = kTwoPi * k / settings.fft_size;
    const double b = WarpedFrequency(w, settings.alpha);
    basis_[static_cast<std::size_t>(k)] = 1.0;
    for (int m = 1; m < n; ++m) basis_[static_cast<std::size_t>(m) * bins_ + k] = Cos(m * b);
    // The end bins stand for half a bin each on the circle, the others for two.
    weight[k] = (k == 0 || k == bins_ - 1) ? 0.5 : 1.0;
    if (settings.fit == CepstrumFit::kWarpedAxis) weight[k] *= WarpSlope(w, settings.alpha);
  }

  std::vector<double> g(nn * nn, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < bins_; ++k)
        s += weight[k] * basis_[static_cast<std::size_t>(i) * bins_ + k] *
             basis_[static_cast<std::size_t>(j) * bins_ + k];
      g[static_cast<std::size_t>(i) * nn + j] = s;
      g[static_cast<std::size_t>(j) * nn + i] = s;
    }
  double trace = 0.0;
  for (int i = 0; i < n; ++i) trace += g[static_cast<std::size_t>(i) * nn + i];
  const double ridge = kRelativeRidge * trace / n;
  for (int i = 0; i < n; ++i) g[static_cast<std::size_t>(i) * nn + i] += ridge;
  FactorCholesky(g, n);

  solve_.resize(nn * static_cast<std::size_t>(bins_));
  std::vector<double> column(nn);
  for (int k = 0; k < bins_; ++k) {
    for (int m = 0; m < n; ++m)
      column[m] = weight[k] * basis_[static_cast<std::size_t>(m) * bins_ + k];
    SolveCholesky(g, n, column.data());
    std::copy(column.begin(), column.end(), &solve_[static_cast<std::size_t>(k) * nn]);
  }
}

void MelCepstrumCoder::Encode(const double* power, double* coefficients, double* scratch) const {
  LogArray(power, bins_, scratch);
  const int n = coefficient_count();
  // Bin after bin into every coefficient: each coefficient's sum still runs in bin order, and the
  // inner loop over the coefficients vectorises.
  std::fill(coefficients, coefficients + n, 0.0);
  for (int k = 0; k < bins_; ++k) {
    const double* s = &solve_[static_cast<std::size_t>(k) * n];
    const double log_amplitude = 0.5 * scratch[k];
    for (int m = 0; m < n; ++m) coefficients[m] += s[m] * log_amplitude;
  }
}

void MelCepstrumCoder::DecodeLogAmplitude(const double* coefficients, double* log_amplitude) const {
  // Coefficient after coefficient into every bin: each bin's sum runs in coefficient order.
  std::fill(log_amplitude, log_amplitude + bins_, 0.0);
  for (int m = 0; m < coefficient_count(); ++m) {
    const double* row = &basis_[static_cast<std::size_t>(m) * bins_];
    const double c = coefficients[m];
    for (int k = 0; k < bins_; ++k) log_amplitude[k] += row[k] * c;
  }
}

void MelCepstrumCoder::Decode(const double* coefficients, double* power) const {
  DecodeLogAmplitude(coefficients, power);
  for (int k = 0; k < bins_; ++k)
    power[k] = std::clamp(2.0 * power[k], -kMaxLogPower, kMaxLogPower);
  ExpArray(power, bins_, power);
}

}  // namespace trivox
