#pragma once
// Analysis and synthesis of a long signal block of frames by block, so that a program holds the
// F0 contour of the whole signal but only a block of envelope and aperiodicity rows at a time.
//
//   trivox::AnalysisStream analysis(x, fs);
//   trivox::Features contour = analysis.contour();        // grid, F0, noise state; no rows
//   trivox::ModifyContour(contour, 1.3, 0.9);              // pitch up 30 %, formants down 10 %
//   trivox::SynthesisStream synthesis(contour);
//   for (int first = 0; first < contour.frame_count(); first += block) {
//     const int count = std::min(block, contour.frame_count() - first);
//     analysis.ComputeRows(first, count, spectrogram, aperiodicity);  // count rows each
//     trivox::WarpSpectrogramRows(contour, 0.9, count, spectrogram);
//     synthesis.AddRows(count, spectrogram, aperiodicity);
//     synthesis.TakeFinished(y);                          // the samples no later row changes
//   }
//
// The rows and samples are bit for bit those of Analyze, ModifyFeatures and Synthesize on the
// same input, for every block size and thread count. Rows and frames follow the grid and the
// conventions of trivox/trivox.h; every call throws trivox::Error with a one-line message for bad
// input and none prints, exits or aborts.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "trivox/trivox.h"

namespace trivox {

namespace detail {
class AnalysisStreamState;
class SynthesisStreamState;
}  // namespace detail

// The analysis of one signal, with its rows computed on demand.
//
// Thread safety: after construction the stream is read-only; any number of threads may call
// contour() and ComputeRows at once, on any frames, and every row is the same as when computed
// alone. Move-only (a moved-from stream may only be assigned to or destroyed); x must outlive the
// stream.
//
// With more than one thread, the aperiodicity's whole-signal work starts when the constructor
// returns, on a thread of the stream's own, beside whatever the caller does next (the envelope
// rows, the synthesis' set-up); the first aperiodicity rows wait for it, and destroying the
// stream waits for it too.
class AnalysisStream {
 public:
  // Makes the checks of Analyze (CheckAnalysisInput), then runs the F0 stages of the whole signal
  // (reported to the observer as Analyze reports them). Throws Error as Analyze does.
  AnalysisStream(std::span<const double> x, int fs, const AnalysisOptions& options = {},
                 const StageObserver* observer = nullptr);
  AnalysisStream(const double* x, int x_length, int fs, const AnalysisOptions& options = {},
                 const StageObserver* observer = nullptr);
  ~AnalysisStream();
  AnalysisStream(AnalysisStream&&) noexcept;
  AnalysisStream& operator=(AnalysisStream&&) noexcept;
  AnalysisStream(const AnalysisStream&) = delete;
  AnalysisStream& operator=(const AnalysisStream&) = delete;

  // The grid and the contour: a Features record whose spectrogram and aperiodicity are empty,
  // with the rate, frame period, fft_size, input_length, time axis, F0, F0 search range and the
  // noise state the envelope stage leaves after all frames.
  const Features& contour() const;

  // The envelope and aperiodicity rows of frames [first, first + count), fft_size / 2 + 1 doubles
  // each, into spectrogram[0 .. count) and aperiodicity[0 .. count). Throws Error for a frame
  // range outside 0 ... frame_count().
  void ComputeRows(int first, int count, double* const* spectrogram,
                   double* const* aperiodicity) const;

  // The two halves of ComputeRows, for callers that time the envelope and the aperiodicity
  // stages apart: the same rows, with the same checks.
  void ComputeEnvelopeRows(int first, int count, double* const* spectrogram) const;
  void ComputeAperiodicityRows(int first, int count, double* const* aperiodicity) const;

 private:
  std::unique_ptr<detail::AnalysisStreamState> state_;
};

// The synthesis of one contour from its rows, given in frame order block by block; the samples
// come out as soon as no later row changes them.
//
// Thread safety: one instance per thread; the stream runs the synthesis itself on up to threads
// threads. Move-only (a moved-from stream may only be assigned to or destroyed).
class SynthesisStream {
 public:
  // contour: as AnalysisStream::contour() gives it (its tables may be empty), the F0 possibly
  // modified (ModifyContour). threads: 1 to 1024, or 0 for the default count; the samples are the
  // same for every count. The observer, when given, hears "TESSAN" with the synthesis'
  // milliseconds once the last row has been added. Throws Error for a contour ValidateContour
  // rejects or a bad thread count.
  explicit SynthesisStream(const Features& contour, int threads = 0,
                           const StageObserver* observer = nullptr);
  ~SynthesisStream();
  SynthesisStream(SynthesisStream&&) noexcept;
  SynthesisStream& operator=(SynthesisStream&&) noexcept;
  SynthesisStream(const SynthesisStream&) = delete;
  SynthesisStream& operator=(const SynthesisStream&) = delete;

  // The rows of the next count frames (fft_size / 2 + 1 doubles each), in frame order. The rows
  // are copied as needed; the caller may reuse its buffers. Throws Error for more rows than the
  // contour has frames, or for rows ValidateFeatureRows rejects.
  void AddRows(int count, const double* const* spectrogram, const double* const* aperiodicity);

  // Appends to out the samples that are final and were not taken before, and returns their
  // number. Once every row was added, the samples taken add up to input_length.
  int64_t TakeFinished(std::vector<double>& out);

  // Frames whose rows were added so far.
  int rows_added() const;

 private:
  std::unique_ptr<detail::SynthesisStreamState> state_;
};

// The checks of ValidateFeatures that need no rows: the scalars, the frame grid, the time axis
// and F0. The tables may be empty. Throws Error naming the stream ("meta: ...", "f0: ...").
void ValidateContour(const Features& contour);

// The checks of ValidateFeatures on the rows of frames [first, first + count) of the contour's
// grid: finite envelope values above 0, aperiodicity within [0, 1]. Throws Error as
// ValidateFeatures does ("spectrogram: frame 12, bin 3 is -1; ...") with the frame's index on the
// whole grid; the spectrogram rows of the block are checked before its aperiodicity rows. Of the
// contour only the scalars are checked here (ValidateContour checks the rest once), so that a
// block costs time in proportion to its rows.
void ValidateFeatureRows(const Features& contour, int first, int count,
                         const double* const* spectrogram, const double* const* aperiodicity);

// The part of ModifyFeatures that works on the contour: checks the contour (ValidateContour) and
// both ratios with ModifyFeatures' messages, fixes an unknown noise state from the contour when
// the F0 changes, and multiplies the F0 by f0_ratio. The frequency warp of the rows is
// WarpSpectrogramRows with the same freq_ratio. Throws Error, leaving the contour unchanged.
void ModifyContour(Features& contour, std::optional<double> f0_ratio,
                   std::optional<double> freq_ratio);

// The duration change of Modification::duration_ratio, for streams: the stretched contour on
// its new grid, and the rows of any block of its frames made from the input rows they lie
// between, bit for bit those of ModifyFeatures.
//
//   trivox::DurationStretch stretch(reader_contour, 2.0);   // twice as long
//   trivox::Features contour = stretch.contour();           // then ModifyContour, SynthesisStream
//   // for each block [first, first + count) of the new grid:
//   //   stretch.SourceFrames(first, count, source_first, source_count);
//   //   read input rows [source_first, source_first + source_count) into s, a;
//   //   stretch.StretchRows(first, count, s, a, out_s, out_a);
//
// Thread safety: read-only after construction. Copyable.
class DurationStretch {
 public:
  // contour: an input contour as ValidateContour accepts it (its tables are not used). Throws
  // Error for a contour ValidateContour rejects, or a ratio Modification::duration_ratio refuses.
  DurationStretch(const Features& contour, double duration_ratio);

  // The stretched contour: round(ratio * input_length) samples, the frame grid of that length, the
  // time axis of the grid (empty when the input's is), the F0 stretched, the noise state of the
  // input (fixed from the input contour when it is unknown), no tables.
  const Features& contour() const { return contour_; }

  // The input frames [first_source, first_source + source_count) that output frames [first,
  // first + count) are made from. Throws Error for frames outside the stretched grid or count < 1.
  void SourceFrames(int first, int count, int& first_source, int& source_count) const;

  // The envelope and aperiodicity rows of output frames [first, first + count) into
  // out_spectrogram[0 .. count) and out_aperiodicity[0 .. count), from the input rows
  // spectrogram[0 .. source_count) and aperiodicity[0 .. source_count) of SourceFrames(first,
  // count). Throws Error as SourceFrames does.
  void StretchRows(int first, int count, const double* const* spectrogram,
                   const double* const* aperiodicity, double* const* out_spectrogram,
                   double* const* out_aperiodicity) const;

 private:
  int source_frames_;
  double ratio_;
  int bins_;
  Features contour_;
};

// Stretches the frequency axis of count spectrogram rows (fft_size / 2 + 1 doubles each, of the
// contour's grid) by freq_ratio, as ModifyFeatures does for every row; nothing for an absent
// ratio. threads as for ModifyFeatures. Throws Error for a ratio ModifyFeatures refuses.
void WarpSpectrogramRows(const Features& contour, std::optional<double> freq_ratio, int count,
                         double* const* spectrogram, int threads = 0);

}  // namespace trivox
