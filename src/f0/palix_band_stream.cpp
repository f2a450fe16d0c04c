// Block-by-block band candidates of the PALIX estimator: the overlap-save spectra of a block of
// the decimated signal, the band signals filtered from them, and the events and per-frame
// estimates carried from block to block.

#include "f0/palix_band_stream.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "core/parallel_errors.h"
#include "core/team.h"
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

// The spectra of consecutive overlap-save blocks first_ ... first_ + size - 1. Rows are appended
// at the end and dropped at the front between parallel loops; references to the other rows stay
// valid meanwhile (a deque of separately allocated rows), so that a loop can fill new rows while
// it reads older ones. Dropped rows are kept for the rows appended later, and a new row is left
// uninitialised: the transform that fills it writes it whole, and first touches its pages in the
// thread that runs it.
class SpectrumRows {
 public:
  void DropBefore(int64_t k) {
    while (!rows_.empty() && first_ < k) {
      spare_.push_back(std::move(rows_.front()));
      rows_.pop_front();
      ++first_;
    }
  }
  // Appends rows first ... last of bins values; first follows the last row held, if any.
  void Append(int64_t first, int64_t last, int bins) {
    if (rows_.empty()) first_ = first;
    for (int64_t k = first; k <= last; ++k) {
      if (spare_.empty()) {
        rows_.emplace_back(new ComplexValue[static_cast<std::size_t>(bins)]);
      } else {
        rows_.push_back(std::move(spare_.back()));
        spare_.pop_back();
      }
    }
  }
  ComplexValue* Row(int64_t k) { return rows_[static_cast<std::size_t>(k - first_)].get(); }
  const ComplexValue* Row(int64_t k) const {
    return rows_[static_cast<std::size_t>(k - first_)].get();
  }

 private:
  using OwnedRow = std::unique_ptr<ComplexValue[]>;
  int64_t first_ = 0;
  std::deque<OwnedRow> rows_;
  std::vector<OwnedRow> spare_;
};

// One block of the band filtering: the decimated samples whose band values it finds, the
// overlap-save blocks those values come from, the blocks among them that the previous block did
// not use, and the decimated samples that these new blocks read.
struct BlockRange {
  int64_t begin = 0, end = 0;
  int64_t first_row = 0, last_row = 0;
  int64_t new_first = 0, new_last = -1;
  int64_t sample_begin = 0, sample_end = 0;
};

// Block b of block_length samples; previous is block b - 1 (nullptr for the first). Band sample j
// of a band of delay d comes from overlap-save block (j + d) / step.
BlockRange RangeOfBlock(int64_t b, int64_t block_length, int64_t decimated_length,
                        const OverlapSaveLayout& layout, int shortest_delay, int longest_delay,
                        const BlockRange* previous) {
  BlockRange r;
  r.begin = b * block_length;
  r.end = std::min(decimated_length, r.begin + block_length);
  r.first_row = (r.begin + shortest_delay) / layout.step;
  r.last_row = (r.end - 1 + longest_delay) / layout.step;
  // The previous block reached at least the row before first_row, so the rows stay contiguous.
  r.new_first = previous ? previous->last_row + 1 : r.first_row;
  r.new_last = r.last_row;
  if (r.new_first <= r.new_last) {
    r.sample_begin = std::max<int64_t>(0, r.new_first * layout.step - layout.overlap);
    r.sample_end = std::min<int64_t>(decimated_length,
                                     r.new_last * layout.step - layout.overlap + layout.block_size);
  }
  return r;
}

// The spectrum of overlap-save block k from the samples [range.sample_begin, range.sample_end).
void TransformBlock(int64_t k, const BlockRange& range, const std::vector<double>& samples,
                    const OverlapSaveLayout& layout, int64_t decimated_length,
                    ForwardFftWork& forward, ComplexValue* row) {
  const int64_t block_first = k * layout.step - layout.overlap;
  for (int s = 0; s < layout.block_size; ++s) {
    const int64_t m = block_first + s;
    forward.waveform[static_cast<std::size_t>(s)] =
        m >= 0 && m < decimated_length ? samples[static_cast<std::size_t>(m - range.sample_begin)]
                                       : 0.0;
  }
  RunTransform(forward.plan);
  std::copy(forward.spectrum.begin(), forward.spectrum.begin() + (layout.block_size / 2 + 1), row);
}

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
                       const SpectrumRows& spectra, int64_t begin, int64_t end,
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

// The reads of one block: [cuts[p], cuts[p + 1]) for every piece p, the range's samples cut
// where piece_end says (one piece without it); none for an empty range.
void CutRead(const BlockRange& range, const DecimatedPieceEnd& piece_end,
             std::vector<int64_t>& cuts) {
  cuts.clear();
  if (range.sample_end <= range.sample_begin) return;
  cuts.push_back(range.sample_begin);
  while (cuts.back() < range.sample_end) {
    const int64_t next = piece_end ? piece_end(cuts.back()) : range.sample_end;
    cuts.push_back(std::clamp(next, cuts.back() + 1, range.sample_end));
  }
}

// A member's work record of a transform of size points, made at its first use by that member,
// so that the records of a team are made side by side and first touched where they are used.
template <typename Work>
Work& SlotWork(std::vector<std::optional<Work>>& works, int slot, int size) {
  std::optional<Work>& work = works[static_cast<std::size_t>(slot)];
  if (!work) work.emplace(size);
  return *work;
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

struct BandCandidateEstimator::Filters {
  std::vector<BandFilter> bands;
};

BandCandidateEstimator::BandCandidateEstimator(const BandCandidateSettings& settings)
    : settings_(settings) {
  // The longest window is that of the lowest boundary; the block spectra serve every band.
  const int band_count = settings.band_count;
  int max_taps = 4;
  for (int i = 0; i < band_count; ++i) {
    const int h = BandHalfTaps(settings.decimated_fs_hz, settings.boundary_f0_hz[i]);
    max_taps = std::max(max_taps, 4 * h);
    shortest_delay_ = i == 0 ? 2 * h : std::min(shortest_delay_, 2 * h);
    longest_delay_ = std::max(longest_delay_, 2 * h);
  }
  layout_ = OverlapSaveLayoutFor(max_taps);
  settings_.threads = std::max(1, settings.threads);
  settings_.block_samples = std::max<int64_t>(settings.block_samples, 1);
  auto filters = std::make_unique<Filters>();
  filters->bands.resize(static_cast<std::size_t>(band_count));
  std::vector<std::optional<ForwardFftWork>> forwards(static_cast<std::size_t>(settings_.threads));
  ParallelErrors errors;
  ParallelFor(settings_.threads, band_count, [&](int64_t i, int slot) {
    errors.Run([&] {
      ForwardFftWork& forward = SlotWork(forwards, slot, layout_.block_size);
      filters->bands[static_cast<std::size_t>(i)] =
          MakeBandFilter(BandHalfTaps(settings.decimated_fs_hz, settings.boundary_f0_hz[i]),
                         layout_.block_size, forward);
    });
  });
  errors.Rethrow();
  filters_ = std::move(filters);
}

BandCandidateEstimator::~BandCandidateEstimator() = default;

// The state of one Compute: the bands' event streams, the work records of each thread, and the
// pipeline's three blocks, two sample buffers and the spectra between them.
struct BandCandidateEstimator::Pipeline {
  std::vector<BandEventStream> streams;
  std::vector<std::optional<InverseFftWork>> inverses;  // by member of the team
  std::vector<std::optional<ForwardFftWork>> forwards;
  BlockRange ranges[3];
  std::vector<double> samples[2];
  SpectrumRows spectra;
  std::vector<int64_t> read_cuts;
  ParallelErrors errors;
};

// Step s of the pipeline, one parallel loop: reads the samples of block s, transforms the new
// overlap-save blocks of block s - 1 from the samples read in the step before, and filters every
// band over block s - 2 from spectra transformed before. The stages of one step touch different
// buffers, so they run side by side.
void BandCandidateEstimator::RunStep(int64_t s, int64_t block_count,
                                     const DecimatedSignalSource& signal,
                                     const BandCandidateMaps& maps, Pipeline& p) const {
  const BandCandidateSettings& settings = settings_;
  const OverlapSaveLayout& layout = layout_;
  const std::vector<BandFilter>& filters = filters_->bands;
  const bool reading = s < block_count;
  const bool transforming = s >= 1 && s <= block_count;
  const bool filtering = s >= 2;
  if (reading) {
    BlockRange& range = p.ranges[s % 3];
    range = RangeOfBlock(s, settings.block_samples, signal.length, layout, shortest_delay_,
                         longest_delay_, s == 0 ? nullptr : &p.ranges[(s - 1) % 3]);
    p.samples[s % 2].resize(static_cast<std::size_t>(range.sample_end - range.sample_begin));
  }
  if (filtering) p.spectra.DropBefore(p.ranges[(s - 2) % 3].first_row);
  const BlockRange& transformed = p.ranges[(s + 2) % 3];  // block s - 1
  if (transforming)
    p.spectra.Append(transformed.new_first, transformed.new_last, layout.block_size / 2 + 1);
  const int64_t band_tasks = filtering ? settings.band_count : 0;
  const int64_t transform_tasks =
      transforming ? std::max<int64_t>(transformed.new_last - transformed.new_first + 1, 0) : 0;
  if (reading) CutRead(p.ranges[s % 3], signal.piece_end, p.read_cuts);
  const int64_t read_tasks =
      reading && !p.read_cuts.empty() ? static_cast<int64_t>(p.read_cuts.size()) - 1 : 0;
  ParallelFor(
      settings.threads, read_tasks + band_tasks + transform_tasks, [&](int64_t t, int slot) {
        p.errors.Run([&] {
          if (t < read_tasks) {
            const int64_t begin = p.read_cuts[static_cast<std::size_t>(t)];
            const int64_t end = p.read_cuts[static_cast<std::size_t>(t) + 1];
            signal.read(begin, end - begin,
                        p.samples[s % 2].data() + (begin - p.ranges[s % 3].sample_begin));
          } else if (t < read_tasks + band_tasks) {
            const int i = static_cast<int>(t - read_tasks);
            const BlockRange& range = p.ranges[(s - 2) % 3];
            BandEventStream& events = p.streams[static_cast<std::size_t>(i)];
            FilterBandSamples(filters[static_cast<std::size_t>(i)], layout, p.spectra, range.begin,
                              range.end, SlotWork(p.inverses, slot, layout.block_size), events);
            events.StoreReadyFrames(settings.boundary_f0_hz[i], settings.f0_floor_hz,
                                    settings.f0_ceil_hz, maps.candidate[i], maps.score[i]);
          } else {
            const int64_t k = transformed.new_first + (t - read_tasks - band_tasks);
            TransformBlock(k, transformed, p.samples[(s + 1) % 2], layout, signal.length,
                           SlotWork(p.forwards, slot, layout.block_size), p.spectra.Row(k));
          }
        });
      });
  p.errors.Rethrow();
}

void BandCandidateEstimator::Compute(const DecimatedSignalSource& signal,
                                     const BandCandidateMaps& maps) const {
  const BandCandidateSettings& settings = settings_;
  Pipeline p;
  p.streams.reserve(static_cast<std::size_t>(settings.band_count));
  for (int i = 0; i < settings.band_count; ++i)
    p.streams.emplace_back(settings.decimated_fs_hz, maps.time_axis_s, maps.f0_length);
  p.inverses.resize(static_cast<std::size_t>(settings.threads));
  p.forwards.resize(static_cast<std::size_t>(settings.threads));
  const int64_t length = settings.block_samples;
  const int64_t block_count = (signal.length + length - 1) / length;
  for (int64_t s = 0; s < block_count + 2; ++s) RunStep(s, block_count, signal, maps, p);
  for (int i = 0; i < settings.band_count; ++i)
    p.streams[static_cast<std::size_t>(i)].Finish(settings.boundary_f0_hz[i], settings.f0_floor_hz,
                                                  settings.f0_ceil_hz, maps.candidate[i],
                                                  maps.score[i]);
}

}  // namespace trivox::detail
