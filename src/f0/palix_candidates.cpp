// Per-band F0 candidates of the PALIX estimator: Nuttall low-pass band signals, their four kinds
// of events, and the per-frame mean and spread of the four interval sequences.

#include "f0/palix_candidates.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/numeric.h"
#include "core/parallel_errors.h"
#include "core/vector_math.h"
#include "signal/interpolation.h"

namespace trivox::detail {

namespace {

// Copies one band's per-frame candidate and score into its rows of the two maps.
void StoreBandRow(const double* candidate, const double* dispersion, int f0_length,
                  double* candidate_row, double* score_row) {
  for (int k = 0; k < f0_length; ++k) {
    candidate_row[k] = candidate[k];
    score_row[k] = dispersion[k] / (candidate[k] + 1e-12);
  }
}

void RejectAllFrames(int f0_length, double* candidate, double* dispersion) {
  for (int k = 0; k < f0_length; ++k) {
    candidate[k] = 0.0;
    dispersion[k] = kRejectedDispersion;
  }
}

void Negate(double* v, int n) {
  for (int j = 0; j < n; ++j) v[j] = -v[j];
}

}  // namespace

EventIntervals::EventIntervals(int capacity, int f0_length) {
  const auto size = static_cast<std::size_t>(std::max(capacity, 1));
  for (EventSequence& entry : entries) {
    entry.locations.assign(size, 0.0);
    entry.values.assign(size, 0.0);
    entry.event_count = 0;
  }
  for (std::vector<double>& estimate : estimates) {
    estimate.assign(static_cast<std::size_t>(f0_length), 0.0);
  }
}

BandFilterWork::BandFilterWork(int n)
    : fft_size(CheckedTransformSize(n)),
      window(static_cast<std::size_t>(n), 0.0),
      window_spectrum(static_cast<std::size_t>(n) / 2 + 1, ComplexValue{0.0, 0.0}),
      band_signal(static_cast<std::size_t>(n), 0.0),
      window_plan(PlanRealToComplexTransform(n, window.data(), window_spectrum.data())),
      band_plan(PlanComplexToRealTransform(n, window_spectrum.data(), band_signal.data())) {}

namespace {

// The overlap-save blocks are at least this many times the longest window: most of each block's
// outputs are kept.
constexpr int kBlockPerTaps = 4;

int BlockSizeFor(int max_taps) {
  int size = 16;
  while (size < kBlockPerTaps * max_taps) size *= 2;
  return size;
}

// One band: its filtered signal, its events kind by kind (each kind's intervals interpolated at
// the frame times before the next kind is found, so that one sequence buffer serves all four),
// and the per-frame candidate and dispersion.
void ComputeOneBand(double boundary_hz, const DecimatedBlockSpectra& blocks, int decimated_length,
                    const double* time_axis, int f0_length, double decimated_fs, double f0_floor,
                    double f0_ceil, BandThreadWork& work, double* candidate_row,
                    double* score_row) {
  // Half-length in decimated samples, rounded half up: the filter spans two boundary periods.
  const int h = static_cast<int>(decimated_fs / boundary_hz * 0.5 + 0.5);
  double* v = work.band_signal.get();
  LowpassBandSignalByBlocks(h, blocks, decimated_length, work.filter, v);
  bool rejected = false;
  for (int kind = 0; kind < kEventKindCount && !rejected; ++kind) {
    const int length = PrepareEventKind(v, decimated_length, kind);
    const int events = ZeroCrossingIntervals(v, length, decimated_fs, work.event_locations.get(),
                                             work.event_values.get());
    if (events < 3) {
      rejected = true;
      break;
    }
    InterpolateLinear(work.event_locations.get(), work.event_values.get(), events - 1, time_axis,
                      f0_length, work.estimates[kind].data());
  }
  if (rejected) {
    RejectAllFrames(f0_length, work.candidate.data(), work.dispersion.data());
  } else {
    const double* estimates[kEventKindCount];
    for (int kind = 0; kind < kEventKindCount; ++kind)
      estimates[kind] = work.estimates[kind].data();
    CombineEventEstimates(estimates, f0_length, work.candidate.data(), work.dispersion.data(),
                          f0_floor, f0_ceil, boundary_hz);
  }
  StoreBandRow(work.candidate.data(), work.dispersion.data(), f0_length, candidate_row, score_row);
}

}  // namespace

int PrepareEventKind(double* v, int n, int kind) {
  if (kind == 1) Negate(v, n);  // rising zero crossings of b
  // v[j] - v[j+1] with v = -b is b[j+1] - b[j]: its falling crossings are the peaks of b.
  if (kind == 2)
    for (int j = 0; j + 1 < n; ++j) v[j] = v[j] - v[j + 1];
  if (kind < 2) return n;
  const int difference_length = std::max(n - 1, 0);
  if (kind == 3) Negate(v, difference_length);  // dips of b
  return difference_length;
}

BandThreadWork::BandThreadWork(int block_size, int decimated_length, int f0_length)
    : filter(block_size),
      // At most one falling crossing in every two samples.
      band_signal(MakeLargeBuffer<double>(static_cast<std::size_t>(std::max(decimated_length, 1)))),
      event_locations(MakeLargeBuffer<double>(static_cast<std::size_t>(decimated_length / 2 + 1))),
      event_values(MakeLargeBuffer<double>(static_cast<std::size_t>(decimated_length / 2 + 1))),
      candidate(static_cast<std::size_t>(f0_length)),
      dispersion(static_cast<std::size_t>(f0_length)) {
  for (std::vector<double>& estimate : estimates)
    estimate.resize(static_cast<std::size_t>(f0_length));
}

void ComputeBandCandidates(const double* boundary_f0, int band_count, const double* decimated,
                           int decimated_length, const double* time_axis, int f0_length,
                           double* const* candidate_map, double* const* score_map,
                           double decimated_fs, double f0_floor, double f0_ceil, int threads) {
  // The longest window is that of the lowest boundary; the block spectra serve every band.
  int max_taps = 4;
  for (int i = 0; i < band_count; ++i)
    max_taps = std::max(max_taps, 4 * static_cast<int>(decimated_fs / boundary_f0[i] * 0.5 + 0.5));
  const int thread_count = std::max(1, std::min(threads, std::max(band_count, 1)));
  const DecimatedBlockSpectra blocks =
      ComputeDecimatedBlockSpectra(decimated, decimated_length, max_taps, thread_count);
  std::vector<BandThreadWork> works;
  works.reserve(static_cast<std::size_t>(thread_count));
  for (int t = 0; t < thread_count; ++t)
    works.emplace_back(blocks.block_size, decimated_length, f0_length);
  ParallelErrors errors;
#pragma omp parallel num_threads(thread_count)
  {
    BandThreadWork& own = works[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 1)
    for (int i = 0; i < band_count; ++i)
      errors.Run([&] {
        ComputeOneBand(boundary_f0[i], blocks, decimated_length, time_axis, f0_length, decimated_fs,
                       f0_floor, f0_ceil, own, candidate_map[i], score_map[i]);
      });
  }
  errors.Rethrow();
}

BlockFilterWork::BlockFilterWork(int block_size)
    : forward(block_size),
      inverse(block_size),
      window_spectrum(static_cast<std::size_t>(block_size / 2 + 1)) {}

DecimatedBlockSpectra ComputeDecimatedBlockSpectra(const double* decimated, int decimated_length,
                                                   int max_taps, int threads) {
  DecimatedBlockSpectra blocks;
  blocks.block_size = BlockSizeFor(max_taps);
  blocks.overlap = max_taps - 1;
  blocks.step = blocks.block_size - blocks.overlap;
  // Outputs up to decimated_length - 1 + 2h, 2h <= max_taps / 2, are read.
  const int last_output = decimated_length - 1 + max_taps / 2;
  blocks.block_count = last_output / blocks.step + 1;
  const int bins = blocks.block_size / 2 + 1;
  blocks.spectra.resize(static_cast<std::size_t>(blocks.block_count) * bins);
  const int thread_count = std::max(1, std::min(threads, blocks.block_count));
  std::vector<ForwardFftWork> works;
  works.reserve(static_cast<std::size_t>(thread_count));
  for (int t = 0; t < thread_count; ++t) works.emplace_back(blocks.block_size);
#pragma omp parallel num_threads(thread_count)
  {
    ForwardFftWork& forward = works[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(static)
    for (int k = 0; k < blocks.block_count; ++k) {
      const int first = k * blocks.step - blocks.overlap;
      for (int i = 0; i < blocks.block_size; ++i) {
        const int m = first + i;
        forward.waveform[i] = m >= 0 && m < decimated_length ? decimated[m] : 0.0;
      }
      RunTransform(forward.plan);
      std::copy(forward.spectrum.begin(), forward.spectrum.begin() + bins,
                blocks.spectra.begin() + static_cast<std::ptrdiff_t>(k) * bins);
    }
  }
  return blocks;
}

void LowpassBandSignalByBlocks(int h, const DecimatedBlockSpectra& blocks, int decimated_length,
                               BlockFilterWork& work, double* out) {
  const int taps = 4 * h;
  const int size = blocks.block_size;
  const int bins = size / 2 + 1;
  double* window = work.forward.waveform.data();
  MakeNuttallWindow(taps, window);
  std::fill(window + taps, window + size, 0.0);
  RunTransform(work.forward.plan);
  std::copy(work.forward.spectrum.begin(), work.forward.spectrum.begin() + bins,
            work.window_spectrum.begin());
  const ComplexValue* w = work.window_spectrum.data();
  ComplexValue* product = work.inverse.spectrum.data();
  const double* filtered = work.inverse.waveform.data();
  // Output j is the convolution at m = j + 2h (the window's delay removed); block k holds the
  // convolution at m = k * step + i - overlap for i >= overlap.
  int j = 0;
  for (int k = (2 * h) / blocks.step; j < decimated_length; ++k) {
    const ComplexValue* spectrum = blocks.spectra.data() + static_cast<std::size_t>(k) * bins;
    for (int b = 0; b < bins; ++b) {
      product[b] = ComplexValue{w[b].re * spectrum[b].re - w[b].im * spectrum[b].im,
                                w[b].re * spectrum[b].im + w[b].im * spectrum[b].re};
    }
    RunTransform(work.inverse.plan);
    const int block_end = (k + 1) * blocks.step;  // first m of the next block
    for (; j < decimated_length && j + 2 * h < block_end; ++j)
      out[j] = filtered[j + 2 * h - k * blocks.step + blocks.overlap];
  }
}

void LowpassBandSignal(int h, int fft_size, const ComplexValue* spectrum, int decimated_length,
                       BandFilterWork& work) {
  const int taps = 4 * h;
  MakeNuttallWindow(taps, work.window.data());
  std::fill(work.window.begin() + taps, work.window.end(), 0.0);
  RunTransform(work.window_plan);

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
  for (int j = 0; j < decimated_length; ++j) out[j] = out[j + 2 * h];
}

void MakeNuttallWindow(int n, double* w) {
  for (int i = 0; i < n; ++i) {
    const double t = ((i + 1) - (n + 1) * 0.5) / (n + 1);
    w[i] = 0.355768 + 0.487396 * Cos(2.0 * kPi * t) + 0.144232 * Cos(4.0 * kPi * t) +
           0.012604 * Cos(6.0 * kPi * t);
  }
}

void DetectEventIntervals(double* v, int n, double decimated_fs, EventIntervals& record) {
  for (int kind = 0; kind < kEventKindCount; ++kind) {
    EventSequence& entry = record.entries[kind];
    const int length = PrepareEventKind(v, n, kind);
    entry.event_count =
        ZeroCrossingIntervals(v, length, decimated_fs, entry.locations.data(), entry.values.data());
  }
}

int ZeroCrossingIntervals(const double* v, int n, double decimated_fs, double* locations,
                          double* values) {
  int count = 0;
  for (int j = 0; j + 1 < n && count < 2; ++j) {
    if (v[j] > 0.0 && v[j + 1] <= 0.0) ++count;
  }
  if (count < 2) return 0;

  // Position of a crossing at k in samples; it lies one sample after the linear root between
  // samples k-1 and k, an offset that every location shares.
  auto position = [v](int k) { return k - v[k - 1] / (v[k] - v[k - 1]); };
  count = 0;
  double previous = 0.0;
  for (int j = 0; j + 1 < n; ++j) {
    if (!(v[j] > 0.0 && v[j + 1] <= 0.0)) continue;
    const double p = position(j + 1);
    if (count > 0) {
      values[count - 1] = decimated_fs / (p - previous);
      locations[count - 1] = (previous + p) * 0.5 / decimated_fs;
    }
    previous = p;
    ++count;
  }
  return count;
}

void InterpolateEventIntervals(EventIntervals& record, const double* time_axis, int f0_length,
                               double* candidate, double* dispersion, double boundary,
                               double f0_floor, double f0_ceil) {
  for (const EventSequence& entry : record.entries) {
    if (entry.event_count < 3) {
      RejectAllFrames(f0_length, candidate, dispersion);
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
  CombineEventEstimates(estimates, f0_length, candidate, dispersion, f0_floor, f0_ceil, boundary);
}

void CombineEventEstimates(const double* const* estimates, int f0_length, double* candidate,
                           double* dispersion, double f0_floor, double f0_ceil, double boundary) {
  for (int k = 0; k < f0_length; ++k) {
    const double a0 = estimates[0][k];
    const double a1 = estimates[1][k];
    const double a2 = estimates[2][k];
    const double a3 = estimates[3][k];
    const double e = (a0 + a1 + a2 + a3) * 0.25;
    const double s = std::sqrt(
        ((a1 - e) * (a1 - e) + (a0 - e) * (a0 - e) + (a2 - e) * (a2 - e) + (a3 - e) * (a3 - e)) /
        3.0);
    if (e > boundary || e < boundary * 0.5 || e > f0_ceil || e < f0_floor) {
      candidate[k] = 0.0;
      dispersion[k] = kRejectedDispersion;
    } else {
      candidate[k] = e;
      dispersion[k] = s;
    }
  }
}

}  // namespace trivox::detail
