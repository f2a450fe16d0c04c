#pragma once
// The whole-signal calls of trivox.h for a caller that may stop them: the same stages run block by
// block of frames, with the stop request checked before each block, and give bit for bit the
// values of the whole-signal stages (every stage computes a frame from the input alone, and the
// envelope's noise continues from block to block).

#include <optional>
#include <vector>

#include "trivox/matrix.h"
#include "trivox/trivox.h"

namespace trivox::detail {

// Frames per block between two checks of a stop request: 2.5 s of signal on the 5 ms grid.
inline constexpr int kStopCheckFrames = 500;

// The Tavrin refinement of f0 (f0_length frames) into refined, one block of frames at a time.
void RefineF0ByBlocks(const double* x, int x_length, int fs, const double* time_axis,
                      const double* f0, int f0_length, double* refined, double lowest_hz,
                      double highest_hz, int threads, const StopRequest* stop);

// The envelope and aperiodicity rows of the contour f (its tables sized already), the envelope
// from the generator's seeds; the observer hears "CORVA" and "ROVANE_AP" as Analyze reports them.
void ComputeRowsByBlocks(const double* x, int x_length, double envelope_floor_hz, int threads,
                         const StopRequest* stop, const StageObserver* observer, Features& f);

// The spectrogram rows of f warped by freq_ratio, each block copied and warped in turn, so that
// a stop comes within a block of the copy too; f stays as it was.
Matrix WarpedRowsByBlocks(const Features& f, double freq_ratio, int threads,
                          const StopRequest* stop);

// The synthesis of the features from the generator state, block by block of rows.
std::vector<double> SynthesizeByBlocks(const Features& f, const NoiseState& state, int threads,
                                       const StopRequest* stop);

}  // namespace trivox::detail
