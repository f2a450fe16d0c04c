#pragma once
// The options of an analysis, as plain data with their units in their names. The defaults give
// the library's standard analysis: a 5 ms frame grid and an F0 search from 80 to 800 Hz. Includes
// nothing, so the public header and the library's basics can both use it.

namespace trivox {

// The most threads a run may ask for.
inline constexpr int kMaxThreadCount = 1024;

// The standard frame period: frame i centred at i * 5 ms.
inline constexpr double kDefaultFramePeriodMs = 5.0;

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
  // Threads the stages run on, from 1 to 1024, never more than the processors the process may
  // use (its affinity mask and cgroup CPU quota); 0 for the default: those processors, fewer for
  // an input shorter than their count in seconds. The features are the same for every count.
  int threads = 0;
};

}  // namespace trivox
