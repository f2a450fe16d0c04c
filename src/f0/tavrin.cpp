// Tavrin F0 refinement: per voiced frame, two Blackman-windowed looks a quarter period before and
// after the frame centre; the instantaneous frequency of bin b follows from the spectra S1 of the
// windowed signal and S2 of the signal under the window's derivative,
//   IF(b) = Im(conj(S1) * S2) / |S1|^2 * fs / (2 pi) + b * fs / L  (Hz),
// accumulated over both looks, and the new F0 is a weighted mean over the first six harmonics.

#include "f0/tavrin.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/numeric.h"
#include "core/parallel_errors.h"
#include "core/team.h"
#include "core/vector_math.h"

namespace trivox {

namespace detail {

namespace {

constexpr int kHarmonicCount = 6;
// Samples per block of the window's cosine arguments, which live on the stack.
constexpr int kWindowBlock = 64;

// Rounds half away from zero.

// A bin number round(v) that lies in 0 ... half_size, or -1 when it lies outside (or v is NaN).
int HarmonicBin(double v, int half_size) {
  if (!(v > -0.5 && v < half_size + 0.5)) return -1;
  return RoundHalfAway(v);
}

// P and Q read from arrays of every bin.
struct BinArrays {
  const double* power_values;
  const double* cross_values;
  double power(int b) const { return power_values[b]; }
  double cross(int b) const { return cross_values[b]; }
};

// Instantaneous frequency (Hz) of bin b; bins gives P(b) and Q(b).
template <typename Bins>
double InstantaneousFrequency(const Bins& bins, int b, int fft_size, int fs) {
  return bins.cross(b) / bins.power(b) * fs * 0.5 / kPi + static_cast<double>(b) * fs / fft_size;
}

int Log2OfPowerOfTwo(int n) {
  int e = 0;
  while ((1 << e) < n) ++e;
  return e;
}

// The new F0 from P and Q at the harmonics' bins, which bins gives one bin at a time.
template <typename Bins>
double F0FromHarmonicBins(const Bins& bins, int fft_size, int fs, double limited_f0) {
  const int half = fft_size / 2;
  // First estimate: power-weighted mean of the fundamental's frequency and half the second
  // harmonic's.
  const double bins_per_f0 = fft_size * limited_f0 / fs;
  double num1 = 0.0;
  double den1 = 0.0;
  const int b1 = HarmonicBin(1 * bins_per_f0, half);
  const int b2 = HarmonicBin(2 * bins_per_f0, half);
  if (b1 >= 0) {
    num1 = InstantaneousFrequency(bins, b1, fft_size, fs) * bins.power(b1);
    den1 = bins.power(b1);
  }
  if (b2 >= 0) {
    num1 = num1 + bins.power(b2) * InstantaneousFrequency(bins, b2, fft_size, fs) * 0.5;
    den1 = den1 + bins.power(b2);
  }
  if (b1 < 0 && b2 < 0) return std::numeric_limits<double>::quiet_NaN();
  const double f1 = num1 / den1;

  // Six harmonics of the first estimate, weighted by magnitude, pooled with the first sums.
  const double g = fft_size * f1 / fs;
  double numerator = 0.0;
  double denominator = 0.0;
  for (int k = 1; k <= kHarmonicCount; ++k) {
    const int b = HarmonicBin(k * g, half);
    if (b < 0) continue;
    const double amplitude = std::sqrt(bins.power(b));
    numerator += amplitude * InstantaneousFrequency(bins, b, fft_size, fs);
    denominator += k * amplitude;
    if (k == 1) {
      numerator += num1;
      denominator += den1;
    }
  }
  return numerator / denominator;
}

}  // namespace

TavrinFrameSizes ComputeTavrinFrameSizes(int fs, double limited_f0) {
  TavrinFrameSizes sizes;
  sizes.half_length = static_cast<int>(static_cast<double>(fs) * 3.0 / limited_f0 * 0.5 + 1.0);
  sizes.window_length = 2 * sizes.half_length + 1;
  sizes.duration_s = static_cast<double>(sizes.window_length) / fs;
  const int exponent = static_cast<int>(Log(static_cast<double>(sizes.window_length)) / Log(2.0));
  sizes.fft_size = static_cast<int>(std::ldexp(1.0, exponent + 2));
  return sizes;
}

double LimitF0ForRefinement(double f0_hz, double lowest_hz, double highest_hz) {
  return std::clamp(f0_hz, lowest_hz, highest_hz);
}

double AcceptRefinedF0(double refined_hz, double limited_hz) {
  // Written as "within", so that a NaN fails the test and the frame keeps limited_hz.
  const bool within = std::fabs(refined_hz - limited_hz) / limited_hz <= kTavrinAcceptedChange;
  return within ? refined_hz : limited_hz;
}

namespace {

double SquaredMagnitude(const ComplexValue& v) { return v.re * v.re + v.im * v.im; }

// Im(conj(S1) * S2) for S1 = conj(a), S2 = conj(d): a.im * d.re - a.re * d.im, bit for bit the
// product written on S1 and S2.
double CrossTerm(const ComplexValue& a, const ComplexValue& d) { return a.im * d.re - a.re * d.im; }

// P and Q of one bin from both looks' positive-exponent transforms, each summed over the looks
// from zero in look order.
struct LookSpectraBins {
  const TavrinTransforms* looks;  // two
  double power(int b) const {
    double p = 0.0 + SquaredMagnitude(looks[0].window.spectrum[b]);
    p += SquaredMagnitude(looks[1].window.spectrum[b]);
    return p;
  }
  double cross(int b) const {
    double q = 0.0 + CrossTerm(looks[0].window.spectrum[b], looks[0].derivative.spectrum[b]);
    q += CrossTerm(looks[1].window.spectrum[b], looks[1].derivative.spectrum[b]);
    return q;
  }
};

}  // namespace

double RefineFrameF0(const double* x, int x_length, int fs, int fft_size, const double* offsets,
                     int window_length, double t, double limited_f0, double duration_s,
                     TavrinScratch& scratch) {
  // The two looks' transforms of this size; only the harmonics' bins of them are read.
  TavrinTransforms* looks = scratch.works[Log2OfPowerOfTwo(fft_size)]->looks;
  int64_t* indices = scratch.indices.data();
  double* w = scratch.window.data();
  double* dw = scratch.window_derivative.data();
  // A quarter period before the frame centre, then a quarter period after it.
  const double shifts[2] = {-0.25 / limited_f0, 0.25 / limited_f0};
  for (int look = 0; look < 2; ++look) {
    const double shift = shifts[look];
    for (int j = 0; j < window_length; ++j)
      indices[j] = RoundHalfAway64((offsets[j] + t + shift) * fs);
    BlackmanWindowAt(indices, window_length, fs, t, shift, duration_s, w);
    DifferentiateWindow(w, window_length, dw);
    ComputeWindowedSpectra(x, x_length, indices, w, dw, window_length, looks[look]);
  }
  return F0FromHarmonicBins(LookSpectraBins{looks}, fft_size, fs, limited_f0);
}

void BlackmanWindowAt(const int64_t* indices, int window_length, int fs, double t, double shift,
                      double duration_s, double* w) {
  // The first count entries hold 2 pi e / T, the next count 4 pi e / T.
  double angles[2 * kWindowBlock];
  for (int first = 0; first < window_length; first += kWindowBlock) {
    const int count = std::min(kWindowBlock, window_length - first);
    // The sample numbers as doubles first, so that the quotients below run on vectors.
    for (int i = 0; i < count; ++i) angles[i] = static_cast<double>(indices[first + i] - 1);
    for (int i = 0; i < count; ++i) {
      // Time of the sample read, relative to the window centre, in seconds.
      const double e = angles[i] / fs - t - shift;
      const double angle = 2.0 * kPi * e / duration_s;
      angles[i] = angle;
      // 4 pi e / T: doubling is exact in every step of the product and the quotient.
      angles[count + i] = 2.0 * angle;
    }
    CosArray(angles, 2 * count, angles);
    for (int i = 0; i < count; ++i)
      w[first + i] = 0.42 + 0.5 * angles[i] + 0.08 * angles[count + i];
  }
}

void DifferentiateWindow(const double* w, int window_length, double* dw) {
  if (window_length < 2) {
    if (window_length == 1) dw[0] = 0.0;
    return;
  }
  dw[0] = -0.5 * w[1];
  for (int j = 1; j < window_length - 1; ++j) dw[j] = -0.5 * (w[j + 1] - w[j - 1]);
  dw[window_length - 1] = 0.5 * w[window_length - 2];
}

void ComputeWindowedSpectra(const double* x, int x_length, const int64_t* indices, const double* w,
                            const double* dw, int window_length, TavrinTransforms& transforms) {
  double* windowed = transforms.window.waveform.data();
  double* derived = transforms.derivative.waveform.data();
  if (x_length > 0) {
    // The samples read first, then both products in a loop that runs on vectors.
    const int64_t last = x_length - 1;
    for (int j = 0; j < window_length; ++j)
      windowed[j] = x[std::clamp<int64_t>(indices[j] - 1, 0, last)];
    for (int j = 0; j < window_length; ++j) {
      derived[j] = windowed[j] * dw[j];
      windowed[j] = windowed[j] * w[j];
    }
  } else {
    std::fill(windowed, windowed + window_length, 0.0);
    std::fill(derived, derived + window_length, 0.0);
  }
  // Past the window both waveforms are zero; clear what a longer window of this size left.
  if (transforms.written > window_length) {
    std::fill(windowed + window_length, windowed + transforms.written, 0.0);
    std::fill(derived + window_length, derived + transforms.written, 0.0);
  }
  transforms.written = window_length;
  RunTransform(transforms.window.plan);
  RunTransform(transforms.derivative.plan);
}

double F0FromHarmonics(const double* power, const double* cross, int fft_size, int fs,
                       double limited_f0) {
  return F0FromHarmonicBins(BinArrays{power, cross}, fft_size, fs, limited_f0);
}

}  // namespace detail

namespace {

// The transform sizes and the longest window of the voiced frames, so that every thread's plans
// and buffers are made once.
struct TavrinScratchSizes {
  std::vector<bool> size_in_use = std::vector<bool>(32, false);
  int longest_window = 1;
};

TavrinScratchSizes FindScratchSizes(int fs, const double* f0, int f0_length, double lowest_hz,
                                    double highest_hz) {
  TavrinScratchSizes sizes;
  for (int i = 0; i < f0_length; ++i) {
    if (f0[i] == 0.0) continue;
    const detail::TavrinFrameSizes frame = detail::ComputeTavrinFrameSizes(
        fs, detail::LimitF0ForRefinement(f0[i], lowest_hz, highest_hz));
    sizes.size_in_use[detail::Log2OfPowerOfTwo(frame.fft_size)] = true;
    sizes.longest_window = std::max(sizes.longest_window, frame.window_length);
  }
  return sizes;
}

void InitTavrinScratch(const TavrinScratchSizes& sizes, int fs, detail::TavrinScratch& scratch) {
  scratch.works.resize(32);
  for (int e = 0; e < 32; ++e) {
    if (sizes.size_in_use[e]) scratch.works[e].emplace(1 << e);
  }
  const auto taps = static_cast<std::size_t>(sizes.longest_window);
  scratch.indices.resize(taps);
  scratch.window.resize(taps);
  scratch.window_derivative.resize(taps);
  // offsets[m + H] = m / fs for m = -H ... H, H the longest half window: the window of half
  // length h reads its offsets (j - h) / fs from entry H - h on.
  const int longest_half = (sizes.longest_window - 1) / 2;
  scratch.offsets.resize(taps);
  for (int m = -longest_half; m <= longest_half; ++m)
    scratch.offsets[static_cast<std::size_t>(m + longest_half)] = static_cast<double>(m) / fs;
}

double RefineOneFrame(const double* x, int x_length, int fs, double t, double f0_hz,
                      double lowest_hz, double highest_hz, detail::TavrinScratch& scratch) {
  if (f0_hz == 0.0) return 0.0;
  const double limited = detail::LimitF0ForRefinement(f0_hz, lowest_hz, highest_hz);
  const detail::TavrinFrameSizes sizes = detail::ComputeTavrinFrameSizes(fs, limited);
  const int longest_half = static_cast<int>(scratch.offsets.size() - 1) / 2;
  const double* offsets = scratch.offsets.data() + (longest_half - sizes.half_length);
  const double r =
      detail::RefineFrameF0(x, x_length, fs, sizes.fft_size, offsets, sizes.window_length, t,
                            limited, sizes.duration_s, scratch);
  return detail::AcceptRefinedF0(r, limited);
}

}  // namespace

void RefineF0Tavrin(const double* x, int x_length, int fs, const double* time_axis,
                    const double* f0, int f0_length, double* refined, double lowest_hz,
                    double highest_hz, int threads) {
  const TavrinScratchSizes sizes = FindScratchSizes(fs, f0, f0_length, lowest_hz, highest_hz);
  // Every frame is refined on its own: one scratch per thread, frames split statically.
  const int thread_count = std::max(1, std::min(threads, f0_length));
  // Each thread lays out its own scratch, so that the work records are built side by side.
  std::vector<detail::TavrinScratch> scratches(static_cast<std::size_t>(thread_count));
  ParallelErrors errors;
  std::vector<char> ready(static_cast<std::size_t>(thread_count), 0);
  // A member lays out its scratch before its first frame; one that cannot skips its frames.
  std::vector<char> tried(static_cast<std::size_t>(thread_count), 0);
  ParallelFor(thread_count, f0_length, [&](int64_t i, int slot) {
    const auto own = static_cast<std::size_t>(slot);
    detail::TavrinScratch& scratch = scratches[own];
    if (!tried[own]) {
      tried[own] = 1;
      errors.Run([&] {
        InitTavrinScratch(sizes, fs, scratch);
        ready[own] = 1;
      });
    }
    if (ready[own])
      errors.Run([&] {
        refined[i] =
            RefineOneFrame(x, x_length, fs, time_axis[i], f0[i], lowest_hz, highest_hz, scratch);
      });
  });
  errors.Rethrow();
}

}  // namespace trivox
