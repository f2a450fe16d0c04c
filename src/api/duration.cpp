// The duration change of the library's calls: the checks of a duration ratio, the stretched
// contour of DurationStretch, and the stretch of a whole record for ModifyFeatures.

#include <cstddef>
#include <cstdint>

#include "api/call_steps.h"
#include "api/feature_checks.h"
#include "core/frame_grid.h"
#include "core/limits.h"
#include "core/team.h"
#include "core/thread_count.h"
#include "modification/time_stretch.h"
#include "trivox/stream.h"
#include "trivox/trivox.h"

namespace trivox {
namespace detail {

void CheckDurationRatio(const Features& f, double duration_ratio) {
  if (!IsValidDurationRatio(duration_ratio))
    throw Error(Format("the duration ratio %g must be a finite number above 0.", duration_ratio));
  // The length stays a double until it has passed the range test, so a huge ratio cannot overflow
  // an int. The constructor of DurationStretch converts it only after this check.
  const double length = StretchedLength(f.input_length, duration_ratio);
  if (!(length >= 1.0 && length <= kMaxInputLength))
    throw Error(
        // Ten significant digits: every count near the limit in full, a huge one in short.
        Format("the duration ratio %g makes %.10g samples of %d; the output must have 1 "
               "to %d.",
               duration_ratio, length, f.input_length, kMaxInputLength));
}

// The DurationStretch constructor checks the contour and the ratio, but not the two tables: f must
// already hold one row of bins values per frame in each.
Features StretchFeatures(const Features& f, double duration_ratio, int threads) {
  const DurationStretch stretch(f, duration_ratio);
  Features out = stretch.contour();
  const int frames = out.frame_count(), bins = f.fft_size / 2 + 1;
  out.spectrogram = Matrix::Uninitialized(frames, bins);
  out.aperiodicity = Matrix::Uninitialized(frames, bins);
  const FrameStretch positions(f.frame_count(), duration_ratio);
  // Each output row depends only on its two source rows, lower and upper, and is written by one
  // task, so the result does not depend on the thread count.
  ParallelFor(threads, frames, [&](int64_t j, int) {
    const int frame = static_cast<int>(j);
    const StretchPosition at = positions.At(frame);
    StretchEnvelopeRow(at, f.spectrogram.row(at.lower).data(), f.spectrogram.row(at.upper).data(),
                       bins, out.spectrogram.row(frame).data());
    StretchAperiodicityRow(at, f.aperiodicity.row(at.lower).data(),
                           f.aperiodicity.row(at.upper).data(), bins,
                           out.aperiodicity.row(frame).data());
  });
  return out;
}

}  // namespace detail

DurationStretch::DurationStretch(const Features& contour, double duration_ratio)
    : source_frames_(contour.frame_count()),
      ratio_(duration_ratio),
      bins_(contour.fft_size / 2 + 1) {
  ValidateContour(contour);
  detail::CheckDurationRatio(contour, duration_ratio);
  contour_ = detail::ContourOf(contour);
  // The replay has to read the source contour, because the draws were made for the analysed frames
  // and not for the stretched ones. A state that is already known is kept.
  if (!contour_.noise_state) contour_.noise_state = detail::ReplayEnvelopeNoise(contour);
  // At a ratio of 1 the copied length, F0 and time axis are already the answer.
  if (duration_ratio == 1.0) return;
  contour_.input_length = static_cast<int>(StretchedLength(contour.input_length, duration_ratio));
  // The frame count is derived from the new length, not by scaling the old count, so the result
  // agrees with the grid that FindContourProblem expects.
  const int frames = FrameCountFor(contour_.input_length, contour_.sampling_frequency_hz,
                                   contour_.frame_period_ms);
  contour_.f0_hz.assign(static_cast<std::size_t>(frames), 0.0);
  StretchF0(FrameStretch(source_frames_, ratio_), contour.f0_hz.data(), frames,
            contour_.f0_hz.data());
  // A source without a time axis gives a result without one. Otherwise the copied axis still has
  // the source's frame count and must be replaced.
  if (contour.time_axis_s.empty()) return;
  contour_.time_axis_s = FrameTimesS(frames, contour_.frame_period_ms);
}

void DurationStretch::SourceFrames(int first, int count, int& first_source,
                                   int& source_count) const {
  // The subtraction keeps first + count from overflowing in the test. With 100 frames, first = 98
  // and count = 3 is refused, since 3 > 2.
  if (first < 0 || count < 1 || count > contour_.frame_count() - first)
    throw Error(detail::Format("frames %d ... %d lie outside the %d frames of the stretched grid.",
                               first, first + count - 1, contour_.frame_count()));
  FrameStretch(source_frames_, ratio_).SourceRange(first, count, first_source, source_count);
}

// The input pointers start at the first source row that SourceFrames reports for the same first
// and count, not at row 0 of the record.
void DurationStretch::StretchRows(int first, int count, const double* const* spectrogram,
                                  const double* const* aperiodicity, double* const* out_spectrogram,
                                  double* const* out_aperiodicity) const {
  int first_source = 0, source_count = 0;
  SourceFrames(first, count, first_source, source_count);
  const FrameStretch positions(source_frames_, ratio_);
  for (int i = 0; i < count; ++i) {
    const StretchPosition at = positions.At(first + i);
    // Turns grid indices into indices of the caller's rows: with first_source 38, source frames 40
    // and 41 are entries 2 and 3.
    const int lower = at.lower - first_source, upper = at.upper - first_source;
    StretchEnvelopeRow(at, spectrogram[lower], spectrogram[upper], bins_, out_spectrogram[i]);
    StretchAperiodicityRow(at, aperiodicity[lower], aperiodicity[upper], bins_,
                           out_aperiodicity[i]);
  }
}

}  // namespace trivox
