#pragma once
// The waveform of one pitch pulse: fft_size samples whose middle sample stands at the pulse.
//
// The spectrogram and the aperiodicity map are sampled at the pulse's time. The envelope's power
// is split by the squared aperiodicity into a periodic share, turned into a minimum-phase pulse
// delayed by the pulse's fractional offset, and an aperiodic share, which shapes one pulse interval
// of fresh Gaussian noise through its minimum-phase spectrum. An unvoiced pulse has only the noise
// part, shaped by the whole envelope.
//
// Thread safety: the noise comes from the caller's generator, and the work records and the scratch
// are rewritten by every pulse; one set of them is used by one thread at a time.

#include <vector>

#include "core/gaussian_noise.h"
#include "fft/fft_work.h"

namespace trivox {

// Per-pulse scratch for one fft_size, made once per synthesis and reused by every pulse.
struct PulseResponseScratch {
  explicit PulseResponseScratch(int fft_size);  // zeroed arrays for fft_size

  std::vector<double> spectrum;    // envelope at the pulse time, bins 0 ... fft_size/2
  std::vector<double> ap_power;    // squared aperiodicity at the pulse time, same bins
  std::vector<double> phase_ramp;  // shift of the periodic pulse in radians, same bins
  std::vector<double> periodic;    // fft_size samples
  std::vector<double> aperiodic;   // fft_size samples
};

// The frames around a pulse at t seconds: the two frames around t / frame_period_s (frame i at
// i * frame_period_s, frame_period_s = frame_period_ms / 1000), both limited to the last frame,
// and the weight of the later one. lo == hi on a frame centre and after the last frame.
struct PulseFrames {
  int lo;
  int hi;
  double weight;
};
PulseFrames FramesAroundPulse(int f0_length, double t, double frame_period_ms);

// The rows a pulse reads: the envelope and the aperiodicity of frames lo and hi of its
// PulseFrames (each fft_size/2 + 1 values, only read), so that a caller holding only some rows of
// the streams can build a pulse.
struct PulseRows {
  const double* spectrogram_lo;
  const double* spectrogram_hi;
  const double* aperiodicity_lo;
  const double* aperiodicity_hi;
  PulseFrames frames;
};

// The envelope and the aperiodicity of the pulse's frames, linearly interpolated at the weight of
// frames.hi (a row unchanged when lo == hi): writes spectrum[0 ... fft_size/2] and, interpolated
// the same way and then squared into a power share, ap_power[0 ... fft_size/2].
void InterpolatePulseStreams(const PulseRows& rows, int fft_size, double* spectrum,
                             double* ap_power);

// Writes response[0 ... fft_size-1] for the pulse at pulse_time seconds with its fractional
// offset in samples and its voicing flag (0.0 or 1.0). noise_size is the pulse interval in samples
// (0 for the last pulse, whose response is all zeros); noise_size values are drawn from noise
// even when the interval is longer than fft_size, so the sequence of noise values does not
// depend on it, and only the first fft_size of them are used.
void BuildPulseResponse(int noise_size, const double* const* spectrogram, int fft_size,
                        const double* const* aperiodicity, int f0_length,
                        ForwardFftWork& forward_work, InverseFftWork& inverse_work,
                        MinimumPhaseWork& min_phase_work, PulseResponseScratch& scratch,
                        double* response, double voiced, double frame_period_ms, double pulse_time,
                        double pulse_offset, NoiseGenerator& noise);

// The same with the pulse's noise given instead of drawn: noise holds the first
// min(noise_size, fft_size) of the noise_size values the pulse draws, as DrawPulseNoise writes
// them. Keeps no state besides the records, so pulses run on several threads with a set each.
void BuildPulseResponse(const double* noise, int noise_size, const double* const* spectrogram,
                        int fft_size, const double* const* aperiodicity, int f0_length,
                        ForwardFftWork& forward_work, InverseFftWork& inverse_work,
                        MinimumPhaseWork& min_phase_work, PulseResponseScratch& scratch,
                        double* response, double voiced, double frame_period_ms, double pulse_time,
                        double pulse_offset);

// The same from the pulse's rows instead of the whole streams.
void BuildPulseResponse(const double* noise, int noise_size, const PulseRows& rows, int fft_size,
                        ForwardFftWork& forward_work, InverseFftWork& inverse_work,
                        MinimumPhaseWork& min_phase_work, PulseResponseScratch& scratch,
                        double* response, double voiced, double pulse_offset);

// Draws the noise_size values of one pulse and writes the first min(noise_size, fft_size) of them
// into kept_values; the others are drawn and dropped, so that the sequence of later pulses does
// not depend on fft_size.
void DrawPulseNoise(int noise_size, int fft_size, NoiseGenerator& noise, double* kept_values);

// The minimum-phase pulse of the periodic share (1 - ap_power) of the envelope, delayed by the
// phase ramp, with its start at index fft_size/2. Unscaled (fft_size times the pulse); all zeros
// when voiced is 0. Writes out[0 ... fft_size-1].
void BuildPeriodicResponse(int fft_size, const double* spectrum, const double* ap_power,
                           const double* phase_ramp, InverseFftWork& inverse_work,
                           MinimumPhaseWork& min_phase_work, double* out, double voiced);

// Zero-mean Gaussian noise of noise_size samples (at most fft_size of them used) filtered by the
// minimum-phase spectrum of the aperiodic share of the envelope (the whole envelope when voiced is
// 0), with its start at index fft_size/2. Unscaled, like BuildPeriodicResponse. Draws noise_size
// values from noise. Writes out[0 ... fft_size-1].
void BuildAperiodicResponse(int noise_size, int fft_size, const double* spectrum,
                            const double* ap_power, ForwardFftWork& forward_work,
                            InverseFftWork& inverse_work, MinimumPhaseWork& min_phase_work,
                            double* out, double voiced, NoiseGenerator& noise);

// The same with the noise given (the first min(noise_size, fft_size) values) instead of drawn.
void BuildAperiodicResponse(const double* noise, int noise_size, int fft_size,
                            const double* spectrum, const double* ap_power,
                            ForwardFftWork& forward_work, InverseFftWork& inverse_work,
                            MinimumPhaseWork& min_phase_work, double* out, double voiced);

}  // namespace trivox
