#pragma once
// PALIX: F0 estimation from a bank of low-pass filtered copies of the decimated signal.
//
// The signal is decimated (by 2 in the analysis), transformed once, and filtered by band_count
// Nuttall low-passes whose boundary frequencies are spaced 1/bands_per_octave octave apart from
// the F0 floor upwards. Each band yields an F0 candidate and a reliability score per frame; the
// most reliable candidate per frame is fixed into a contour free of jumps and short fragments.
//
// Frame grid: frame i is centred at i * frame_period_ms / 1000 seconds; there are
// FrameCountForLength(x_length, fs, frame_period_ms) frames (core/frame_grid.h). F0 in Hz, 0 for an
// unvoiced frame; voiced values lie between f0_floor and f0_ceil.
//
// Thread safety: no state is kept between calls; every call allocates and frees its own scratch.

#include "fft/transform_plan.h"

namespace trivox {

// x: x_length samples at fs Hz (full scale +-1). time_axis and f0 receive one value per frame
// (seconds, Hz). frame_period_ms (5.0), f0_floor and f0_ceil in Hz (80.0, 800.0),
// bands_per_octave 4.0, decimation_ratio 2 (limited to 1 ... 12): the defaults of
// AnalysisOptions.
void EstimateF0Palix(const double* x, int x_length, int fs, int decimation_ratio, double* time_axis,
                     double* f0, double frame_period_ms, double f0_floor, double f0_ceil,
                     double bands_per_octave);

namespace detail {

// The sizes one call works with.
struct PalixWorkingSizes {
  int band_count;         // filters from f0_floor upwards, 1/bands_per_octave octave apart
  int ratio;              // decimation ratio limited to 1 ... 12
  int decimated_length;   // x_length / ratio + 1 samples
  double decimated_fs;    // fs / ratio, Hz
  int longest_half_taps;  // q = trunc(fs / f0_floor * 0.5 + 1), samples at the input rate
  int fft_size;           // power of two above decimated_length + 4q
  int f0_length;          // frames
};
PalixWorkingSizes ComputePalixWorkingSizes(int x_length, int fs, int decimation_ratio,
                                           double frame_period_ms, double f0_floor, double f0_ceil,
                                           double bands_per_octave);

// boundary_f0[i] = f0_floor * 2^(i / bands_per_octave) for i < band_count.
void ComputeBoundaryF0(double f0_floor, double bands_per_octave, int band_count,
                       double* boundary_f0);

// Brings x to the decimated rate (a copy for ratio 1, whose extra last sample is 0), removes the
// mean of the decimated_length samples, pads with zeros to fft_size and writes the forward real
// transform (fft_size/2 + 1 bins) into spectrum. An input of fewer than ten samples, too short for
// the decimator's end padding, is taken as silence when ratio >= 2.
void ComputeDecimatedSpectrum(const double* x, int x_length, int decimated_length, int fft_size,
                              int ratio, ComplexValue* spectrum);

}  // namespace detail

}  // namespace trivox
