// One pulse's response: the envelope and the squared aperiodicity at the pulse time, a delayed
// minimum-phase pulse for the periodic share and minimum-phase filtered noise for the aperiodic
// share, added and scaled back by 1 / fft_size for the unscaled transforms.

#include "synthesis/pulse_response.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "core/numeric.h"
#include "core/vector_math.h"
#include "signal/interpolation.h"

namespace trivox {
namespace {

// The envelope's power or a share of it as the log amplitude of the minimum-phase response reads
// it. A power of 0 (an aperiodicity of exactly 0 or 1, as a feature folder may hold, a product that
// underflows, or a subnormal envelope that rounds to 0 when interpolated between frames) is taken
// at the smallest normal double, a log amplitude of about -354, so that the minimum-phase spectrum
// stays finite; so is every subnormal power. Normal powers are unchanged.
double FlooredPower(double power) { return std::max(power, std::numeric_limits<double>::min()); }

// log_amplitude[k] = 0.5 ln(power[k]) for k = 0 ... h, in place: the caller writes the powers.
void HalfLogInPlace(double* log_amplitude, int h) {
  LogArray(log_amplitude, h + 1, log_amplitude);
  for (int k = 0; k <= h; ++k) log_amplitude[k] = 0.5 * log_amplitude[k];
}

// Bins per block of the delay's sines and cosines, which live on the stack.
constexpr int kRampBlock = 64;

// out[k] = the envelope between rows lo and hi at the weight of hi, k = 0 ... h; one row
// unchanged when both frames are the same.
void InterpolateEnvelope(const double* row_lo, const double* row_hi, const PulseFrames& frames,
                         int h, double* out) {
  if (frames.lo == frames.hi) {
    std::copy(row_lo, row_lo + h + 1, out);
    return;
  }
  const double w = frames.weight;
  for (int k = 0; k <= h; ++k) out[k] = row_lo[k] * (1.0 - w) + row_hi[k] * w;
}

// The same for the aperiodicity, squared into a power share: the amplitude ratio is interpolated
// first and squared afterwards.
void InterpolateAperiodicPower(const double* row_lo, const double* row_hi,
                               const PulseFrames& frames, int h, double* out) {
  if (frames.lo == frames.hi) {
    for (int k = 0; k <= h; ++k) out[k] = row_lo[k] * row_lo[k];
    return;
  }
  const double w = frames.weight;
  for (int k = 0; k <= h; ++k) {
    const double a = row_lo[k] * (1.0 - w) + row_hi[k] * w;
    out[k] = a * a;
  }
}

}  // namespace

PulseResponseScratch::PulseResponseScratch(int fft_size)
    : spectrum(static_cast<std::size_t>(fft_size / 2 + 1), 0.0),
      ap_power(static_cast<std::size_t>(fft_size / 2 + 1), 0.0),
      phase_ramp(static_cast<std::size_t>(fft_size / 2 + 1), 0.0),
      periodic(static_cast<std::size_t>(fft_size), 0.0),
      aperiodic(static_cast<std::size_t>(fft_size), 0.0) {}

PulseFrames FramesAroundPulse(int f0_length, double t, double frame_period_ms) {
  const double frame_period_s = FramePeriodS(frame_period_ms);
  const double p = t / frame_period_s;
  PulseFrames frames;
  frames.lo = std::min(static_cast<int>(std::floor(p)), f0_length - 1);
  frames.hi = std::min(static_cast<int>(std::ceil(p)), f0_length - 1);
  frames.weight = p - frames.lo;
  return frames;
}

void InterpolatePulseStreams(const PulseRows& rows, int fft_size, double* spectrum,
                             double* ap_power) {
  const int h = fft_size / 2;
  InterpolateEnvelope(rows.spectrogram_lo, rows.spectrogram_hi, rows.frames, h, spectrum);
  InterpolateAperiodicPower(rows.aperiodicity_lo, rows.aperiodicity_hi, rows.frames, h, ap_power);
}

void BuildPeriodicResponse(int fft_size, const double* spectrum, const double* ap_power,
                           const double* phase_ramp, InverseFftWork& inverse_work,
                           MinimumPhaseWork& min_phase_work, double* out, double voiced) {
  if (voiced == 0.0) {
    std::fill(out, out + fft_size, 0.0);
    return;
  }
  const int h = fft_size / 2;
  double* log_amplitude = min_phase_work.log_amplitude.data();
  for (int k = 0; k <= h; ++k) log_amplitude[k] = FlooredPower((1.0 - ap_power[k]) * spectrum[k]);
  HalfLogInPlace(log_amplitude, h);
  ComputeMinimumPhaseSpectrum(min_phase_work);

  // Multiplying by cos - j sin delays the pulse by -pulse_offset samples under the backward
  // transform's negative exponent: from the pulse's sample to its phase crossing.
  const ComplexValue* m = min_phase_work.min_phase_spectrum.data();
  ComplexValue* shifted = inverse_work.spectrum.data();
  double sines[kRampBlock];
  double cosines[kRampBlock];
  for (int first = 0; first <= h; first += kRampBlock) {
    const int count = std::min(kRampBlock, h + 1 - first);
    SinCosArray(phase_ramp + first, count, sines, cosines);
    for (int j = 0; j < count; ++j) {
      const int k = first + j;
      const double c = cosines[j];
      const double s = sines[j];
      shifted[k] = ComplexValue{m[k].re * c + m[k].im * s, m[k].im * c - m[k].re * s};
    }
  }
  RunTransform(inverse_work.plan);
  // The minimum-phase pulse starts at index 0; moving it to the middle centres it on the pulse.
  SwapHalves(inverse_work.waveform.data(), fft_size, out);
}

namespace {

// Writes the first min(noise_size, fft_size) noise values, less their mean, into the forward work
// record's waveform, zero-padded to fft_size.
void FillNoiseSegment(const double* noise, int noise_size, int fft_size, double* waveform) {
  const int kept = std::min(noise_size, fft_size);
  double sum = 0.0;
  for (int i = 0; i < kept; ++i) {
    waveform[i] = noise[i];
    sum += waveform[i];
  }
  if (kept > 0) {
    const double mean = sum / kept;
    for (int i = 0; i < kept; ++i) waveform[i] -= mean;
  }
  std::fill(waveform + kept, waveform + fft_size, 0.0);
}

// Room for the values of one pulse that a response uses.
std::vector<double> KeptNoise(int noise_size, int fft_size) {
  return std::vector<double>(static_cast<std::size_t>(std::max(std::min(noise_size, fft_size), 0)));
}

}  // namespace

void DrawPulseNoise(int noise_size, int fft_size, NoiseGenerator& noise, double* kept_values) {
  const int kept = std::min(noise_size, fft_size);
  for (int i = 0; i < kept; ++i) kept_values[i] = noise.Draw();
  for (int i = kept; i < noise_size; ++i) noise.Draw();
}

void BuildAperiodicResponse(int noise_size, int fft_size, const double* spectrum,
                            const double* ap_power, ForwardFftWork& forward_work,
                            InverseFftWork& inverse_work, MinimumPhaseWork& min_phase_work,
                            double* out, double voiced, NoiseGenerator& noise) {
  std::vector<double> values = KeptNoise(noise_size, fft_size);
  DrawPulseNoise(noise_size, fft_size, noise, values.data());
  BuildAperiodicResponse(values.data(), noise_size, fft_size, spectrum, ap_power, forward_work,
                         inverse_work, min_phase_work, out, voiced);
}

void BuildAperiodicResponse(const double* noise, int noise_size, int fft_size,
                            const double* spectrum, const double* ap_power,
                            ForwardFftWork& forward_work, InverseFftWork& inverse_work,
                            MinimumPhaseWork& min_phase_work, double* out, double voiced) {
  const int h = fft_size / 2;
  FillNoiseSegment(noise, noise_size, fft_size, forward_work.waveform.data());
  RunTransform(forward_work.plan);

  double* log_amplitude = min_phase_work.log_amplitude.data();
  if (voiced != 0.0) {
    for (int k = 0; k <= h; ++k) log_amplitude[k] = FlooredPower(spectrum[k] * ap_power[k]);
  } else {
    for (int k = 0; k <= h; ++k) log_amplitude[k] = FlooredPower(spectrum[k]);
  }
  HalfLogInPlace(log_amplitude, h);
  ComputeMinimumPhaseSpectrum(min_phase_work);

  const ComplexValue* n = forward_work.spectrum.data();
  const ComplexValue* m = min_phase_work.min_phase_spectrum.data();
  ComplexValue* filtered = inverse_work.spectrum.data();
  for (int k = 0; k <= h; ++k) {
    filtered[k] =
        ComplexValue{n[k].re * m[k].re - n[k].im * m[k].im, n[k].re * m[k].im + n[k].im * m[k].re};
  }
  RunTransform(inverse_work.plan);
  SwapHalves(inverse_work.waveform.data(), fft_size, out);
}

void BuildPulseResponse(int noise_size, const double* const* spectrogram, int fft_size,
                        const double* const* aperiodicity, int f0_length,
                        ForwardFftWork& forward_work, InverseFftWork& inverse_work,
                        MinimumPhaseWork& min_phase_work, PulseResponseScratch& scratch,
                        double* response, double voiced, double frame_period_ms, double pulse_time,
                        double pulse_offset, NoiseGenerator& noise) {
  std::vector<double> values = KeptNoise(noise_size, fft_size);
  DrawPulseNoise(noise_size, fft_size, noise, values.data());
  BuildPulseResponse(values.data(), noise_size, spectrogram, fft_size, aperiodicity, f0_length,
                     forward_work, inverse_work, min_phase_work, scratch, response, voiced,
                     frame_period_ms, pulse_time, pulse_offset);
}

void BuildPulseResponse(const double* noise, int noise_size, const double* const* spectrogram,
                        int fft_size, const double* const* aperiodicity, int f0_length,
                        ForwardFftWork& forward_work, InverseFftWork& inverse_work,
                        MinimumPhaseWork& min_phase_work, PulseResponseScratch& scratch,
                        double* response, double voiced, double frame_period_ms, double pulse_time,
                        double pulse_offset) {
  const PulseFrames frames = FramesAroundPulse(f0_length, pulse_time, frame_period_ms);
  const PulseRows rows{spectrogram[frames.lo], spectrogram[frames.hi], aperiodicity[frames.lo],
                       aperiodicity[frames.hi], frames};
  BuildPulseResponse(noise, noise_size, rows, fft_size, forward_work, inverse_work, min_phase_work,
                     scratch, response, voiced, pulse_offset);
}

void BuildPulseResponse(const double* noise, int noise_size, const PulseRows& rows, int fft_size,
                        ForwardFftWork& forward_work, InverseFftWork& inverse_work,
                        MinimumPhaseWork& min_phase_work, PulseResponseScratch& scratch,
                        double* response, double voiced, double pulse_offset) {
  const int h = fft_size / 2;
  double* spectrum = scratch.spectrum.data();
  double* ap_power = scratch.ap_power.data();
  double* phase_ramp = scratch.phase_ramp.data();
  InterpolatePulseStreams(rows, fft_size, spectrum, ap_power);

  // The inverse transform is circular, so a delay acts modulo fft_size samples; reducing it
  // keeps the ramp finite for offsets of any size and leaves offsets below fft_size unchanged.
  const double ramp_per_bin = kTwoPi * std::fmod(pulse_offset, static_cast<double>(fft_size));
  for (int k = 0; k <= h; ++k) phase_ramp[k] = static_cast<double>(k) * ramp_per_bin / fft_size;

  // The periodic part first: only the aperiodic part draws noise.
  double* periodic = scratch.periodic.data();
  double* aperiodic = scratch.aperiodic.data();
  BuildPeriodicResponse(fft_size, spectrum, ap_power, phase_ramp, inverse_work, min_phase_work,
                        periodic, voiced);
  BuildAperiodicResponse(noise, noise_size, fft_size, spectrum, ap_power, forward_work,
                         inverse_work, min_phase_work, aperiodic, voiced);

  // sqrt(noise_size) gives the periodic pulse the energy of one interval of unit-variance noise.
  const double periodic_gain = std::sqrt(static_cast<double>(noise_size));
  for (int k = 0; k < fft_size; ++k) {
    response[k] = (periodic[k] * periodic_gain + aperiodic[k]) / fft_size;
  }
}

}  // namespace trivox
