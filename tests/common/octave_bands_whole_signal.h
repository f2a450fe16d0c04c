#pragma once
// Whole-signal forms of the octave band decomposition, which only the tests use: the band values
// of a whole signal analysed at once, and the splits computed with whole-signal transforms, the
// form the direct filters at the kept samples are checked against.

#include <vector>

#include "aperiodicity/octave_bands.h"
#include "fft/fft_work.h"

namespace trivox {

// Fills band_values[i][j] (f0_length rows of OctaveBandCount(fs) values, band 0 lowest) for the
// signal x of x_length samples at fs Hz, whose frames have the F0 f0 (Hz, 0 = unvoiced) and the
// times frame_times (seconds); window_ms is the predictor's window in milliseconds.
void AnalyzeOctaveBands(const double* x, int x_length, int fs, const double* f0, int f0_length,
                        const double* frame_times, int window_ms, double* const* band_values);

// Filters the signal a of len samples (zero beyond), in a whole-signal transform of fft_len points
// made with the two records (the transform form of SplitBandAtKeptSamples), with both filters and
// writes the even samples of the two outputs at unit pass-band gain: the decimated low band low[k]
// and high band band[k], 2k < n (n = len + 82, so round(n / 2) samples each, which hold the filter
// tails). spectrum (fft_len / 2 + 1 bins) receives the signal's spectrum, which both filters use.
// low may be a (the signal is read before the first output is written); band may alias neither.
void SplitBand(int fft_len, const double* a, int len, int n, const double* high_pass,
               const double* low_pass, ForwardFftWork& forward_work, InverseFftWork& inverse_work,
               ComplexValue* spectrum, double* low, double* band);

// Writes fft_len samples of the linear convolution of x[0 ... n-1] with h[0 ... taps-1], divided
// by fft_len. The transform must be longer than n + taps - 1.
void FilterByFft(const double* x, int n, const double* h, int taps, int fft_len,
                 ForwardFftWork& forward_work, InverseFftWork& inverse_work, double* out);

// The spectrum (bins 0 ... fft_len/2) of x[0 ... len-1] / fft_len, zero-padded to fft_len.
void TransformSignal(const double* x, int len, int fft_len, ForwardFftWork& forward_work,
                     ComplexValue* spectrum);

// The product of the signal spectrum with that of h[0 ... taps-1] / fft_len, transformed back into
// inverse_work.waveform (fft_len samples): the linear convolution divided by fft_len.
void FilterSpectrum(const ComplexValue* spectrum, const double* h, int taps, int fft_len,
                    ForwardFftWork& forward_work, InverseFftWork& inverse_work);

namespace detail {

// Transform length of a level whose signal, with the filter tails and zeros, spans n samples:
// 2^(trunc(log2 n) + 1).
int LevelTransformLength(int n);

// One split of the decomposition: the current signal with its padding spans n samples, is
// filtered in a transform of fft_len points, and each half-rate output has half_length samples
// (round(n / 2): half the signal plus 41 samples of filter tails and zeros).
struct OctaveLevel {
  int n = 0;
  int fft_len = 0;
  int half_length = 0;
};

// The n_bands - 1 splits of a signal of x_length samples, from the top band down.
std::vector<OctaveLevel> PlanOctaveLevels(int x_length, int n_bands);

}  // namespace detail

}  // namespace trivox
