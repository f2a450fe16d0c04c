// Aperiodicity estimator entry: target F0, warped and direct octave band analyses of a block of
// frames, and the per-frame aperiodicity spectrum as the bin-wise minimum of the two band
// interpolations.

#include "aperiodicity/rovane_ap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "aperiodicity/band_predictor.h"
#include "core/numeric.h"
#include "core/parallel_errors.h"
#include "core/row_pointers.h"
#include "core/team.h"
#include "core/vector_math.h"
#include "signal/decimation.h"

namespace trivox {
namespace {

constexpr double kLowestTargetF0Hz = 32.0;
constexpr double kHighestTargetF0Hz = 200.0;
// The warped window is round(2000 / target) ms: two periods of the target F0.
constexpr double kWarpedWindowPeriodsMs = 2000.0;
constexpr int kDirectWindowMs = 30;
constexpr double kLogFloor = -21.416413017506358;  // ln 5e-10, the anchor at 0 Hz
// More bands than any 32-bit sampling rate gives (trunc(log2(2^31 / 600)) = 21).
constexpr int kMaxAnchors = 32;
// The warped signal is decimated back to the input rate from four times that rate; the decimator
// needs ten samples.
constexpr int kWarpDecimation = 4;
constexpr int64_t kMinDecimatedLength = 10;

void FillFullyAperiodic(int count, int fft_size, double* const* aperiodicity) {
  for (int i = 0; i < count; ++i) {
    std::fill(aperiodicity[i], aperiodicity[i] + fft_size / 2 + 1, kAperiodicityCeiling);
    aperiodicity[i][0] = kAperiodicityFloor;
  }
}

// Bin-wise minimum of the two spectra into row, limited to the floor and the ceiling.
void KeepSmallerWithinLimits(const double* direct, int bins, double* row) {
  for (int k = 0; k < bins; ++k) {
    double v = direct[k] > row[k] ? row[k] : direct[k];
    if (v < kAperiodicityFloor) {
      v = kAperiodicityFloor;
    } else if (v > kAperiodicityCeiling) {
      v = kAperiodicityCeiling;
    }
    row[k] = v;
  }
}

// TimeWarp::Resample in pieces that are tasks: inside a team the team shares them, elsewhere
// they run in order. The pieces restart from stored running times, so the samples are the same.
// They are queued ahead of other work: the decimator's sequential passes wait for them.
void ResampleInPieces(const TimeWarp& warp, int64_t begin, int64_t count, double* out) {
  static constexpr int64_t kPiece = 16384;
  TaskGroup tasks;
  for (int64_t first = 0; first < count; first += kPiece)
    tasks.SpawnAhead([&warp, begin, count, out, first] {
      warp.Resample(begin + first, std::min(kPiece, count - first), out + first);
    });
  tasks.Wait();
}

}  // namespace

// The work arrays of the analyses. Analyses running at once take separate sets.
class AperiodicityRowEstimator::BufferPool {
 public:
  OctaveBandBuffers Take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return {};
    OctaveBandBuffers set = std::move(spare_.back());
    spare_.pop_back();
    return set;
  }

  void Give(OctaveBandBuffers set) {
    const std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(set));
  }

 private:
  std::mutex mutex_;
  std::vector<OctaveBandBuffers> spare_;
};

// The chunks of frames whose band values the constructor finds, and the next chunk of the direct
// analysis to take.
struct AperiodicityRowEstimator::HeldWork {
  std::vector<FrameChunk> chunks;
  std::atomic<int> next_direct{0};
};

namespace detail {
double WarpTargetF0(const double* f0, int f0_length) {
  double target = kHighestTargetF0Hz;
  for (int i = 0; i < f0_length; ++i)
    if (target > f0[i] && f0[i] > kLowestTargetF0Hz) target = f0[i];
  return std::min(std::max(target, kLowestTargetF0Hz), kHighestTargetF0Hz);
}
}  // namespace detail

void BandsToAperiodicitySpectrum(const double* bands, int n_bands, int fft_size, int fs,
                                 double* out, double scale) {
  const int bins = fft_size / 2 + 1;
  if (scale == 0.0) {
    std::fill(out, out + bins, 0.0);
    return;
  }
  // Piecewise-linear interpolation of the anchors at ascending queries: each query on the segment
  // ending at the first anchor above it (the last segment beyond the last anchor), evaluated as
  // (y[k] - y[k-1]) * (q - x[k-1]) / (x[k] - x[k-1]) + y[k-1].
  double anchor_hz[kMaxAnchors];
  double anchor_log[kMaxAnchors];
  double width_hz[kMaxAnchors];
  const int anchors = n_bands + 1;
  anchor_hz[0] = 0.0;
  anchor_log[0] = kLogFloor;
  for (int j = 0; j < n_bands; ++j) {
    anchor_hz[j + 1] = fs / std::ldexp(1.0, n_bands - j) * scale;
    anchor_log[j + 1] = Log(bands[j]);
  }
  for (int k = 0; k < anchors - 1; ++k) width_hz[k] = anchor_hz[k + 1] - anchor_hz[k];
  int segment = 1;
  for (int k = 0; k < bins; ++k) {
    const double q = static_cast<double>(k) * fs / fft_size;
    while (segment < anchors - 1 && anchor_hz[segment] <= q) ++segment;
    const double s = (q - anchor_hz[segment - 1]) / width_hz[segment - 1];
    out[k] = (anchor_log[segment] - anchor_log[segment - 1]) * s + anchor_log[segment - 1];
  }
  ExpArray(out, bins, out);
}

AperiodicityRowEstimator::AperiodicityRowEstimator(const AperiodicityInput& input,
                                                   const AperiodicitySettings& settings)
    : x_(input.x),
      fs_(input.fs_hz),
      f0_(input.f0_hz),
      f0_length_(input.f0_length),
      time_axis_(input.time_axis_s),
      fft_size_(settings.fft_size),
      threads_(std::max(settings.threads, 1)),
      sizes_(settings.sizes),
      n_bands_(OctaveBandCount(input.fs_hz)),
      buffer_pool_(std::make_unique<BufferPool>()) {
  const int f0_length = input.f0_length;
  const double* f0 = input.f0_hz;
  fully_aperiodic_ =
      f0_length < 2 || n_bands_ < 2 || n_bands_ + 1 > kMaxAnchors || input.x_length < 1;
  if (fully_aperiodic_) return;
  target_f0_ = detail::WarpTargetF0(f0, f0_length);
  warped_window_ms_ = RoundHalfAway(kWarpedWindowPeriodsMs / target_f0_);
  warped_f0_.resize(static_cast<std::size_t>(f0_length));
  for (int i = 0; i < f0_length; ++i) warped_f0_[i] = f0[i] != 0.0 ? target_f0_ : 0.0;
  // The warp's running time, then the decimator's two passes, are sequential; the team computes
  // the running time's steps ahead of its sum and resamples the decimator's segments ahead of its
  // passes, sharing the work as tasks, in one team for the whole sweep, with the band analyses
  // beside it.
  std::atomic<bool> sweep_done{false};
  HeldWork held;
  RunTeam(threads_, [&] {
    TaskGroup side_work;
    ParallelErrors errors;
    errors.Run(
        [&] { SweepWholeSignal(input, settings.frame_period_ms, side_work, sweep_done, held); });
    sweep_done.store(true, std::memory_order_release);
    side_work.Wait();
    errors.Rethrow();
  });
}

void AperiodicityRowEstimator::SweepWholeSignal(const AperiodicityInput& input,
                                                double frame_period_ms, TaskGroup& side_work,
                                                const std::atomic<bool>& sweep_done,
                                                HeldWork& held) {
  const int x_length = input.x_length, fs = input.fs_hz;
  warp_ = std::make_unique<TimeWarp>(input.x, x_length, fs, input.f0_hz, input.f0_length,
                                     frame_period_ms, target_f0_, sizes_.warp_checkpoint_spacing);
  direct_plan_ = PlanOctaveSplits(x_length, fs);
  warped_plan_ = PlanOctaveSplits(warp_->warped_length(), fs);
  // A resampled signal of fewer than ten samples (a very short input voiced far below the target)
  // has nothing to decimate: its warped bands are left at the ceiling, so the direct analysis
  // alone decides.
  const bool decimates = warp_->resampled_length() >= kMinDecimatedLength;
  holds_band_values_ = sizes_.hold_band_values &&
                       (!decimates || warp_->warped_length() <= sizes_.decimator_kept_outputs);
  if (holds_band_values_) {
    held_warped_ = std::make_unique<RowMatrix>(f0_length_, n_bands_, RowFill::kUninitialised);
    held_direct_ = std::make_unique<RowMatrix>(f0_length_, n_bands_, RowFill::kUninitialised);
    held.chunks = PlanHeldChunks();
    SpawnDirectChunks(side_work, held);
    if (decimates) {
      DecimateWhileAnalysing(side_work, held);
    } else {
      for (int i = 0; i < f0_length_; ++i)
        std::fill(held_warped_->row(i), held_warped_->row(i) + n_bands_, kAperiodicityCeiling);
    }
    return;
  }
  // While the decimator's passes run, the team lays out the work arrays of a first block, so that
  // their pages are not faulted in on the block's critical path, and runs that block's direct
  // analysis, which needs none of the warp.
  side_work.Spawn([this, &sweep_done] { PrepareFirstBlocks(sweep_done); });
  if (!decimates) return;
  const TimeWarp* warp = warp_.get();
  const SampleRangeReader read = [warp](int64_t begin, int64_t count, double* out) {
    ResampleInPieces(*warp, begin, count, out);
  };
  decimator_ = std::make_unique<BlockDecimator>(read, warp_->resampled_length(), kWarpDecimation,
                                                sizes_.decimator_segment_length,
                                                sizes_.decimator_kept_outputs);
}

std::vector<AperiodicityRowEstimator::FrameChunk> AperiodicityRowEstimator::PlanHeldChunks() const {
  const bool team = threads_ > 1;
  const int most = std::max(1, team ? sizes_.held_chunk_frames : sizes_.first_block_frames);
  int size = team ? std::clamp(sizes_.first_held_chunk_frames, 1, most) : most;
  std::vector<FrameChunk> chunks;
  for (int first = 0; first < f0_length_;) {
    const int count = std::min(size, f0_length_ - first);
    chunks.push_back({first, count});
    first += count;
    size = size > most / 2 ? most : 2 * size;
  }
  return chunks;
}

void AperiodicityRowEstimator::SpawnDirectChunks(TaskGroup& side_work, HeldWork& held) {
  // A few takers, so that the decimator's segment reads, queued meanwhile, are not held up
  // behind every chunk; the analyses share their splits and frames with the team.
  const int takers = threads_ > 1 ? std::clamp(threads_ / 4, 1, 4) : 1;
  for (int t = 0; t < takers; ++t)
    side_work.Spawn([this, &held] {
      const double* x = x_;
      const SampleRangeReader read = [x](int64_t begin, int64_t n, double* out) {
        std::copy(x + begin, x + begin + n, out);
      };
      const int chunks = static_cast<int>(held.chunks.size());
      for (int c = held.next_direct.fetch_add(1); c < chunks; c = held.next_direct.fetch_add(1))
        AnalyzeChunk(/*warped=*/false, held.chunks[static_cast<std::size_t>(c)], read,
                     *held_direct_);
    });
}

void AperiodicityRowEstimator::DecimateWhileAnalysing(TaskGroup& side_work, const HeldWork& held) {
  const std::vector<FrameChunk>& chunks = held.chunks;
  const double* warped_times = warp_->warped_frame_times_s().data();
  // The first warped sample each chunk reads; a chunk that reads none may start at once.
  std::vector<int64_t> first_read(chunks.size());
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const BandSampleRange range =
        OctaveBandSignalRange(warped_plan_, warped_f0_.data(), warped_times, chunks[c].first,
                              chunks[c].count, warped_window_ms_);
    first_read[c] = range.empty() ? std::numeric_limits<int64_t>::max() : range.begin;
  }
  const auto spawn_chunk = [&](FrameChunk chunk, SampleRangeReader read) {
    side_work.Spawn([this, chunk, read = std::move(read)] {
      AnalyzeChunk(/*warped=*/true, chunk, read, *held_warped_);
    });
  };
  // The backward pass keeps the outputs from the last down, so the chunks start last first.
  int next = static_cast<int>(chunks.size()) - 1;
  const KeptOutputsObserver on_kept = [&](int64_t first_final, const double* kept) {
    for (; next >= 0 && first_read[static_cast<std::size_t>(next)] >= first_final; --next)
      spawn_chunk(chunks[static_cast<std::size_t>(next)],
                  [kept](int64_t begin, int64_t n, double* out) {
                    std::copy(kept + begin, kept + begin + n, out);
                  });
  };
  const TimeWarp* warp = warp_.get();
  const SampleRangeReader read = [warp](int64_t begin, int64_t count, double* out) {
    ResampleInPieces(*warp, begin, count, out);
  };
  decimator_ = std::make_unique<BlockDecimator>(read, warp_->resampled_length(), kWarpDecimation,
                                                sizes_.decimator_segment_length,
                                                sizes_.decimator_kept_outputs, on_kept);
  // The pass ends at output 0, so every chunk has started; any left would read the decimator.
  for (; next >= 0; --next)
    spawn_chunk(chunks[static_cast<std::size_t>(next)],
                [this](int64_t begin, int64_t n, double* out) { ReadWarped(begin, n, out); });
}

void AperiodicityRowEstimator::AnalyzeChunk(bool warped, FrameChunk chunk,
                                            const SampleRangeReader& read,
                                            RowMatrix& values) const {
  OctaveBandAnalysis analysis(
      warped ? warped_plan_ : direct_plan_, warped ? warped_f0_.data() : f0_,
      warped ? warp_->warped_frame_times_s().data() : time_axis_, chunk.first, chunk.count,
      warped ? warped_window_ms_ : kDirectWindowMs, sizes_.max_stretch_samples,
      buffer_pool_->Take());
  analysis.Run(read, values.rows() + chunk.first);
  buffer_pool_->Give(analysis.ReleaseBuffers());
}

void AperiodicityRowEstimator::PrepareFirstBlocks(const std::atomic<bool>& sweep_done) {
  const int block = std::min(f0_length_, sizes_.first_block_frames);
  if (block <= 0) return;
  const int most = static_cast<int>(
      std::min<int64_t>(f0_length_, int64_t{block} * (1 + std::max(sizes_.most_blocks_ahead, 0))));
  OctaveBandAnalysis warped(warped_plan_, warped_f0_.data(), warp_->warped_frame_times_s().data(),
                            0, block, warped_window_ms_, sizes_.max_stretch_samples);
  auto rows = std::make_unique<RowMatrix>(most, n_bands_);
  const double* x = x_;
  const SampleRangeReader read = [x](int64_t begin, int64_t n, double* out) {
    std::copy(x + begin, x + begin + n, out);
  };
  OctaveBandBuffers buffers;
  int done = 0;
  while (done < most && (done == 0 || !sweep_done.load(std::memory_order_acquire))) {
    const int count = std::min(block, most - done);
    OctaveBandAnalysis direct(direct_plan_, f0_, time_axis_, done, count, kDirectWindowMs,
                              sizes_.max_stretch_samples, std::move(buffers));
    direct.Run(read, rows->rows() + done);
    buffers = direct.ReleaseBuffers();
    done += count;
  }
  first_direct_rows_ = std::move(rows);
  first_direct_count_ = done;
  buffer_pool_->Give(warped.ReleaseBuffers());
  buffer_pool_->Give(std::move(buffers));
}

AperiodicityRowEstimator::~AperiodicityRowEstimator() = default;

void AperiodicityRowEstimator::ReadWarped(int64_t begin, int64_t count, double* out) const {
  // Output j of the decimator is its padded sample (u mod 4) + 8 + 4j, and it filters segments of
  // decimator_segment_length padded samples whole: the range is cut at segment boundaries, each
  // piece a task of its own.
  const int64_t segment = sizes_.decimator_segment_length;
  const int64_t offset = warp_->resampled_length() % kWarpDecimation + kDecimationPadding - 1;
  const int64_t end = begin + count;
  const int64_t first_segment = (offset + kWarpDecimation * begin) / segment;
  const int64_t last_segment = (offset + kWarpDecimation * (end - 1)) / segment;
  const auto first_output_at = [&](int64_t padded) {
    const int64_t distance = padded - offset;
    return distance <= 0 ? int64_t{0} : (distance + kWarpDecimation - 1) / kWarpDecimation;
  };
  TaskGroup tasks;
  for (int64_t s = first_segment; s <= last_segment; ++s) {
    const int64_t lo = std::max(begin, first_output_at(s * segment));
    const int64_t hi = std::min(end, first_output_at((s + 1) * segment));
    if (hi > lo)
      tasks.Spawn(
          [this, lo, hi, begin, out] { decimator_->Decimate(lo, hi - lo, out + (lo - begin)); });
  }
  tasks.Wait();
}

void AperiodicityRowEstimator::ComputeRows(int first, int count, double* const* rows) const {
  if (count <= 0) return;
  if (fully_aperiodic_) {
    FillFullyAperiodic(count, fft_size_, rows);
    return;
  }
  if (holds_band_values_) {
    WriteRows(first, count, held_warped_->const_rows() + first, held_direct_->const_rows() + first,
              rows);
    return;
  }
  // Everything a block allocates is allocated here, in the calling thread, and reused by the
  // tasks: the pages are not scattered over the allocator's per-thread pools.
  RowMatrix warped_rows(count, n_bands_);
  RowMatrix direct_rows(count, n_bands_);
  OctaveBandAnalysis warped(warped_plan_, warped_f0_.data(), warp_->warped_frame_times_s().data(),
                            first, count, warped_window_ms_, sizes_.max_stretch_samples,
                            buffer_pool_->Take());
  OctaveBandAnalysis direct(direct_plan_, f0_, time_axis_, first, count, kDirectWindowMs,
                            sizes_.max_stretch_samples, buffer_pool_->Take());
  const SampleRangeReader read_warped = [this](int64_t begin, int64_t n, double* out) {
    ReadWarped(begin, n, out);
  };
  const double* x = x_;
  const SampleRangeReader read_direct = [x](int64_t begin, int64_t n, double* out) {
    std::copy(x + begin, x + begin + n, out);
  };
  // The warped and the direct analyses run side by side, each one's reads, splits and predictor
  // frames in tasks that the whole team shares.
  ParallelErrors errors;
  RunTeam(threads_, [&] {
    TaskGroup tasks;
    tasks.Spawn([&] {
      if (decimator_) {
        warped.Run(read_warped, warped_rows.rows());
      } else {
        for (int i = 0; i < count; ++i)
          std::fill(warped_rows.row(i), warped_rows.row(i) + n_bands_, kAperiodicityCeiling);
      }
    });
    tasks.Spawn([&] {
      if (first + count <= first_direct_count_) {
        const RowMatrix& stored = *first_direct_rows_;
        for (int i = 0; i < count; ++i)
          std::copy(stored.row(first + i), stored.row(first + i) + n_bands_, direct_rows.row(i));
      } else {
        direct.Run(read_direct, direct_rows.rows());
      }
    });
    errors.Run([&] { tasks.Wait(); });
  });
  buffer_pool_->Give(warped.ReleaseBuffers());
  buffer_pool_->Give(direct.ReleaseBuffers());
  errors.Rethrow();
  WriteRows(first, count, warped_rows.const_rows(), direct_rows.const_rows(), rows);
}

void AperiodicityRowEstimator::WriteRows(int first, int count, const double* const* warped_values,
                                         const double* const* direct_values,
                                         double* const* rows) const {
  const int bins = fft_size_ / 2 + 1;
  const int thread_count = std::max(1, std::min(threads_, count));
  std::vector<std::vector<double>> direct_spectra(
      static_cast<std::size_t>(thread_count), std::vector<double>(static_cast<std::size_t>(bins)));
  // Runs of rows, handed out every other one first: the first rows each thread writes lie far
  // apart, so that threads first touching the rows' pages do not all wait on the same page.
  const int runs = std::min(count, 2 * thread_count);
  const int half = (runs + 1) / 2;
  ParallelFor(thread_count, runs, [&](int64_t k, int slot) {
    const int64_t run = k < half ? 2 * k : 2 * (k - half) + 1;
    std::vector<double>& direct_spectrum = direct_spectra[static_cast<std::size_t>(slot)];
    for (int64_t i = run * count / runs; i < (run + 1) * count / runs; ++i) {
      const double ratio = std::max(f0_[first + i], target_f0_) / target_f0_;
      BandsToAperiodicitySpectrum(warped_values[i], n_bands_, fft_size_, fs_, rows[i], ratio);
      BandsToAperiodicitySpectrum(direct_values[i], n_bands_, fft_size_, fs_,
                                  direct_spectrum.data(), 1.0);
      KeepSmallerWithinLimits(direct_spectrum.data(), bins, rows[i]);
    }
  });
}

void EstimateAperiodicity(const AperiodicityInput& input, const AperiodicitySettings& settings,
                          double* const* aperiodicity, int frames_per_block) {
  const AperiodicityRowEstimator estimator(input, settings);
  const int f0_length = input.f0_length;
  const int block = std::max(frames_per_block, 1);
  for (int first = 0; first < f0_length; first += block)
    estimator.ComputeRows(first, std::min(block, f0_length - first), aperiodicity + first);
}

}  // namespace trivox
