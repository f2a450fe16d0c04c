#pragma once
// Tavrin: refinement of an F0 contour from the instantaneous frequencies of its harmonics.
//
// Around every voiced frame two Blackman windows, a quarter period before and after the frame
// centre, look at the signal; from the spectra of the windowed signal and of the signal under the
// window's derivative the instantaneous frequency at each harmonic bin follows. The new F0 is a
// weighted mean of the first harmonics' frequencies; it replaces the frame's F0 (first limited to
// lowest_hz ... highest_hz, 71 ... 800 Hz unless the caller widens them for its F0 search range)
// only when it lies within 20 % of it. Unvoiced frames (0 Hz) stay 0.
//
// Thread safety: no state is kept between calls.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/frame_grid.h"
#include "fft/fft_work.h"

namespace trivox {

namespace detail {
inline constexpr double kTavrinLowestF0 = kEnvelopeF0FloorHz;  // Hz
inline constexpr double kTavrinHighestF0 = 800.0;              // Hz
}  // namespace detail

// x: x_length samples at fs Hz. time_axis and f0: f0_length frame times (s) and F0 values (Hz,
// 0 = unvoiced). Writes refined[0 ... f0_length-1] (Hz); refined must not alias f0. Voiced frames
// are limited to lowest_hz ... highest_hz before they are refined. The frames are refined on up
// to threads threads; the result is the same for every count.
void RefineF0Tavrin(const double* x, int x_length, int fs, const double* time_axis,
                    const double* f0, int f0_length, double* refined,
                    double lowest_hz = detail::kTavrinLowestF0,
                    double highest_hz = detail::kTavrinHighestF0, int threads = 1);

namespace detail {

inline constexpr double kTavrinAcceptedChange = 0.2;

// Window geometry of one frame for the limited F0 f_c.
struct TavrinFrameSizes {
  int half_length;    // h = trunc(fs * 3 / f_c * 0.5 + 1) samples
  int window_length;  // len = 2h + 1 samples
  double duration_s;  // T = len / fs
  int fft_size;       // L = 2^(trunc(log2(len)) + 2)
};
TavrinFrameSizes ComputeTavrinFrameSizes(int fs, double limited_f0);

// The frame's F0 limited to lowest_hz ... highest_hz (71 ... 800 Hz).
double LimitF0ForRefinement(double f0_hz, double lowest_hz = kTavrinLowestF0,
                            double highest_hz = kTavrinHighestF0);

// The value a voiced frame keeps: refined_hz when it lies within 20 % of limited_hz (exactly
// 20 % included), limited_hz otherwise, also when refined_hz is not a number.
double AcceptRefinedF0(double refined_hz, double limited_hz);

// The two transforms of one look at one transform size: the signal under the window and under
// its derivative. `written` counts the leading waveform samples that may be nonzero; the rest of
// both waveforms is zero, so a shorter window clears only what a longer one left.
struct TavrinTransforms {
  explicit TavrinTransforms(int fft_size) : window(fft_size), derivative(fft_size) {}
  ForwardFftWork window;
  ForwardFftWork derivative;
  int written = 0;
};

// The transforms of both looks of a frame, before and after its centre, at one transform size.
// Both are kept until the harmonics' bins of the frame have been read.
struct TavrinLookTransforms {
  explicit TavrinLookTransforms(int fft_size)
      : looks{TavrinTransforms(fft_size), TavrinTransforms(fft_size)} {}
  TavrinTransforms looks[2];
};

// Scratch of the per-frame refinement, sized once per call for the longest window, with the
// transforms of both looks for each transform size in use.
struct TavrinScratch {
  std::vector<std::optional<TavrinLookTransforms>> works;  // by log2 of the size; unused empty
  std::vector<int64_t> indices;                            // len sample numbers (1-based)
  std::vector<double> window;                              // len
  std::vector<double> window_derivative;                   // len
  std::vector<double> offsets;  // m / fs for m = -H ... H (H the longest half window), s
};

// The refined F0 of the frame centred at t seconds (not yet tested against the 20 % rule); NaN
// when no harmonic can be measured. offsets: len values (j - h) / fs.
double RefineFrameF0(const double* x, int x_length, int fs, int fft_size, const double* offsets,
                     int window_length, double t, double limited_f0, double duration_s,
                     TavrinScratch& scratch);

// The Blackman window centred at t + shift seconds and T seconds long, evaluated at the samples
// that indices (1-based sample numbers) read.
void BlackmanWindowAt(const int64_t* indices, int window_length, int fs, double t, double shift,
                      double duration_s, double* w);

// dw = the negated central difference of w, taking w as 0 outside its len samples.
void DifferentiateWindow(const double* w, int window_length, double* dw);

// The transforms with the positive exponent of the samples read through w and through dw, left
// in the spectra of transforms.window and transforms.derivative (bins 0 ... fft_size/2). Samples
// before the start or past the end repeat the end samples; a signal of no samples reads as
// silence. Conjugating a bin gives the transform with the negative exponent.
void ComputeWindowedSpectra(const double* x, int x_length, const int64_t* indices, const double* w,
                            const double* dw, int window_length, TavrinTransforms& transforms);

// The new F0 from the accumulated power P and cross term Q (fft_size/2 + 1 bins each). Harmonics
// whose bins fall outside 0 ... fft_size/2 are left out of the sums; NaN when nothing remains or
// a bin used has zero power.
double F0FromHarmonics(const double* power, const double* cross, int fft_size, int fs,
                       double limited_f0);

}  // namespace detail

}  // namespace trivox
