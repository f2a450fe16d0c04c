// F0-normalising time warp: raised-cosine upsampling by four, the warped time of every upsampled
// sample accumulated from the F0 contour, linear resampling on the warped axis and decimation by
// four back to the input rate.

#include "aperiodicity/time_warp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

#include "core/large_buffer.h"
#include "signal/decimation.h"

namespace trivox {
namespace detail {

void UpsampleByFour(const double* x, int x_length, double* upsampled) {
  // (1 - cos(pi * q / 4)) / 2 for q = 1, 2, 3; the middle weight is the double just below 0.5.
  constexpr double c1 = 0.1464466094067262;
  constexpr double c2 = 0.49999999999999994;
  constexpr double c3 = 0.8535533905932737;
  const int n = x_length;
  double* u = upsampled;
  u[0] = c1 * x[0];
  u[1] = c2 * x[0];
  u[2] = c3 * x[0];
  // Every group of four depends on two input samples only: inside a parallel region the team
  // shares the groups as tasks.
#pragma omp taskloop grainsize(65536) default(shared)
  for (int i = 0; i < n - 1; ++i) {
    u[4 * i + 3] = x[i];
    u[4 * i + 4] = c3 * x[i] + c1 * x[i + 1];
    u[4 * i + 5] = c2 * x[i] + c2 * x[i + 1];
    u[4 * i + 6] = c1 * x[i] + c3 * x[i + 1];
  }
  u[4 * n - 1] = x[n - 1];
  u[4 * n] = c3 * x[n - 1];
  u[4 * n + 1] = c2 * x[n - 1];
  u[4 * n + 2] = c1 * x[n - 1];
  u[4 * n + 3] = 0.0;
  u[4 * n + 4] = 0.0;
  u[4 * n + 5] = 0.0;
}

}  // namespace detail

namespace {

constexpr int kWarpUpsampling = 4;

// The working arrays grow with the input four times over; each is released as soon as the warp
// no longer reads it, before the decimator filters the resampled signal in its own buffer.

// Piecewise-linear interpolation of the points (x(k), y[k]), k < n, at the nq non-decreasing
// queries q(i), each value handed to emit(i, value): the rule of InterpolateLinear (the segment
// ending at the first abscissa above the query, the end segments extended), with the same
// arithmetic, (y[k] - y[k-1]) * ((q - x(k-1)) / (x(k) - x(k-1))) + y[k-1]. The abscissae and the
// queries are functions, so that the regular time grids of the warp need no arrays. This form
// takes the queries first ... end - 1 only, starting from segment k: the segment the merge over
// the queries before first has reached (1 at the start).
template <typename Abscissa, typename Query, typename Emit>
void InterpolateQueries(Abscissa x, const double* y, int n, Query q_at, int first, int end, int k,
                        Emit emit) {
  const double x0 = x(0);
  double x_lo = x(k - 1);
  double x_hi = x(k);
  for (int i = first; i < end; ++i) {
    const double q = q_at(i);
    if (q >= x0) {
      while (k < n - 1 && x_hi <= q) {
        ++k;
        x_lo = x_hi;
        x_hi = x(k);
      }
    }
    const double s = (q - x_lo) / (x_hi - x_lo);
    emit(i, (y[k] - y[k - 1]) * s + y[k - 1]);
  }
}

// All nq queries.
template <typename Abscissa, typename Query, typename Emit>
void InterpolateAlong(Abscissa x, const double* y, int n, Query q_at, int nq, Emit emit) {
  InterpolateQueries(x, y, n, q_at, 0, nq, 1, emit);
}

// InterpolateAlong with the queries in chunks that the team of a parallel region shares as tasks,
// for abscissae given by random access. Each chunk starts from the segment the serial merge has
// reached there: the first abscissa above its first query, limited to 1 ... n-1 (segment 1 for a
// query before x(0)), found by bisection, so every value is the serial one.
template <typename Abscissa, typename Query, typename Emit>
void InterpolateAlongInChunks(Abscissa x, const double* y, int n, Query q_at, int nq, Emit emit) {
  constexpr int kQueriesPerChunk = 65536;
  const int chunks = (nq + kQueriesPerChunk - 1) / kQueriesPerChunk;
#pragma omp taskloop grainsize(1) default(shared)
  for (int c = 0; c < chunks; ++c) {
    const int first = c * kQueriesPerChunk;
    const double q = q_at(first);
    int lo = 0, hi = n;  // the first index whose abscissa is above q lies in lo ... hi
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (x(mid) <= q) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    const int k = q >= x(0) ? std::clamp(lo, 1, n - 1) : 1;
    InterpolateQueries(x, y, n, q_at, first, std::min(nq, first + kQueriesPerChunk), k, emit);
  }
}

// Contour of the warp on f0_length + 1 points: the F0 of every frame (target_f0 for unvoiced
// frames) at i * frame_period_s, and one straight-line extension point a frame beyond the last.
void BuildWarpContour(const double* f0, int f0_length, double frame_period_s, double target_f0,
                      double* times_s, double* contour_hz) {
  for (int i = 0; i < f0_length; ++i) {
    contour_hz[i] = f0[i] != 0.0 ? f0[i] : target_f0;
    times_s[i] = i * frame_period_s;
  }
  double extension = 2.0 * contour_hz[f0_length - 1] - contour_hz[f0_length - 2];
  if (!(extension > detail::kMinExtensionF0Hz)) extension = detail::kMinExtensionF0Hz;
  contour_hz[f0_length] = extension;
  times_s[f0_length] = f0_length * frame_period_s;
}

}  // namespace

double WarpedLengthBound(int x_length, int fs, const double* f0, int f0_length,
                         double frame_period_ms, double target_f0) {
  const double frame_period_s = frame_period_ms / 1000.0;
  const double n_up = static_cast<double>(kWarpUpsampling) * x_length + 6.0;
  if (n_up > 2147483647.0) return HUGE_VAL;
  const auto contour_size = static_cast<std::size_t>(f0_length + 1);
  std::vector<double> contour_times_s(contour_size);
  std::vector<double> contour_hz(contour_size);
  BuildWarpContour(f0, f0_length, frame_period_s, target_f0, contour_times_s.data(),
                   contour_hz.data());
  double highest_hz = 0.0;
  for (double f : contour_hz) highest_hz = std::max(highest_hz, f);
  // The last upsampled samples may lie past the extension point and follow its segment further.
  const double last_time_s = (n_up - 1.0) / (static_cast<double>(fs) * kWarpUpsampling);
  const double beyond_s = std::max(0.0, last_time_s - contour_times_s[f0_length]);
  const double slope_hz_per_s =
      std::fabs(contour_hz[f0_length] - contour_hz[f0_length - 1]) / frame_period_s;
  highest_hz += slope_hz_per_s * beyond_s;
  // The warped time of the last upsampled sample is at most n_up * highest / (4 fs target), and
  // u = trunc(that * 4 fs) + 1; the factor covers the rounding of the running sum.
  return n_up * highest_hz / target_f0 * (1.0 + 1e-9) + 2.0;
}

int WarpToTargetF0(const double* x, int x_length, int fs, const double* f0, int f0_length,
                   std::vector<double>& warped_signal, std::vector<double>& warped_times,
                   double frame_period_ms, double target_f0) {
  const double frame_period_s = frame_period_ms / 1000.0;
  const int n_up = kWarpUpsampling * x_length + 6;
  const double up_rate = static_cast<double>(fs) * kWarpUpsampling;
  const auto n_up_size = static_cast<std::size_t>(n_up);

  // Both arrays of n_up samples are written whole before they are read.
  LargeBuffer<double> upsampled = MakeLargeBuffer<double>(n_up_size);
  detail::UpsampleByFour(x, x_length, upsampled.get());
  // Time of upsampled sample j in seconds.
  const auto up_time_s = [up_rate](int j) { return j / up_rate; };

  const auto contour_size = static_cast<std::size_t>(f0_length + 1);
  std::vector<double> contour_times_s(contour_size);
  std::vector<double> contour_hz(contour_size);
  BuildWarpContour(f0, f0_length, frame_period_s, target_f0, contour_times_s.data(),
                   contour_hz.data());

  // F0 at every upsampled sample, accumulated as it is interpolated into the warped time of the
  // sample in seconds.
  LargeBuffer<double> warped_up_times_s = MakeLargeBuffer<double>(n_up_size);
  const double step_scale = static_cast<double>(fs) * target_f0 * kWarpUpsampling;
  double* warped_up = warped_up_times_s.get();
  InterpolateAlong(
      [&](int k) { return contour_times_s[k]; }, contour_hz.data(), f0_length + 1, up_time_s, n_up,
      [&](int j, double f0_hz) {
        warped_up[j] = j == 0 ? f0_hz / step_scale : f0_hz / step_scale + warped_up[j - 1];
      });

  // Warped frame times: the warped time interpolated at every frame time.
  warped_times.assign(static_cast<std::size_t>(f0_length), 0.0);
  InterpolateAlong(
      up_time_s, warped_up, n_up, [&](int i) { return contour_times_s[i]; }, f0_length,
      [&](int i, double t) { warped_times[i] = t; });

  // Resample the upsampled signal on the warped axis, at the upsampled rate.
  // It goes straight into the decimator's padded buffer, which the decimator filters in place.
  const int u = static_cast<int>(warped_up[n_up - 1] * fs * kWarpUpsampling) + 1;
  const LargeBuffer<double> padded =
      MakeLargeBuffer<double>(static_cast<std::size_t>(u) + 2 * kDecimationPadding);
  double* resampled_out = padded.get() + kDecimationPadding;
  InterpolateAlongInChunks([warped_up](int k) { return warped_up[k]; }, upsampled.get(), n_up,
                           up_time_s, u,
                           [resampled_out](int i, double v) { resampled_out[i] = v; });
  upsampled.reset();
  warped_up_times_s.reset();

  const int warped_length = u / kWarpUpsampling + 1;
  warped_signal.resize(static_cast<std::size_t>(warped_length));
  DecimatePaddedSignal(padded.get(), u, kWarpUpsampling, warped_signal.data());
  return warped_length;
}

}  // namespace trivox
