#pragma once
// The frame grid shared by every stage.
//
// Frame i is centred at i * frame_period_ms milliseconds (kDefaultFramePeriodMs, 5 ms, unless the
// analysis options say otherwise). For an input of x_length samples at fs Hz the duration is
// x_length / fs seconds and the number of frames is 1 + trunc(duration / period): every frame
// centre at or before the duration counts, so there is always at least one frame. An unvoiced
// frame has an F0 of 0 Hz. Spectrogram and aperiodicity rows hold fft_size/2 + 1 bins, bin k
// standing at k * fs / fft_size Hz. Every signature carries the frame period in milliseconds.

#include <cstddef>
#include <vector>

#include "trivox/analysis_options.h"

namespace trivox {

// The lowest fundamental whose three-period window the envelope's transform holds: the transform
// length follows from it, the envelope analyses frames at or below it with a substitute F0, and
// the F0 refinement works from it upwards.
inline constexpr double kEnvelopeF0FloorHz = 71.0;

// The time of frame i in seconds, i * frame_period_ms / 1000 evaluated in that order, which fixes
// its bits: every stage and every reader of a frame grid takes its frame times from here.
inline double FrameTimeS(int i, double frame_period_ms) { return i * frame_period_ms / 1000.0; }

// The times of frames 0 ... frames - 1 in seconds, each FrameTimeS: the time axis of a record
// that has none of its own.
inline std::vector<double> FrameTimesS(int frames, double frame_period_ms) {
  std::vector<double> times(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) times[i] = FrameTimeS(i, frame_period_ms);
  return times;
}

// The frame period in seconds.
inline double FramePeriodS(double frame_period_ms) { return frame_period_ms / 1000.0; }

// Number of frames for x_length samples at fs Hz on a grid of frame_period_ms; -1 for a rate or
// period that is not above 0, a negative length, or a count beyond the int range.
int FrameCountForLength(int x_length, int fs, double frame_period_ms = kDefaultFramePeriodMs);

// The lowest fundamental the envelope analyses with its own window for an F0 search from
// f0_floor_hz upwards: 71 Hz, or the floor when it lies below 71 Hz. The default floor of 80 Hz
// gives 71 Hz.
double EnvelopeF0FloorHz(double f0_floor_hz);

// The transform length of the envelope, aperiodicity, modification and synthesis stages: the
// smallest power of two above 3 * fs / floor + 1 for the envelope floor (71 Hz unless given), so
// that one transform spans more than three periods of the lowest fundamental. 1024 at 16 kHz and
// 2048 at 44.1 kHz for 71 Hz; 2048 at 16 kHz for 40 Hz. The analysis derives it once and the
// features carry it to the later stages.
int FftSizeForF0Floor(int fs, double envelope_f0_floor_hz = kEnvelopeF0FloorHz);

}  // namespace trivox
