// Spectral envelope: window length and placement, the frame's power spectrum against a direct
// DFT, the log-domain smoothing against closed forms and a direct step-by-step computation, the
// noise floor on silence, and the exact number of noise draws.

#include "envelope/corva.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "fft/fft_work.h"
#include "signal/interpolation.h"

namespace trivox {
namespace {

bool SameState(const NoiseState& a, const NoiseState& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// The generator state after `draws` values from the seeds.
NoiseState StateAfterDraws(long draws) {
  NoiseGenerator noise;
  for (long i = 0; i < draws; ++i) noise.Draw();
  return noise.state();
}

// Rows of a spectrogram with a table of row pointers, as a run lays it out.
struct Rows {
  Rows(int count, int width, double fill) : data(count, std::vector<double>(width, fill)) {
    for (auto& row : data) pointers.push_back(row.data());
  }
  std::vector<std::vector<double>> data;
  std::vector<double*> pointers;
  NoiseState noise_after{};  // the generator state the stage left
};

// Runs the stage from fresh seeds on the contour f0 (frames at 5 ms) and returns the rows.
Rows RunStage(const std::vector<double>& x, int fs, const std::vector<double>& f0, int width) {
  std::vector<double> time_axis(f0.size());
  for (size_t i = 0; i < f0.size(); ++i) time_axis[i] = static_cast<double>(i) * 0.005;
  Rows rows(static_cast<int>(f0.size()), width, -1.0);
  NoiseGenerator noise;
  EstimateEnvelopeCorva({x.data(), static_cast<int>(x.size()), time_axis.data(), f0.data()},
                        static_cast<int>(f0.size()), {fs, FftSizeForF0Floor(fs)},
                        rows.pointers.data(), noise);
  rows.noise_after = noise.state();
  return rows;
}

std::vector<double> Tone(int length, int fs, double dc) {
  std::vector<double> x(static_cast<size_t>(length));
  for (int n = 0; n < length; ++n)
    x[n] = dc + 0.3 * std::sin(2.0 * 3.141592653589793 * 210.0 * n / fs) +
           0.1 * std::sin(2.0 * 3.141592653589793 * 1330.0 * n / fs);
  return x;
}

// The noise draws of a frame are its window length 2H + 1, H = round(1.5 fs / F) with F0 values
// at or below 71 Hz replaced by 500 Hz. The half-lengths below are worked out by hand.
struct WindowCase {
  int fs;
  double f0_hz;
  int half_length;
};

TEST(CorvaWindow, LengthFollowsF0WithSubstitutionAtTheFloor) {
  const WindowCase cases[] = {
      {16000, 0.0, 48},     // unvoiced: 500 Hz, 24000 / 500
      {16000, 71.0, 48},    // at the floor: still 500 Hz
      {16000, 71.5, 336},   // 24000 / 71.5 = 335.66
      {16000, 800.0, 30},   // 24000 / 800
      {44100, 0.0, 132},    // 66150 / 500 = 132.3
      {44100, 200.0, 331},  // 66150 / 200 = 330.75
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fs " << c.fs << " f0 " << c.f0_hz);
    const std::vector<double> x = Tone(c.fs, c.fs, 0.0);
    const int width = FftSizeForF0Floor(c.fs) / 2 + 1;
    const Rows rows = RunStage(x, c.fs, {c.f0_hz}, width);
    EXPECT_TRUE(SameState(rows.noise_after, StateAfterDraws(2 * c.half_length + 1)));

    // The windowed frame fills exactly 2H + 1 samples of the transform buffer.
    ForwardFftWork work(FftSizeForF0Floor(c.fs));
    std::vector<double> power(static_cast<size_t>(work.fft_size));
    const double f = c.f0_hz > 71.0 ? c.f0_hz : 500.0;
    NoiseGenerator noise;
    ComputeFramePowerSpectrum(x.data(), static_cast<int>(x.size()), c.fs, work, power.data(), f,
                              0.5, noise);
    const int length = 2 * c.half_length + 1;
    EXPECT_NE(work.waveform[length - 1], 0.0);
    EXPECT_TRUE(std::all_of(work.waveform.begin() + length, work.waveform.end(),
                            [](double v) { return v == 0.0; }));
  }
}

TEST(CorvaWindow, DrawsExactlyOneNoiseValuePerWindowSampleOverAContour) {
  // 16000 Hz: 0 and 71 -> H 48; 71.5 -> 336; 120 -> 200; 800 -> 30; 250 -> 96.
  const std::vector<double> f0_16k = {0.0, 71.0, 71.5, 120.0, 800.0, 250.0};
  const Rows at_16k = RunStage(Tone(16000, 16000, 0.0), 16000, f0_16k, 513);
  EXPECT_TRUE(SameState(at_16k.noise_after, StateAfterDraws(97 + 97 + 673 + 401 + 61 + 193)));
  // 44100 Hz: 0 -> H 132; 200 -> 331; 441 -> 150.
  const Rows at_44k = RunStage(Tone(44100, 44100, 0.0), 44100, {0.0, 200.0, 441.0}, 1025);
  EXPECT_TRUE(SameState(at_44k.noise_after, StateAfterDraws(265 + 663 + 301)));
}

// The expected windowed frame, computed in long double step by step: centre one sample
// after the sample nearest to fs * t, indices clamped to the signal, a Hanning window shifted by
// delta / fs (not divided by 1.5), unit energy.
std::vector<long double> ExpectedFrame(const std::vector<double>& x, int fs, double f0_hz,
                                       double t) {
  const long double pi = 3.141592653589793238462643383279502884L;
  const int half = static_cast<int>(std::lround(1.5 * fs / f0_hz));
  const double position = static_cast<double>(fs) * t;
  const long double nearest = std::round(position);
  const long double delta = position - nearest;
  std::vector<long double> w(2 * half + 1);
  long double energy = 0.0L;
  for (int k = 0; k <= 2 * half; ++k) {
    const long double b = k - half;
    w[k] = 0.5L * std::cos(pi * f0_hz * (b / fs / 1.5L + delta / fs)) + 0.5L;
    energy += w[k] * w[k];
  }
  std::vector<long double> frame(w.size());
  const long length = static_cast<long>(x.size());
  for (int k = 0; k <= 2 * half; ++k) {
    const long index = std::clamp(static_cast<long>(nearest) + 1 + (k - half), 0L, length - 1);
    frame[k] = x[index] * (w[k] / std::sqrt(energy));
  }
  return frame;
}

TEST(CorvaWindow, PlacementClampsAtBothEndsAndFollowsTheFractionalPosition) {
  const int fs = 16000;
  const double f0_hz = 500.0;
  std::vector<double> x(1000);
  for (size_t n = 0; n < x.size(); ++n) x[n] = 1.0 + 0.001 * static_cast<double>(n);
  ForwardFftWork work(FftSizeForF0Floor(fs));
  std::vector<double> power(static_cast<size_t>(work.fft_size));
  // Start (window centred on sample 1, the first 48 samples take x[0]), fractional positions of
  // +0.3 and -0.3 samples, and the end (centre at sample 1000, past the last sample).
  const double positions[] = {0.0, 100.3, 500.7, 999.0};
  NoiseGenerator noise;
  for (double position : positions) {
    SCOPED_TRACE(::testing::Message() << "fs*t " << position);
    const double t = position / fs;
    ComputeFramePowerSpectrum(x.data(), static_cast<int>(x.size()), fs, work, power.data(), f0_hz,
                              t, noise);
    const std::vector<long double> expected = ExpectedFrame(x, fs, f0_hz, t);
    // The added noise is at most 6e-13 per sample; the window values are about 0.1, so a wrong
    // shift of the window (delta / 1.5 / fs) or a sample off by one would show as 1e-4 or more.
    for (size_t k = 0; k < expected.size(); ++k)
      ASSERT_NEAR(work.waveform[k], static_cast<double>(expected[k]), 1e-12) << "k " << k;
  }
}

TEST(CorvaPowerSpectrum, MatchesDirectDftAndCopiesBinOneIntoBinZero) {
  const int fs = 16000;
  // A large DC offset, so that the transform's own bin 0 is large.
  const std::vector<double> x = Tone(4000, fs, 5.0);
  ForwardFftWork work(FftSizeForF0Floor(fs));
  const int n = work.fft_size;
  const int h = n / 2;
  std::vector<double> power(static_cast<size_t>(n), -1.0);
  NoiseGenerator noise;
  ComputeFramePowerSpectrum(x.data(), static_cast<int>(x.size()), fs, work, power.data(), 150.0,
                            0.1234, noise);

  const long double pi = 3.141592653589793238462643383279502884L;
  long double max_power = 0.0L;
  std::vector<long double> direct(h + 1);
  for (int k = 0; k <= h; ++k) {
    long double re = 0.0L, im = 0.0L;
    for (int j = 0; j < n; ++j) {
      const long double phase = 2.0L * pi * static_cast<long double>((1L * j * k) % n) / n;
      re += work.waveform[j] * std::cos(phase);
      im += work.waveform[j] * std::sin(phase);
    }
    direct[k] = re * re + im * im;
    max_power = std::max(max_power, direct[k]);
  }
  // Rounding of an n log n transform of n = 1024 values of order 1: far below 1e-12 of the peak.
  for (int k = 1; k <= h; ++k)
    EXPECT_NEAR(power[k], static_cast<double>(direct[k]), 1e-12 * static_cast<double>(max_power))
        << "k " << k;
  EXPECT_EQ(power[0], power[1]);
  // Bin 0 of the transform (the DC of the windowed frame) is not what bin 0 holds.
  EXPECT_GT(std::fabs(static_cast<double>(direct[0]) - power[0]), 0.1 * power[0]);
}

// Linear interpolation of y[i] standing at x0 + i * dx at nq queries, each with
// -1 < (q - x0) / dx < n: the cell is trunc((q - x0) / dx), the last cell holds y[n-1].
void InterpolateUniformGrid(const double* y, int n, const double* xq, int nq, double* yq, double x0,
                            double dx) {
  std::vector<double> d(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i + 1 < n; ++i) d[i] = y[i + 1] - y[i];
  for (int i = 0; i < nq; ++i) {
    const double t = (xq[i] - x0) / dx;
    const int cell = static_cast<int>(t);
    yq[i] = (t - cell) * d[cell] + y[cell];
  }
}

// The smoothing computed step by step: the extended spectrum E, its running log integral Q on the
// grid -(L - 1/2) df + j df, and two InterpolateUniformGrid calls at the band edges.
std::vector<double> DirectSmoothing(const std::vector<double>& p, int fs, int fft_size, double f) {
  const int h = fft_size / 2;
  const double df = static_cast<double>(fs) / fft_size;
  const int l = static_cast<int>(f / df) + 1;
  std::vector<double> e(h + 2 * l + 1);
  for (int j = 0; j < l; ++j) e[j] = p[l - j];
  for (int j = l; j < l + h; ++j) e[j] = p[j - l];
  for (int j = l + h; j <= 2 * l + h; ++j) e[j] = p[2 * h + l - 1 - j];
  std::vector<double> q(e.size());
  q[0] = std::log(e[0]) * fs / fft_size;
  for (size_t j = 1; j < e.size(); ++j) q[j] = q[j - 1] + std::log(e[j]) * fs / fft_size;
  std::vector<double> lo_query(h + 1), hi_query(h + 1), lo(h + 1), hi(h + 1), out(h + 1);
  for (int k = 0; k <= h; ++k) {
    lo_query[k] = static_cast<double>(k) / fft_size * fs - f / 2;
    hi_query[k] = lo_query[k] + f;
  }
  const double origin = -(l - 0.5) * fs / fft_size;
  const int n = static_cast<int>(q.size());
  InterpolateUniformGrid(q.data(), n, lo_query.data(), h + 1, lo.data(), origin, df);
  InterpolateUniformGrid(q.data(), n, hi_query.data(), h + 1, hi.data(), origin, df);
  for (int k = 0; k <= h; ++k) out[k] = std::exp((hi[k] - lo[k]) / f);
  return out;
}

struct SmoothingCase {
  int fs;
  double f0_hz;
};

const SmoothingCase kSmoothingCases[] = {
    {8000, 71.5},  {8000, 500.0},   {16000, 71.5}, {16000, 123.4},
    {16000, 800},  {16000, 7980.0},  // L = h - 1, the widest band the extension holds
    {44100, 88.0}, {44100, 500.0},
};

// Frames that take their window from a cache, in a work record that clears only what a longer
// window left, give bit for bit the power spectrum of the window computed for the frame itself in
// a record cleared whole: frames in the order a contour gives them, with the substitute F0 on two
// alternating fractional positions, longer voiced windows between them that push entries out, an
// F0 one ulp from a cached one, and the same F0 and position at another rate.
TEST(CorvaWindowCache, GivesTheSpectrumOfTheFramesOwnWindow) {
  const struct {
    int fs;
    double f0_hz, position;
  } frames[] = {{44100, 500.0, 220.5},  {44100, 500.0, 441.0},
                {44100, 500.0, 661.5},  {44100, 500.0, 882.0},
                {44100, 180.0, 1102.5}, {44100, 500.0, 1323.0},
                {44100, 181.0, 1543.5}, {44100, 182.0, 1764.0},
                {44100, 500.0, 1984.5}, {44100, std::nextafter(500.0, 501.0), 2205.0},
                {44100, 500.0, 2425.5}, {16000, 500.0, 800.5},
                {44100, 500.0, 2646.0}};
  const std::vector<double> x = Tone(4000, 44100, 0.1);
  const int fft_size = FftSizeForF0Floor(44100);
  ForwardFftWork direct_work(fft_size);
  EnvelopeFrameWork cached_work(fft_size);
  std::vector<double> direct(static_cast<size_t>(fft_size)), cached(direct.size());
  std::vector<double> noise(static_cast<size_t>(fft_size));
  NoiseGenerator generator;
  for (const auto& f : frames) {
    SCOPED_TRACE(::testing::Message() << f.fs << " Hz, F0 " << f.f0_hz << ", fs*t " << f.position);
    for (double& v : noise) v = generator.Draw();
    const double t = f.position / f.fs;
    ComputeFramePowerSpectrum(x.data(), static_cast<int>(x.size()), f.fs, direct_work,
                              direct.data(), f.f0_hz, t, noise.data());
    ComputeFramePowerSpectrum(x.data(), static_cast<int>(x.size()), f.fs, cached_work,
                              cached.data(), f.f0_hz, t, noise.data());
    for (int k = 0; k <= fft_size / 2; ++k) ASSERT_EQ(cached[k], direct[k]) << "bin " << k;
  }
}

TEST(CorvaSmoothing, AgreesWithAStepByStepComputation) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> log_power(-30.0, 5.0);
  for (const SmoothingCase& c : kSmoothingCases) {
    SCOPED_TRACE(::testing::Message() << "fs " << c.fs << " f0 " << c.f0_hz);
    const int fft_size = FftSizeForF0Floor(c.fs);
    EnvelopeFrameScratch scratch(fft_size);
    std::vector<double> p(fft_size / 2 + 1);
    for (double& v : p) v = std::exp(log_power(rng));
    std::vector<double> out(p.size());
    SmoothLogSpectrum(p.data(), c.fs, fft_size, c.f0_hz, out.data(), scratch);
    const std::vector<double> expected = DirectSmoothing(p, c.fs, fft_size, c.f0_hz);
    // The same operations in the same order: equal up to a few units in the last place.
    for (size_t k = 0; k < out.size(); ++k) ASSERT_DOUBLE_EQ(out[k], expected[k]) << "k " << k;
  }
}

// A scratch reused across rates of the same transform size gives bit for bit what a fresh
// scratch gives at each rate: nothing made for one rate is read at another.
TEST(CorvaSmoothing, AScratchReusedAtAnotherRateGivesTheFreshResult) {
  const int fft_size = 2048;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> log_power(-30.0, 5.0);
  std::vector<double> p(fft_size / 2 + 1);
  for (double& v : p) v = std::exp(log_power(rng));
  EnvelopeFrameScratch reused(fft_size);
  for (const int fs : {44100, 48000, 44100, 32000}) {
    SCOPED_TRACE(::testing::Message() << "fs " << fs);
    EnvelopeFrameScratch fresh(fft_size);
    std::vector<double> expected(p.size()), out(p.size());
    SmoothLogSpectrum(p.data(), fs, fft_size, 150.0, expected.data(), fresh);
    SmoothLogSpectrum(p.data(), fs, fft_size, 150.0, out.data(), reused);
    for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], expected[k]) << "k " << k;
  }
}

TEST(CorvaSmoothing, KeepsAConstantSpectrum) {
  const double levels[] = {1.0, 3.7, 1e-20, 1e6};
  for (const SmoothingCase& c : kSmoothingCases) {
    const int fft_size = FftSizeForF0Floor(c.fs);
    EnvelopeFrameScratch scratch(fft_size);
    for (double level : levels) {
      SCOPED_TRACE(::testing::Message() << "fs " << c.fs << " f0 " << c.f0_hz << " P " << level);
      const std::vector<double> p(fft_size / 2 + 1, level);
      std::vector<double> out(p.size());
      SmoothLogSpectrum(p.data(), c.fs, fft_size, c.f0_hz, out.data(), scratch);
      // The running integral reaches about 3h |ln P| df (up to 1e6 for P = 1e-20 at 44.1 kHz);
      // its rounding, divided by the band width, stays below 1e-11 relative.
      for (double v : out) ASSERT_NEAR(v, level, 1e-11 * level);
    }
  }
}

TEST(CorvaSmoothing, AveragesALinearLogSpectrumToItself) {
  // ln P[m] = a m is a staircase over frequency; its mean over any band centred on a bin centre
  // is the value of that bin, wherever the band stays inside 0 ... h - 1/2 bins.
  const int fs = 16000;
  const int fft_size = FftSizeForF0Floor(fs);
  const int h = fft_size / 2;
  const double df = static_cast<double>(fs) / fft_size;
  const double a = 0.01;
  std::vector<double> p(h + 1);
  for (int m = 0; m <= h; ++m) p[m] = std::exp(a * m);
  EnvelopeFrameScratch scratch(fft_size);
  for (double f0_hz : {71.5, 200.0, 640.0}) {
    std::vector<double> out(h + 1);
    SmoothLogSpectrum(p.data(), fs, fft_size, f0_hz, out.data(), scratch);
    const int first = static_cast<int>(std::ceil(f0_hz / (2 * df) - 0.5));
    const int last = static_cast<int>(std::floor(h - 0.5 - f0_hz / (2 * df)));
    // Integral of order a h^2 df / 2 = 2e4; its rounding over the band is below 1e-12 relative.
    for (int k = first; k <= last; ++k) ASSERT_NEAR(out[k], p[k], 1e-10 * p[k]) << "k " << k;
  }
}

TEST(CorvaSmoothing, NeverReadsTheNyquistBin) {
  const int fs = 16000;
  const int fft_size = FftSizeForF0Floor(fs);
  const int h = fft_size / 2;
  EnvelopeFrameScratch scratch(fft_size);
  // Only bins 0 ... h - 1 exist here: a read of bin h is out of bounds under the sanitizers.
  std::vector<double> short_power(h);
  for (int m = 0; m < h; ++m) short_power[m] = 1.0 + 0.5 * std::sin(0.05 * m);
  std::vector<double> with_nyquist(short_power);
  with_nyquist.push_back(1e300);
  for (double f0_hz : {71.5, 500.0, 800.0}) {
    std::vector<double> a(h + 1), b(h + 1);
    SmoothLogSpectrum(short_power.data(), fs, fft_size, f0_hz, a.data(), scratch);
    SmoothLogSpectrum(with_nyquist.data(), fs, fft_size, f0_hz, b.data(), scratch);
    EXPECT_EQ(a, b);
  }
}

TEST(CorvaSmoothing, NarrowsABandWiderThanTheExtensionHolds) {
  const int fs = 16000;
  const int fft_size = FftSizeForF0Floor(fs);
  const int h = fft_size / 2;
  const double df = static_cast<double>(fs) / fft_size;
  EnvelopeFrameScratch scratch(fft_size);
  std::vector<double> p(h);  // bins 0 ... h - 1 only, so any read beyond is caught
  for (int m = 0; m < h; ++m) p[m] = std::exp(-0.01 * m);
  std::vector<double> widest(h + 1);
  SmoothLogSpectrum(p.data(), fs, fft_size, (h - 2) * df, widest.data(), scratch);
  for (double f0_hz : {(h - 1) * df, 8000.0, 1e6, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(::testing::Message() << "f0 " << f0_hz);
    std::vector<double> out(h + 1);
    SmoothLogSpectrum(p.data(), fs, fft_size, f0_hz, out.data(), scratch);
    EXPECT_EQ(out, widest);
  }
  for (double v : widest) EXPECT_TRUE(std::isfinite(v) && v > 0.0);
}

TEST(CorvaStage, F0AboveTheSmoothingLimitStaysInsideTheArrays) {
  // 20 kHz at 16 kHz: H = round(1.2) = 1, a 3-sample window, and a band narrowed to the spectrum.
  const Rows rows = RunStage(Tone(1600, 16000, 0.0), 16000, {20000.0, 20000.0}, 513);
  EXPECT_TRUE(SameState(rows.noise_after, StateAfterDraws(6)));
  for (const auto& row : rows.data)
    for (double v : row) ASSERT_TRUE(std::isfinite(v) && v > 0.0);
}

TEST(CorvaStage, SilenceGivesTheNoiseFloorAndRowsEndAtNyquist) {
  const int fs = 16000;
  const int width = FftSizeForF0Floor(fs) / 2 + 1;
  const std::vector<double> f0 = {0.0, 150.0, 150.0, 0.0};
  Rows rows(4, width + 3, -7.0);
  std::vector<double> time_axis = {0.0, 0.005, 0.010, 0.015};
  const std::vector<double> silence(400, 0.0);
  NoiseGenerator noise;
  EstimateEnvelopeCorva({silence.data(), 400, time_axis.data(), f0.data()}, 4,
                        {fs, FftSizeForF0Floor(fs)}, rows.pointers.data(), noise);
  for (int i = 0; i < 4; ++i) {
    // Noise of 1e-13 per sample over a window of N samples has a mean power of 1e-26 N per bin;
    // a geometric mean over a band of several bins lies within a small factor of it.
    const int n = f0[i] > 0.0 ? 2 * 160 + 1 : 97;
    const double floor = 1e-26 * n;
    for (int k = 0; k < width; ++k) {
      const double v = rows.data[i][k];
      ASSERT_TRUE(std::isfinite(v));
      ASSERT_GT(v, 0.01 * floor) << "frame " << i << " k " << k;
      ASSERT_LT(v, 10.0 * floor) << "frame " << i << " k " << k;
    }
    for (int k = width; k < width + 3; ++k) EXPECT_EQ(rows.data[i][k], -7.0);
  }
}

TEST(CorvaStage, EmptySignalIsAnalysedAsSilence) {
  // An empty data chunk still gives one frame; no sample exists to repeat, so the window reads
  // zeros and the row is the noise floor.
  const int fs = 16000;
  const int width = FftSizeForF0Floor(fs) / 2 + 1;
  Rows rows(1, width, -1.0);
  const double time_axis = 0.0, f0 = 0.0;
  NoiseGenerator noise;
  EstimateEnvelopeCorva({nullptr, 0, &time_axis, &f0}, 1, {fs, FftSizeForF0Floor(fs)},
                        rows.pointers.data(), noise);
  const Rows silence = RunStage(std::vector<double>(1, 0.0), fs, {0.0}, width);
  EXPECT_EQ(rows.data[0], silence.data[0]);
  for (double v : rows.data[0]) EXPECT_TRUE(v > 0.0 && v < 1e-22);
}

}  // namespace
}  // namespace trivox
