// Band filtering, event detection and the per-band candidates of the PALIX estimator.

#include "f0/palix_candidates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "f0/palix.h"
#include "f0/palix_band_stream.h"
#include "f0/palix_whole_signal.h"
#include "fft/transform_plan.h"

namespace trivox {
namespace {

namespace W = palix_whole_signal;

constexpr double kPi = 3.141592653589793;
constexpr double kUntouched = -123.0;

TEST(ZeroCrossingIntervals, AlternatingSequenceGivesOneIntervalOfTwoSamples) {
  const double v[] = {1, -1, 1, -1, 1};
  double locations[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  double values[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  const double fs = 8000.0;
  EXPECT_EQ(W::ZeroCrossingIntervals(v, 5, fs, locations, values), 2);
  EXPECT_DOUBLE_EQ(values[0], fs / 2);
  EXPECT_DOUBLE_EQ(locations[0], 2.5 / fs);
  EXPECT_EQ(values[1], kUntouched);
  EXPECT_EQ(locations[1], kUntouched);
}

TEST(ZeroCrossingIntervals, AZeroSampleEndsAFallingCrossing) {
  // Crossings end at samples 1 and 3, each exactly on a zero: positions 2 and 4.
  const double v[] = {1, 0, 1, 0};
  double locations[2], values[2];
  EXPECT_EQ(W::ZeroCrossingIntervals(v, 4, 100.0, locations, values), 2);
  EXPECT_DOUBLE_EQ(values[0], 50.0);
  EXPECT_DOUBLE_EQ(locations[0], 0.03);
}

TEST(ZeroCrossingIntervals, FewerThanTwoCrossingsWriteNothing) {
  const std::vector<std::vector<double>> cases = {
      {}, {1.0}, {1, -1}, {1, 1, 1}, {-1, 1, -1, 1}, {-1, -1, -1}, {0, 0, 0}};
  for (const std::vector<double>& v : cases) {
    double locations[2] = {kUntouched, kUntouched};
    double values[2] = {kUntouched, kUntouched};
    EXPECT_EQ(
        W::ZeroCrossingIntervals(v.data(), static_cast<int>(v.size()), 8000.0, locations, values),
        0);
    EXPECT_EQ(locations[0], kUntouched);
    EXPECT_EQ(values[0], kUntouched);
  }
}

// A sine of exactly 40 samples per period: every interval of every kind is 40 samples to
// rounding. The first midpoints follow from the closed form of the sine's roots and of the roots
// of its forward difference (cos(2 pi (j + 0.75) / 40)), each one sample late; the linear root
// estimate of a sine sampled 40 times per period is off by well under 0.01 sample.
TEST(DetectEventIntervals, FindsTheFourEventKindsOfASine) {
  const int n = 400;
  const double fs = 8000.0;
  std::vector<double> b(n);
  for (int j = 0; j < n; ++j) b[j] = std::sin(2.0 * kPi * (j + 0.25) / 40.0);
  W::EventIntervals record(n, 1);
  W::DetectEventIntervals(b.data(), n, fs, record);

  // Falling crossings of b at 19.75 + 40m, rising at 39.75 + 40m, peaks of the difference at
  // 9.25 + 40m, dips at 29.25 + 40m; plus one sample each.
  const double first_root[4] = {19.75, 39.75, 9.25, 29.25};
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    const W::EventSequence& e = record.entries[kind];
    const int expected_count = static_cast<int>((n - 2 - first_root[kind]) / 40.0) + 1;
    EXPECT_EQ(e.event_count, expected_count);
    for (int m = 0; m + 1 < e.event_count; ++m) {
      EXPECT_NEAR(e.values[m], 200.0, 1e-9) << m;
      EXPECT_NEAR(e.locations[m] * fs, first_root[kind] + 1.0 + 20.0 + 40.0 * m, 0.01) << m;
    }
  }
}

TEST(InterpolateEventIntervals, TooFewEventsOfOneKindRejectTheBand) {
  const double time_axis[3] = {0.0, 0.005, 0.01};
  for (int sparse_kind = 0; sparse_kind < 4; ++sparse_kind) {
    W::EventIntervals record(8, 3);
    for (int kind = 0; kind < 4; ++kind) {
      W::EventSequence& e = record.entries[kind];
      e.event_count = kind == sparse_kind ? 2 : 5;
      for (int m = 0; m < 4; ++m) {
        e.locations[m] = 0.002 * m;
        e.values[m] = 150.0;
      }
    }
    double candidate[3], dispersion[3];
    W::InterpolateEventIntervals(record, time_axis, 3, candidate, dispersion, 160.0, 80.0, 800.0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(candidate[k], 0.0);
      EXPECT_EQ(dispersion[k], 100000.0);
    }
  }
}

TEST(CombineEventEstimates, MeanAndSampleDeviationWithinTheBandsRange) {
  struct Case {
    double a[4];
    double boundary;
    bool accepted;
  };
  const Case cases[] = {
      {{160, 160, 160, 160}, 160.0, true},       // exactly on the boundary
      {{80, 80, 80, 80}, 160.0, true},           // exactly on half the boundary
      {{160.001, 160, 160, 160}, 160.0, false},  // just above the boundary
      {{79.999, 80, 80, 80}, 160.0, false},      // just below half of it
      {{80, 80, 80, 80}, 80.0, true},            // the lowest band takes only the floor
      {{80.5, 80.5, 80.5, 80.5}, 80.0, false},   //
      {{810, 810, 810, 810}, 905.1, false},      // above the ceiling
      {{100, 110, 120, 130}, 134.5, true},       // mean 115
  };
  for (const Case& c : cases) {
    const double* estimates[4];
    for (int i = 0; i < 4; ++i) estimates[i] = &c.a[i];
    double candidate, dispersion;
    detail::CombineEventEstimates(estimates, 1, &candidate, &dispersion, 80.0, 800.0, c.boundary);
    const double mean = (c.a[0] + c.a[1] + c.a[2] + c.a[3]) * 0.25;
    if (c.accepted) {
      EXPECT_EQ(candidate, mean) << c.a[0];
      double squares = 0.0;
      for (double v : c.a) squares += (v - mean) * (v - mean);
      EXPECT_NEAR(dispersion, std::sqrt(squares / 3.0), 1e-12) << c.a[0];
    } else {
      EXPECT_EQ(candidate, 0.0) << c.a[0];
      EXPECT_EQ(dispersion, 100000.0) << c.a[0];
    }
  }
}

// Magnitude response, relative to 0 Hz, of the window taps by a direct sum.
double WindowResponseDb(const std::vector<double>& w, double f_over_fs) {
  std::complex<double> sum = 0.0, dc = 0.0;
  for (size_t n = 0; n < w.size(); ++n) {
    sum += w[n] * std::polar(1.0, -2.0 * kPi * f_over_fs * n);
    dc += w[n];
  }
  return 20.0 * std::log10(std::abs(sum) / std::abs(dc));
}

// The response of a band filter: about -3.3 dB at half the boundary, -13.9 dB at the
// boundary and below -100 dB at twice it. These are properties of the continuous window, which
// long filters approach: checked within 0.2 dB for the long filters of the low bands at the
// run's decimated rates (a filter of a few dozen taps deviates by up to 1.5 dB and reaches
// only about -95 dB).
TEST(MakeNuttallWindow, LongBandFiltersHaveTheWindowsResponse) {
  const struct {
    double fs, boundary;
  } cases[] = {{22050.0, 80.0}, {22050.0, 160.0}, {8000.0, 80.0}, {8000.0, 95.14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fs << " Hz, boundary " << c.boundary);
    const int h = static_cast<int>(c.fs / c.boundary * 0.5 + 0.5);
    std::vector<double> w(4 * h);
    detail::MakeNuttallWindow(4 * h, w.data());
    for (int i = 0; i < 4 * h; ++i) {
      EXPECT_GT(w[i], 0.0);
      EXPECT_NEAR(w[i], w[4 * h - 1 - i], 1e-15);
    }
    const double f = c.fs / (2.0 * h);  // the boundary that the rounded length realises
    EXPECT_NEAR(WindowResponseDb(w, f / 2 / c.fs), -3.3, 0.2);
    EXPECT_NEAR(WindowResponseDb(w, f / c.fs), -13.9, 0.2);
    EXPECT_LT(WindowResponseDb(w, 2 * f / c.fs), -100.0);
  }
}

// An impulse at sample p comes out as the window itself, centred on p - 0.5 (the window's centre
// lies between taps 2h-1 and 2h), scaled by the transform size.
TEST(LowpassBandSignal, ImpulseGivesTheDelayCompensatedWindow) {
  const int n = 1024, decimated_length = 600, h = 20, p = 300;
  std::vector<ComplexValue> spectrum(n / 2 + 1);
  for (int k = 0; k <= n / 2; ++k)
    spectrum[k] = {std::cos(2 * kPi * k * p / n), std::sin(2 * kPi * k * p / n)};
  W::BandFilterWork work(n);
  // A longer window first, so that the shorter one must clear its tail.
  W::LowpassBandSignal(2 * h, n, spectrum.data(), decimated_length, work);
  W::LowpassBandSignal(h, n, spectrum.data(), decimated_length, work);
  std::vector<double> w(4 * h);
  detail::MakeNuttallWindow(4 * h, w.data());
  for (int j = 0; j < decimated_length; ++j) {
    const int tap = j + 2 * h - p;
    const double expected = tap >= 0 && tap < 4 * h ? n * w[tap] : 0.0;
    EXPECT_NEAR(work.band_signal[j], expected, 1e-9) << j;  // rounding of 1024-point transforms
  }
}

// The overlap-save filter against a long-double direct convolution and against the whole-signal
// transform filter, on a random signal and for windows of the shortest, a middle and the longest
// length the blocks are made for. Both outputs are normalised by their transform size. The direct
// sum in long double is exact to about 1e-18 of sum |w|; the two transforms of a block (up to
// 4096 points) round to about log2(4096) eps times the block's magnitudes, and the whole-signal
// transforms (8192 points) likewise, so both stay within 1e-13 of sum |w| |d|max. A wrong block
// offset, overlap or delay gives errors of the signal's own size.
TEST(LowpassBandSignalByBlocks, MatchesTheDirectConvolutionAndTheWholeSignalFilter) {
  const int decimated_length = 5000;
  std::vector<double> d(decimated_length);
  unsigned state = 12345u;
  for (double& v : d) {
    state = state * 1103515245u + 12345u;
    v = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
  const int longest_h = 138;
  const W::DecimatedBlockSpectra blocks =
      W::ComputeDecimatedBlockSpectra(d.data(), decimated_length, 4 * longest_h);
  W::BlockFilterWork work(blocks.block_size);
  const int whole_size = 8192;  // above decimated_length + 4h for every h below
  std::vector<ComplexValue> spectrum(whole_size / 2 + 1);
  {
    std::vector<double> padded(whole_size, 0.0);
    std::copy(d.begin(), d.end(), padded.begin());
    TransformPlan plan = PlanRealToComplexTransform(whole_size, padded.data(), spectrum.data());
    RunTransform(plan);
  }
  W::BandFilterWork whole(whole_size);
  for (const int h : {4, 37, longest_h}) {
    SCOPED_TRACE(h);
    std::vector<double> out(decimated_length, -7.0);
    W::LowpassBandSignalByBlocks(h, blocks, decimated_length, work, out.data());
    W::LowpassBandSignal(h, whole_size, spectrum.data(), decimated_length, whole);
    std::vector<double> w(4 * h);
    detail::MakeNuttallWindow(4 * h, w.data());
    double window_sum = 0.0;
    for (double v : w) window_sum += std::fabs(v);
    const double tolerance = 1e-13 * window_sum;
    for (int j = 0; j < decimated_length; ++j) {
      long double exact = 0.0L;
      for (int t = 0; t < 4 * h; ++t) {
        const int m = j + 2 * h - t;
        if (m >= 0 && m < decimated_length) exact += static_cast<long double>(w[t]) * d[m];
      }
      ASSERT_NEAR(out[j] / blocks.block_size, static_cast<double>(exact), tolerance) << j;
      ASSERT_NEAR(out[j] / blocks.block_size, whole.band_signal[j] / whole_size, tolerance) << j;
    }
  }
}

// The block sizes cover the longest window four times over, and the blocks reach past the end of
// the signal by the longest window's delay.
TEST(ComputeDecimatedBlockSpectra, BlocksCoverTheSignalAndTheLongestDelay) {
  const struct {
    int length, max_taps, block_size;
  } cases[] = {{10, 4, 16}, {5000, 552, 4096}, {80000, 200, 1024}, {3, 100, 512}};
  for (const auto& c : cases) {
    std::vector<double> d(c.length, 0.5);
    const W::DecimatedBlockSpectra blocks =
        W::ComputeDecimatedBlockSpectra(d.data(), c.length, c.max_taps);
    EXPECT_EQ(blocks.block_size, c.block_size) << c.length;
    EXPECT_EQ(blocks.overlap, c.max_taps - 1);
    EXPECT_EQ(blocks.step, blocks.block_size - blocks.overlap);
    // The last block holds the convolution at length - 1 + max_taps / 2.
    EXPECT_GE(blocks.block_count * blocks.step, c.length + c.max_taps / 2) << c.length;
    EXPECT_LT((blocks.block_count - 1) * blocks.step, c.length + c.max_taps / 2) << c.length;
    EXPECT_EQ(blocks.spectra.size(),
              static_cast<size_t>(blocks.block_count) * (blocks.block_size / 2 + 1));
  }
}

struct BandMaps {
  std::vector<std::vector<double>> candidates, scores;
};

BandMaps RunBands(const std::vector<double>& x, int fs) {
  const int x_length = static_cast<int>(x.size());
  const detail::PalixWorkingSizes s =
      detail::ComputePalixWorkingSizes(x_length, fs, 2, 5.0, 80.0, 800.0, 4.0);
  std::vector<double> boundary(s.band_count);
  detail::ComputeBoundaryF0(80.0, 4.0, s.band_count, boundary.data());
  const detail::PalixDecimatedSignal decimated(x.data(), x_length, s.ratio);
  std::vector<double> time_axis(s.f0_length);
  for (int i = 0; i < s.f0_length; ++i) time_axis[i] = i * 5.0 / 1000.0;
  BandMaps maps{std::vector<std::vector<double>>(s.band_count, std::vector<double>(s.f0_length)),
                std::vector<std::vector<double>>(s.band_count, std::vector<double>(s.f0_length))};
  std::vector<double*> c_rows, s_rows;
  for (int i = 0; i < s.band_count; ++i) {
    c_rows.push_back(maps.candidates[i].data());
    s_rows.push_back(maps.scores[i].data());
  }
  const detail::DecimatedSampleReader read = [&decimated](int64_t first, int64_t count,
                                                          double* out) {
    decimated.Read(first, count, out);
  };
  const detail::DecimatedPieceEnd no_pieces;
  const detail::BandCandidateEstimator bands(
      {boundary.data(), s.band_count, s.decimated_fs, 80.0, 800.0, detail::kPalixBlockSamples, 1});
  bands.Compute({read, decimated.length(), no_pieces},
                {time_axis.data(), s.f0_length, c_rows.data(), s_rows.data()});
  return maps;
}

TEST(ComputeBandCandidates, SilenceRejectsEveryBand) {
  const BandMaps maps = RunBands(std::vector<double>(8000, 0.0), 16000);
  ASSERT_EQ(maps.candidates.size(), 15u);
  for (size_t i = 0; i < 15; ++i) {
    for (size_t k = 0; k < maps.candidates[i].size(); ++k) {
      EXPECT_EQ(maps.candidates[i][k], 0.0);
      EXPECT_EQ(maps.scores[i][k], 1e17);
    }
  }
}

// A steady 200 Hz sinusoid: only the bands with boundaries in [200, 400] Hz (bands 6 to 9: 226.27,
// 269.09, 320 and 380.55 Hz) accept it. Frames well inside the signal; "close" is taken as 0.1 Hz
// with a relative spread below 1e-3.
TEST(ComputeBandCandidates, SteadySinusoidAppearsInTheBandsAboveIt) {
  const int fs = 16000;
  std::vector<double> x(fs);
  for (int i = 0; i < fs; ++i) x[i] = 0.5 * std::sin(2.0 * kPi * 200.0 * i / fs);
  const BandMaps maps = RunBands(x, fs);
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    for (int k = 20; k <= 180; ++k) {
      if (i >= 6 && i <= 9) {
        EXPECT_NEAR(maps.candidates[i][k], 200.0, 0.1) << k;
        EXPECT_LT(maps.scores[i][k], 1e-3) << k;
      } else {
        EXPECT_EQ(maps.candidates[i][k], 0.0) << k;
      }
    }
  }
}

}  // namespace
}  // namespace trivox
