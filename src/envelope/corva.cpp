// CORVA spectral envelope: one pitch-adaptive Hanning window per frame, its power spectrum, and
// the geometric mean of that spectrum over a band one F0 wide around every bin, computed as the
// difference of a running integral of the log spectrum sampled at the two band edges.

#include "envelope/corva.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "core/numeric.h"
#include "core/vector_math.h"

namespace trivox {
namespace {

// H, the window half-length in samples: 1.5 periods of f0_hz, rounded.
int WindowHalfLength(int fs, double f0_hz) {
  return RoundHalfAway(static_cast<double>(fs) * 3.0 / f0_hz * 0.5);
}

// Writes the 2H + 1 Hanning coefficients of a window 1.5 periods of f0_hz either side of its
// centre into window[], shifted by the fractional part delta (in samples) of the frame position,
// and scales them to unit energy.
void WriteUnitEnergyWindow(int half_length, double f0_hz, int fs, double delta, double* window) {
  const int length = 2 * half_length + 1;
  const double fs_hz = static_cast<double>(fs);
  double energy = 0.0;
  for (int k = 0; k < length; ++k) {
    const double b = static_cast<double>(k - half_length);
    window[k] = kPi * f0_hz * (b / fs_hz / 1.5 + delta / fs_hz);
  }
  CosArray(window, length, window);
  for (int k = 0; k < length; ++k) {
    const double w = 0.5 * window[k] + 0.5;
    window[k] = w;
    energy += w * w;
  }
  const double norm = std::sqrt(energy);
  for (int k = 0; k < length; ++k) window[k] = window[k] / norm;
}

// Fills Q[0 ... h + 2L] with the running integral (in log power times Hz) of the log spectrum
// extended by L bins beyond each edge: mirrored about bin 0 below (bin 0 not repeated) and about
// h - 1/2 above (bin h - 1 repeated, bin h never used). step[m] = ln(P[m]) * fs / fft_size.
void IntegrateExtendedLogSpectrum(const double* step, int h, int extension, double* integral) {
  double sum = 0.0;
  int j = 0;
  for (; j < extension; ++j) {
    sum += step[extension - j];
    integral[j] = sum;
  }
  for (; j < extension + h; ++j) {
    sum += step[j - extension];
    integral[j] = sum;
  }
  for (; j <= 2 * extension + h; ++j) {
    sum += step[2 * h + extension - 1 - j];
    integral[j] = sum;
  }
}

// Linear interpolation of y on the uniform grid x0 + i * dx, with d the first differences of y
// and d[last] = 0, computed once for both band edges: the cell is trunc((q - x0) / dx) and the
// value fraction * d[cell] + y[cell].
double InterpolateOnGrid(const double* y, const double* d, double q, double x0, double dx) {
  const double t = (q - x0) / dx;
  const int cell = static_cast<int>(t);
  const double fraction = t - cell;
  return fraction * d[cell] + y[cell];
}

}  // namespace

EnvelopeFrameScratch::EnvelopeFrameScratch(int n)
    : fft_size(n),
      power(static_cast<std::size_t>(n), 0.0),
      log_power_step(static_cast<std::size_t>(n / 2), 0.0),
      log_integral(3 * static_cast<std::size_t>(n / 2) + 1, 0.0),
      integral_step(3 * static_cast<std::size_t>(n / 2) + 1, 0.0) {}

long long CountEnvelopeNoiseDraws(int fs, const double* f0, int f0_length, double f0_floor_hz) {
  long long draws = 0;
  for (int i = 0; i < f0_length; ++i) {
    const double f0_hz = f0[i] > f0_floor_hz ? f0[i] : kCorvaSubstituteF0Hz;
    draws += 2LL * WindowHalfLength(fs, f0_hz) + 1;
  }
  return draws;
}

void ComputeFramePowerSpectrum(const double* x, int x_length, int fs, ForwardFftWork& work,
                               double* power, double f0_hz, double t, NoiseGenerator& noise) {
  const int fft_size = work.fft_size;
  const int h = fft_size / 2;
  const int half_length = WindowHalfLength(fs, f0_hz);
  const int length = 2 * half_length + 1;
  double* waveform = work.waveform.data();

  // The window centre falls one sample after the sample nearest to t.
  const double position = static_cast<double>(fs) * t;
  const double delta = position - RoundHalfAway(position);
  WriteUnitEnergyWindow(half_length, f0_hz, fs, delta, waveform);
  for (int k = 0; k < length; ++k) {
    const int index = RoundHalfAway(position + 1.0 + static_cast<double>(k - half_length));
    // Positions outside the signal repeat its first or last sample; an empty signal is silence.
    const double sample = x_length > 0 ? x[std::clamp(index, 0, x_length - 1)] : 0.0;
    waveform[k] = sample * waveform[k] + kCorvaNoiseLevel * noise.Draw();
  }
  std::fill(waveform + length, waveform + fft_size, 0.0);

  RunTransform(work.plan);
  const ComplexValue* spectrum = work.spectrum.data();
  for (int k = 1; k <= h; ++k)
    power[k] = spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im;
  // The transform's DC bin is not used: bin 0 repeats bin 1.
  power[0] = power[1];
}

void SmoothLogSpectrum(const double* power, int fs, int fft_size, double f0_hz, double* out,
                       EnvelopeFrameScratch& scratch) {
  const int h = fft_size / 2;
  const double df = static_cast<double>(fs) / fft_size;
  // The mirrored extension can hold at most h - 1 bins on each side.
  if (!(f0_hz / df < h - 1)) f0_hz = (h - 2) * df;
  const int extension = static_cast<int>(f0_hz / df) + 1;
  const int grid_length = h + 2 * extension + 1;

  double* step = scratch.log_power_step.data();
  LogArray(power, h, step);
  for (int m = 0; m < h; ++m) step[m] = step[m] * fs / fft_size;
  double* integral = scratch.log_integral.data();
  IntegrateExtendedLogSpectrum(step, h, extension, integral);

  // integral[j] stands at the upper edge of bin j - L.
  double* d = scratch.integral_step.data();
  for (int j = 0; j < grid_length - 1; ++j) d[j] = integral[j + 1] - integral[j];
  d[grid_length - 1] = 0.0;
  const double origin = -(extension - 0.5) * fs / fft_size;

  for (int k = 0; k <= h; ++k) {
    const double lower_edge = static_cast<double>(k) / fft_size * fs - f0_hz / 2;
    const double lo = InterpolateOnGrid(integral, d, lower_edge, origin, df);
    const double hi = InterpolateOnGrid(integral, d, lower_edge + f0_hz, origin, df);
    out[k] = (hi - lo) / f0_hz;
  }
  ExpArray(out, h + 1, out);
}

void ComputeEnvelopeFrame(const double* x, int x_length, int fs, ForwardFftWork& work,
                          EnvelopeFrameScratch& scratch, double* out, double f0_hz, double t,
                          NoiseGenerator& noise) {
  double* power = scratch.power.data();
  ComputeFramePowerSpectrum(x, x_length, fs, work, power, f0_hz, t, noise);
  SmoothLogSpectrum(power, fs, work.fft_size, f0_hz, out, scratch);
}

void EstimateEnvelopeCorva(const double* x, int x_length, int fs, const double* time_axis,
                           const double* f0, int f0_length, int fft_size,
                           double* const* spectrogram, NoiseGenerator& noise, double f0_floor_hz) {
  const int smallest_fft_size = FftSizeForF0Floor(fs, f0_floor_hz);
  if (fft_size < smallest_fft_size || (fft_size & (fft_size - 1)) != 0)
    throw std::invalid_argument("the envelope needs a power-of-two fft_size of at least " +
                                std::to_string(smallest_fft_size) + " at " + std::to_string(fs) +
                                " Hz");
  const int h = fft_size / 2;
  ForwardFftWork work(fft_size);
  EnvelopeFrameScratch scratch(fft_size);
  std::vector<double> envelope(static_cast<std::size_t>(fft_size));

  for (int i = 0; i < f0_length; ++i) {
    const double f0_hz = f0[i] > f0_floor_hz ? f0[i] : kCorvaSubstituteF0Hz;
    ComputeEnvelopeFrame(x, x_length, fs, work, scratch, envelope.data(), f0_hz, time_axis[i],
                         noise);
    std::copy(envelope.begin(), envelope.begin() + h + 1, spectrogram[i]);
  }
}

}  // namespace trivox
