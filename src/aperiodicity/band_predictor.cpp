// Band aperiodicity of every frame from a weighted least-squares prediction of the band signal by
// its samples one F0 period earlier and later.

#include "aperiodicity/band_predictor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "core/numeric.h"
#include "core/vector_math.h"

namespace trivox {
namespace detail {

int PredictorWindowLength(int window_ms, double rate) {
  return 2 * RoundHalfAway(window_ms * rate / 2000.0) + 1;
}

}  // namespace detail

namespace {

constexpr int kOrder = kPredictorOrder;

// The normal matrix A = H^T W H and b = H^T W y in one pass over the segment: every sum runs in
// index order j, over the terms (H[j][r] W[j][j]) H[j][k] and y_j (H[j][k] W[j][j]). The weighted
// lags H^T W are formed on the way and not stored.
void BuildNormalEquations(const BandView& band, int64_t start, PredictorWork& work) {
  const int n = work.window_length;
  const double* h = work.lag_matrix.data();
  const double* weights = work.weights.data();
  double a[kOrder * kOrder] = {};
  double b[kOrder] = {};
  for (int j = 0; j < n; ++j) {
    double lags[kOrder];
    for (int k = 0; k < kOrder; ++k) lags[k] = h[k * n + j];
    const double y = band.at(start + j);
    for (int r = 0; r < kOrder; ++r) {
      const double weighted = lags[r] * weights[j];
      for (int k = 0; k < kOrder; ++k) a[r * kOrder + k] += weighted * lags[k];
      b[r] += y * weighted;
    }
  }
  std::copy(a, a + kOrder * kOrder, work.normal_matrix.begin());
  std::copy(b, b + kOrder, work.right_hand_side.begin());
}

void MultiplyInverse(PredictorWork& work) {
  for (int r = 0; r < kOrder; ++r) {
    double sum = 0.0;
    for (int k = 0; k < kOrder; ++k)
      sum += work.normal_inverse[r * kOrder + k] * work.right_hand_side[k];
    work.coefficients[r] = sum;
  }
}

void FitSegment(PredictorWork& work) {
  const int n = work.window_length;
  const double* h = work.lag_matrix.data();
  for (int j = 0; j < n; ++j) {
    double sum = 0.0;
    for (int k = 0; k < kOrder; ++k) sum += h[k * n + j] * work.coefficients[k];
    work.fitted[j] = sum;
  }
}

bool CoefficientsFinite(const PredictorWork& work) {
  for (double c : work.coefficients)
    if (!std::isfinite(c)) return false;
  return true;
}

// Householder reflection of the columns p ... 5 of m (column-major, n rows) and of z that zeroes
// column p below row p; returns the new diagonal entry.
double ReflectColumn(int p, int n, double* m, double* z) {
  double* column = m + p * n;
  double norm = 0.0;
  for (int j = p; j < n; ++j) norm += column[j] * column[j];
  norm = std::sqrt(norm);
  const double alpha = column[p] > 0.0 ? -norm : norm;
  column[p] -= alpha;  // column p now holds the reflector u, |u|^2 = 2 norm (norm + |m_pp|)
  const double u_norm2 = 2.0 * norm * (norm + std::fabs(column[p] + alpha));
  auto reflect = [&](double* target) {
    double dot = 0.0;
    for (int j = p; j < n; ++j) dot += column[j] * target[j];
    const double factor = 2.0 * dot / u_norm2;
    for (int j = p; j < n; ++j) target[j] -= factor * column[j];
  };
  for (int k = p + 1; k < kOrder; ++k) reflect(m + k * n);
  reflect(z);
  return alpha;
}

double ColumnNormBelow(int p, int n, const double* column) {
  double sum = 0.0;
  for (int j = p; j < n; ++j) sum += column[j] * column[j];
  return std::sqrt(sum);
}

void SwapColumns(int a, int b, int n, double* m) {
  for (int j = 0; j < n; ++j) std::swap(m[a * n + j], m[b * n + j]);
}

// Basic least-squares solution of min |w (H c - y)| by Householder QR with column pivoting: the
// column with the largest remaining norm is taken next, and the factorisation stops when that
// norm falls below kRankRatio of the largest column norm of w H.
void SolveByPivotedQr(const BandView& band, int64_t start, PredictorWork& work) {
  const int n = work.window_length;
  double* m = work.weighted_lags.data();
  double* z = work.weighted_segment.data();
  for (int k = 0; k < kOrder; ++k)
    for (int j = 0; j < n; ++j) m[k * n + j] = work.lag_matrix[k * n + j] * work.sqrt_weights[j];
  for (int j = 0; j < n; ++j) z[j] = band.at(start + j) * work.sqrt_weights[j];

  int order[kOrder];
  double diagonal[kOrder];
  double largest = 0.0;
  for (int k = 0; k < kOrder; ++k) {
    order[k] = k;
    largest = std::max(largest, ColumnNormBelow(0, n, m + k * n));
  }
  int rank = 0;
  for (int p = 0; p < std::min(kOrder, n); ++p) {
    int best = p;
    double best_norm = ColumnNormBelow(p, n, m + p * n);
    for (int k = p + 1; k < kOrder; ++k) {
      const double norm = ColumnNormBelow(p, n, m + k * n);
      if (norm > best_norm) {
        best = k;
        best_norm = norm;
      }
    }
    if (!(best_norm > detail::kRankRatio * largest)) break;
    SwapColumns(p, best, n, m);
    std::swap(order[p], order[best]);
    diagonal[p] = ReflectColumn(p, n, m, z);
    rank = p + 1;
  }
  // Back substitution R c = Q^T z on the kept columns; R's strict upper part is m[k][p], p < k.
  double solution[kOrder] = {};
  for (int p = rank - 1; p >= 0; --p) {
    double sum = z[p];
    for (int k = p + 1; k < rank; ++k) sum -= m[k * n + p] * solution[k];
    solution[p] = sum / diagonal[p];
  }
  for (int k = 0; k < kOrder; ++k) work.coefficients[order[k]] = solution[k];
}

// Band value of one voiced frame placed at placement.
double VoicedBandValue(const BandView& band, const FramePlacement& placement, PredictorWork& work) {
  const int64_t start = placement.start;
  const int n = work.window_length;
  const double segment_deviation =
      WindowedDeviation(work.sqrt_weights.data(), n, band, start, nullptr);
  if (segment_deviation == 0.0) return kAperiodicityCeiling;  // digital silence

  BuildLagMatrix(band, n, start, placement.period, work.lag_matrix.data());
  BuildNormalEquations(band, start, work);
  detail::SolveLeastSquares(band, start, work);
  FitSegment(work);
  const double error_deviation =
      WindowedDeviation(work.sqrt_weights.data(), n, band, start, work.fitted.data());
  const double value = error_deviation / segment_deviation;
  return value > 0.0 ? value : kAperiodicityFloor;  // an error of exactly 0 has no logarithm
}

}  // namespace

PredictorWork::PredictorWork(int n)
    : window_length(n),
      taps_per_side(kPredictorTapsPerSide),
      weights(static_cast<std::size_t>(n), 0.0),
      sqrt_weights(static_cast<std::size_t>(n), 0.0),
      lag_matrix(static_cast<std::size_t>(n) * kOrder, 0.0),
      weighted_lags(static_cast<std::size_t>(n) * kOrder, 0.0),
      normal_matrix(kOrder * kOrder, 0.0),
      normal_inverse(kOrder * kOrder, 0.0),
      right_hand_side(kOrder, 0.0),
      coefficients(kOrder, 0.0),
      fitted(static_cast<std::size_t>(n), 0.0),
      weighted_segment(static_cast<std::size_t>(n), 0.0) {}

void BuildHannWeights(int window_length, double* weights) {
  const int n = window_length;
  for (int j = 0; j < (n - 1) / 2; ++j) {
    weights[j] = 0.5 - 0.5 * Cos(static_cast<double>(j + 1) / (n + 1) * 2.0 * kPi);
    weights[n - 1 - j] = weights[j];
  }
  weights[(n - 1) / 2] = 1.0;
}

FramePlacement PlaceVoicedFrame(double time_s, double f0_hz, double rate, double delay) {
  const double period_samples = rate / f0_hz;
  FramePlacement placement;
  placement.period = RoundHalfAway(period_samples);
  placement.half_period = RoundHalfAway(period_samples * 0.5);
  placement.start = RoundHalfAway64(time_s * rate - delay) + 1 - placement.half_period;
  return placement;
}

BandSampleRange FrameReadRange(const FramePlacement& placement, int window_length,
                               int64_t band_length) {
  // The earlier lags reach period + 1 samples before the segment, the later ones period samples
  // past its last sample plus one.
  const auto clamp = [band_length](int64_t k) {
    return std::max<int64_t>(std::min<int64_t>(k, band_length - 1), 0);
  };
  const int64_t lowest = placement.start - std::abs(placement.period) - 1;
  const int64_t highest = placement.start + window_length + std::abs(placement.period);
  return {clamp(lowest), clamp(highest) + 1};
}

void BuildLagMatrix(const BandView& band, int window_length, int64_t start, int period,
                    double* lag_matrix) {
  const int n = window_length;
  for (int k = 0; k < kPredictorTapsPerSide; ++k) {
    double* earlier = lag_matrix + k * n;
    double* later = lag_matrix + (k + kPredictorTapsPerSide) * n;
    for (int j = 0; j < n; ++j) {
      earlier[j] = band.at(start + j - period + k - 1);
      later[j] = band.at(start + j + period + k - 1);
    }
  }
}

void BuildLagMatrix(const double* band, int band_length, int window_length, int half_period,
                    int frame_position, int period, double* lag_matrix) {
  BuildLagMatrix(BandView{band, 0, band_length}, window_length, frame_position - half_period,
                 period, lag_matrix);
}

bool InvertMatrix6x6(double* a, double* a_inverse) {
  // The scale of the matrix: a pivot is compared with the largest diagonal entry, so that a block
  // of rows that is tiny beside the others (lag columns of rounding noise) is seen as singular.
  double largest_diagonal = 0.0;
  for (int p = 0; p < kOrder; ++p)
    largest_diagonal = std::max(largest_diagonal, std::fabs(a[p * kOrder + p]));
  for (int i = 0; i < kOrder * kOrder; ++i) a_inverse[i] = 0.0;
  for (int p = 0; p < kOrder; ++p) a_inverse[p * kOrder + p] = 1.0;

  for (int p = 0; p < kOrder; ++p) {
    double* row = a + p * kOrder;
    double* inv_row = a_inverse + p * kOrder;
    const double d = row[p];
    if (!(std::fabs(d) > detail::kPivotRatio * largest_diagonal) || !std::isfinite(d)) return false;
    row[p] = 1.0;
    for (int k = 0; k <= p; ++k) inv_row[k] /= d;
    for (int k = p + 1; k < kOrder; ++k) row[k] /= d;
    for (int r = p + 1; r < kOrder; ++r) {
      double* other = a + r * kOrder;
      double* inv_other = a_inverse + r * kOrder;
      const double f = other[p];
      for (int k = 0; k <= p; ++k) inv_other[k] -= f * inv_row[k];
      for (int k = p; k < kOrder; ++k) other[k] -= f * row[k];
    }
  }
  for (int p = kOrder - 1; p >= 1; --p) {
    const double* inv_row = a_inverse + p * kOrder;
    for (int r = 0; r < p; ++r) {
      const double f = a[r * kOrder + p];
      double* inv_other = a_inverse + r * kOrder;
      for (int k = 0; k < kOrder; ++k) inv_other[k] -= f * inv_row[k];
    }
  }
  return true;
}

double WindowedDeviation(const double* sqrt_weights, int window_length, const double* band,
                         int band_length, int start, const double* fitted) {
  return WindowedDeviation(sqrt_weights, window_length, BandView{band, 0, band_length}, start,
                           fitted);
}

double WindowedDeviation(const double* sqrt_weights, int window_length, const BandView& band,
                         int64_t start, const double* fitted) {
  const int n = window_length;
  auto residual = [&](int j) {
    const double y = band.at(start + j);
    return (fitted != nullptr ? y - fitted[j] : y) * sqrt_weights[j];
  };
  double sum = 0.0;
  for (int j = 0; j < n; ++j) sum += residual(j);
  const double mean = sum / n;
  double squares = 0.0;
  for (int j = 0; j < n; ++j) {
    const double centred = residual(j) - mean;
    squares += centred * centred;
  }
  return std::sqrt(squares / (n - 1));
}

namespace detail {

bool SolveLeastSquares(const BandView& band, int64_t start, PredictorWork& work) {
  if (InvertMatrix6x6(work.normal_matrix.data(), work.normal_inverse.data())) {
    MultiplyInverse(work);
    if (CoefficientsFinite(work)) return true;
  }
  SolveByPivotedQr(band, start, work);
  return false;
}

bool SolveLeastSquares(const double* band, int band_length, int start, PredictorWork& work) {
  return SolveLeastSquares(BandView{band, 0, band_length}, start, work);
}

}  // namespace detail

void EstimateBandAperiodicityOfFrames(const BandView& band, const double* f0,
                                      const double* time_axis, int begin, int end, int window_ms,
                                      int band_index, double* const* rows, double rate,
                                      double delay) {
  const int n = detail::PredictorWindowLength(window_ms, rate);
  PredictorWork work(n);
  BuildHannWeights(n, work.weights.data());
  for (int j = 0; j < n; ++j) work.sqrt_weights[j] = std::sqrt(work.weights[j]);

  for (int i = begin; i < end; ++i) {
    double* row = rows[i - begin];
    if (f0[i] == 0.0) {
      row[band_index] = kAperiodicityCeiling;
      continue;
    }
    row[band_index] =
        VoicedBandValue(band, PlaceVoicedFrame(time_axis[i], f0[i], rate, delay), work);
  }
}

void EstimateBandAperiodicity(const double* band, int band_length, const double* f0,
                              const double* time_axis, int f0_length, int window_ms, int band_index,
                              double* const* band_values, double rate, double delay) {
  EstimateBandAperiodicityOfFrames(BandView{band, 0, band_length}, f0, time_axis, 0, f0_length,
                                   window_ms, band_index, band_values, rate, delay);
}

}  // namespace trivox
