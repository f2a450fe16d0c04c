#pragma once
// Block-by-block band candidates of the PALIX estimator.
//
// The decimated signal (mean removed) is read in blocks of consecutive samples. The overlap-save
// spectra that a block needs are transformed once and shared by every band; each band filters its
// part of the block, finds its four kinds of events with the last two band samples and the last
// crossing of every kind carried over from the previous block, and interpolates each kind's
// interval sequence at a frame as soon as the interval midpoints on both sides of the frame are
// known. Reading a block, transforming the blocks before it and filtering the bands over the block
// before that run side by side, as a three-stage pipeline. Only the candidate and score maps grow
// with the input (and, for a band where one kind of event stops while another goes on, that
// kind's queue of estimates); everything else is sized by the block and the overlap-save blocks.
// Every value is computed from the same operands in the same order whatever the block length and
// the thread count, so the maps do not depend on either.
//
// Thread safety: an EventTrack or a BandEventStream is used by one caller at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace trivox::detail {

// Writes samples [first, first + count) of the decimated signal, mean removed, into out; first
// >= 0 and first + count <= the signal's length. Called from one thread at a time, inside a
// parallel loop; it may use threads of its own.
using DecimatedSampleReader = std::function<void(int64_t first, int64_t count, double* out)>;

// Where the reads are best cut: the end of the piece that holds decimated sample j (above j). A
// read within one piece costs least, so the samples a step reads are read piece by piece, the
// pieces side by side.
using DecimatedPieceEnd = std::function<int64_t(int64_t j)>;

// Blocks of the overlap-save band filter: block k holds the block_size decimated samples from
// k * step - overlap on (0 outside the signal), so that a window of up to overlap + 1 taps gives,
// from block k, the convolution at k * step ... k * step + step - 1.
struct OverlapSaveLayout {
  int block_size = 0;  // a power of two, at least 4 times the longest window
  int overlap = 0;     // the longest window's taps less 1
  int step = 0;        // block_size - overlap
};
OverlapSaveLayout OverlapSaveLayoutFor(int max_taps);

// Half-length h in decimated samples of a band's filter, rounded half up: the 4h-tap window spans
// two periods of the boundary frequency.
int BandHalfTaps(double decimated_fs, double boundary_hz);

// The falling zero crossings of one event signal, sample by sample, and the F0 of the intervals
// between them interpolated linearly at the frame times. A frame takes the segment between the
// last midpoint at or before it and the first midpoint after it; frames before the second midpoint
// take the first segment and frames after the last midpoint the last segment.
class EventTrack {
 public:
  EventTrack(double decimated_fs, const double* time_axis, int f0_length)
      : decimated_fs_(decimated_fs), time_axis_(time_axis), f0_length_(f0_length) {}

  // The event signal's samples k - 1 and k (k >= 1): a crossing when v_before > 0 >= v.
  void Step(double v_before, double v, int64_t k) {
    if (v_before > 0.0 && v <= 0.0) AddCrossing(v_before, v, k);
  }
  // No more samples: the frames still open take the last segment.
  void Finish();

  int64_t event_count() const { return event_count_; }
  // Frames [0, resolved_frames()) have an estimate; those not yet taken are queued in order.
  int resolved_frames() const { return next_frame_; }
  double TakeOldestEstimate();

 private:
  void AddCrossing(double v_before, double v, int64_t k);
  void ResolveFramesBefore(double location, bool every_remaining);

  double decimated_fs_;
  const double* time_axis_;
  int f0_length_;
  int64_t event_count_ = 0;
  double previous_position_ = 0.0;  // samples
  // The last two interval midpoints (seconds) and F0 values (Hz), newest second.
  double older_location_ = 0.0, older_value_ = 0.0;
  double newer_location_ = 0.0, newer_value_ = 0.0;
  int next_frame_ = 0;
  // Estimates not yet taken: estimates_[taken_ ...], oldest first. The array is emptied whenever
  // everything is taken and compacted when the taken part is the larger, so it stays as long as
  // the lag between this kind and the slowest kind of the band.
  std::vector<double> estimates_;
  std::size_t taken_ = 0;
};

inline constexpr int kBandEventKinds = 4;

// One band's four event kinds fed with its band signal b sample by sample: falling zero crossings
// of b, of -b (rising crossings of b), of the difference (-b[j]) - (-b[j+1]) (peaks) and of its
// negation (dips). Combines each frame once all four kinds have an estimate for it.
class BandEventStream {
 public:
  BandEventStream(double decimated_fs, const double* time_axis, int f0_length);

  void Push(double b) {
    const int64_t j = samples_++;
    if (j >= 1) {
      const double b_before = last_band_sample_;
      tracks_[0].Step(b_before, b, j);
      tracks_[1].Step(-b_before, -b, j);
      // The difference at j - 1 from the negated samples, as the peaks are found on -b.
      const double difference = (-b_before) - (-b);
      if (j >= 2) {
        tracks_[2].Step(last_difference_, difference, j - 1);
        tracks_[3].Step(-last_difference_, -difference, j - 1);
      }
      last_difference_ = difference;
    }
    last_band_sample_ = b;
  }
  // Writes candidate and score of the frames that every kind has resolved since the last call.
  void StoreReadyFrames(double boundary_hz, double f0_floor, double f0_ceil, double* candidate_row,
                        double* score_row);
  // After the last sample: resolves and stores the remaining frames, or rejects every frame when
  // a kind has fewer than three events.
  void Finish(double boundary_hz, double f0_floor, double f0_ceil, double* candidate_row,
              double* score_row);

 private:
  EventTrack tracks_[kBandEventKinds];
  int f0_length_;
  int stored_frames_ = 0;
  int64_t samples_ = 0;
  double last_band_sample_ = 0.0;
  double last_difference_ = 0.0;
};

// The settings of the band candidates: the bands' boundary frequencies, the decimated signal's
// rate, the F0 range the candidates are kept within, the block length of the reads and the
// thread count. The boundaries are held, not copied.
struct BandCandidateSettings {
  const double* boundary_f0_hz = nullptr;  // band_count values
  int band_count = 0;
  double decimated_fs_hz = 0.0;
  double f0_floor_hz = 0.0;
  double f0_ceil_hz = 0.0;
  int64_t block_samples = 1;  // decimated samples per read (at least 1)
  int threads = 1;
};

// The decimated signal (mean removed) of length samples: read through read, its reads cut into
// pieces by piece_end when given.
struct DecimatedSignalSource {
  const DecimatedSampleReader& read;
  int64_t length = 0;
  const DecimatedPieceEnd& piece_end;
};

// The maps the candidates go to: rows 0 ... band_count-1 of f0_length values each, for the frames
// at time_axis_s (seconds). Candidates in Hz (0 = rejected), scores dispersion / candidate (1e17 =
// rejected).
struct BandCandidateMaps {
  const double* time_axis_s = nullptr;
  int f0_length = 0;
  double* const* candidate = nullptr;
  double* const* score = nullptr;
};

// The band candidates of the PALIX estimator, block by block of the decimated signal. Built from
// its settings, it makes the band filters once; Compute fills the maps. The bands, the transforms
// and the reads of the pipeline's steps share up to settings.threads threads. Compute may run on
// several threads at once, each with its own maps.
class BandCandidateEstimator {
 public:
  explicit BandCandidateEstimator(const BandCandidateSettings& settings);
  ~BandCandidateEstimator();

  void Compute(const DecimatedSignalSource& signal, const BandCandidateMaps& maps) const;

 private:
  struct Filters;
  struct Pipeline;
  // Step s of the pipeline over block_count blocks.
  void RunStep(int64_t s, int64_t block_count, const DecimatedSignalSource& signal,
               const BandCandidateMaps& maps, Pipeline& p) const;

  BandCandidateSettings settings_;
  OverlapSaveLayout layout_;
  int shortest_delay_ = 0;
  int longest_delay_ = 0;
  std::unique_ptr<const Filters> filters_;
};

}  // namespace trivox::detail
