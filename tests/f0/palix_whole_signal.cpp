// The whole-signal band candidates of the PALIX estimator, for the tests.

#include "f0/palix_whole_signal.h"

#include <algorithm>
#include <cstddef>

#include "f0/palix_band_stream.h"
#include "f0/palix_candidates.h"
#include "signal/interpolation.h"

namespace trivox::palix_whole_signal {

// Capacity is raised to at least one, so the arrays have storage even when the caller passes zero.
EventIntervals::EventIntervals(int capacity, int f0_length) {
  const auto size = static_cast<std::size_t>(std::max(capacity, 1));
  for (EventSequence& entry : entries) {
    entry.locations.assign(size, 0.0);
    entry.values.assign(size, 0.0);
  }
  for (std::vector<double>& estimate : estimates)
    estimate.assign(static_cast<std::size_t>(f0_length), 0.0);
}

// Both plans are built on raw pointers into the vectors, and RunTransform is later given the plan
// alone. The vectors must therefore exist before the plans, as the member order ensures, and must
// not be resized afterwards.
BandFilterWork::BandFilterWork(int n)
    : fft_size(CheckedTransformSize(n)),
      window(static_cast<std::size_t>(n), 0.0),
      window_spectrum(static_cast<std::size_t>(n) / 2 + 1, ComplexValue{0.0, 0.0}),
      band_signal(static_cast<std::size_t>(n), 0.0),
      window_plan(PlanRealToComplexTransform(n, window.data(), window_spectrum.data())),
      band_plan(PlanComplexToRealTransform(n, window_spectrum.data(), band_signal.data())) {}

// The window spectrum gets its own buffer because it is computed once per band and then multiplied
// with many blocks, while the inverse spectrum is overwritten for each block.
BlockFilterWork::BlockFilterWork(int block_size)
    : forward(block_size),
      inverse(block_size),
      window_spectrum(static_cast<std::size_t>(block_size / 2 + 1)) {}

DecimatedBlockSpectra ComputeDecimatedBlockSpectra(const double* decimated, int decimated_length,
                                                   int max_taps) {
  const detail::OverlapSaveLayout layout = detail::OverlapSaveLayoutFor(max_taps);
  DecimatedBlockSpectra blocks;
  blocks.block_size = layout.block_size;
  blocks.overlap = layout.overlap;
  blocks.step = layout.step;
  // A window of max_taps delays its output by max_taps / 2, so the blocks must reach that far past
  // the last sample. With 100 samples, 40 taps and a step of 50, say, the last output is 119 and
  // 119 / 50 + 1 = 3 blocks cover 0 ... 149.
  const int last_output = decimated_length - 1 + max_taps / 2;
  blocks.block_count = last_output / blocks.step + 1;
  const int bins = blocks.block_size / 2 + 1;
  blocks.spectra.resize(static_cast<std::size_t>(blocks.block_count) * bins);
  ForwardFftWork forward(blocks.block_size);
  for (int k = 0; k < blocks.block_count; ++k) {
    // Each block starts overlap samples before its own outputs, so block 0 begins at a negative
    // index. Circular convolution wraps round into those leading outputs, and the filter skips
    // them.
    const int first = k * blocks.step - blocks.overlap;
    for (int i = 0; i < blocks.block_size; ++i) {
      const int m = first + i;
      // Samples before the start and past the end of the signal count as zero.
      forward.waveform[i] = m >= 0 && m < decimated_length ? decimated[m] : 0.0;
    }
    RunTransform(forward.plan);
    std::copy(forward.spectrum.begin(), forward.spectrum.begin() + bins,
              blocks.spectra.begin() + static_cast<std::ptrdiff_t>(k) * bins);
  }
  return blocks;
}

void LowpassBandSignalByBlocks(int h, const DecimatedBlockSpectra& blocks, int decimated_length,
                               BlockFilterWork& work, double* out) {
  const int taps = 4 * h;
  const int size = blocks.block_size;
  const int bins = size / 2 + 1;
  double* window = work.forward.waveform.data();
  detail::MakeNuttallWindow(taps, window);
  // The buffer still holds data from an earlier transform or a longer window, which would
  // otherwise become part of this filter.
  std::fill(window + taps, window + size, 0.0);
  RunTransform(work.forward.plan);
  std::copy(work.forward.spectrum.begin(), work.forward.spectrum.begin() + bins,
            work.window_spectrum.begin());
  const ComplexValue* w = work.window_spectrum.data();
  ComplexValue* product = work.inverse.spectrum.data();
  const double* filtered = work.inverse.waveform.data();
  // Output j is the convolution at m = j + 2h; block k holds the convolution at
  // m = k * step + i - overlap for i >= overlap.
  int j = 0;
  // Output 0 lies at m = 2h, so earlier blocks are skipped. With h = 30 and a step of 50, block 1
  // gives j = 0 ... 39, starting at filtered[10 + overlap], and block 2 goes on from j = 40. The
  // blocks suffice only if 4h is at most the max_taps they were computed for.
  for (int k = (2 * h) / blocks.step; j < decimated_length; ++k) {
    const ComplexValue* spectrum = blocks.spectra.data() + static_cast<std::size_t>(k) * bins;
    for (int b = 0; b < bins; ++b) {
      product[b] = ComplexValue{w[b].re * spectrum[b].re - w[b].im * spectrum[b].im,
                                w[b].re * spectrum[b].im + w[b].im * spectrum[b].re};
    }
    RunTransform(work.inverse.plan);
    const int block_end = (k + 1) * blocks.step;
    for (; j < decimated_length && j + 2 * h < block_end; ++j)
      out[j] = filtered[j + 2 * h - k * blocks.step + blocks.overlap];
  }
}

void LowpassBandSignal(int h, int fft_size, const ComplexValue* spectrum, int decimated_length,
                       BandFilterWork& work) {
  const int taps = 4 * h;
  detail::MakeNuttallWindow(taps, work.window.data());
  std::fill(work.window.begin() + taps, work.window.end(), 0.0);
  RunTransform(work.window_plan);
  // The product replaces the window's spectrum in place because band_plan reads from that buffer,
  // so the window has to be transformed again on every call.
  ComplexValue* w = work.window_spectrum.data();
  for (int k = 0; k <= fft_size / 2; ++k) {
    const double re = w[k].re * spectrum[k].re - w[k].im * spectrum[k].im;
    const double im = w[k].re * spectrum[k].im + w[k].im * spectrum[k].re;
    w[k].re = re;
    w[k].im = im;
  }
  RunTransform(work.band_plan);
  // The window is symmetric about 2h - 0.5 taps; shifting by 2h samples removes its delay.
  double* out = work.band_signal.data();
  // Ascending order makes the in-place shift work: each read is ahead of all the writes so far.
  for (int j = 0; j < decimated_length; ++j) out[j] = out[j + 2 * h];
}

int ZeroCrossingIntervals(const double* v, int n, double decimated_fs, double* locations,
                          double* values) {
  int count = 0;
  // A first pass stops at the second crossing, so that nothing is written when there are fewer
  // than two.
  for (int j = 0; j + 1 < n && count < 2; ++j) {
    if (v[j] > 0.0 && v[j + 1] <= 0.0) ++count;
  }
  if (count < 2) return 0;
  // Linear interpolation between samples k - 1 and k, with samples counted from 1: v[4] = 3 and
  // v[5] = -1 give 5.75. The divisor is below zero at a falling crossing, and scaling v does not
  // move the result.
  auto position = [v](int k) { return k - v[k - 1] / (v[k] - v[k - 1]); };
  count = 0;
  double previous = 0.0;
  for (int j = 0; j + 1 < n; ++j) {
    if (!(v[j] > 0.0 && v[j + 1] <= 0.0)) continue;
    const double p = position(j + 1);
    if (count > 0) {
      // The first crossing only sets previous; each later one closes an interval. At 8000 Hz,
      // crossings at 100.5 and 150.5 give 160 Hz at 125.5 / 8000 s.
      values[count - 1] = decimated_fs / (p - previous);
      locations[count - 1] = (previous + p) * 0.5 / decimated_fs;
    }
    previous = p;
    ++count;
  }
  return count;
}

// Each kind transforms what the previous one left in v, so the order of the kinds cannot change.
void DetectEventIntervals(double* v, int n, double decimated_fs, EventIntervals& record) {
  for (int kind = 0; kind < kEventKindCount; ++kind) {
    // Kind 1: -b; kind 2: the difference of -b, whose falling crossings are the peaks of b;
    // kind 3: its negation.
    if (kind == 1)
      for (int j = 0; j < n; ++j) v[j] = -v[j];
    // Going upwards, v[j + 1] is still the undifferenced sample when v[j] is replaced. For b = 1,
    // 3, 2 this gives 2, -1, a falling crossing at the peak.
    if (kind == 2)
      for (int j = 0; j + 1 < n; ++j) v[j] = v[j] - v[j + 1];
    if (kind == 3)
      for (int j = 0; j + 1 < n; ++j) v[j] = -v[j];
    // The difference has one sample fewer; the last element still holds -b and must stay out of
    // the search.
    const int length = kind < 2 ? n : std::max(n - 1, 0);
    EventSequence& entry = record.entries[kind];
    entry.event_count =
        ZeroCrossingIntervals(v, length, decimated_fs, entry.locations.data(), entry.values.data());
  }
}

void InterpolateEventIntervals(EventIntervals& record, const double* time_axis, int f0_length,
                               double* candidate, double* dispersion, double boundary,
                               double f0_floor, double f0_ceil) {
  for (const EventSequence& entry : record.entries) {
    // Three events give two intervals, the fewest that define a line to interpolate on. One kind
    // short of that rejects the band, whatever the others hold.
    if (entry.event_count < 3) {
      std::fill(candidate, candidate + f0_length, 0.0);
      std::fill(dispersion, dispersion + f0_length, detail::kRejectedDispersion);
      return;
    }
  }
  const double* estimates[kEventKindCount];
  for (int kind = 0; kind < kEventKindCount; ++kind) {
    const EventSequence& entry = record.entries[kind];
    InterpolateLinear(entry.locations.data(), entry.values.data(), entry.event_count - 1, time_axis,
                      f0_length, record.estimates[kind].data());
    estimates[kind] = record.estimates[kind].data();
  }
  detail::CombineEventEstimates(estimates, f0_length, candidate, dispersion, f0_floor, f0_ceil,
                                boundary);
}

BandMaps WholeSignalBandCandidates(const std::vector<double>& decimated,
                                   const std::vector<double>& boundary_f0,
                                   const std::vector<double>& time_axis, double decimated_fs,
                                   double f0_floor, double f0_ceil) {
  const int n = static_cast<int>(decimated.size());
  const int f0_length = static_cast<int>(time_axis.size());
  // Starting from 4 taps keeps the layout request positive even when there are no bands.
  int max_taps = 4;
  for (double boundary : boundary_f0)
    max_taps = std::max(max_taps, 4 * detail::BandHalfTaps(decimated_fs, boundary));
  // The signal is transformed once for all bands, with blocks laid out for the longest window so
  // that every shorter one fits too.
  const DecimatedBlockSpectra blocks = ComputeDecimatedBlockSpectra(decimated.data(), n, max_taps);
  BlockFilterWork work(blocks.block_size);
  BandMaps maps;
  for (double boundary : boundary_f0) {
    // A fresh buffer per band, since the event detection overwrites it.
    std::vector<double> v(static_cast<std::size_t>(std::max(n, 1)));
    LowpassBandSignalByBlocks(detail::BandHalfTaps(decimated_fs, boundary), blocks, n, work,
                              v.data());
    // A falling crossing needs a positive sample followed by one that is not, so n samples hold at
    // most n / 2 crossings.
    EventIntervals record(n / 2 + 1, f0_length);
    DetectEventIntervals(v.data(), n, decimated_fs, record);
    std::vector<double> candidate(f0_length), dispersion(f0_length), score(f0_length);
    InterpolateEventIntervals(record, time_axis.data(), f0_length, candidate.data(),
                              dispersion.data(), boundary, f0_floor, f0_ceil);
    // The score is the dispersion relative to the F0: 8 Hz at 160 Hz scores 0.05. The small term
    // avoids a division by zero in rejected frames, whose candidate is 0, and makes their score
    // huge, so that they lose to the smaller scores of usable bands.
    for (int k = 0; k < f0_length; ++k) score[k] = dispersion[k] / (candidate[k] + 1e-12);
    maps.candidates.push_back(std::move(candidate));
    maps.scores.push_back(std::move(score));
  }
  return maps;
}

}  // namespace trivox::palix_whole_signal
