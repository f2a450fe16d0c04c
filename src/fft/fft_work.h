#pragma once
// Work records that bundle, for one transform length, the buffers and plans a stage reuses for
// every frame, band or pulse; and the minimum-phase spectrum of a log-amplitude spectrum.
//
// A record is built whole by its constructor, which refuses a bad length, and released by its
// destructor. The plans inside a record point into the record's own buffers, so a record is not
// copied; it may be moved (the buffers keep their addresses). One record is used by one caller
// at a time.
//
// Sign and scaling are those of the plans (transform_plan.h): the forward transform uses the
// positive exponent and nothing is scaled.

#include <vector>

#include "fft/transform_plan.h"

namespace trivox {

// A waveform buffer and the spectrum a real-to-complex plan computes from it.
struct ForwardFftWork {
  // Buffers of n entries, zeroed, and the plan; std::invalid_argument for an n that is not a
  // power of two from 2 to kMaxTransformSize.
  explicit ForwardFftWork(int n);
  ForwardFftWork(const ForwardFftWork&) = delete;
  ForwardFftWork& operator=(const ForwardFftWork&) = delete;
  ForwardFftWork(ForwardFftWork&&) noexcept = default;
  ForwardFftWork& operator=(ForwardFftWork&&) noexcept = default;

  int fft_size;
  std::vector<double> waveform;        // n doubles, written whole by the caller
  std::vector<ComplexValue> spectrum;  // n entries; each execution writes bins 0 ... n/2
  TransformPlan plan;                  // real to complex, waveform -> spectrum
};

// A spectrum buffer and the waveform a complex-to-real plan computes from it.
struct InverseFftWork {
  explicit InverseFftWork(int n);  // as ForwardFftWork
  InverseFftWork(const InverseFftWork&) = delete;
  InverseFftWork& operator=(const InverseFftWork&) = delete;
  InverseFftWork(InverseFftWork&&) noexcept = default;
  InverseFftWork& operator=(InverseFftWork&&) noexcept = default;

  int fft_size;
  std::vector<double> waveform;        // n doubles, each execution writes all n
  std::vector<ComplexValue> spectrum;  // n entries; the caller writes bins 0 ... n/2
  TransformPlan plan;                  // complex to real, spectrum -> waveform
};

// Buffers and plans of ComputeMinimumPhaseSpectrum.
struct MinimumPhaseWork {
  explicit MinimumPhaseWork(int n);  // as ForwardFftWork
  MinimumPhaseWork(const MinimumPhaseWork&) = delete;
  MinimumPhaseWork& operator=(const MinimumPhaseWork&) = delete;
  MinimumPhaseWork(MinimumPhaseWork&&) noexcept = default;
  MinimumPhaseWork& operator=(MinimumPhaseWork&&) noexcept = default;

  int fft_size;
  std::vector<double> log_amplitude;             // caller writes bins 0 ... n/2 (natural log)
  std::vector<ComplexValue> min_phase_spectrum;  // result in bins 0 ... n/2
  std::vector<ComplexValue> cepstrum;            // intermediate
  TransformPlan cepstrum_plan;                   // real to complex, log_amplitude -> cepstrum
  TransformPlan spectrum_plan;                   // complex, cepstrum -> min_phase_spectrum
};

// Reads log_amplitude[0 ... n/2] and writes the minimum-phase spectrum of that amplitude into
// min_phase_spectrum[0 ... n/2]: |M[k]| = exp(L[k]), and the backward transform of M is a causal
// response. Leaves log_amplitude mirrored and the cepstrum folded.
void ComputeMinimumPhaseSpectrum(MinimumPhaseWork& record);

}  // namespace trivox
