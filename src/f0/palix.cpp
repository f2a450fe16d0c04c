// Entry and front end of the PALIX F0 estimator: working sizes, the decimated signal read by
// ranges, and the calling order candidates -> selection -> contour fixing.

#include "f0/palix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/frame_grid.h"
#include "core/parallel_errors.h"
#include "core/row_pointers.h"
#include "core/team.h"
#include "core/vector_math.h"
#include "f0/palix_band_stream.h"
#include "f0/palix_contour.h"

namespace trivox {

namespace detail {

namespace {

// The decimator pads each end by point reflection of nine samples, so it needs ten.
constexpr int kShortestDecimatedInput = 10;

// Padded input samples per segment of the decimator; every read filters the segments that hold
// it again, so reads are cut at segment boundaries, one segment per thread. A copy (ratio 1) is
// cut into pieces of as many samples.
constexpr int64_t kPieceLength = int64_t{1} << 16;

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
    : x_(x),
      x_length_(x_length),
      ratio_(ratio),
      length_(x_length / ratio + int64_t{1}),
      threads_(std::max(threads, 1)) {
  if (ratio >= 2 && x_length >= kShortestDecimatedInput) {
    // Built outside a team, the decimator prepares each segment itself just before its pass,
    // into a buffer in cache: the reads are copies, and handing segments over between threads
    // costs more than it saves whenever the team's threads are not all running.
    decimator_ = std::make_unique<BlockDecimator>(
        [x](int64_t begin, int64_t count, double* out) {
          std::copy(x + begin, x + begin + count, out);
        },
        x_length, ratio, kPieceLength);
    // Output j is padded sample (x_length mod ratio) + 8 + j * ratio.
    first_position_ = x_length % ratio + kDecimationPadding - 1;
  }
  mean_ = SumInOrder() / static_cast<double>(length_);
}

int64_t PalixDecimatedSignal::PieceOf(int64_t j) const {
  return decimator_ ? (first_position_ + j * ratio_) / kPieceLength : j / kPieceLength;
}

int64_t PalixDecimatedSignal::PieceBegin(int64_t piece) const {
  if (!decimator_) return std::min(length_, piece * kPieceLength);
  // The first output at or after the segment's first padded sample.
  const int64_t offset = piece * kPieceLength - first_position_;
  return std::clamp<int64_t>(offset <= 0 ? 0 : (offset + ratio_ - 1) / ratio_, 0, length_);
}

int64_t PalixDecimatedSignal::PieceEnd(int64_t j) const { return PieceBegin(PieceOf(j) + 1); }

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

void PalixDecimatedSignal::ReadPieces(int64_t first, int64_t count, double* out,
                                      bool remove_mean) const {
  if (count <= 0) return;
  const int64_t first_piece = PieceOf(first);
  const int64_t pieces = PieceOf(first + count - 1) - first_piece + 1;
  const int thread_count = static_cast<int>(std::min<int64_t>(threads_, pieces));
  ParallelErrors errors;
  ParallelFor(thread_count, pieces, [&](int64_t p, int) {
    errors.Run([&] {
      const int64_t begin = std::max(first, PieceBegin(first_piece + p));
      const int64_t end = std::min(first + count, PieceBegin(first_piece + p + 1));
      double* piece = out + (begin - first);
      if (begin < end) ReadDecimated(begin, end - begin, piece);
      if (remove_mean)
        for (int64_t i = 0; i < end - begin; ++i) piece[i] -= mean_;
    });
  });
  errors.Rethrow();
}

// The pieces are decimated concurrently, each into its thread's buffer, and added one after
// another in sample order: a piece's values are added once the piece before it is added. The
// pieces are handed out in index order, so the piece waited for is always being decimated.
double PalixDecimatedSignal::SumInOrder() const {
  const int64_t piece_count = PieceOf(length_ - 1) + 1;
  const int thread_count = static_cast<int>(std::min<int64_t>(threads_, piece_count));
  std::vector<std::vector<double>> buffers(static_cast<std::size_t>(thread_count));
  double sum = 0.0;
  ParallelErrors errors;
  std::atomic<int64_t> added{0};  // the pieces whose values are in sum
  ParallelFor(thread_count, piece_count, [&](int64_t p, int slot) {
    std::vector<double>& buffer = buffers[static_cast<std::size_t>(slot)];
    const int64_t begin = PieceBegin(p);
    errors.Run([&] {
      buffer.resize(static_cast<std::size_t>(PieceBegin(p + 1) - begin));
      ReadDecimated(begin, static_cast<int64_t>(buffer.size()), buffer.data());
    });
    for (int64_t now = added.load(std::memory_order_acquire); now != p;
         now = added.load(std::memory_order_acquire))
      added.wait(now, std::memory_order_acquire);
    for (const double v : buffer) sum += v;
    added.store(p + 1, std::memory_order_release);
    added.notify_all();
  });
  errors.Rethrow();
  return sum;
}

void PalixDecimatedSignal::Read(int64_t first, int64_t count, double* out) const {
  ReadPieces(first, count, out, true);
}

}  // namespace detail

void PalixF0Estimator::Compute(const double* x, int x_length, int fs, double* time_axis,
                               double* f0) const {
  using namespace detail;
  const double frame_period_ms = settings_.frame_period_ms;
  const double f0_floor = settings_.f0_floor_hz, f0_ceil = settings_.f0_ceil_hz;
  const double bands_per_octave = settings_.bands_per_octave;
  const int threads = settings_.threads;
  const int64_t block_samples =
      settings_.block_samples > 0 ? settings_.block_samples : kPalixBlockSamples;
  const PalixWorkingSizes sizes =
      ComputePalixWorkingSizes(x_length, fs, settings_.decimation_ratio, frame_period_ms, f0_floor,
                               f0_ceil, bands_per_octave);
  const int band_count = sizes.band_count;
  const int f0_length = sizes.f0_length;

  std::vector<double> boundary_f0(static_cast<std::size_t>(band_count));
  ComputeBoundaryF0(f0_floor, bands_per_octave, band_count, boundary_f0.data());

  for (int i = 0; i < f0_length; ++i) time_axis[i] = FrameTimeS(i, frame_period_ms);

  RowMatrix candidate_map(band_count, f0_length);
  RowMatrix score_map(band_count, f0_length);
  {
    const PalixDecimatedSignal decimated(x, x_length, sizes.ratio, threads);
    const DecimatedSampleReader read = [&decimated, stop = settings_.stop](
                                           int64_t first, int64_t count, double* out) {
      ThrowIfStopped(stop);
      decimated.Read(first, count, out);
    };
    const DecimatedPieceEnd piece_end = [&decimated](int64_t j) { return decimated.PieceEnd(j); };
    const BandCandidateEstimator bands({boundary_f0.data(), band_count, sizes.decimated_fs,
                                        f0_floor, f0_ceil, block_samples, threads});
    bands.Compute({read, decimated.length(), piece_end},
                  {time_axis, f0_length, candidate_map.rows(), score_map.rows()});
  }

  std::vector<double> best(static_cast<std::size_t>(f0_length));
  SelectBestCandidates(f0_length, candidate_map.const_rows(), score_map.const_rows(), band_count,
                       best.data());
  CleanF0Contour(band_count, candidate_map.const_rows(), best.data(), f0_length, f0,
                 frame_period_ms);
}

}  // namespace trivox
