#pragma once
// Zero-phase decimation (signal/decimation.h) of a signal too long to hold in memory, bit for bit
// the same as DecimateSignal on the whole signal. The filter's forward pass is a recursion from
// the first padded sample and its backward pass one from the last, so every output depends on the
// whole signal. The constructor runs the forward pass once over the signal and then the backward
// pass once, segment by segment from the end, and keeps the three filter states at every segment
// boundary of both passes. Any output can then be recomputed from the one segment that holds it:
// the forward pass from its checkpoint over the segment, the backward pass from its checkpoint
// over the same samples. The recursions restart from states they really had, so nothing is
// approximated and the segment length changes no value.
//
// The backward pass computes every output on its way. When there are at most most_kept_outputs of
// them (a few tens of megabytes, a recording of a minute or two), it keeps them, and reads are
// copies instead of a segment's read and both passes again; longer signals keep nothing, so the
// memory stays bounded whatever the length.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/large_buffer.h"
#include "core/parallel_errors.h"
#include "core/team.h"
#include "signal/decimation.h"

namespace trivox {

// Fills out[0 ... count) with samples [begin, begin + count) of a long signal; begin >= 0 and
// begin + count is at most the signal's length. Must be safe to call from several threads at once.
using SampleRangeReader = std::function<void(int64_t begin, int64_t count, double* out)>;

// Outputs that a decimator keeps from its backward pass, at most (32 MiB of doubles).
inline constexpr int64_t kMostKeptDecimatorOutputs = int64_t{1} << 22;

// Told by a decimator that keeps its outputs, as its backward pass goes on, that outputs
// [first_final, output_length()) are kept and will not change: kept[j] is output j. Called on the
// constructing thread, before the constructor returns; the outputs may be read from other threads
// from then on.
using KeptOutputsObserver = std::function<void(int64_t first_final, const double* kept)>;

class BlockDecimator {
 public:
  // A signal of n >= 10 samples read through reader, decimated by r in 2 ... 12. Reads the signal
  // once in forward order and once segment by segment in backward order; keeps six doubles per
  // segment of segment_length padded samples. Built inside a team (RunTeam, core/team.h), it has
  // the team read segments as tasks ahead of the two sequential passes;
  // two batches of segments are held at a time. When it keeps its outputs, on_kept (if set) hears
  // after every segment of the backward pass which of them are final, so that a caller can start
  // on them while the pass goes on. Throws std::invalid_argument for n < 10, r outside 2 ... 12
  // or a segment length below 1.
  BlockDecimator(SampleRangeReader reader, int64_t n, int r, int64_t segment_length = 1 << 16,
                 int64_t most_kept_outputs = kMostKeptDecimatorOutputs,
                 KeptOutputsObserver on_kept = {});

  int64_t input_length() const { return n_; }
  int ratio() const { return r_; }
  // n / r + 1 outputs, as DecimateSignal writes.
  int64_t output_length() const { return n_ / r_ + 1; }

  // Whether the outputs were kept by the backward pass.
  bool keeps_outputs() const { return kept_ != nullptr; }

  // Writes outputs [first, first + count) into y, within [0, output_length()). Copies the kept
  // outputs, or reads the segments that hold them; safe to call from several threads at once.
  void Decimate(int64_t first, int64_t count, double* y) const;

 private:
  int64_t padded_length() const;
  int64_t segment_count() const;
  // Padded samples [begin, end) of one segment into out (end - begin doubles).
  void ReadPadded(int64_t begin, int64_t end, double* out) const;
  // The forward pass over the whole signal, then the backward pass.
  void SweepBothWays();
  // The preparation of one segment of a pass, taken by whichever comes first: its task or the
  // pass reaching the segment.
  struct SegmentTicket;
  // The slots of a pass's batches: batch b takes the slots of set b % 2, in order.
  using SlotSets = std::array<std::vector<double*>, 2>;
  // One sequential pass, forwards from the first segment or backwards from the last, over
  // batches of segments prepared ahead as tasks into their slots. The pass goes on as soon as its
  // next segment is ready. Its first `ready` segments are in their slots already.
  void PassOverBatches(bool backward, const SlotSets& slots, int64_t ready);
  // Tasks that prepare the segments of one batch (in the pass's order) into its slots, with
  // their tickets (indexed in the pass's order): each segment read, and for the backward pass
  // also run through the forward pass from its checkpoint.
  void PrepareBatch(int64_t batch, bool backward, const SlotSets& slots, SegmentTicket* tickets,
                    ParallelErrors& errors, TaskGroup& tasks) const;
  // Prepares segment k of the pass into slot unless that is begun already, then waits until it is
  // ready; false when its preparation failed.
  bool AwaitSegment(int64_t k, bool backward, double* slot, SegmentTicket& ticket,
                    ParallelErrors& errors) const;
  void PrepareTicketed(int64_t k, bool backward, double* slot, SegmentTicket& ticket,
                       ParallelErrors& errors) const;
  // Prepares one segment into slot; returns its length in padded samples.
  int64_t PrepareSegment(int64_t segment, bool backward, double* slot) const;

  // Segments per batch of a pass when a team shares the reads: two batches are held at a time.
  static constexpr int64_t kSegmentsPerBatch = 16;
  // Tasks that prepare one batch's segments, at most.
  static constexpr int64_t kMostPreparers = 8;
  // The filtered segment: both passes over padded samples [begin, end), from the checkpoints.
  void FilterSegment(int64_t segment, std::vector<double>& buffer) const;
  // Padded sample of output j after both passes.
  int64_t OutputPosition(int64_t j) const;
  // Keeps the outputs of padded samples [begin, begin + m), filtered both ways in `filtered`.
  void KeepOutputsOf(int64_t begin, int64_t m, const double* filtered);

  SampleRangeReader reader_;
  KeptOutputsObserver on_kept_;
  int64_t n_;
  int r_;
  int64_t segment_length_;
  double head_[10];  // x[0 ... 9], which the head padding reflects
  double tail_[10];  // x[n-10 ... n-1], which the tail padding reflects
  std::vector<DecimationFilterState> forward_states_;   // before each segment, forwards
  std::vector<DecimationFilterState> backward_states_;  // after each segment, backwards
  int64_t segments_per_batch_ = 1;                      // of the passes
  int64_t slot_length_ = 0;                             // padded samples per slot
  LargeBuffer<double> kept_;                            // every output, or null
};

}  // namespace trivox
