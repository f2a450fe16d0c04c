// Entry and front end of the PALIX F0 estimator: working sizes, the decimated signal read by
// ranges, and the calling order candidates -> selection -> contour fixing.

#include "f0/palix.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/frame_grid.h"
#include "core/parallel_errors.h"
#include "core/row_pointers.h"
#include "core/vector_math.h"
#include "f0/palix_band_stream.h"
#include "f0/palix_contour.h"

namespace trivox {

namespace detail {

namespace {

// The decimator pads each end by point reflection of nine samples, so it needs ten.
constexpr int kShortestDecimatedInput = 10;

// Decimated samples per read of the pass that sums them; one read per thread at a time.
constexpr int64_t kSumPiece = int64_t{1} << 16;

}  // namespace

PalixWorkingSizes ComputePalixWorkingSizes(int x_length, int fs, int decimation_ratio,
                                           double frame_period_ms, double f0_floor, double f0_ceil,
                                           double bands_per_octave) {
  PalixWorkingSizes sizes;
  sizes.band_count = 2 - static_cast<int>((Log(f0_ceil / f0_floor) / -Log(2.0)) * bands_per_octave);
  sizes.ratio = std::clamp(decimation_ratio, 1, 12);
  sizes.decimated_length = x_length / sizes.ratio + int64_t{1};
  sizes.decimated_fs = static_cast<double>(fs) / sizes.ratio;
  // The lowest boundary is the F0 floor itself; q is counted at the input rate.
  sizes.longest_half_taps = static_cast<int>(fs / f0_floor * 0.5 + 1.0);
  sizes.f0_length = FrameCountForLength(x_length, fs, frame_period_ms);
  return sizes;
}

void ComputeBoundaryF0(double f0_floor, double bands_per_octave, int band_count,
                       double* boundary_f0) {
  for (int i = 0; i < band_count; ++i) boundary_f0[i] = f0_floor * Pow(2.0, i / bands_per_octave);
}

PalixDecimatedSignal::PalixDecimatedSignal(const double* x, int x_length, int ratio, int threads)
    : x_(x), x_length_(x_length), ratio_(ratio), length_(x_length / ratio + int64_t{1}) {
  if (ratio >= 2 && x_length >= kShortestDecimatedInput) {
    decimator_ = std::make_unique<BlockDecimator>(
        [x](int64_t begin, int64_t count, double* out) {
          std::copy(x + begin, x + begin + count, out);
        },
        x_length, ratio);
  }
  mean_ = SumInOrder(std::max(threads, 1)) / static_cast<double>(length_);
}

void PalixDecimatedSignal::ReadDecimated(int64_t first, int64_t count, double* out) const {
  if (ratio_ == 1) {
    const int64_t copied = std::clamp<int64_t>(x_length_ - first, 0, count);
    std::copy(x_ + first, x_ + first + copied, out);
    std::fill(out + copied, out + count, 0.0);
  } else if (decimator_) {
    decimator_->Decimate(first, count, out);
  } else {
    std::fill(out, out + count, 0.0);
  }
}

// Pieces are decimated concurrently, one per thread, and added one after another in sample
// order.
double PalixDecimatedSignal::SumInOrder(int threads) const {
  std::vector<double> buffer(
      static_cast<std::size_t>(std::min<int64_t>(threads * kSumPiece, length_)));
  const int64_t round = static_cast<int64_t>(buffer.size());
  double sum = 0.0;
  for (int64_t begin = 0; begin < length_; begin += round) {
    const int64_t end = std::min(length_, begin + round);
    const int64_t pieces = (end - begin + kSumPiece - 1) / kSumPiece;
    ParallelErrors errors;
#pragma omp parallel for num_threads(static_cast <int>(std::min <int64_t>(threads, pieces)))
    for (int64_t p = 0; p < pieces; ++p)
      errors.Run([&] {
        const int64_t first = begin + p * kSumPiece;
        ReadDecimated(first, std::min(end, first + kSumPiece) - first,
                      buffer.data() + (first - begin));
      });
    errors.Rethrow();
    for (int64_t i = 0; i < end - begin; ++i) sum += buffer[static_cast<std::size_t>(i)];
  }
  return sum;
}

void PalixDecimatedSignal::Read(int64_t first, int64_t count, double* out) const {
  ReadDecimated(first, count, out);
  for (int64_t i = 0; i < count; ++i) out[i] -= mean_;
}

void EstimateF0PalixByBlocks(const double* x, int x_length, int fs, int decimation_ratio,
                             double* time_axis, double* f0, double frame_period_ms, double f0_floor,
                             double f0_ceil, double bands_per_octave, int64_t block_samples,
                             int threads) {
  const PalixWorkingSizes sizes = ComputePalixWorkingSizes(
      x_length, fs, decimation_ratio, frame_period_ms, f0_floor, f0_ceil, bands_per_octave);
  const int band_count = sizes.band_count;
  const int f0_length = sizes.f0_length;

  std::vector<double> boundary_f0(static_cast<std::size_t>(band_count));
  ComputeBoundaryF0(f0_floor, bands_per_octave, band_count, boundary_f0.data());

  for (int i = 0; i < f0_length; ++i) time_axis[i] = i * frame_period_ms / 1000.0;

  RowMatrix candidate_map(band_count, f0_length);
  RowMatrix score_map(band_count, f0_length);
  {
    const PalixDecimatedSignal decimated(x, x_length, sizes.ratio, threads);
    ComputeBandCandidates(
        boundary_f0.data(), band_count,
        [&decimated](int64_t first, int64_t count, double* out) {
          decimated.Read(first, count, out);
        },
        decimated.length(), time_axis, f0_length, candidate_map.rows(), score_map.rows(),
        sizes.decimated_fs, f0_floor, f0_ceil, block_samples, threads);
  }

  std::vector<double> best(static_cast<std::size_t>(f0_length));
  SelectBestCandidates(f0_length, candidate_map.const_rows(), score_map.const_rows(), band_count,
                       best.data());
  CleanF0Contour(band_count, candidate_map.const_rows(), best.data(), f0_length, f0,
                 frame_period_ms);
}

}  // namespace detail

void EstimateF0Palix(const double* x, int x_length, int fs, int decimation_ratio, double* time_axis,
                     double* f0, double frame_period_ms, double f0_floor, double f0_ceil,
                     double bands_per_octave, int threads) {
  detail::EstimateF0PalixByBlocks(x, x_length, fs, decimation_ratio, time_axis, f0, frame_period_ms,
                                  f0_floor, f0_ceil, bands_per_octave, detail::kPalixBlockSamples,
                                  threads);
}

}  // namespace trivox
