// The stages of the whole-signal calls, block by block of frames with a stop request checked
// between the blocks.

#include "api/stoppable_calls.h"

#include <algorithm>
#include <cstdint>
#include <ranges>

#include "aperiodicity/rovane_ap.h"
#include "api/call_steps.h"
#include "core/gaussian_noise.h"
#include "core/noise_jump.h"
#include "core/row_pointers.h"
#include "core/stage_timer.h"
#include "envelope/corva.h"
#include "f0/tavrin.h"
#include "modification/modification.h"
#include "synthesis/synthesis.h"

namespace trivox::detail {
namespace {

// Calls block(first, count) for consecutive blocks of frames [0, frames), checking the stop
// request before each.
template <typename Block>
void ForEachBlock(int frames, const StopRequest* stop, Block block) {
  // With 1200 frames the blocks start at 0, 500 and 1000, and the last one holds 200 frames. With
  // no frames the block is not called and the stop request is not looked at.
  for (int first = 0; first < frames; first += kStopCheckFrames) {
    // A block that has begun runs to its end; the exception leaves from here, so what earlier
    // blocks wrote stays in the caller's buffers.
    ThrowIfStopped(stop);
    block(first, std::min(kStopCheckFrames, frames - first));
  }
}

}  // namespace

// The time axis, the F0 and the output move forward together by the block's first frame, while x
// is passed whole, because the frame times count from the start of the signal and not of the
// block.
void RefineF0ByBlocks(const double* x, int x_length, int fs, const double* time_axis,
                      const double* f0, int f0_length, double* refined, double lowest_hz,
                      double highest_hz, int threads, const StopRequest* stop) {
  ForEachBlock(f0_length, stop, [&](int first, int count) {
    RefineF0Tavrin(x, x_length, fs, time_axis + first, f0 + first, count, refined + first,
                   lowest_hz, highest_hz, threads);
  });
}

// The contour in f must be complete before the call: its F0, time axis, rate and fft_size are read
// here, and only the two tables are written.
void ComputeRowsByBlocks(const double* x, int x_length, double envelope_floor_hz, int threads,
                         const StopRequest* stop, const StageObserver* observer, Features& f) {
  const int frames = f.frame_count();
  const int fs = f.sampling_frequency_hz;
  // The pointers lead straight into the tables of f, so neither table may be resized until both
  // stages are done.
  const std::vector<double*> spectrogram = RowPointers(f.spectrogram);
  const std::vector<double*> aperiodicity = RowPointers(f.aperiodicity);

  NoiseState state = kNoiseSeeds;
  StageTimer timer;
  ForEachBlock(frames, stop, [&](int first, int count) {
    // The whole contour goes in with the block's position, and only the output pointers are
    // shifted. The returned count of noise draws is what the next block needs to find its place in
    // the sequence.
    const uint64_t draws = EstimateEnvelopeCorvaFrames(
        {x, x_length, f.time_axis_s.data(), f.f0_hz.data()}, first, count,
        {fs, f.fft_size, envelope_floor_hz, threads}, spectrogram.data() + first, state);
    // Jumping past the draws just used puts the generator where a single pass over the signal
    // would have it. Without this step each block would start again from the seeds and repeat the
    // same noise.
    state = AdvanceNoiseState(state, draws);
  });
  NotifyStage(observer, "CORVA", timer.ElapsedMs());

  // Restarting before the estimator is built counts its construction towards ROVANE_AP.
  timer.Restart();
  // The estimator is built before the loop makes its first check, so a stop requested during the
  // last envelope block is caught here, ahead of that work.
  ThrowIfStopped(stop);
  // The band values block by block, so that a stop request is seen between blocks.
  const AperiodicityRowEstimator estimator(
      AperiodicityInput{x, x_length, fs, f.f0_hz.data(), frames, f.time_axis_s.data()},
      AperiodicitySettings{f.frame_period_ms, f.fft_size, threads, {.hold_band_values = false}});
  ForEachBlock(frames, stop, [&](int first, int count) {
    estimator.ComputeRows(first, count, aperiodicity.data() + first);
  });
  NotifyStage(observer, "ROVANE_AP", timer.ElapsedMs());
}

Matrix WarpedRowsByBlocks(const Features& f, double freq_ratio, int threads,
                          const StopRequest* stop) {
  const Matrix& rows = f.spectrogram;
  // The rows start with no defined content; the copy in the loop fills each one before the warp
  // reads it.
  Matrix warped = Matrix::Uninitialized(rows.rows(), rows.columns());
  const std::vector<double*> out = RowPointers(warped);
  ForEachBlock(f.frame_count(), stop, [&](int first, int count) {
    // The warp works in place, so it is given copies and the rows of f stay intact.
    for (int i = first; i < first + count; ++i) std::ranges::copy(rows.row(i), out[i]);
    WarpFrequencyAxis(freq_ratio, f.sampling_frequency_hz, f.fft_size, out.data() + first, count,
                      threads);
  });
  return warped;
}

std::vector<double> SynthesizeByBlocks(const Features& f, const NoiseState& state, int threads,
                                       const StopRequest* stop) {
  // The synthesizer is given the F0 by pointer, so f has to stay alive and unchanged until the
  // last block is done.
  StreamingSynthesizer synthesizer(
      f.f0_hz.data(), f.frame_count(),
      {f.sampling_frequency_hz, f.fft_size, f.input_length, f.frame_period_ms, threads}, state);
  const std::vector<const double*> spectrogram = RowPointers(f.spectrogram);
  const std::vector<const double*> aperiodicity = RowPointers(f.aperiodicity);
  std::vector<double> y;
  // Room for the full output length is taken once, so that gathering the samples block by block
  // need not move them repeatedly.
  y.reserve(static_cast<std::size_t>(f.input_length));
  ForEachBlock(f.frame_count(), stop, [&](int first, int count) {
    // No frame index is passed: the synthesizer takes the rows as the next ones in order, so the
    // blocks must come in ascending order without gaps.
    synthesizer.AddRows(count, spectrogram.data() + first, aperiodicity.data() + first);
    synthesizer.TakeFinished(y);
  });
  return y;
}

}  // namespace trivox::detail
