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

#include <algorithm>
#include <cstdint>
#include <vector>

namespace trivox {

// Band value of an unvoiced frame and of a voiced frame whose windowed segment is digital
// silence; also the ceiling of the aperiodicity map.
inline constexpr double kAperiodicityCeiling = 0.9999999995;
// Floor of the aperiodicity map; also the band value of a segment predicted without error.
inline constexpr double kAperiodicityFloor = 5e-10;

inline constexpr int kPredictorTapsPerSide = 3;
inline constexpr int kPredictorOrder = 2 * kPredictorTapsPerSide;  // 6 coefficients

// Part of a band signal of length samples: samples first ... first + held - 1, at samples[0 ...].
// A read clamps its index to 0 ... length - 1 (the rule at the ends of the band); the clamped
// index must fall inside the part held. Positions are 64-bit: a band of the warped signal may be
// longer than a 32-bit count.
struct BandView {
  const double* samples = nullptr;
  int64_t first = 0;
  int64_t length = 0;
  double at(int64_t k) const {
    return samples[std::max<int64_t>(std::min<int64_t>(k, length - 1), 0) - first];
  }
};

// Band samples [begin, end).
struct BandSampleRange {
  int64_t begin = 0;
  int64_t end = 0;
  bool empty() const { return end <= begin; }
};

// Where the analysis of a voiced frame lies in a band: its segment of the window length starts
// at band sample start; the lags reach period + 1 samples before and after it.
struct FramePlacement {
  int64_t start = 0;
  int period = 0;       // round(rate / f0), band samples
  int half_period = 0;  // round(rate / f0 / 2), band samples
};

// The placement of a frame at time_s seconds with F0 f0_hz (> 0) in a band of rate Hz, whose
// analysis position is shifted back by delay seconds: centred on round(time_s * rate - delay) + 1.
FramePlacement PlaceVoicedFrame(double time_s, double f0_hz, double rate, double delay);

// The band samples, clamped to the band, that the prediction of a frame placed at placement with
// a window of window_length samples reads (segment and lags) in a band of band_length samples.
BandSampleRange FrameReadRange(const FramePlacement& placement, int window_length,
                               int64_t band_length);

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

// EstimateBandAperiodicity for the frames begin ... end - 1 only, writing rows[i - begin]
// [band_index], from the part of the band held in band, which must hold every sample these
// frames read (FrameReadRange). With a work record of its own: ranges of frames may be estimated
// concurrently.
void EstimateBandAperiodicityOfFrames(const BandView& band, const double* f0,
                                      const double* time_axis, int begin, int end, int window_ms,
                                      int band_index, double* const* rows, double rate,
                                      double delay);

// Diagonal of the N-point Hann weights whose zero end points lie just outside the window; the
// middle weight is 1.
void BuildHannWeights(int window_length, double* weights);

// H for the segment that starts at m - half_period: column k (k < 3) holds the samples
// period + 1 - k before each segment sample, column k + 3 those period - 1 + k after it.
void BuildLagMatrix(const double* band, int band_length, int window_length, int half_period,
                    int frame_position, int period, double* lag_matrix);
void BuildLagMatrix(const BandView& band, int window_length, int64_t start, int period,
                    double* lag_matrix);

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
double WindowedDeviation(const double* sqrt_weights, int window_length, const BandView& band,
                         int64_t start, const double* fitted);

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
bool SolveLeastSquares(const BandView& band, int64_t start, PredictorWork& work);
bool SolveLeastSquares(const double* band, int band_length, int start, PredictorWork& work);

// Window length N = 2e + 1 with the half-length e = round(window_ms * rate / 2000) samples:
// 61 at 30 ms and 2000 Hz, 81 at 10 ms and 8000 Hz.
int PredictorWindowLength(int window_ms, double rate);

}  // namespace detail
}  // namespace trivox
