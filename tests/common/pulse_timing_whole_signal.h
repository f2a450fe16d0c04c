#pragma once
// The whole-output form of the pulse timing, which only the tests use: every sample's F0 and
// voicing and every pulse of an output at once, the form PulseLocator is checked against.

#include <cstdint>

#include "synthesis/pulse_timing.h"

namespace trivox {

// Fills, for y_length output samples at fs Hz, the voicing flag (exactly 0.0 or 1.0) and the F0
// in Hz of every sample, and for every pulse j its time in seconds, its sample index and its
// fractional offset in samples (minus the distance from the pulse's sample to the phase crossing,
// in samples of the local phase step; 0 where that quotient is not finite). Each output array holds
// y_length elements; only the first pulse_count elements of the three pulse arrays are written.
// frame_period_ms is the frame period in milliseconds. A contour of one frame is extended as a
// constant. Returns pulse_count, which is at most y_length - 1 (0 for fewer than two samples).
int LocatePulses(const double* f0, int f0_length, int fs, int y_length, double* pulse_time,
                 int32_t* pulse_index, double* pulse_offset, double* voiced, double* f0_per_sample,
                 double frame_period_ms);

}  // namespace trivox
