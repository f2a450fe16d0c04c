#pragma once
// The frame grid shared by every stage.
//
// Frame i is centred at i * 5 ms. For an input of x_length samples at fs Hz the duration is
// x_length / fs seconds and the number of frames is 1 + trunc(duration / 0.005): every frame
// centre at or before the duration counts, so there is always at least one frame. An unvoiced
// frame has an F0 of 0 Hz. Spectrogram and aperiodicity rows hold fft_size/2 + 1 bins, bin k
// standing at k * fs / fft_size Hz.

namespace trivox {

inline constexpr double kFramePeriodMs = 5.0;

// Number of frames for x_length samples at fs Hz (fs > 0).
int FrameCountForLength(int x_length, int fs);

// The transform length of the envelope, aperiodicity, modification and synthesis stages: the
// smallest power of two above 3 * fs / 71 + 1, so that one transform spans more than three periods
// of a 71 Hz fundamental. 1024 at 16 kHz, 2048 at 44.1 kHz.
int FftSizeForF0Floor(int fs);

}  // namespace trivox
