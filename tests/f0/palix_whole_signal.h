#pragma once
// The PALIX band candidates computed over the whole decimated signal at once, for the tests: the
// band signals of the whole signal by overlap-save and by one long transform, the event interval
// sequences of a whole band signal, and the candidate and score maps of every band. The tests
// check these against direct computations, and the block-by-block estimator against these bit for
// bit.

#include <vector>

#include "fft/fft_work.h"
#include "fft/transform_plan.h"

namespace trivox::palix_whole_signal {

// The intervals between successive events of one kind: one midpoint (seconds) and one F0 value
// (Hz) per interval, event_count - 1 of them.
struct EventSequence {
  std::vector<double> locations;
  std::vector<double> values;
  int event_count = 0;
};

inline constexpr int kEventKindCount = 4;

// The four event kinds of one band signal, in this order: falling zero crossings, rising zero
// crossings, peaks, dips; estimates holds, per kind, that kind's F0 at the frame times.
struct EventIntervals {
  // Room for capacity events (at least one) of every kind and f0_length estimates, zeroed.
  EventIntervals(int capacity, int f0_length);

  EventSequence entries[kEventKindCount];
  std::vector<double> estimates[kEventKindCount];
};

// The window buffer and its spectrum, and the band signal that the backward plan writes from that
// spectrum after it has been multiplied by the whole signal's spectrum (fft_size points).
struct BandFilterWork {
  explicit BandFilterWork(int fft_size);
  BandFilterWork(const BandFilterWork&) = delete;
  BandFilterWork& operator=(const BandFilterWork&) = delete;

  int fft_size;
  std::vector<double> window;                 // fft_size samples
  std::vector<ComplexValue> window_spectrum;  // fft_size/2 + 1 bins
  std::vector<double> band_signal;            // fft_size samples
  TransformPlan window_plan;                  // window -> window_spectrum
  TransformPlan band_plan;                    // window_spectrum -> band_signal
};

// Spectra of all the overlap-save blocks of the decimated signal (the layout of
// detail::OverlapSaveLayoutFor).
struct DecimatedBlockSpectra {
  int block_size = 0;
  int overlap = 0;
  int step = 0;
  int block_count = 0;
  std::vector<ComplexValue> spectra;  // block_count rows of block_size/2 + 1 bins
};

// The block spectra of the decimated signal for windows of up to max_taps taps: the blocks reach
// the convolution at decimated_length - 1 + max_taps / 2.
DecimatedBlockSpectra ComputeDecimatedBlockSpectra(const double* decimated, int decimated_length,
                                                   int max_taps);

// Transform records of one block size for the overlap-save filter.
struct BlockFilterWork {
  explicit BlockFilterWork(int block_size);
  ForwardFftWork forward;
  InverseFftWork inverse;
  std::vector<ComplexValue> window_spectrum;  // block_size/2 + 1 bins
};

// The 4h-tap band filter by overlap-save over the block spectra: out[0 ... decimated_length-1]
// is the band signal with the window's delay of 2h samples removed, scaled by block_size.
void LowpassBandSignalByBlocks(int h, const DecimatedBlockSpectra& blocks, int decimated_length,
                               BlockFilterWork& work, double* out);

// The same filter by one transform of the whole signal (its spectrum, fft_size/2 + 1 bins): on
// return work.band_signal[0 ... decimated_length-1] is the band signal, scaled by fft_size.
// Needs decimated_length + 4h <= fft_size.
void LowpassBandSignal(int h, int fft_size, const ComplexValue* spectrum, int decimated_length,
                       BandFilterWork& work);

// Falling zero crossings of v (v[j] > 0, v[j+1] <= 0): for every pair of successive crossings the
// interval's F0 (Hz) and midpoint (seconds). Returns the number of crossings, or 0 (writing
// nothing) when there are fewer than two.
int ZeroCrossingIntervals(const double* v, int n, double decimated_fs, double* locations,
                          double* values);

// Fills the four sequences of record from the band signal v of n samples; overwrites v.
void DetectEventIntervals(double* v, int n, double decimated_fs, EventIntervals& record);

// Per-frame candidate and dispersion (Hz) of one band from its four sequences; a band with fewer
// than three events of any kind is rejected in every frame.
void InterpolateEventIntervals(EventIntervals& record, const double* time_axis, int f0_length,
                               double* candidate, double* dispersion, double boundary,
                               double f0_floor, double f0_ceil);

struct BandMaps {
  std::vector<std::vector<double>> candidates, scores;  // band_count rows of f0_length
};

// Candidate and score maps of every band from the whole decimated signal (mean removed).
BandMaps WholeSignalBandCandidates(const std::vector<double>& decimated,
                                   const std::vector<double>& boundary_f0,
                                   const std::vector<double>& time_axis, double decimated_fs,
                                   double f0_floor, double f0_ceil);

}  // namespace trivox::palix_whole_signal
