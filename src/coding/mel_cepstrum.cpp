// Mel-cepstral coding of envelope rows: a weighted least-squares fit of a cosine series on the
// warped frequency axis, solved once per coder by a Cholesky factorisation.

#include "coding/mel_cepstrum.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "coding/scaled_rows.h"
#include "core/numeric.h"
#include "core/vector_math.h"

namespace trivox {
namespace {

// The ridge, relative to the mean diagonal of the normal equations: far below the fit's own
// residuals, far above the rounding of a nearly singular system.
constexpr double kRelativeRidge = 1e-10;

constexpr int kGridStepsPerCoefficient = 6;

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

// The grid of kWarpedGrid: a power of two of intervals, at least four per coefficient and 256.
int WarpedGridIntervals(int order) {
  int intervals = 256;
  while (intervals < 4 * (order + 1)) intervals *= 2;
  return intervals;
}

MelCepstrumCoder::MelCepstrumCoder(const MelCepstrumSettings& settings)
    : settings_(settings), bins_(settings.fft_size / 2 + 1) {
  std::vector<double> bin_warped(static_cast<std::size_t>(bins_));
  for (int k = 0; k < bins_; ++k)
    bin_warped[k] = WarpedFrequency(kTwoPi * k / settings.fft_size, settings.alpha);
  std::vector<double> point_warped, weight;
  PlaceFitPoints(bin_warped, point_warped, weight);
  SolveFit(point_warped, weight);
  PlaceDecoderGrid(bin_warped);
}

// The decoder's grid: kGridStepsPerCoefficient even steps of the warped axis per coefficient,
// an even count in all. Six-point interpolation between them leaves at most
// (pi / intervals)^6 * 3.52 / 720 * sum of m^6 |c[m]| of the log amplitude, the Lagrange
// remainder of the series' sixth derivative: about 5e-4 dB on speech at the default orders.
void MelCepstrumCoder::PlaceDecoderGrid(const std::vector<double>& bin_warped) {
  const int n = settings_.order + 1;
  grid_intervals_ = 2 * ((kGridStepsPerCoefficient * n + 1) / 2);
  const int half = grid_intervals_ / 2;
  grid_stride_ = (half + 1 + 3) / 4 * 4;
  grid_cosines_.resize(static_cast<std::size_t>(n) * grid_stride_);
  for (int m = 0; m < n; ++m)
    for (int j = 0; j < grid_stride_; ++j) {
      // The angle m pi j / intervals reduced to one turn before it is rounded.
      const long long turn = static_cast<long long>(m) * j % (2 * grid_intervals_);
      grid_cosines_[static_cast<std::size_t>(m) * grid_stride_ + j] =
          Cos(kPi * static_cast<double>(turn) / grid_intervals_);
    }
  grid_first_.resize(static_cast<std::size_t>(bins_));
  grid_weights_.resize(static_cast<std::size_t>(bins_) * 6);
  for (int k = 0; k < bins_; ++k) {
    const double x = bin_warped[k] * grid_intervals_ / kPi;
    const int j = std::min(std::max(static_cast<int>(x), 0), grid_intervals_ - 1);
    const double t = std::min(std::max(x - j, 0.0), 1.0);
    grid_first_[k] = j;
    // Lagrange weights of the points j - 2 ... j + 3 at j + t.
    for (int q = 0; q < 6; ++q) {
      double w = 1.0;
      for (int r = 0; r < 6; ++r)
        if (r != q) w *= (t - (r - 2)) / (q - r);
      grid_weights_[static_cast<std::size_t>(k) * 6 + q] = w;
    }
  }
}

WarpedGridTables MelCepstrumCoder::grid() const {
  return {settings_.order + 1, grid_intervals_,     grid_stride_, grid_cosines_.data(), bins_,
          grid_first_.data(),  grid_weights_.data()};
}

void MelCepstrumCoder::PlaceFitPoints(const std::vector<double>& bin_warped,
                                      std::vector<double>& point_warped,
                                      std::vector<double>& weight) {
  const MelCepstrumSettings& s = settings_;
  if (s.fit != CepstrumFit::kWarpedGrid) {
    for (int k = 0; k < bins_; ++k) {
      log_bins_.push_back(k);
      points_.push_back({k, k, 0.0});
      point_warped.push_back(bin_warped[k]);
      // The end bins stand for half a bin each on the circle, the others for two.
      double w = (k == 0 || k == bins_ - 1) ? 0.5 : 1.0;
      if (s.fit == CepstrumFit::kWarpedAxis) w *= WarpSlope(kTwoPi * k / s.fft_size, s.alpha);
      weight.push_back(w);
    }
    return;
  }
  // Even steps of the warped axis, each at its place between two bins; the log amplitude there is
  // interpolated linearly between the bins' logs, and only the bins some point reads are logged.
  const int intervals = WarpedGridIntervals(s.order);
  std::vector<int> compact(static_cast<std::size_t>(bins_), -1);
  for (int j = 0; j <= intervals; ++j) {
    const double b = kPi * j / intervals;
    const double position = WarpedFrequency(b, -s.alpha) * s.fft_size / kTwoPi;
    const int k = std::min(std::max(static_cast<int>(position), 0), bins_ - 2);
    const double frac = std::min(std::max(position - k, 0.0), 1.0);
    for (int bin : {k, k + 1})
      if (compact[bin] < 0) compact[bin] = 0;
    points_.push_back({k, k + 1, frac});
    point_warped.push_back(b);
    weight.push_back(j == 0 || j == intervals ? 0.5 : 1.0);
  }
  for (int k = 0; k < bins_; ++k)
    if (compact[k] == 0) {
      compact[k] = static_cast<int>(log_bins_.size());
      log_bins_.push_back(k);
    }
  for (FitPoint& point : points_) {
    point.lower = compact[point.lower];
    point.upper = compact[point.upper];
  }
}

void MelCepstrumCoder::SolveFit(const std::vector<double>& point_warped,
                                const std::vector<double>& weight) {
  const int n = settings_.order + 1, points = static_cast<int>(points_.size());
  const std::size_t nn = static_cast<std::size_t>(n);
  std::vector<double> basis(static_cast<std::size_t>(points) * nn);
  for (int j = 0; j < points; ++j) {
    basis[static_cast<std::size_t>(j) * nn] = 1.0;
    for (int m = 1; m < n; ++m)
      basis[static_cast<std::size_t>(j) * nn + m] = Cos(m * point_warped[j]);
  }
  std::vector<double> g(nn * nn, 0.0);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c <= i; ++c) {
      double sum = 0.0;
      for (int j = 0; j < points; ++j)
        sum += weight[j] * basis[static_cast<std::size_t>(j) * nn + i] *
               basis[static_cast<std::size_t>(j) * nn + c];
      g[static_cast<std::size_t>(i) * nn + c] = sum;
      g[static_cast<std::size_t>(c) * nn + i] = sum;
    }
  double trace = 0.0;
  for (int i = 0; i < n; ++i) trace += g[static_cast<std::size_t>(i) * nn + i];
  const double ridge = kRelativeRidge * trace / n;
  for (int i = 0; i < n; ++i) g[static_cast<std::size_t>(i) * nn + i] += ridge;
  FactorCholesky(g, n);

  solve_.resize(nn * static_cast<std::size_t>(points));
  std::vector<double> column(nn);
  for (int j = 0; j < points; ++j) {
    for (int m = 0; m < n; ++m) column[m] = weight[j] * basis[static_cast<std::size_t>(j) * nn + m];
    SolveCholesky(g, n, column.data());
    std::copy(column.begin(), column.end(), &solve_[static_cast<std::size_t>(j) * nn]);
  }
}

// Asks for a row's cache lines ahead of its use. The encoder reads rows that have long left the
// caches, and its reads (the bins its fit takes) outrun the processor's own prefetching: asked
// for one row ahead, the encoder stops waiting on memory for about a tenth of its time.
void PrefetchRow(const double* row, int count) {
  constexpr int kDoublesPerLine = 8;
  for (int k = 0; k < count; k += kDoublesPerLine) __builtin_prefetch(row + k);
}

int MelCepstrumCoder::scratch_size(int rows) const {
  return 2 * static_cast<int>(log_bins_.size()) + rows * static_cast<int>(points_.size());
}

void MelCepstrumCoder::Encode(const double* power, double* coefficients, double* scratch) const {
  EncodeRows(1, &power, &coefficients, scratch);
}

void MelCepstrumCoder::EncodeRows(int count, const double* const* power,
                                  double* const* coefficients, double* scratch) const {
  const int logged = static_cast<int>(log_bins_.size());
  const int points = static_cast<int>(points_.size());
  double* logs = scratch + logged;
  double* point_log_amplitude = logs + logged;
  constexpr int kMaxRows = 32;
  const double* weights[kMaxRows];
  for (int first = 0; first < count; first += kMaxRows) {
    const int rows = std::min(kMaxRows, count - first);
    for (int r = 0; r < rows; ++r) {
      const double* row = power[first + r];
      if (first + r + 1 < count) PrefetchRow(power[first + r + 1], bins_);
      for (int i = 0; i < logged; ++i) scratch[i] = row[log_bins_[i]];
      LogOfPositive(scratch, logged, logs);
      double* y = point_log_amplitude + static_cast<std::ptrdiff_t>(r) * points;
      for (int j = 0; j < points; ++j) {
        const FitPoint& p = points_[j];
        const double log_power = (logs[p.upper] - logs[p.lower]) * p.frac + logs[p.lower];
        y[j] = 0.5 * log_power;
      }
      weights[r] = y;
    }
    // Each coefficient's sum runs in point order; the rows share each pass over the solution.
    const int n = coefficient_count();
    SumScaledRows(solve_.data(), points, n, rows, weights, n, coefficients + first);
  }
}

void MelCepstrumCoder::Decode(const double* coefficients, double* power) const {
  DecodeRows(1, &coefficients, &power);
}

void MelCepstrumCoder::DecodeRows(int count, const double* const* coefficients,
                                  double* const* power) const {
  const WarpedGridTables tables = grid();
  std::vector<double> scratch(static_cast<std::size_t>(WarpedGridScratchSize(tables)));
  DecodeOnWarpedGrid(tables, count, coefficients, power, scratch.data());
}

}  // namespace trivox
