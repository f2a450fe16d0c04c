#pragma once
// ROVANE_AP, the aperiodicity estimator: one aperiodicity spectrum per frame, from octave band
// values of periodic prediction measured twice, on the signal warped to a constant target F0
// (window of two target periods) and on the signal itself (30 ms window); bin by bin the smaller
// of the two spectra is kept, limited to 5e-10 ... 0.9999999995. Values are amplitude ratios
// (prediction error over signal standard deviation), interpolated in the logarithm over
// frequency. The estimator draws no noise; its result depends only on its inputs.
//
// Every frame's row reads a bounded stretch of the signal: the warp is local in time once the
// running warped time is known, the octave splits are short filters and the predictor reads a
// window and two periods. So the rows are computed block by block of frames, each block from the
// parts of the warped and of the band signals it reads, recomputed exactly; whatever the blocks,
// their order and the thread count, every row has the same bits.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "aperiodicity/octave_bands.h"
#include "aperiodicity/time_warp.h"
#include "core/parallel_errors.h"
#include "core/row_pointers.h"
#include "core/team.h"
#include "signal/block_decimation.h"

namespace trivox {

// Frames per block of EstimateAperiodicity: 10 s at the default frame period.
inline constexpr int kAperiodicityFramesPerBlock = 2000;

// Internal sizes of the row estimator: memory and work, never values, depend on them.
struct AperiodicityBlockSizes {
  // Upsampled samples between stored values of the warp's running time.
  int64_t warp_checkpoint_spacing = kWarpCheckpointSpacing;
  // Upsampled samples per segment of the warped signal's decimator.
  int64_t decimator_segment_length = int64_t{1} << 16;
  // Frames whose times span at most this many signal samples share one set of band parts.
  int64_t max_stretch_samples = kMaxBandStretchSamples;
  // Frames from 0 whose direct band values are found while the sweep runs (0 for none), and how
  // many further blocks of as many frames are found while it still runs.
  int first_block_frames = kAperiodicityFramesPerBlock;
  int most_blocks_ahead = 4;
  // Warped samples at fs that the decimator keeps from its sweep, at most (0: reads recompute).
  int64_t decimator_kept_outputs = kMostKeptDecimatorOutputs;
  // When the decimator keeps them, the constructor finds the band values of every frame, chunk
  // after chunk of frames: first_held_chunk_frames at frame 0, each next chunk twice as long up to
  // held_chunk_frames (one thread takes chunks of first_block_frames). A chunk of the warped
  // analysis starts as soon as the decimator's backward pass has passed the samples it reads, so
  // that only the first chunks wait for the end of the pass.
  int first_held_chunk_frames = 25;
  int held_chunk_frames = 400;
  // false: the band values are found block by block as the blocks are asked for, so that the
  // constructor does only the sweep (for a caller that checks a stop request between blocks).
  bool hold_band_values = true;
};

// The signal and the F0 contour the aperiodicity is estimated for: x_length samples at fs_hz, and
// f0_length frames of F0 in Hz (0 = unvoiced) at times in seconds. Held, not copied.
struct AperiodicityInput {
  const double* x = nullptr;
  int x_length = 0;
  int fs_hz = 0;
  const double* f0_hz = nullptr;
  int f0_length = 0;
  const double* time_axis_s = nullptr;
};

// The settings of the estimator: the frame grid in milliseconds, the transform size of the rows
// (fft_size / 2 + 1 bins), the team of each call, and the internal sizes.
struct AperiodicitySettings {
  double frame_period_ms = 5.0;
  int fft_size = 0;
  int threads = 1;
  AperiodicityBlockSizes sizes = {};
};

// The aperiodicity rows of a signal, any block of frames at a time. The constructor does the
// whole-signal sequential work once: the target F0, the warp's running time (stored every so
// many upsampled samples, with the warped frame times) and the two passes of the warped signal's
// decimator. When the decimator keeps its outputs (a signal of a few minutes at most), the team
// finds the band values of both analyses for every frame meanwhile, and a block is then only
// their interpolation. Memory beyond the input is a few doubles per frame and per stored warped
// time; a block or a chunk of frames takes memory in proportion to its frames and the stretch of
// signal they read, and keeps its work arrays for the ones after it (one set per analysis running
// at once).
//
// Holds x, f0 and time_axis, which must outlive the estimator. ComputeRows is const and may be
// called for several blocks at once, in any order. Move-only: it owns the warp and the decimator.
class AperiodicityRowEstimator {
 public:
  // settings.threads is the team of each ComputeRows call.
  AperiodicityRowEstimator(const AperiodicityInput& input, const AperiodicitySettings& settings);
  AperiodicityRowEstimator(AperiodicityRowEstimator&&) = default;
  AperiodicityRowEstimator& operator=(AperiodicityRowEstimator&&) = default;
  AperiodicityRowEstimator(const AperiodicityRowEstimator&) = delete;
  AperiodicityRowEstimator& operator=(const AperiodicityRowEstimator&) = delete;
  ~AperiodicityRowEstimator();

  int frame_count() const { return f0_length_; }

  // Writes rows[i][0 ... fft_size/2] for the frames first + i, i < count, within 0 ...
  // frame_count() - 1: the rows EstimateAperiodicity writes for them.
  void ComputeRows(int first, int count, double* const* rows) const;

 private:
  class BufferPool;
  struct HeldWork;
  struct FrameChunk {
    int first = 0;
    int count = 0;
  };

  // The warp's running time and the decimator's two passes, by the calling thread of a parallel
  // region with the team's help, and the work that runs beside them as tasks of side_work: the
  // held band values, or the first blocks' direct ones. The caller sets sweep_done once this
  // returns; the task that finds the first blocks' direct band values reads it to know when to
  // stop.
  void SweepWholeSignal(const AperiodicityInput& input, double frame_period_ms,
                        TaskGroup& side_work, const std::atomic<bool>& sweep_done, HeldWork& held);
  std::vector<FrameChunk> PlanHeldChunks() const;
  // The direct band values of every chunk, in a few tasks that take the chunks in turn.
  void SpawnDirectChunks(TaskGroup& side_work, HeldWork& held);
  // The decimator's two passes; each chunk's warped band values as a task once the backward pass
  // has kept every sample the chunk reads.
  void DecimateWhileAnalysing(TaskGroup& side_work, const HeldWork& held);
  // One analysis (warped or direct) of the frames of chunk into their rows of values.
  void AnalyzeChunk(bool warped, FrameChunk chunk, const SampleRangeReader& read,
                    RowMatrix& values) const;
  // Rows first ... first + count - 1 from the band values of both analyses of those frames.
  void WriteRows(int first, int count, const double* const* warped_values,
                 const double* const* direct_values, double* const* rows) const;
  // The work arrays of the first block of sizes_.first_block_frames frames, into the pool, and
  // that block's direct band values; then, block after block of as many frames, the direct band
  // values of up to sizes_.most_blocks_ahead more while the sweep still runs (its team would idle
  // otherwise). Which blocks are found ahead changes no value.
  void PrepareFirstBlocks(const std::atomic<bool>& sweep_done);

  // Warped samples begin ... begin + count - 1 (the decimator's outputs) into out.
  void ReadWarped(int64_t begin, int64_t count, double* out) const;

  const double* x_;
  int fs_;
  const double* f0_;
  int f0_length_;
  const double* time_axis_;
  int fft_size_;
  int threads_;
  AperiodicityBlockSizes sizes_;
  int n_bands_ = 0;
  bool fully_aperiodic_ = true;
  double target_f0_ = 0.0;
  int warped_window_ms_ = 0;
  std::vector<double> warped_f0_;  // the target for voiced frames, 0 for unvoiced
  std::unique_ptr<TimeWarp> warp_;
  std::unique_ptr<BlockDecimator> decimator_;  // null when the warped signal is too short
  OctaveSplitPlan warped_plan_;
  OctaveSplitPlan direct_plan_;
  // Work arrays of finished analyses, taken by the next ones.
  std::unique_ptr<BufferPool> buffer_pool_;
  // The band values of every frame, found by the constructor, when it holds them. Read-only once
  // built.
  bool holds_band_values_ = false;
  std::unique_ptr<RowMatrix> held_warped_;
  std::unique_ptr<RowMatrix> held_direct_;
  // The direct band values of frames 0 ... first_direct_count_ - 1, found while the sweep ran:
  // they are the values any block computes for those frames. Read-only once built.
  std::unique_ptr<RowMatrix> first_direct_rows_;
  int first_direct_count_ = 0;
};

// Fills aperiodicity[i][0 ... fft_size/2] for every frame i of the input; bin k stands at
// k * fs / fft_size Hz.
// Needs f0_length >= 2 and fs >= 2400 Hz (two octave bands); for other inputs every row is
// written as fully aperiodic (the floor at 0 Hz, the ceiling elsewhere). The two analyses and their
// frames run on up to threads threads; the result is the same for every count. The rows are
// computed by an AperiodicityRowEstimator, frames_per_block frames at a time.
void EstimateAperiodicity(const AperiodicityInput& input, const AperiodicitySettings& settings,
                          double* const* aperiodicity,
                          int frames_per_block = kAperiodicityFramesPerBlock);

// The fewest input samples the octave-band analysis handles.
inline constexpr int kMinAperiodicityInputSamples = 46;

// Writes out[0 ... fft_size/2] from the n_bands band values of one frame by linear interpolation
// of their natural logarithms over frequency: band j anchored at fs / 2^(n_bands-j) * scale Hz,
// and ln 5e-10 at 0 Hz. scale = 0 writes zeros.
void BandsToAperiodicitySpectrum(const double* bands, int n_bands, int fft_size, int fs,
                                 double* out, double scale);

namespace detail {
// Target F0 of the warp (Hz): the lowest F0 above 32 Hz, or 200 Hz if none is lower; in 32 ... 200.
double WarpTargetF0(const double* f0, int f0_length);
}  // namespace detail

}  // namespace trivox
