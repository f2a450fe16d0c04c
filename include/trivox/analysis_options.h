#pragma once
// The options of an analysis, as plain data with their units in their names. The defaults give
// the library's standard analysis: a 5 ms frame grid and an F0 search from 80 to 800 Hz. Includes
// nothing, so the public header and the library's basics can both use it.

namespace trivox {

class StopRequest;  // trivox/stop_request.h

// The most threads a run may ask for.
inline constexpr int kMaxThreadCount = 1024;

// The standard frame period: frame i centred at i * 5 ms.
inline constexpr double kDefaultFramePeriodMs = 5.0;

// The F0 estimators an analysis may use.
enum class F0Method {
  // The filter-bank estimator and its contour rules: the default, whose outputs stay as they are.
  kPalix,
  // Normalised autocorrelation candidates with one best path through all frames: keeps voicing
  // and pitch through noise, at run edges and for high voices.
  kRobust,
};

// The settings of the robust F0 method. Strengths are fractions of periodic energy (0 ... 1);
// the path's costs are in strength units per transition at a 10 ms frame period and are scaled
// for other periods, so the chosen path does not depend on the grid's spacing.
struct RobustF0Options {
  // The strength of each frame's unvoiced candidate: a frame is voiced only where a periodic
  // candidate beats it once the path's costs are counted. From 0 to 1; lower voices more frames.
  double voicing_threshold_strength = 0.5;
  // Frames whose peak lies below this fraction of the signal's peak lean to unvoiced (more so
  // the quieter they are). From 0 to 1.
  double silence_threshold_of_peak = 0.06;
  // Cost per octave of F0 change between neighbouring voiced frames. From 0 to 10.
  double octave_jump_cost_per_octave = 0.5;
  // Cost of each change between voiced and unvoiced. From 0 to 10.
  double voicing_transition_cost = 0.2;
  // Strength taken off a candidate per octave below the F0 ceiling: a small preference against
  // subharmonics. From 0 to 1.
  double subharmonic_cost_per_octave = 0.01;
};

struct AnalysisOptions {
  // Spacing of the frame grid in milliseconds; above 0 and at most 1000.
  double frame_period_ms = kDefaultFramePeriodMs;
  // The F0 search range in Hz: voiced frames get an F0 from f0_floor_hz to f0_ceil_hz. The floor
  // is at least 1 Hz and below the ceiling; the ceiling is at most half the sampling frequency.
  double f0_floor_hz = 80.0;
  double f0_ceil_hz = 800.0;
  // The F0 estimator's filter bank: band filters 1 / f0_bands_per_octave octave apart from the
  // floor upwards (from 1 to 48 per octave), on the signal decimated by f0_decimation_ratio (1 to
  // 12).
  double f0_bands_per_octave = 4.0;
  int f0_decimation_ratio = 2;
  // The F0 estimator: kPalix (the default; the filter-bank options above apply to it) or
  // kRobust (robust_f0 applies to it). Both refine their voiced frames the same way.
  F0Method f0_method = F0Method::kPalix;
  RobustF0Options robust_f0;
  // Threads the stages run on, from 1 to 1024, never more than the processors the process may
  // use (its affinity mask and cgroup CPU quota); 0 for the default: n threads for an input of
  // at least n * n * 4800 samples, at most those processors (30 s at 16 kHz runs on 10). The
  // features are the same for every count.
  int threads = 0;
  // A request to stop the analysis early, checked between blocks of frames; none when null.
  // The analysis then throws trivox::Stopped (trivox/stop_request.h). Not owned.
  const StopRequest* stop = nullptr;
};

}  // namespace trivox
