// Entry and front end of the PALIX F0 estimator: working sizes, the decimated spectrum shared by
// all bands, and the calling order candidates -> selection -> contour fixing.

#include "f0/palix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/frame_grid.h"
#include "core/row_pointers.h"
#include "core/vector_math.h"
#include "f0/palix_candidates.h"
#include "f0/palix_contour.h"
#include "signal/decimation.h"

namespace trivox {

namespace detail {

namespace {

// The decimator pads each end by point reflection of nine samples, so it needs ten.
constexpr int kShortestDecimatedInput = 10;

}  // namespace

PalixWorkingSizes ComputePalixWorkingSizes(int x_length, int fs, int decimation_ratio,
                                           double frame_period_ms, double f0_floor, double f0_ceil,
                                           double bands_per_octave) {
  const double ln2 = Log(2.0);
  PalixWorkingSizes sizes;
  sizes.band_count = 2 - static_cast<int>((Log(f0_ceil / f0_floor) / -ln2) * bands_per_octave);
  sizes.ratio = std::clamp(decimation_ratio, 1, 12);
  sizes.decimated_length = x_length / sizes.ratio + 1;
  sizes.decimated_fs = static_cast<double>(fs) / sizes.ratio;
  // The lowest boundary is the F0 floor itself; q is counted at the input rate.
  sizes.longest_half_taps = static_cast<int>(fs / f0_floor * 0.5 + 1.0);
  const int exponent = static_cast<int>(
      Log(static_cast<double>(sizes.decimated_length) + 4.0 * sizes.longest_half_taps) / ln2);
  sizes.fft_size = static_cast<int>(std::ldexp(1.0, 1 + exponent));
  sizes.f0_length = FrameCountForLength(x_length, fs, frame_period_ms);
  return sizes;
}

void ComputeBoundaryF0(double f0_floor, double bands_per_octave, int band_count,
                       double* boundary_f0) {
  for (int i = 0; i < band_count; ++i) boundary_f0[i] = f0_floor * Pow(2.0, i / bands_per_octave);
}

void ComputeDecimatedSpectrum(const double* x, int x_length, int decimated_length, int fft_size,
                              int ratio, ComplexValue* spectrum) {
  std::vector<double> buffer(static_cast<std::size_t>(fft_size), 0.0);
  if (ratio == 1) {
    std::copy(x, x + x_length, buffer.begin());
  } else if (x_length >= kShortestDecimatedInput) {
    DecimateSignal(x, x_length, ratio, buffer.data());
  }

  double mean = 0.0;
  for (int i = 0; i < decimated_length; ++i) mean += buffer[i];
  mean /= decimated_length;
  for (int i = 0; i < decimated_length; ++i) buffer[i] -= mean;
  std::fill(buffer.begin() + decimated_length, buffer.end(), 0.0);

  TransformPlan plan = PlanRealToComplexTransform(fft_size, buffer.data(), spectrum);
  RunTransform(plan);
}

}  // namespace detail

void EstimateF0Palix(const double* x, int x_length, int fs, int decimation_ratio, double* time_axis,
                     double* f0, double frame_period_ms, double f0_floor, double f0_ceil,
                     double bands_per_octave) {
  const detail::PalixWorkingSizes sizes = detail::ComputePalixWorkingSizes(
      x_length, fs, decimation_ratio, frame_period_ms, f0_floor, f0_ceil, bands_per_octave);
  const int band_count = sizes.band_count;
  const int f0_length = sizes.f0_length;

  std::vector<double> boundary_f0(static_cast<std::size_t>(band_count));
  detail::ComputeBoundaryF0(f0_floor, bands_per_octave, band_count, boundary_f0.data());

  std::vector<ComplexValue> spectrum(static_cast<std::size_t>(sizes.fft_size / 2 + 1));
  detail::ComputeDecimatedSpectrum(x, x_length, sizes.decimated_length, sizes.fft_size, sizes.ratio,
                                   spectrum.data());

  for (int i = 0; i < f0_length; ++i) time_axis[i] = i * frame_period_ms / 1000.0;

  RowMatrix candidate_map(band_count, f0_length);
  RowMatrix score_map(band_count, f0_length);
  detail::ComputeBandCandidates(boundary_f0.data(), band_count, sizes.decimated_length, time_axis,
                                f0_length, spectrum.data(), sizes.fft_size, candidate_map.rows(),
                                score_map.rows(), sizes.decimated_fs, f0_floor, f0_ceil);

  std::vector<double> best(static_cast<std::size_t>(f0_length));
  detail::SelectBestCandidates(f0_length, candidate_map.const_rows(), score_map.const_rows(),
                               band_count, best.data());
  detail::CleanF0Contour(band_count, candidate_map.const_rows(), best.data(), f0_length, f0,
                         frame_period_ms);
}

}  // namespace trivox
