#pragma once
// PALIX: F0 estimation from a bank of low-pass filtered copies of the decimated signal.
//
// The signal is decimated (by 2 in the analysis) and filtered by band_count Nuttall low-passes
// whose boundary frequencies are spaced 1/bands_per_octave octave apart from the F0 floor
// upwards, block by block of decimated samples with overlap-save transforms shared by all bands.
// Each band yields an F0 candidate and a reliability score per frame; the most reliable candidate
// per frame is fixed into a contour free of jumps and short fragments. Apart from the input, only
// the per-frame arrays (candidates and scores of every band) grow with the input's length.
//
// Frame grid: frame i is centred at i * frame_period_ms / 1000 seconds; there are
// FrameCountForLength(x_length, fs, frame_period_ms) frames (core/frame_grid.h). F0 in Hz, 0 for an
// unvoiced frame; voiced values lie between f0_floor and f0_ceil.
//
// Thread safety: no state is kept between calls; every call allocates and frees its own scratch.

#include <cstdint>
#include <memory>

#include "signal/block_decimation.h"
#include "trivox/analysis_options.h"
#include "trivox/stop_request.h"

namespace trivox {

// The ranges of the filter bank's settings: the lowest F0 floor in Hz, the bands per octave, and
// the largest decimation ratio (the decimator's).
inline constexpr double kPalixMinF0FloorHz = 1.0;
inline constexpr double kPalixMinBandsPerOctave = 1.0;
inline constexpr double kPalixMaxBandsPerOctave = 48.0;
inline constexpr int kPalixMaxDecimationRatio = 12;

// The settings of the estimator; the defaults are those of AnalysisOptions.
struct PalixSettings {
  double frame_period_ms = kDefaultFramePeriodMs;
  double f0_floor_hz = AnalysisOptions{}.f0_floor_hz;
  double f0_ceil_hz = AnalysisOptions{}.f0_ceil_hz;
  double bands_per_octave = AnalysisOptions{}.f0_bands_per_octave;
  int decimation_ratio = AnalysisOptions{}.f0_decimation_ratio;  // 1 ... 12
  int threads = 1;  // the bands are filtered on up to this many threads
  // Decimated samples per block of the band filtering (any value from 1 up gives the same
  // contour); 0 takes detail::kPalixBlockSamples.
  int64_t block_samples = 0;
  // Checked before each block of decimated samples is read: a set request throws Stopped
  // (trivox/stop_request.h) with time_axis and f0 partly written. Not owned; none when null.
  const StopRequest* stop = nullptr;
};

// The PALIX estimator built from its settings. Compute takes x, x_length samples at fs Hz (full
// scale +-1), and writes one value per frame into time_axis (seconds) and f0 (Hz); the contour
// is the same for every thread count and block size. Holds only its settings; Compute may run on
// several threads at once.
class PalixF0Estimator {
 public:
  explicit PalixF0Estimator(const PalixSettings& settings) : settings_(settings) {}
  void Compute(const double* x, int x_length, int fs, double* time_axis, double* f0) const;

 private:
  PalixSettings settings_;
};

namespace detail {

// Decimated samples per block of the band filtering: about 11 s at the 24 kHz of a 48 kHz input
// decimated by 2.
inline constexpr int64_t kPalixBlockSamples = int64_t{1} << 18;

// The sizes one call works with.
struct PalixWorkingSizes {
  int band_count;            // filters from f0_floor upwards, 1/bands_per_octave octave apart
  int ratio;                 // decimation ratio limited to 1 ... 12
  int64_t decimated_length;  // x_length / ratio + 1 samples
  double decimated_fs;       // fs / ratio, Hz
  int longest_half_taps;     // q = trunc(fs / f0_floor * 0.5 + 1), samples at the input rate
  int f0_length;             // frames
};
PalixWorkingSizes ComputePalixWorkingSizes(int x_length, int fs, int decimation_ratio,
                                           double frame_period_ms, double f0_floor, double f0_ceil,
                                           double bands_per_octave);

// boundary_f0[i] = f0_floor * 2^(i / bands_per_octave) for i < band_count.
void ComputeBoundaryF0(double f0_floor, double bands_per_octave, int band_count,
                       double* boundary_f0);

// x brought to the decimated rate, x_length / ratio + 1 samples (a copy for ratio 1, whose extra
// last sample is 0), with the mean of all its samples removed, read by ranges without being held
// whole. An input of fewer than ten samples, too short for the decimator's end padding, is taken
// as silence when ratio >= 2. The constructor runs the decimator's sweeps and one pass over the
// decimated signal for its mean (summed in sample order). Reads are cut into pieces of whole
// decimator segments, filtered on up to threads threads; Read is const and safe to call from
// several threads at once. x must outlive the object.
class PalixDecimatedSignal {
 public:
  PalixDecimatedSignal(const double* x, int x_length, int ratio, int threads = 1);

  int64_t length() const { return length_; }
  double mean() const { return mean_; }
  // Samples [first, first + count) less the mean, within [0, length()).
  void Read(int64_t first, int64_t count, double* out) const;
  // The end of the piece that holds sample j (above j, at most length()): a read within one
  // piece filters one decimator segment.
  int64_t PieceEnd(int64_t j) const;

 private:
  // The reads' pieces: piece p holds outputs [PieceBegin(p), PieceBegin(p + 1)).
  int64_t PieceOf(int64_t j) const;
  int64_t PieceBegin(int64_t piece) const;
  void ReadDecimated(int64_t first, int64_t count, double* out) const;
  void ReadPieces(int64_t first, int64_t count, double* out, bool remove_mean) const;
  double SumInOrder() const;

  const double* x_;
  int x_length_;
  int ratio_;
  int64_t length_;
  int threads_;
  std::unique_ptr<BlockDecimator> decimator_;  // ratio >= 2 and x_length >= 10
  int64_t first_position_ = 0;                 // padded input position of output 0
  double mean_ = 0.0;
};

}  // namespace detail

}  // namespace trivox
