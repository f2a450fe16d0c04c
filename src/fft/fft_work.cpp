// Work records for one transform length, and the minimum-phase spectrum by way of the real
// cepstrum: the log amplitude is transformed into n times the real cepstrum, folded into a causal
// cepstrum, and transformed back into the log of the minimum-phase spectrum.

#include "fft/fft_work.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/vector_math.h"

namespace trivox {

namespace {

std::vector<double> Zeros(int n) { return std::vector<double>(static_cast<std::size_t>(n), 0.0); }

std::vector<ComplexValue> ComplexZeros(int n) {
  return std::vector<ComplexValue>(static_cast<std::size_t>(n), ComplexValue{0.0, 0.0});
}

}  // namespace

ForwardFftWork::ForwardFftWork(int n)
    : fft_size(CheckedTransformSize(n)),
      waveform(Zeros(n)),
      spectrum(ComplexZeros(n)),
      plan(PlanRealToComplexTransform(n, waveform.data(), spectrum.data())) {}

InverseFftWork::InverseFftWork(int n)
    : fft_size(CheckedTransformSize(n)),
      waveform(Zeros(n)),
      spectrum(ComplexZeros(n)),
      plan(PlanComplexToRealTransform(n, spectrum.data(), waveform.data())) {}

MinimumPhaseWork::MinimumPhaseWork(int n)
    : fft_size(CheckedTransformSize(n)),
      log_amplitude(Zeros(n)),
      min_phase_spectrum(ComplexZeros(n)),
      cepstrum(ComplexZeros(n)),
      cepstrum_plan(PlanRealToComplexTransform(n, log_amplitude.data(), cepstrum.data())),
      spectrum_plan(PlanComplexTransform(n, cepstrum.data(), min_phase_spectrum.data())) {}

namespace {

// Bins per block of the gains, phases and their sines and cosines, which live on the stack.
constexpr int kExponentBlock = 64;

// spectrum[k] = exp(spectrum[k] / n) for k < bins: the gain exp(re / n) times cos and sin of the
// phase im / n.
void ExponentiateInBlocks(ComplexValue* spectrum, int bins, int n) {
  double gains[kExponentBlock];
  double phases[kExponentBlock];
  double sines[kExponentBlock];
  double cosines[kExponentBlock];
  for (int first = 0; first < bins; first += kExponentBlock) {
    const int count = std::min(kExponentBlock, bins - first);
    ComplexValue* block = spectrum + first;
    for (int j = 0; j < count; ++j) {
      gains[j] = block[j].re / n;
      phases[j] = block[j].im / n;
    }
    ExpArray(gains, count, gains);
    SinCosArray(phases, count, sines, cosines);
    for (int j = 0; j < count; ++j)
      block[j] = ComplexValue{gains[j] * cosines[j], gains[j] * sines[j]};
  }
}

}  // namespace

void ComputeMinimumPhaseSpectrum(MinimumPhaseWork& record) {
  const int n = record.fft_size;
  const int half = n / 2;
  double* log_amplitude = record.log_amplitude.data();
  ComplexValue* cepstrum = record.cepstrum.data();
  ComplexValue* spectrum = record.min_phase_spectrum.data();

  // Mirror the half spectrum into an even sequence.
  for (int i = half + 1; i < n; ++i) log_amplitude[i] = log_amplitude[n - i];

  RunTransform(record.cepstrum_plan);

  // Fold into a causal cepstrum, conjugated for the positive-exponent forward transform.
  cepstrum[0].im = -cepstrum[0].im;
  for (int q = 1; q < half; ++q) {
    cepstrum[q].re = cepstrum[q].re * 2.0;
    cepstrum[q].im = cepstrum[q].im * -2.0;
  }
  cepstrum[half].im = -cepstrum[half].im;
  for (int q = half + 1; q < n; ++q) cepstrum[q] = ComplexValue{0.0, 0.0};

  RunTransform(record.spectrum_plan);

  ExponentiateInBlocks(spectrum, half + 1, n);
}

}  // namespace trivox
