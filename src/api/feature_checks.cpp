// Checks of a features record: the scalars and the frame grid first, then every stream's shape and
// values, reporting the first problem with the stream it belongs to.

#include "api/feature_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <vector>

#include "core/frame_grid.h"
#include "core/limits.h"
#include "core/team.h"

namespace trivox::detail {
namespace {

bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

std::string ColumnCountProblem(std::size_t bins) {
  std::string nearest;
  for (int n = kMinFftSize; n <= kMaxFftSize; n *= 2) {
    const std::size_t columns = static_cast<std::size_t>(n / 2 + 1);
    const std::size_t smaller = static_cast<std::size_t>(n / 4 + 1);
    if (columns > bins || n == kMaxFftSize) {
      nearest = n == kMinFftSize
                    ? Format("%zu for fft_size %d", columns, n)
                    : Format("%zu or %zu for fft_size %d or %d", smaller, columns, n / 2, n);
      if (columns < bins) nearest = Format("%zu for fft_size %d", columns, n);
      break;
    }
  }
  return Format(
      "rows of %zu values fit no fft_size; a row holds fft_size / 2 + 1 values for a "
      "power-of-two fft_size from %d to %d, so 9, 17, 33, ..., 524289 (here %s)",
      bins, kMinFftSize, kMaxFftSize, nearest.c_str());
}

std::string Frames(long long count) {
  return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

namespace {

std::optional<FeatureProblem> Problem(const char* stream, std::string message) {
  return FeatureProblem{stream, std::move(message)};
}

std::optional<FeatureProblem> CheckScalars(const Features& f) {
  if (f.sampling_frequency_hz < kMinSamplingFrequencyHz)
    return Problem("meta", Format("sampling_frequency_hz %d is below the lowest supported, %d Hz",
                                  f.sampling_frequency_hz, kMinSamplingFrequencyHz));
  if (!(f.frame_period_ms > 0.0 && f.frame_period_ms <= kMaxFramePeriodMs))
    return Problem("meta", Format("frame_period_ms %g is not a number above 0 and at most %g",
                                  f.frame_period_ms, kMaxFramePeriodMs));
  // The floor fixes which frames a replay of the envelope's noise draws substitutes; it lies in
  // the range an analysis takes.
  if (!(f.f0_floor_hz >= kMinF0FloorHz && f.f0_floor_hz <= kMaxF0FloorHz))
    return Problem("meta", Format("f0_floor_hz %g is not a number from %g to %g", f.f0_floor_hz,
                                  kMinF0FloorHz, kMaxF0FloorHz));
  if (!(f.f0_ceil_hz > f.f0_floor_hz && std::isfinite(f.f0_ceil_hz)))
    return Problem("meta", Format("f0_ceil_hz %g is not a finite number above f0_floor_hz, %g",
                                  f.f0_ceil_hz, f.f0_floor_hz));
  if (!IsPowerOfTwo(f.fft_size) || f.fft_size < kMinFftSize || f.fft_size > kMaxFftSize)
    return Problem("meta", Format("fft_size %d is not a power of two from %d to %d", f.fft_size,
                                  kMinFftSize, kMaxFftSize));
  if (f.input_length < 0)
    return Problem("meta", Format("input_length %d is negative", f.input_length));
  if (f.noise_state &&
      (f.noise_state->x | f.noise_state->y | f.noise_state->z | f.noise_state->w) == 0)
    return Problem("meta", "noise_state is all zeros, a state the generator never reaches");
  if (f.f0_hz.empty()) return Problem("f0", "there are no frames");
  const int expected = FrameCountFor(f.input_length, f.sampling_frequency_hz, f.frame_period_ms);
  if (expected < 0)
    return Problem("meta", Format("input_length %d at %d Hz gives more frames of %g ms than a "
                                  "count holds, but the streams have %s",
                                  f.input_length, f.sampling_frequency_hz, f.frame_period_ms,
                                  Frames(f.frame_count()).c_str()));
  if (expected != f.frame_count())
    return Problem("meta", Format("input_length %d at %d Hz gives %s of %g ms, but the "
                                  "streams have %d",
                                  f.input_length, f.sampling_frequency_hz, Frames(expected).c_str(),
                                  f.frame_period_ms, f.frame_count()));
  return std::nullopt;
}

std::optional<FeatureProblem> CheckTimeAxis(const Features& f) {
  if (f.time_axis_s.empty()) return std::nullopt;
  if (f.time_axis_s.size() != f.f0_hz.size())
    return Problem("time_axis", Format("%zu times for %s", f.time_axis_s.size(),
                                       Frames(f.frame_count()).c_str()));
  for (int i = 0; i < f.frame_count(); ++i) {
    const double grid_s = FrameTimeS(i, f.frame_period_ms);
    if (!(std::fabs(f.time_axis_s[i] - grid_s) <= kTimeAxisToleranceS))
      return Problem("time_axis",
                     Format("frame %d is at %.10g s; the %g ms grid puts it at %.10g s", i,
                            f.time_axis_s[i], f.frame_period_ms, grid_s));
  }
  return std::nullopt;
}

std::optional<FeatureProblem> CheckF0(const Features& f) {
  for (int i = 0; i < f.frame_count(); ++i) {
    const double v = f.f0_hz[i];
    if (!(std::isfinite(v) && v >= 0.0))
      return Problem("f0", Format("frame %d is %g Hz; F0 must be finite and 0 or more", i, v));
  }
  return std::nullopt;
}

// The fewest rows a thread of the row checks takes: fewer do not pay for its wake-up.
constexpr int kMinRowsPerThread = 16;

constexpr const char* kEnvelopeRule = "the envelope must be finite and above 0";
constexpr const char* kAperiodicityRule = "the aperiodicity must lie within [0, 1]";

// Finite and above 0: NaN fails both comparisons, infinities one of them. The comparisons are
// combined without a branch, and the tests are function objects that the scans inline.
constexpr auto IsEnvelopeValue = [](double v) {
  return (v > 0.0) & (v <= std::numeric_limits<double>::max());
};
// Within [0, 1], which also refuses NaN and the infinities.
constexpr auto IsAperiodicityValue = [](double v) { return (v >= 0.0) & (v <= 1.0); };

// True when in_range accepts all bins values of row: a scan without a branch per value, since a
// row is almost always good.
template <typename InRange>
bool RowInRange(const double* row, std::size_t bins, InRange in_range) {
  bool all = true;
  for (std::size_t k = 0; k < bins; ++k) all &= in_range(row[k]);
  return all;
}

// The first of rows [0, count) of each matrix holding a value its test refuses, or count where
// there is none.
struct FirstBadRows {
  int spectrogram;
  int aperiodicity;
};

// The rows are scanned in parallel, each thread over a contiguous run; the lowest row found wins,
// so every thread count finds the rows a scan in row order finds.
FirstBadRows FindFirstBadRows(const double* const* spectrogram, const double* const* aperiodicity,
                              int count, std::size_t bins, int threads) {
  int bad_spectrogram = count;
  int bad_aperiodicity = count;
  const int team = std::clamp(count / kMinRowsPerThread, 1, std::max(threads, 1));
  // Each run finds its own first bad rows, in row order; the lowest over the runs wins.
  std::vector<FirstBadRows> found(static_cast<std::size_t>(team), FirstBadRows{count, count});
  ParallelFor(team, team, [&](int64_t run, int) {
    FirstBadRows& own = found[static_cast<std::size_t>(run)];
    const int begin = static_cast<int>(static_cast<long long>(count) * run / team);
    const int end = static_cast<int>(static_cast<long long>(count) * (run + 1) / team);
    for (int i = begin; i < end && (own.spectrogram == count || own.aperiodicity == count); ++i) {
      if (own.spectrogram == count && !RowInRange(spectrogram[i], bins, IsEnvelopeValue))
        own.spectrogram = i;
      if (own.aperiodicity == count && !RowInRange(aperiodicity[i], bins, IsAperiodicityValue))
        own.aperiodicity = i;
    }
  });
  for (const FirstBadRows& own : found) {
    bad_spectrogram = std::min(bad_spectrogram, own.spectrogram);
    bad_aperiodicity = std::min(bad_aperiodicity, own.aperiodicity);
  }
  return FirstBadRows{bad_spectrogram, bad_aperiodicity};
}

// The first value of rows [0, count) (bins values each) that in_range refuses, reported with
// its frame index first + i on the whole grid.
template <typename InRange>
std::optional<FeatureProblem> CheckRowValues(const char* stream, int first, int count,
                                             const double* const* rows, std::size_t bins,
                                             const char* rule, InRange in_range) {
  for (int i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < bins; ++k) {
      const double v = rows[i][k];
      if (!in_range(v))
        return Problem(stream, Format("frame %zu, bin %zu is %g; %s",
                                      static_cast<std::size_t>(first) + i, k, v, rule));
    }
  }
  return std::nullopt;
}

// Rows of fft_size / 2 + 1 values each accepted by in_range.
template <typename InRange>
std::optional<FeatureProblem> CheckMatrix(const Features& f, const char* stream, const Matrix& rows,
                                          const char* rule, InRange in_range) {
  if (static_cast<std::size_t>(rows.rows()) != f.f0_hz.size())
    return Problem(stream, Format("%d rows for %s", rows.rows(), Frames(f.frame_count()).c_str()));
  const std::size_t bins = static_cast<std::size_t>(f.fft_size / 2 + 1);
  if (static_cast<std::size_t>(rows.columns()) != bins && rows.rows() > 0)
    return Problem(stream, Format("row 0 has %d bins; fft_size %d needs %zu", rows.columns(),
                                  f.fft_size, bins));
  for (int i = 0; i < rows.rows(); ++i) {
    const double* row = rows.row(i).data();
    if (auto problem = CheckRowValues(stream, i, 1, &row, bins, rule, in_range)) return problem;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FeatureProblem> FindScalarProblem(const Features& f) { return CheckScalars(f); }

std::optional<FeatureProblem> FindContourProblem(const Features& f) {
  if (auto problem = CheckScalars(f)) return problem;
  if (auto problem = CheckTimeAxis(f)) return problem;
  return CheckF0(f);
}

std::optional<FeatureProblem> FindRowProblem(const Features& f, int first, int count,
                                             const double* const* spectrogram,
                                             const double* const* aperiodicity, int threads) {
  const std::size_t bins = static_cast<std::size_t>(f.fft_size / 2 + 1);
  // The first bad rows found in parallel, then the first bad bin of the one reported found by
  // the scan in order.
  const FirstBadRows bad = FindFirstBadRows(spectrogram, aperiodicity, count, bins, threads);
  if (bad.spectrogram < count)
    return CheckRowValues("spectrogram", first + bad.spectrogram, 1, spectrogram + bad.spectrogram,
                          bins, kEnvelopeRule, IsEnvelopeValue);
  if (bad.aperiodicity < count)
    return CheckRowValues("aperiodicity", first + bad.aperiodicity, 1,
                          aperiodicity + bad.aperiodicity, bins, kAperiodicityRule,
                          IsAperiodicityValue);
  return std::nullopt;
}

std::optional<FeatureProblem> FindFeatureProblem(const Features& f) {
  if (auto problem = FindContourProblem(f)) return problem;
  if (auto problem = CheckMatrix(f, "spectrogram", f.spectrogram, kEnvelopeRule, IsEnvelopeValue))
    return problem;
  return CheckMatrix(f, "aperiodicity", f.aperiodicity, kAperiodicityRule, IsAperiodicityValue);
}

}  // namespace trivox::detail
