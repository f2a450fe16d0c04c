#pragma once
// Pitch and formant modification between the analysis and the synthesis: the F0 contour is
// multiplied by a ratio, and the frequency axis of every frame's spectral envelope is stretched
// (ratio above 1, formants move up) or compressed (below 1, formants move down) without changing
// the pitch. The time axis and the aperiodicity map are left as estimated.

namespace trivox {

// Multiplies every frame's F0 in Hz by f0_ratio; unvoiced frames (0 Hz) stay 0, and a ratio of 0
// makes every frame unvoiced.
void ScaleF0Contour(double f0_ratio, double* f0, int f0_length);

// Warps bins 0 ... fft_size/2 of every spectrogram row (bin k at k * fs / fft_size Hz): the new
// envelope at f Hz is the old one at f / freq_ratio, interpolated linearly in the natural
// logarithm between bins. For a ratio below 1 the bins from fft_size/2 * freq_ratio (rounded
// down) upward take the value of the bin just below. The ratio must pass IsValidFrequencyRatio,
// which the library's calls check before they warp. The rows are warped on up to threads
// threads.
void WarpFrequencyAxis(double freq_ratio, int fs, int fft_size, double* const* spectrogram,
                       int f0_length, int threads = 1);

// False for a frequency ratio that is not finite, is zero or negative, or is below
// 1 / (fft_size/2), where no bin of the compressed axis would be left to fill the top from.
bool IsValidFrequencyRatio(double freq_ratio, int fft_size);

// False for an F0 ratio that is negative or not finite. A ratio of 0 is valid: every frame
// becomes unvoiced.
bool IsValidF0Ratio(double f0_ratio);

}  // namespace trivox
