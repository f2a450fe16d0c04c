// F0-normalising time warp: raised-cosine upsampling by four, the warped time of every upsampled
// sample accumulated from the F0 contour, linear resampling on the warped axis and decimation by
// four back to the input rate.

#include "aperiodicity/time_warp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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
// no longer reads it, ahead of the decimator's own working arrays.
void ReleaseBuffer(std::vector<double>& buffer) { std::vector<double>().swap(buffer); }

// Piecewise-linear interpolation of the points (x(k), y[k]), k < n, at the nq non-decreasing
// queries q(i), each value handed to emit(i, value): the rule of InterpolateLinear (the segment
// ending at the first abscissa above the query, the end segments extended), with the same
// arithmetic, (y[k] - y[k-1]) * ((q - x(k-1)) / (x(k) - x(k-1))) + y[k-1]. The abscissae and the
// queries are functions, so that the regular time grids of the warp need no arrays.
template <typename Abscissa, typename Query, typename Emit>
void InterpolateAlong(Abscissa x, const double* y, int n, Query q_at, int nq, Emit emit) {
  const double x0 = x(0);
  int k = 1;
  double x_lo = x0;
  double x_hi = x(1);
  for (int i = 0; i < nq; ++i) {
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

  std::vector<double> upsampled(n_up_size);
  detail::UpsampleByFour(x, x_length, upsampled.data());
  // Time of upsampled sample j in seconds.
  const auto up_time_s = [up_rate](int j) { return j / up_rate; };

  const auto contour_size = static_cast<std::size_t>(f0_length + 1);
  std::vector<double> contour_times_s(contour_size);
  std::vector<double> contour_hz(contour_size);
  BuildWarpContour(f0, f0_length, frame_period_s, target_f0, contour_times_s.data(),
                   contour_hz.data());

  // F0 at every upsampled sample, accumulated as it is interpolated into the warped time of the
  // sample in seconds.
  std::vector<double> warped_up_times_s(n_up_size);
  const double step_scale = static_cast<double>(fs) * target_f0 * kWarpUpsampling;
  double* warped_up = warped_up_times_s.data();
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
  const int u = static_cast<int>(warped_up[n_up - 1] * fs * kWarpUpsampling) + 1;
  std::vector<double> resampled(static_cast<std::size_t>(u));
  double* resampled_out = resampled.data();
  InterpolateAlong([warped_up](int k) { return warped_up[k]; }, upsampled.data(), n_up, up_time_s,
                   u, [resampled_out](int i, double v) { resampled_out[i] = v; });
  ReleaseBuffer(upsampled);
  ReleaseBuffer(warped_up_times_s);

  const int warped_length = u / kWarpUpsampling + 1;
  warped_signal.assign(static_cast<std::size_t>(warped_length), 0.0);
  DecimateSignal(resampled.data(), u, kWarpUpsampling, warped_signal.data());
  return warped_length;
}

}  // namespace trivox
