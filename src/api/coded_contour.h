#pragma once
// The contour a coded record shares with a features record (the grid, F0, the noise state and
// the F0 range), copied one way or the other, and the coded record built around it.

#include "trivox/coding.h"
#include "trivox/trivox.h"

namespace trivox::detail {

// Copies the contour fields every record kind carries: the grid, F0, the noise state and the F0
// range.
template <class To, class From>
void CopyContourFields(const From& from, To& to) {
  to.sampling_frequency_hz = from.sampling_frequency_hz;
  to.frame_period_ms = from.frame_period_ms;
  to.fft_size = from.fft_size;
  to.input_length = from.input_length;
  to.time_axis_s = from.time_axis_s;
  to.f0_hz = from.f0_hz;
  to.noise_state = from.noise_state;
  to.f0_floor_hz = from.f0_floor_hz;
  to.f0_ceil_hz = from.f0_ceil_hz;
}

// A features record holding the coded record's contour and no tables.
Features ContourOfCoded(const CodedFeatures& c);

// A coded record holding the features' contour, no coding parameters and no tables.
CodedFeatures CodedContourOf(const Features& f);

// A coded record holding the features' contour, the coding parameters with their band edges, and
// tables of frames x (order + 1) and frames x bands, uninitialised, for the coded rows.
CodedFeatures CodedRecordFor(const Features& contour, const CodingParameters& p);

}  // namespace trivox::detail
