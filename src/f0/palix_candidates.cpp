// Per-band F0 candidates of the PALIX estimator: Nuttall low-pass band signals, their four kinds
// of events, and the per-frame mean and spread of the four interval sequences.

#include "f0/palix_candidates.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/numeric.h"
#include "core/vector_math.h"
#include "signal/interpolation.h"

namespace trivox::detail {

namespace {

// Copies one band's per-frame candidate and score into its rows of the two maps.
void StoreBandRow(const double* candidate, const double* dispersion, int f0_length,
                  double* candidate_row, double* score_row) {
  for (int k = 0; k < f0_length; ++k) {
    candidate_row[k] = candidate[k];
    score_row[k] = dispersion[k] / (candidate[k] + 1e-12);
  }
}

void RejectAllFrames(int f0_length, double* candidate, double* dispersion) {
  for (int k = 0; k < f0_length; ++k) {
    candidate[k] = 0.0;
    dispersion[k] = kRejectedDispersion;
  }
}

void Negate(double* v, int n) {
  for (int j = 0; j < n; ++j) v[j] = -v[j];
}

}  // namespace

EventIntervals::EventIntervals(int capacity, int f0_length) {
  const auto size = static_cast<std::size_t>(std::max(capacity, 1));
  for (EventSequence& entry : entries) {
    entry.locations.assign(size, 0.0);
    entry.values.assign(size, 0.0);
    entry.event_count = 0;
  }
  for (std::vector<double>& estimate : estimates) {
    estimate.assign(static_cast<std::size_t>(f0_length), 0.0);
  }
}

BandFilterWork::BandFilterWork(int n)
    : fft_size(CheckedTransformSize(n)),
      window(static_cast<std::size_t>(n), 0.0),
      window_spectrum(static_cast<std::size_t>(n) / 2 + 1, ComplexValue{0.0, 0.0}),
      band_signal(static_cast<std::size_t>(n), 0.0),
      window_plan(PlanRealToComplexTransform(n, window.data(), window_spectrum.data())),
      band_plan(PlanComplexToRealTransform(n, window_spectrum.data(), band_signal.data())) {}

void ComputeBandCandidates(const double* boundary_f0, int band_count, int decimated_length,
                           const double* time_axis, int f0_length, const ComplexValue* spectrum,
                           int fft_size, double* const* candidate_map, double* const* score_map,
                           double decimated_fs, double f0_floor, double f0_ceil) {
  BandFilterWork filter(fft_size);
  EventIntervals events(decimated_length, f0_length);
  std::vector<double> candidate(static_cast<std::size_t>(f0_length));
  std::vector<double> dispersion(static_cast<std::size_t>(f0_length));

  for (int i = 0; i < band_count; ++i) {
    // Half-length in decimated samples, rounded half up: the filter spans two boundary periods.
    const int h = static_cast<int>(decimated_fs / boundary_f0[i] * 0.5 + 0.5);
    LowpassBandSignal(h, fft_size, spectrum, decimated_length, filter);
    for (EventSequence& entry : events.entries) entry.event_count = 0;
    DetectEventIntervals(filter.band_signal.data(), decimated_length, decimated_fs, events);
    InterpolateEventIntervals(events, time_axis, f0_length, candidate.data(), dispersion.data(),
                              boundary_f0[i], f0_floor, f0_ceil);
    StoreBandRow(candidate.data(), dispersion.data(), f0_length, candidate_map[i], score_map[i]);
  }
}

void LowpassBandSignal(int h, int fft_size, const ComplexValue* spectrum, int decimated_length,
                       BandFilterWork& work) {
  const int taps = 4 * h;
  MakeNuttallWindow(taps, work.window.data());
  std::fill(work.window.begin() + taps, work.window.end(), 0.0);
  RunTransform(work.window_plan);

  ComplexValue* w = work.window_spectrum.data();
  for (int k = 0; k <= fft_size / 2; ++k) {
    const double re = w[k].re * spectrum[k].re - w[k].im * spectrum[k].im;
    const double im = w[k].re * spectrum[k].im + w[k].im * spectrum[k].re;
    w[k].re = re;
    w[k].im = im;
  }
  RunTransform(work.band_plan);

  // The window is symmetric about 2h - 0.5 taps; shifting by 2h samples removes its delay.
  double* out = work.band_signal.data();
  for (int j = 0; j < decimated_length; ++j) out[j] = out[j + 2 * h];
}

void MakeNuttallWindow(int n, double* w) {
  for (int i = 0; i < n; ++i) {
    const double t = ((i + 1) - (n + 1) * 0.5) / (n + 1);
    w[i] = 0.355768 + 0.487396 * Cos(2.0 * kPi * t) + 0.144232 * Cos(4.0 * kPi * t) +
           0.012604 * Cos(6.0 * kPi * t);
  }
}

void DetectEventIntervals(double* v, int n, double decimated_fs, EventIntervals& record) {
  auto detect = [&](int kind, int length) {
    EventSequence& entry = record.entries[kind];
    entry.event_count =
        ZeroCrossingIntervals(v, length, decimated_fs, entry.locations.data(), entry.values.data());
  };
  detect(0, n);  // falling zero crossings of the band signal b
  Negate(v, n);
  detect(1, n);  // rising zero crossings of b
  // v[j] - v[j+1] with v = -b is b[j+1] - b[j]: its falling crossings are the peaks of b.
  for (int j = 0; j + 1 < n; ++j) v[j] = v[j] - v[j + 1];
  const int difference_length = std::max(n - 1, 0);
  detect(2, difference_length);
  Negate(v, difference_length);
  detect(3, difference_length);  // dips of b
}

int ZeroCrossingIntervals(const double* v, int n, double decimated_fs, double* locations,
                          double* values) {
  int count = 0;
  for (int j = 0; j + 1 < n && count < 2; ++j) {
    if (v[j] > 0.0 && v[j + 1] <= 0.0) ++count;
  }
  if (count < 2) return 0;

  // Position of a crossing at k in samples; it lies one sample after the linear root between
  // samples k-1 and k, an offset that every location shares.
  auto position = [v](int k) { return k - v[k - 1] / (v[k] - v[k - 1]); };
  count = 0;
  double previous = 0.0;
  for (int j = 0; j + 1 < n; ++j) {
    if (!(v[j] > 0.0 && v[j + 1] <= 0.0)) continue;
    const double p = position(j + 1);
    if (count > 0) {
      values[count - 1] = decimated_fs / (p - previous);
      locations[count - 1] = (previous + p) * 0.5 / decimated_fs;
    }
    previous = p;
    ++count;
  }
  return count;
}

void InterpolateEventIntervals(EventIntervals& record, const double* time_axis, int f0_length,
                               double* candidate, double* dispersion, double boundary,
                               double f0_floor, double f0_ceil) {
  for (const EventSequence& entry : record.entries) {
    if (entry.event_count < 3) {
      RejectAllFrames(f0_length, candidate, dispersion);
      return;
    }
  }
  const double* estimates[kEventKindCount];
  for (int kind = 0; kind < kEventKindCount; ++kind) {
    const EventSequence& entry = record.entries[kind];
    InterpolateLinear(entry.locations.data(), entry.values.data(), entry.event_count - 1, time_axis,
                      f0_length, record.estimates[kind].data());
    estimates[kind] = record.estimates[kind].data();
  }
  CombineEventEstimates(estimates, f0_length, candidate, dispersion, f0_floor, f0_ceil, boundary);
}

void CombineEventEstimates(const double* const* estimates, int f0_length, double* candidate,
                           double* dispersion, double f0_floor, double f0_ceil, double boundary) {
  for (int k = 0; k < f0_length; ++k) {
    const double a0 = estimates[0][k];
    const double a1 = estimates[1][k];
    const double a2 = estimates[2][k];
    const double a3 = estimates[3][k];
    const double e = (a0 + a1 + a2 + a3) * 0.25;
    const double s = std::sqrt(
        ((a1 - e) * (a1 - e) + (a0 - e) * (a0 - e) + (a2 - e) * (a2 - e) + (a3 - e) * (a3 - e)) /
        3.0);
    if (e > boundary || e < boundary * 0.5 || e > f0_ceil || e < f0_floor) {
      candidate[k] = 0.0;
      dispersion[k] = kRejectedDispersion;
    } else {
      candidate[k] = e;
      dispersion[k] = s;
    }
  }
}

}  // namespace trivox::detail
