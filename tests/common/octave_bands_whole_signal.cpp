// Whole-signal forms of the octave band decomposition, built on the stage's own filters and plan.

#include "common/octave_bands_whole_signal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/vector_math.h"

namespace trivox {
namespace {

// Samples of zeros appended to each level's signal: room for the filter tails and the band's own
// extension by 41 samples per level (n = len + 82).
constexpr int kLevelPadding = 82;
constexpr double kLn2 = 0.6931471805599453;

int HalfUp(int n) { return (n + 1) / 2; }  // round(n / 2) for n >= 0

// The even samples k of the filtered signal in the inverse record, 2k < n, at unit pass-band gain
// (the transforms left the convolution divided by fft_len).
void KeepEvenSamples(const InverseFftWork& inverse_work, int n, int fft_len, double* out) {
  const double* filtered = inverse_work.waveform.data();
  const double gain = static_cast<double>(fft_len);
  for (int k = 0; 2 * k < n; ++k) out[k] = filtered[2 * k] * gain;
}

}  // namespace

namespace detail {

int LevelTransformLength(int n) {
  const int exponent = static_cast<int>(Log(static_cast<double>(n)) / kLn2);
  return 1 << (exponent + 1);
}

std::vector<OctaveLevel> PlanOctaveLevels(int x_length, int n_bands) {
  std::vector<OctaveLevel> levels;
  int len = x_length;
  for (int level = 0; level < n_bands - 1; ++level) {
    const int n = len + kLevelPadding;
    levels.push_back({n, LevelTransformLength(n), HalfUp(n)});
    len = HalfUp(n);
  }
  return levels;
}

}  // namespace detail

void TransformSignal(const double* x, int len, int fft_len, ForwardFftWork& forward_work,
                     ComplexValue* spectrum) {
  double* waveform = forward_work.waveform.data();
  for (int k = 0; k < len; ++k) waveform[k] = x[k] / fft_len;
  std::fill(waveform + len, waveform + fft_len, 0.0);
  RunTransform(forward_work.plan);
  std::copy(forward_work.spectrum.begin(), forward_work.spectrum.begin() + (fft_len / 2 + 1),
            spectrum);
}

void FilterSpectrum(const ComplexValue* spectrum, const double* h, int taps, int fft_len,
                    ForwardFftWork& forward_work, InverseFftWork& inverse_work) {
  double* waveform = forward_work.waveform.data();
  for (int k = 0; k < taps; ++k) waveform[k] = h[k] / fft_len;
  std::fill(waveform + taps, waveform + fft_len, 0.0);
  RunTransform(forward_work.plan);
  const ComplexValue* g = forward_work.spectrum.data();
  ComplexValue* product = inverse_work.spectrum.data();
  const int half = fft_len / 2 + 1;
  for (int k = 0; k < half; ++k) {
    const ComplexValue s = spectrum[k];
    product[k] = {s.re * g[k].re - s.im * g[k].im, s.re * g[k].im + s.im * g[k].re};
  }
  RunTransform(inverse_work.plan);
}

void FilterByFft(const double* x, int n, const double* h, int taps, int fft_len,
                 ForwardFftWork& forward_work, InverseFftWork& inverse_work, double* out) {
  std::vector<ComplexValue> spectrum(static_cast<std::size_t>(fft_len / 2 + 1));
  TransformSignal(x, n, fft_len, forward_work, spectrum.data());
  FilterSpectrum(spectrum.data(), h, taps, fft_len, forward_work, inverse_work);
  std::copy(inverse_work.waveform.begin(), inverse_work.waveform.begin() + fft_len, out);
}

void SplitBand(int fft_len, const double* a, int len, int n, const double* high_pass,
               const double* low_pass, ForwardFftWork& forward_work, InverseFftWork& inverse_work,
               ComplexValue* spectrum, double* low, double* band) {
  // The signal's spectrum is the same for both filters: transformed once. After it a is no longer
  // read, so low may overwrite it.
  TransformSignal(a, len, fft_len, forward_work, spectrum);
  FilterSpectrum(spectrum, high_pass, kHighBandTaps, fft_len, forward_work, inverse_work);
  KeepEvenSamples(inverse_work, n, fft_len, band);
  FilterSpectrum(spectrum, low_pass, kLowBandTaps, fft_len, forward_work, inverse_work);
  KeepEvenSamples(inverse_work, n, fft_len, low);
}

void AnalyzeOctaveBands(const double* x, int x_length, int fs, const double* f0, int f0_length,
                        const double* frame_times, int window_ms, double* const* band_values) {
  const OctaveSplitPlan plan = PlanOctaveSplits(x_length, fs);
  const auto read = [x](int64_t begin, int64_t count, double* out) {
    std::copy(x + begin, x + begin + count, out);
  };
  OctaveBandAnalysis analysis(plan, f0, frame_times, 0, f0_length, window_ms,
                              std::numeric_limits<int64_t>::max());
  analysis.Run(read, band_values);
}

}  // namespace trivox
