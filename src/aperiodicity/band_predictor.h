#pragma once
// Band aperiodicity by periodic prediction.
//
// For every voiced frame a segment of one band signal is predicted, by weighted least squares
// under a Hann window, from the samples one F0 period earlier and one period later (three taps on
// each side, centred on the rounded period). The band value is the standard deviation of the
// windowed prediction error over that of the windowed segment: near 0 for a band that repeats
// from period to period, near 1 for noise. Unvoiced frames get 0.9999999995.
//
// All indices into the band signal are clamped to 0 ... band_length - 1.

#include <vector>

namespace trivox {

// Band value of an unvoiced frame and of a voiced frame whose windowed segment is digital
// silence; also the ceiling of the aperiodicity map.
inline constexpr double kAperiodicityCeiling = 0.9999999995;
// Floor of the aperiodicity map; also the band value of a segment predicted without error.
inline constexpr double kAperiodicityFloor = 5e-10;

inline constexpr int kPredictorTapsPerSide = 3;
inline constexpr int kPredictorOrder = 2 * kPredictorTapsPerSide;  // 6 coefficients

// Buffers of the predictor for one window length, reused for every voiced frame of one band.
// The diagonal weight matrix is held as its diagonal; the lag matrix H (N x 6) is held column by
// column so that each lag is contiguous. Matrices of order 6 are row-major.
struct PredictorWork {
  // Buffers for a window of window_length samples, zeroed.
  explicit PredictorWork(int window_length);

  int window_length;                     // N = 2e + 1 samples
  int taps_per_side;                     // 3
  std::vector<double> weights;           // W[j][j], j < N
  std::vector<double> sqrt_weights;      // w[j] = sqrt(W[j][j])
  std::vector<double> lag_matrix;        // H[j][k] at [k * N + j]
  std::vector<double> weighted_lags;     // w H at [k * N + j], singular frames
  std::vector<double> normal_matrix;     // A = H^T W H, 6 x 6
  std::vector<double> normal_inverse;    // 6 x 6
  std::vector<double> right_hand_side;   // b = H^T W y, 6
  std::vector<double> coefficients;      // c, 6
  std::vector<double> fitted;            // v = H c, N
  std::vector<double> weighted_segment;  // w y, N, for the orthogonal-factorisation solve
};

// Fills band_values[i][band_index] for every frame i. f0 in Hz (0 = unvoiced), time_axis in
// seconds, window_ms the window length in milliseconds, rate the band's sampling rate in Hz and
// delay (seconds) subtracted from each frame's time in the band.
void EstimateBandAperiodicity(const double* band, int band_length, const double* f0,
                              const double* time_axis, int f0_length, int window_ms, int band_index,
                              double* const* band_values, double rate, double delay);

// Diagonal of the N-point Hann weights whose zero end points lie just outside the window; the
// middle weight is 1.
void BuildHannWeights(int window_length, double* weights);

// H for the segment that starts at m - half_period: column k (k < 3) holds the samples
// period + 1 - k before each segment sample, column k + 3 those period - 1 + k after it.
void BuildLagMatrix(const double* band, int band_length, int window_length, int half_period,
                    int frame_position, int period, double* lag_matrix);

// Gauss-Jordan elimination without pivoting: writes the inverse of the row-major 6 x 6 matrix a
// into a_inverse and destroys a. Returns false, leaving a_inverse unfinished, as soon as a pivot
// is not safely away from zero: not above kPivotRatio times the largest magnitude among the
// original diagonal entries (the matrix is singular or singular to rounding at its own scale,
// also where a whole block of it is tiny beside the rest).
bool InvertMatrix6x6(double* a, double* a_inverse);

// Standard deviation (N - 1 in the denominator) of w[j] * (band[clamp(start + j)] - v[j]) over
// j < N; fitted == nullptr stands for v = 0, the deviation of the windowed segment.
double WindowedDeviation(const double* sqrt_weights, int window_length, const double* band,
                         int band_length, int start, const double* fitted);

namespace detail {

// A pivot of the elimination is used only when it exceeds this fraction of the largest original
// diagonal entry. The pivots of a Gram matrix lie between 0 and their row's diagonal entry, and
// the rounding of the elimination is relative to the largest entry; a pivot below 1e-12 of that
// carries few correct digits and the inverse is rounding noise.
inline constexpr double kPivotRatio = 1e-12;

// Smallest independent part of a lag column, relative to the largest weighted column norm, that
// the orthogonal-factorisation solve keeps; a smaller part is rounding of a repeated column and
// would change the band value by less than the map's floor.
inline constexpr double kRankRatio = 1e-10;

// Least-squares coefficients of the frame whose segment starts at start, from
// work.normal_matrix, work.right_hand_side and work.lag_matrix into work.coefficients. The
// elimination as written is used when its pivots are safe and its coefficients finite. Otherwise
// (a singular or numerically singular normal matrix) the weighted problem min |w (H c - y)| is
// solved by Householder QR with column pivoting of w H, with the columns whose independent part
// is below kRankRatio given coefficient 0. Returns false when the factorisation was needed.
bool SolveLeastSquares(const double* band, int band_length, int start, PredictorWork& work);

// Window length N = 2e + 1 with the half-length e = round(window_ms * rate / 2000) samples:
// 61 at 30 ms and 2000 Hz, 81 at 10 ms and 8000 Hz.
int PredictorWindowLength(int window_ms, double rate);

}  // namespace detail
}  // namespace trivox
