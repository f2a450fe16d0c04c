// Overlap-add synthesis: pulses from the F0 contour, one response per pulse from the envelope and
// the aperiodicity at its time, added into the output centred on the pulse's sample, with the
// rows arriving block by block and the output leaving as it becomes final.

#include "synthesis/synthesis.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/large_buffer.h"
#include "core/noise_jump.h"
#include "core/parallel_errors.h"
#include "core/team.h"
#include "fft/fft_work.h"
#include "synthesis/pulse_response.h"
#include "synthesis/pulse_timing.h"

namespace trivox {
namespace {

// Adds the part of response[0 ... fft_size-1] that falls on output samples lo ... hi - 1, with
// response sample fft_size/2 on sample pulse_index; indices outside the output are clamped onto its
// first or last sample. window[n - base] holds output sample n for lo <= n < hi. The clamped index
// grows with the response index, so every output sample receives its terms in response order, as
// one pass over the whole response adds them.
// Positions are 64-bit: a response near either end of an output of up to 2^31 - 1 samples
// reaches half a response beyond the int range.
void AddResponseInRange(const double* response, int fft_size, int pulse_index, int y_length, int lo,
                        int hi, double* window, int base) {
  const int64_t start = static_cast<int64_t>(pulse_index) - fft_size / 2;
  const int64_t n = fft_size;
  const int64_t i_begin = lo == 0 ? 0 : std::max<int64_t>(0, lo - start);
  const int64_t i_end = hi == y_length ? n : std::min<int64_t>(n, hi - start);
  // Response samples before the output, on it, and after it.
  const int64_t inside_begin = std::clamp<int64_t>(-start, i_begin, std::max(i_begin, i_end));
  const int64_t inside_end =
      std::clamp<int64_t>(y_length - start, inside_begin, std::max(inside_begin, i_end));
  for (int64_t i = i_begin; i < inside_begin; ++i) window[0 - base] += response[i];
  for (int64_t i = inside_begin; i < inside_end; ++i) window[start + i - base] += response[i];
  for (int64_t i = inside_end; i < i_end; ++i) window[y_length - 1 - base] += response[i];
}

// Pulses per batch: the responses of one batch are computed in parallel, then added into the
// output in parallel over output ranges, each range taking the pulses in order.
constexpr int kPulsesPerBatch = 1024;
// Chunks of the response computation per thread and batch: a thread jumps the noise generator to
// a chunk's first draw (a few microseconds) and draws its pulses' values in order. Sixteen
// chunks a thread keep the threads' finishing times within a few responses of each other, and
// one thread jumps once a batch.
constexpr int kChunksPerThread = 16;

// Pulses per chunk for a batch of count pulses on `threads` threads.
int PulsesPerChunk(int count, int threads) {
  return threads == 1 ? std::max(count, 1) : std::max(1, count / (threads * kChunksPerThread));
}

// Output samples per range of the overlap-add.
constexpr int kAddRange = 4096;

// The output samples a response of a pulse on sample index can touch starts at this one.
int FirstTouchedSample(int index, int fft_size, int y_length) {
  return std::clamp(index - fft_size / 2, 0, y_length - 1);
}

}  // namespace

// The work records, scratch and one pulse's kept noise of one thread.
struct StreamingSynthesizer::ThreadWork {
  explicit ThreadWork(int fft_size)
      : min_phase_work(fft_size),
        inverse_work(fft_size),
        forward_work(fft_size),
        scratch(fft_size),
        noise(static_cast<std::size_t>(fft_size)) {}
  MinimumPhaseWork min_phase_work;
  InverseFftWork inverse_work;
  ForwardFftWork forward_work;
  PulseResponseScratch scratch;
  std::vector<double> noise;
};

StreamingSynthesizer::StreamingSynthesizer(const double* f0, int f0_length,
                                           const SynthesisSettings& settings, NoiseState state)
    : f0_length_(f0_length),
      fft_size_(settings.fft_size),
      y_length_(std::max(settings.y_length, 0)),
      frame_period_ms_(settings.frame_period_ms),
      start_(state),
      threads_(std::max(settings.threads, 1)),
      locator_(f0, f0_length, settings.fs_hz, settings.y_length, settings.frame_period_ms,
               kPulseLocatorChunkSamples * threads_, threads_) {
  // The records are made here, so that a failed allocation throws before any work; the response
  // loops allocate nothing (only the located pulses' list may grow). They are made side by side,
  // each by a member of a team, so that their pages are not all first touched by one thread.
  std::vector<std::optional<ThreadWork>> records(static_cast<std::size_t>(threads_));
  ParallelErrors errors;
  ParallelFor(threads_, threads_, [&](int64_t t, int) {
    errors.Run([&] { records[static_cast<std::size_t>(t)].emplace(settings.fft_size); });
  });
  errors.Rethrow();
  works_.reserve(static_cast<std::size_t>(threads_));
  for (std::optional<ThreadWork>& record : records) works_.push_back(std::move(*record));
  // Without frames no pulse waits for rows; an output without pulses is final at once.
  BuildReadyPulses(0, CallRows{nullptr, nullptr, 0});
  UpdateFinished();
}

StreamingSynthesizer::~StreamingSynthesizer() = default;
StreamingSynthesizer::StreamingSynthesizer(StreamingSynthesizer&&) = default;
StreamingSynthesizer& StreamingSynthesizer::operator=(StreamingSynthesizer&&) = default;

NoiseState StreamingSynthesizer::noise_state() const {
  return AdvanceNoiseState(start_, draws_before_pending_);
}

PulseFrames StreamingSynthesizer::FramesOf(const Pulse& pulse) const {
  return FramesAroundPulse(f0_length_, pulse.time_s, frame_period_ms_);
}

// The distance to the next pulse; 0 for the last one, which therefore adds nothing. Called only
// for pulses whose successor is located or that are the last.
int StreamingSynthesizer::NoiseSize(std::size_t j) const {
  return j + 1 < pending_.size() ? pending_[j + 1].index - pending_[j].index : 0;
}

// Locates pulses until the one after every pulse that the available rows complete is known,
// keeping at most about a batch of them pending.
void StreamingSynthesizer::LocateAhead(int rows_available) {
  while (!locator_.done() && pending_.size() <= static_cast<std::size_t>(kPulsesPerBatch) &&
         (pending_.empty() || FramesOf(pending_.back()).hi < rows_available))
    locator_.LocateChunk(pending_);
}

// The pending pulses, from the first, whose rows are in and whose noise interval is known; at
// most a batch. Times grow with the pulse, so the ready pulses are a prefix.
int StreamingSynthesizer::ReadyCount(int rows_available) const {
  const std::size_t limit = std::min(pending_.size(), static_cast<std::size_t>(kPulsesPerBatch));
  std::size_t n = 0;
  while (n < limit && FramesOf(pending_[n]).hi < rows_available &&
         (n + 1 < pending_.size() || locator_.done()))
    ++n;
  return static_cast<int>(n);
}

// While the team builds a batch of `count` pulses, one thread locates the pulses after the
// pending ones into located_ahead_, until a batch is pending beyond this one: the locator
// depends on the contour only. It stops once every response of the batch has been taken, so that
// it holds up the batch by one short chunk of samples at most; the rest is located after it.
void StreamingSynthesizer::LocateDuringBatch(int count, const std::atomic<int>& next_chunk,
                                             int chunks) {
  const std::size_t after_batch = pending_.size() - static_cast<std::size_t>(count);
  while (!locator_.done() &&
         after_batch + located_ahead_.size() <= static_cast<std::size_t>(kPulsesPerBatch) &&
         next_chunk.load(std::memory_order_relaxed) < chunks)
    locator_.LocateChunkOnThisThread(located_ahead_, kPulseLocatorChunkSamples);
}

void StreamingSynthesizer::BuildReadyPulses(int rows_available, const CallRows& call) {
  for (;;) {
    LocateAhead(rows_available);
    const int ready = ReadyCount(rows_available);
    if (ready == 0) return;
    BuildAndAdd(ready, call);
    for (int j = 0; j < ready; ++j)
      draws_before_pending_ += static_cast<uint64_t>(NoiseSize(static_cast<std::size_t>(j)));
    pending_.erase(pending_.begin(), pending_.begin() + ready);
    pending_.insert(pending_.end(), located_ahead_.begin(), located_ahead_.end());
    located_ahead_.clear();
  }
}

PulseRows StreamingSynthesizer::RowsOf(const Pulse& pulse, const CallRows& call) const {
  const PulseFrames frames = FramesOf(pulse);
  auto spectrogram_row = [&](int frame) {
    return frame >= call.first
               ? call.spectrogram[frame - call.first]
               : kept_spectrogram_[static_cast<std::size_t>(frame - row_base_)].data();
  };
  auto aperiodicity_row = [&](int frame) {
    return frame >= call.first
               ? call.aperiodicity[frame - call.first]
               : kept_aperiodicity_[static_cast<std::size_t>(frame - row_base_)].data();
  };
  return PulseRows{spectrogram_row(frames.lo), spectrogram_row(frames.hi),
                   aperiodicity_row(frames.lo), aperiodicity_row(frames.hi), frames};
}

// Builds pending pulses 0 ... count - 1 and adds them into the output window: the responses in
// chunks of pulses, each chunk's noise from the generator state its first draw has in pulse order;
// then the overlap-add, range by range, each range taking the pulses in order.
void StreamingSynthesizer::BuildAndAdd(int count, const CallRows& call) {
  std::vector<uint64_t> first_draw(static_cast<std::size_t>(count) + 1, draws_before_pending_);
  for (int j = 0; j < count; ++j)
    first_draw[static_cast<std::size_t>(j) + 1] =
        first_draw[static_cast<std::size_t>(j)] +
        static_cast<uint64_t>(NoiseSize(static_cast<std::size_t>(j)));

  const int lo = FirstTouchedSample(pending_[0].index, fft_size_, y_length_);
  const int64_t last_end =
      static_cast<int64_t>(pending_[static_cast<std::size_t>(count) - 1].index) - fft_size_ / 2 +
      fft_size_;
  int hi = static_cast<int>(std::clamp<int64_t>(last_end, 1, y_length_));
  if (hi <= lo) hi = lo + 1;
  if (window_.size() < static_cast<std::size_t>(hi - window_base_))
    window_.resize(static_cast<std::size_t>(hi - window_base_), 0.0);
  // Room for the largest batch so far: a short output never needs a whole batch. Every response
  // is written whole before it is read, so the array is left uninitialised and its pages are
  // first touched by the threads that build the responses.
  const std::size_t response_values =
      static_cast<std::size_t>(count) * static_cast<std::size_t>(fft_size_);
  if (response_capacity_ < response_values) {
    responses_.reset();
    responses_ = MakeLargeBuffer<double>(response_values);
    response_capacity_ = response_values;
  }

  const int pulses_per_chunk = PulsesPerChunk(count, threads_);
  const int chunks = (count + pulses_per_chunk - 1) / pulses_per_chunk;
  const int ranges = (hi - lo + kAddRange - 1) / kAddRange;
  const int thread_count = std::min(threads_, std::max(chunks, ranges));
  ParallelErrors errors;
  // The chunks are handed out in order, one at a time, to whichever thread is free; the member
  // that starts first locates the pulses of the next batch before it joins them.
  std::atomic<int> next_chunk{0};
  ParallelFor(thread_count, thread_count, [&](int64_t member, int slot) {
    ThreadWork& own = works_[static_cast<std::size_t>(slot)];
    if (member == 0) errors.Run([&] { LocateDuringBatch(count, next_chunk, chunks); });
    for (int c = next_chunk.fetch_add(1); c < chunks; c = next_chunk.fetch_add(1))
      errors.Run([&] {
        const int chunk_begin = c * pulses_per_chunk;
        const int chunk_end = std::min(count, chunk_begin + pulses_per_chunk);
        NoiseGenerator chunk_noise(
            AdvanceNoiseState(start_, first_draw[static_cast<std::size_t>(chunk_begin)]));
        for (int j = chunk_begin; j < chunk_end; ++j) {
          const Pulse& pulse = pending_[static_cast<std::size_t>(j)];
          const int noise_size = NoiseSize(static_cast<std::size_t>(j));
          DrawPulseNoise(noise_size, fft_size_, chunk_noise, own.noise.data());
          BuildPulseResponse(own.noise.data(), noise_size, RowsOf(pulse, call), fft_size_,
                             own.forward_work, own.inverse_work, own.min_phase_work, own.scratch,
                             responses_.get() + static_cast<std::size_t>(j) * fft_size_,
                             pulse.voiced, pulse.offset);
        }
      });
  });
  errors.Rethrow();
  ParallelFor(thread_count, ranges, [&](int64_t r, int) {
    const int range_lo = lo + static_cast<int>(r) * kAddRange;
    const int range_hi = std::min(hi, range_lo + kAddRange);
    for (int j = 0; j < count; ++j)
      AddResponseInRange(responses_.get() + static_cast<std::size_t>(j) * fft_size_, fft_size_,
                         pending_[static_cast<std::size_t>(j)].index, y_length_, range_lo, range_hi,
                         window_.data(), window_base_);
  });
}

// Keeps copies of the rows from the earliest frame the first pending pulse reads: later pulses
// read only later frames.
void StreamingSynthesizer::KeepRowsStillNeeded(int rows_available, const CallRows& call) {
  const int needed = pending_.empty() ? rows_available : FramesOf(pending_.front()).lo;
  while (!kept_spectrogram_.empty() && row_base_ < needed) {
    kept_spectrogram_.pop_front();
    kept_aperiodicity_.pop_front();
    ++row_base_;
  }
  if (kept_spectrogram_.empty()) row_base_ = std::max(needed, call.first);
  const int bins = fft_size_ / 2 + 1;
  for (int frame = std::max(needed, call.first); frame < rows_available; ++frame) {
    const double* s = call.spectrogram[frame - call.first];
    const double* a = call.aperiodicity[frame - call.first];
    kept_spectrogram_.emplace_back(s, s + bins);
    kept_aperiodicity_.emplace_back(a, a + bins);
  }
}

// Every sample before the first one the next pending pulse touches is final; all are once no
// pulse is left.
void StreamingSynthesizer::UpdateFinished() {
  if (pending_.empty() && locator_.done())
    finished_ = y_length_;
  else if (!pending_.empty())
    finished_ = FirstTouchedSample(pending_.front().index, fft_size_, y_length_);
}

void StreamingSynthesizer::AddRows(int count, const double* const* spectrogram,
                                   const double* const* aperiodicity) {
  if (count < 0 || count > f0_length_ - rows_in_)
    throw std::invalid_argument("the synthesis takes the rows of its frames once each");
  const CallRows call{spectrogram, aperiodicity, rows_in_};
  const int rows_available = rows_in_ + count;
  BuildReadyPulses(rows_available, call);
  KeepRowsStillNeeded(rows_available, call);
  rows_in_ = rows_available;
  UpdateFinished();
}

int64_t StreamingSynthesizer::TakeFinished(std::vector<double>& out) {
  const int count = finished_ - window_base_;
  if (window_.size() < static_cast<std::size_t>(count))
    window_.resize(static_cast<std::size_t>(count), 0.0);
  out.insert(out.end(), window_.begin(), window_.begin() + count);
  window_.erase(window_.begin(), window_.begin() + count);
  window_base_ = finished_;
  return count;
}

void SynthesizeSpeech(const double* f0, int f0_length, const double* const* spectrogram,
                      const double* const* aperiodicity, const SynthesisSettings& settings,
                      double* y, NoiseGenerator& noise) {
  StreamingSynthesizer stream(f0, f0_length, settings, noise.state());
  std::vector<double> finished;
  int64_t written = 0;
  auto take = [&] {
    finished.clear();
    stream.TakeFinished(finished);
    std::copy(finished.begin(), finished.end(), y + written);
    written += static_cast<int64_t>(finished.size());
  };
  for (int first = 0; first < f0_length; first += kSynthesisBlockFrames) {
    const int count = std::min(kSynthesisBlockFrames, f0_length - first);
    stream.AddRows(count, spectrogram + first, aperiodicity + first);
    take();
  }
  take();
  noise = NoiseGenerator(stream.noise_state());
}

}  // namespace trivox
