// Checkpointed zero-phase decimation of a long signal.

#include "signal/block_decimation.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>

#include "core/large_buffer.h"
#include "core/parallel_errors.h"
#include "signal/decimation.h"

namespace trivox {
BlockDecimator::BlockDecimator(SampleRangeReader reader, int64_t n, int r, int64_t segment_length,
                               int64_t most_kept_outputs, KeptOutputsObserver on_kept)
    : reader_(std::move(reader)),
      on_kept_(std::move(on_kept)),
      n_(n),
      r_(r),
      segment_length_(segment_length) {
  if (n < 10) throw std::invalid_argument("the decimator needs at least ten samples");
  if (r < 2 || r > 12) throw std::invalid_argument("the decimation ratio must be from 2 to 12");
  if (segment_length < 1) throw std::invalid_argument("the segment length must be positive");
  reader_(0, 10, head_);
  reader_(n - 10, 10, tail_);
  forward_states_.resize(static_cast<std::size_t>(segment_count()));
  backward_states_.resize(static_cast<std::size_t>(segment_count()));
  if (output_length() <= most_kept_outputs)
    kept_ = MakeLargeBuffer<double>(static_cast<std::size_t>(output_length()));
  SweepBothWays();
  on_kept_ = nullptr;  // it may refer to the caller's frame
}

int64_t BlockDecimator::OutputPosition(int64_t j) const {
  return n_ % r_ + kDecimationPadding - 1 + j * r_;
}

void BlockDecimator::KeepOutputsOf(int64_t begin, int64_t m, const double* filtered) {
  // The first output at or after padded sample begin, then every r-th sample.
  const int64_t start = OutputPosition(0), outputs = output_length();
  const int64_t first = begin <= start ? 0 : (begin - start + r_ - 1) / r_;
  int64_t j = first;
  for (int64_t k = start + j * r_ - begin; j < outputs && k < m; ++j, k += r_)
    kept_[j] = filtered[k];
  // The backward pass runs from the last segment down, so every output from first on is final.
  if (on_kept_) on_kept_(std::min(first, outputs), kept_.get());
}

int64_t BlockDecimator::padded_length() const { return n_ + 2 * kDecimationPadding; }

int64_t BlockDecimator::segment_count() const {
  return (padded_length() + segment_length_ - 1) / segment_length_;
}

void BlockDecimator::ReadPadded(int64_t begin, int64_t end, double* out) const {
  const int64_t pad = kDecimationPadding;
  // Point reflection about the first sample, then the signal, then point reflection about the
  // last sample.
  const int64_t body_begin = std::clamp(begin, pad, pad + n_);
  const int64_t body_end = std::clamp(end, pad, pad + n_);
  for (int64_t k = begin; k < std::min(end, pad); ++k)
    out[k - begin] = 2.0 * head_[0] - head_[pad - k];
  if (body_end > body_begin)
    reader_(body_begin - pad, body_end - body_begin, out + (body_begin - begin));
  for (int64_t k = std::max(begin, pad + n_); k < end; ++k) {
    const int64_t j = k - (n_ + pad - 1);  // 1 ... 9
    out[k - begin] = 2.0 * tail_[9] - tail_[9 - j];
  }
}

// The passes are sequential, but reading a segment (and, for the backward pass, running the
// forward pass over it again from its checkpoint) depends on nothing the sequential pass
// computes. So the segments are prepared as tasks a batch ahead: while the calling thread runs
// the pass over one batch, the team prepares the next, and the pass takes each segment as soon
// as it is ready (or prepares it itself when no one has begun it). Inside a team the team shares
// the tasks; elsewhere they run in order. Either way the pass sees the same samples. Both passes
// prepare their segments into the slots of one uninitialised buffer, two batches of slots, so that
// its pages are faulted in once.
void BlockDecimator::SweepBothWays() {
  // One thread reads each segment just before its pass, into slots that stay in cache; a team
  // reads a batch ahead.
  segments_per_batch_ = CurrentTeamSize() > 1 ? kSegmentsPerBatch : 1;
  slot_length_ = std::min(segment_length_, padded_length());
  const int64_t segments = segment_count();
  const int64_t per_batch = std::min(segments_per_batch_, segments);
  const LargeBuffer<double> slab = MakeLargeBuffer<double>(static_cast<std::size_t>(2 * per_batch) *
                                                           static_cast<std::size_t>(slot_length_));
  SlotSets forward;
  for (int64_t set = 0; set < 2; ++set)
    for (int64_t b = 0; b < per_batch; ++b)
      forward[set].push_back(slab.get() + (set * per_batch + b) * slot_length_);
  {
    // The kept outputs' pages are faulted in by the team while the forward pass runs, not by the
    // backward pass on its way; the backward pass writes every output.
    TaskGroup first_touch;
    if (keeps_outputs() && CurrentTeamSize() > 1)
      first_touch.Spawn([this] { std::fill(kept_.get(), kept_.get() + output_length(), 0.0); });
    PassOverBatches(/*backward=*/false, forward, 0);
    first_touch.Wait();
  }
  // The backward pass begins with the last segments, which the forward pass has just left in its
  // slots, filtered forwards from the states before them: just as the backward pass would prepare
  // them. Its first batch takes those slots as they are; the other batches take, in turn, the
  // remaining slots and those of the first batch.
  SlotSets backward;
  for (int64_t b = 0; b < per_batch; ++b) {
    const int64_t k = segments - 1 - b;  // in the forward pass's order
    backward[0].push_back(forward[(k / segments_per_batch_) % 2][k % segments_per_batch_]);
  }
  for (const std::vector<double*>& set : forward)
    for (double* slot : set)
      if (std::find(backward[0].begin(), backward[0].end(), slot) == backward[0].end())
        backward[1].push_back(slot);
  PassOverBatches(/*backward=*/true, backward, per_batch);
}

int64_t BlockDecimator::PrepareSegment(int64_t segment, bool backward, double* slot) const {
  const int64_t begin = segment * segment_length_;
  const int64_t end = std::min(begin + segment_length_, padded_length());
  ReadPadded(begin, end, slot);
  if (backward) {
    DecimationFilterState forward = forward_states_[static_cast<std::size_t>(segment)];
    RunDecimationLowpassForward(slot, end - begin, r_, forward);
  }
  return end - begin;
}

struct BlockDecimator::SegmentTicket {
  static constexpr int kQueued = 0, kPreparing = 1, kReady = 2, kFailed = 3;
  std::atomic<int> state{kQueued};
  int64_t length = 0;  // padded samples, once ready
};

void BlockDecimator::PrepareTicketed(int64_t k, bool backward, double* slot, SegmentTicket& ticket,
                                     ParallelErrors& errors) const {
  const int64_t segment = backward ? segment_count() - 1 - k : k;
  bool prepared = false;
  errors.Run([&] {
    ticket.length = PrepareSegment(segment, backward, slot);
    prepared = true;
  });
  ticket.state.store(prepared ? SegmentTicket::kReady : SegmentTicket::kFailed,
                     std::memory_order_release);
  ticket.state.notify_all();
}

bool BlockDecimator::AwaitSegment(int64_t k, bool backward, double* slot, SegmentTicket& ticket,
                                  ParallelErrors& errors) const {
  int expected = SegmentTicket::kQueued;
  if (ticket.state.compare_exchange_strong(expected, SegmentTicket::kPreparing,
                                           std::memory_order_acquire))
    PrepareTicketed(k, backward, slot, ticket, errors);
  int state = ticket.state.load(std::memory_order_acquire);
  for (int spin = 0; state == SegmentTicket::kPreparing && spin < 500; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    state = ticket.state.load(std::memory_order_acquire);
  }
  while (state == SegmentTicket::kPreparing) {
    ticket.state.wait(SegmentTicket::kPreparing, std::memory_order_acquire);
    state = ticket.state.load(std::memory_order_acquire);
  }
  return state == SegmentTicket::kReady;
}

void BlockDecimator::PrepareBatch(int64_t batch, bool backward, const SlotSets& slots,
                                  SegmentTicket* tickets, ParallelErrors& errors,
                                  TaskGroup& tasks) const {
  const int64_t first = batch * segments_per_batch_;  // in the pass's order
  const int64_t count = std::min(segments_per_batch_, segment_count() - first);
  // A few preparers, each taking the batch's segments that no one has begun, in the pass's order:
  // fewer spawns on the pass's thread than one task per segment.
  const int64_t preparers =
      std::min<int64_t>(count, std::clamp<int64_t>(CurrentTeamSize() - 1, 1, kMostPreparers));
  for (int64_t p = 0; p < preparers; ++p)
    // Ahead of other work: the sequential pass waits for these.
    tasks.SpawnAhead(
        [this, first, count, backward, slot = slots[batch % 2].data(), tickets, &errors] {
          for (int64_t b = 0; b < count; ++b) {
            SegmentTicket& ticket = tickets[first + b];
            int expected = SegmentTicket::kQueued;
            if (ticket.state.compare_exchange_strong(expected, SegmentTicket::kPreparing,
                                                     std::memory_order_acquire))
              PrepareTicketed(first + b, backward, slot[b], ticket, errors);
          }
        });
}

void BlockDecimator::PassOverBatches(bool backward, const SlotSets& slots, int64_t ready) {
  const int64_t segments = segment_count();
  const int64_t batches = (segments + segments_per_batch_ - 1) / segments_per_batch_;
  std::vector<SegmentTicket> tickets(static_cast<std::size_t>(segments));  // in the pass's order
  for (int64_t k = 0; k < ready; ++k) {
    const int64_t segment = backward ? segments - 1 - k : k;
    const int64_t begin = segment * segment_length_;
    tickets[static_cast<std::size_t>(k)].length =
        std::min(begin + segment_length_, padded_length()) - begin;
    tickets[static_cast<std::size_t>(k)].state.store(SegmentTicket::kReady,
                                                     std::memory_order_relaxed);
  }
  ParallelErrors errors;
  // Task groups rather than waits: the pass waits for its own reads only, not for other tasks
  // of the caller. The batches take the two sets of slots in turn, so a batch is prepared only
  // once the pass is done with the one before it.
  TaskGroup halves[2];
  if (ready < std::min(segments_per_batch_, segments))
    PrepareBatch(0, backward, slots, tickets.data(), errors, halves[0]);
  DecimationFilterState state;
  bool failed = false;
  for (int64_t batch = 0; batch < batches && !failed; ++batch) {
    if (batch + 1 < batches)
      PrepareBatch(batch + 1, backward, slots, tickets.data(), errors, halves[(batch + 1) % 2]);
    for (int64_t b = 0; b < segments_per_batch_; ++b) {
      const int64_t k = batch * segments_per_batch_ + b;
      if (k >= segments) break;
      double* slot = slots[batch % 2][static_cast<std::size_t>(b)];
      SegmentTicket& ticket = tickets[static_cast<std::size_t>(k)];
      if (!AwaitSegment(k, backward, slot, ticket, errors)) {
        failed = true;
        break;
      }
      const int64_t m = ticket.length;
      if (backward) {
        const int64_t segment = segments - 1 - k;
        backward_states_[static_cast<std::size_t>(segment)] = state;
        RunDecimationLowpassBackward(slot, m, r_, state);
        if (keeps_outputs()) KeepOutputsOf(segment * segment_length_, m, slot);
      } else {
        forward_states_[static_cast<std::size_t>(k)] = state;
        RunDecimationLowpassForward(slot, m, r_, state);
      }
    }
    halves[batch % 2].Wait();
  }
  for (TaskGroup& half : halves) half.Wait();
  errors.Rethrow();
}

void BlockDecimator::FilterSegment(int64_t segment, std::vector<double>& buffer) const {
  const int64_t begin = segment * segment_length_;
  const int64_t end = std::min(begin + segment_length_, padded_length());
  buffer.resize(static_cast<std::size_t>(end - begin));
  ReadPadded(begin, end, buffer.data());
  DecimationFilterState forward = forward_states_[segment];
  RunDecimationLowpassForward(buffer.data(), end - begin, r_, forward);
  DecimationFilterState backward = backward_states_[segment];
  RunDecimationLowpassBackward(buffer.data(), end - begin, r_, backward);
}

void BlockDecimator::Decimate(int64_t first, int64_t count, double* y) const {
  if (first < 0 || count < 0 || first + count > output_length())
    throw std::invalid_argument("decimator outputs out of range");
  if (keeps_outputs()) {
    std::copy(kept_.get() + first, kept_.get() + first + count, y);
    return;
  }
  // Output j is padded sample (n mod r) + 8 + j * r after both passes.
  const int64_t start = OutputPosition(0);
  std::vector<double> buffer;
  int64_t j = first;
  while (j < first + count) {
    const int64_t k = start + j * r_;
    const int64_t segment = k / segment_length_;
    FilterSegment(segment, buffer);
    const int64_t segment_begin = segment * segment_length_;
    const int64_t segment_end = segment_begin + static_cast<int64_t>(buffer.size());
    for (; j < first + count && start + j * r_ < segment_end; ++j)
      y[j - first] = buffer[static_cast<std::size_t>(start + j * r_ - segment_begin)];
  }
}

}  // namespace trivox
