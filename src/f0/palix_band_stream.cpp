// Block-by-block band candidates of the PALIX estimator: the overlap-save spectra of a block of
// the decimated signal, the band signals filtered from them, and the events and per-frame
// estimates carried from block to block.

#include "f0/palix_band_stream.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/parallel_errors.h"
#include "f0/palix_candidates.h"
#include "fft/fft_work.h"
#include "fft/transform_plan.h"

namespace trivox::detail {

namespace {

// The overlap-save blocks are at least this many times the longest window: most of each block's
// outputs are kept.
constexpr int kBlockPerTaps = 4;

void StoreFrame(const double* estimates, double boundary_hz, double f0_floor, double f0_ceil,
                double& candidate, double& score) {
  const double* rows[kBandEventKinds];
  for (int kind = 0; kind < kBandEventKinds; ++kind) rows[kind] = &estimates[kind];
  double mean = 0.0, dispersion = 0.0;
  CombineEventEstimates(rows, 1, &mean, &dispersion, f0_floor, f0_ceil, boundary_hz);
  candidate = mean;
  score = dispersion / (mean + 1e-12);
}

// The spectra of a run of consecutive overlap-save blocks, kept from one block of
// samples to the next while they are still needed.
class BlockSpectra {
 public:
  BlockSpectra(const OverlapSaveLayout& layout, int64_t decimated_length, int threads)
      : layout_(layout), decimated_length_(decimated_length), threads_(threads) {
    for (int t = 0; t < threads; ++t) forwards_.emplace_back(layout.block_size);
  }

  // Makes blocks first ... last available, dropping those before first.
  void Cover(int64_t first, int64_t last, const DecimatedSampleReader& read) {
    const int64_t kept_end = first_ + static_cast<int64_t>(rows_.size());
    const int64_t drop = std::clamp<int64_t>(first - first_, 0, static_cast<int64_t>(rows_.size()));
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(drop));
    if (rows_.empty())
      first_ = first;
    else
      first_ += drop;
    const int64_t new_first = std::max(first, kept_end);
    if (new_first > last) return;
    Append(new_first, last, read);
  }

  const ComplexValue* Row(int64_t k) const {
    return rows_[static_cast<std::size_t>(k - first_)].data();
  }

 private:
  void Append(int64_t new_first, int64_t last, const DecimatedSampleReader& read) {
    const int64_t sample_begin = std::max<int64_t>(0, new_first * layout_.step - layout_.overlap);
    const int64_t sample_end = std::min<int64_t>(
        decimated_length_, last * layout_.step - layout_.overlap + layout_.block_size);
    samples_.resize(static_cast<std::size_t>(std::max<int64_t>(sample_end - sample_begin, 0)));
    if (sample_begin < sample_end) read(sample_begin, sample_end - sample_begin, samples_.data());

    const int bins = layout_.block_size / 2 + 1;
    const std::size_t old_size = rows_.size();
    const int64_t count = last - new_first + 1;
    rows_.resize(old_size + static_cast<std::size_t>(count),
                 std::vector<ComplexValue>(static_cast<std::size_t>(bins)));
    const int thread_count = static_cast<int>(std::min<int64_t>(threads_, count));
#pragma omp parallel num_threads(thread_count)
    {
      ForwardFftWork& forward = forwards_[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(static)
      for (int64_t i = 0; i < count; ++i) {
        const int64_t block_first = (new_first + i) * layout_.step - layout_.overlap;
        for (int s = 0; s < layout_.block_size; ++s) {
          const int64_t m = block_first + s;
          forward.waveform[static_cast<std::size_t>(s)] =
              m >= 0 && m < decimated_length_ ? samples_[static_cast<std::size_t>(m - sample_begin)]
                                              : 0.0;
        }
        RunTransform(forward.plan);
        std::copy(forward.spectrum.begin(), forward.spectrum.begin() + bins,
                  rows_[old_size + static_cast<std::size_t>(i)].begin());
      }
    }
  }

  OverlapSaveLayout layout_;
  int64_t decimated_length_;
  int threads_;
  std::vector<ForwardFftWork> forwards_;
  std::vector<double> samples_;
  int64_t first_ = 0;
  std::vector<std::vector<ComplexValue>> rows_;
};

// One band's filter: its half-length and its window's spectrum at the overlap-save block size.
struct BandFilter {
  int h = 0;
  std::vector<ComplexValue> window_spectrum;
};

BandFilter MakeBandFilter(int h, int block_size, ForwardFftWork& forward) {
  const int taps = 4 * h;
  const int bins = block_size / 2 + 1;
  double* window = forward.waveform.data();
  MakeNuttallWindow(taps, window);
  std::fill(window + taps, window + block_size, 0.0);
  RunTransform(forward.plan);
  BandFilter filter;
  filter.h = h;
  filter.window_spectrum.assign(forward.spectrum.begin(), forward.spectrum.begin() + bins);
  return filter;
}

// Band signal samples [begin, end), delay of 2h removed and scaled by block_size, pushed into
// events. Sample j is the convolution at m = j + 2h, which overlap-save block m / step holds at
// m - k * step + overlap.
void FilterBandSamples(const BandFilter& filter, const OverlapSaveLayout& layout,
                       const BlockSpectra& spectra, int64_t begin, int64_t end,
                       InverseFftWork& inverse, BandEventStream& events) {
  const int bins = layout.block_size / 2 + 1;
  const ComplexValue* w = filter.window_spectrum.data();
  ComplexValue* product = inverse.spectrum.data();
  const double* filtered = inverse.waveform.data();
  const int64_t delay = 2 * static_cast<int64_t>(filter.h);
  for (int64_t j = begin; j < end;) {
    const int64_t k = (j + delay) / layout.step;
    const ComplexValue* spectrum = spectra.Row(k);
    for (int b = 0; b < bins; ++b) {
      product[b] = ComplexValue{w[b].re * spectrum[b].re - w[b].im * spectrum[b].im,
                                w[b].re * spectrum[b].im + w[b].im * spectrum[b].re};
    }
    RunTransform(inverse.plan);
    // Samples up to the block's last convolution, m = (k + 1) * step - 1.
    const int64_t block_end = std::min(end, (k + 1) * layout.step - delay);
    const int64_t offset = delay - k * layout.step + layout.overlap;
    for (; j < block_end; ++j) events.Push(filtered[j + offset]);
  }
}

}  // namespace

OverlapSaveLayout OverlapSaveLayoutFor(int max_taps) {
  OverlapSaveLayout layout;
  layout.block_size = 16;
  while (layout.block_size < kBlockPerTaps * max_taps) layout.block_size *= 2;
  layout.overlap = max_taps - 1;
  layout.step = layout.block_size - layout.overlap;
  return layout;
}

int BandHalfTaps(double decimated_fs, double boundary_hz) {
  return static_cast<int>(decimated_fs / boundary_hz * 0.5 + 0.5);
}

void EventTrack::AddCrossing(double v_before, double v, int64_t k) {
  // The crossing lies one sample after the linear root between samples k-1 and k, an offset that
  // every location shares.
  const double position = static_cast<double>(k) - v_before / (v - v_before);
  if (event_count_ > 0) {
    older_location_ = newer_location_;
    older_value_ = newer_value_;
    newer_value_ = decimated_fs_ / (position - previous_position_);
    newer_location_ = (previous_position_ + position) * 0.5 / decimated_fs_;
  }
  previous_position_ = position;
  ++event_count_;
  // Three events make the two intervals of the first segment.
  if (event_count_ >= 3) ResolveFramesBefore(newer_location_, false);
}

void EventTrack::Finish() {
  if (event_count_ >= 3) ResolveFramesBefore(0.0, true);
}

void EventTrack::ResolveFramesBefore(double location, bool every_remaining) {
  const double width = newer_location_ - older_location_;
  for (; next_frame_ < f0_length_; ++next_frame_) {
    const double q = time_axis_[next_frame_];
    if (!every_remaining && !(location > q)) break;
    const double position = (q - older_location_) / width;
    estimates_.push_back((newer_value_ - older_value_) * position + older_value_);
  }
}

double EventTrack::TakeOldestEstimate() {
  const double estimate = estimates_[taken_++];
  if (taken_ == estimates_.size()) {
    estimates_.clear();
    taken_ = 0;
  } else if (2 * taken_ >= estimates_.size()) {
    estimates_.erase(estimates_.begin(), estimates_.begin() + static_cast<std::ptrdiff_t>(taken_));
    taken_ = 0;
  }
  return estimate;
}

BandEventStream::BandEventStream(double decimated_fs, const double* time_axis, int f0_length)
    : tracks_{EventTrack(decimated_fs, time_axis, f0_length),
              EventTrack(decimated_fs, time_axis, f0_length),
              EventTrack(decimated_fs, time_axis, f0_length),
              EventTrack(decimated_fs, time_axis, f0_length)},
      f0_length_(f0_length) {}

void BandEventStream::StoreReadyFrames(double boundary_hz, double f0_floor, double f0_ceil,
                                       double* candidate_row, double* score_row) {
  int ready = f0_length_;
  for (const EventTrack& track : tracks_) ready = std::min(ready, track.resolved_frames());
  double estimates[kBandEventKinds];
  for (; stored_frames_ < ready; ++stored_frames_) {
    for (int kind = 0; kind < kBandEventKinds; ++kind)
      estimates[kind] = tracks_[kind].TakeOldestEstimate();
    StoreFrame(estimates, boundary_hz, f0_floor, f0_ceil, candidate_row[stored_frames_],
               score_row[stored_frames_]);
  }
}

void BandEventStream::Finish(double boundary_hz, double f0_floor, double f0_ceil,
                             double* candidate_row, double* score_row) {
  bool rejected = false;
  for (EventTrack& track : tracks_) {
    track.Finish();
    rejected = rejected || track.event_count() < 3;
  }
  if (!rejected) {
    StoreReadyFrames(boundary_hz, f0_floor, f0_ceil, candidate_row, score_row);
    return;
  }
  for (int k = 0; k < f0_length_; ++k) {
    candidate_row[k] = 0.0;
    score_row[k] = kRejectedDispersion / (0.0 + 1e-12);
  }
}

void ComputeBandCandidates(const double* boundary_f0, int band_count,
                           const DecimatedSampleReader& read_decimated, int64_t decimated_length,
                           const double* time_axis, int f0_length, double* const* candidate_map,
                           double* const* score_map, double decimated_fs, double f0_floor,
                           double f0_ceil, int64_t block_length, int threads) {
  // The longest window is that of the lowest boundary; the block spectra serve every band.
  int max_taps = 4;
  int shortest_delay = 0, longest_delay = 0;
  for (int i = 0; i < band_count; ++i) {
    const int h = BandHalfTaps(decimated_fs, boundary_f0[i]);
    max_taps = std::max(max_taps, 4 * h);
    shortest_delay = i == 0 ? 2 * h : std::min(shortest_delay, 2 * h);
    longest_delay = std::max(longest_delay, 2 * h);
  }
  const OverlapSaveLayout layout = OverlapSaveLayoutFor(max_taps);
  const int thread_count = std::max(1, threads);
  const int band_threads = std::max(1, std::min(thread_count, band_count));

  std::vector<BandFilter> filters(static_cast<std::size_t>(band_count));
  std::vector<BandEventStream> streams;
  streams.reserve(static_cast<std::size_t>(band_count));
  for (int i = 0; i < band_count; ++i) streams.emplace_back(decimated_fs, time_axis, f0_length);
  std::vector<InverseFftWork> inverses;
  std::vector<ForwardFftWork> forwards;
  for (int t = 0; t < band_threads; ++t) {
    inverses.emplace_back(layout.block_size);
    forwards.emplace_back(layout.block_size);
  }
  ParallelErrors errors;
#pragma omp parallel for num_threads(band_threads) schedule(dynamic, 1)
  for (int i = 0; i < band_count; ++i)
    errors.Run([&] {
      ForwardFftWork& forward = forwards[static_cast<std::size_t>(omp_get_thread_num())];
      filters[static_cast<std::size_t>(i)] =
          MakeBandFilter(BandHalfTaps(decimated_fs, boundary_f0[i]), layout.block_size, forward);
    });
  errors.Rethrow();
  std::vector<ForwardFftWork>().swap(forwards);

  BlockSpectra spectra(layout, decimated_length, thread_count);
  const int64_t step = std::max<int64_t>(block_length, 1);
  for (int64_t begin = 0; begin < decimated_length; begin += step) {
    const int64_t end = std::min(decimated_length, begin + step);
    spectra.Cover((begin + shortest_delay) / layout.step, (end - 1 + longest_delay) / layout.step,
                  read_decimated);
#pragma omp parallel for num_threads(band_threads) schedule(dynamic, 1)
    for (int i = 0; i < band_count; ++i)
      errors.Run([&] {
        InverseFftWork& inverse = inverses[static_cast<std::size_t>(omp_get_thread_num())];
        BandEventStream& events = streams[static_cast<std::size_t>(i)];
        FilterBandSamples(filters[static_cast<std::size_t>(i)], layout, spectra, begin, end,
                          inverse, events);
        events.StoreReadyFrames(boundary_f0[i], f0_floor, f0_ceil, candidate_map[i], score_map[i]);
      });
    errors.Rethrow();
  }
  for (int i = 0; i < band_count; ++i)
    streams[static_cast<std::size_t>(i)].Finish(boundary_f0[i], f0_floor, f0_ceil, candidate_map[i],
                                                score_map[i]);
}

}  // namespace trivox::detail
