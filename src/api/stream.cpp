// The streams of trivox/stream.h. The analysis stream keeps the contour of the whole signal and
// answers every row request from AnalysisStreamState::ComputeRows; the synthesis stream gathers
// the rows in frame order and runs the synthesis in SynthesisStreamState::Synthesize, handing out
// the samples that are final.

#include "trivox/stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "aperiodicity/rovane_ap.h"
#include "api/background_aperiodicity.h"
#include "api/call_steps.h"
#include "api/feature_checks.h"
#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "core/message_format.h"
#include "core/noise_jump.h"
#include "core/row_pointers.h"
#include "core/stage_timer.h"
#include "core/thread_count.h"
#include "envelope/corva.h"
#include "modification/modification.h"
#include "synthesis/synthesis.h"

namespace trivox {
namespace detail {
namespace {

void CheckFrameRange(const Features& contour, int first, int count) {
  // Comparing count with the frames left, not first + count with the total, cannot overflow once
  // first is known not to be negative. On a grid of 100 frames, first = 90 accepts counts from 0
  // to 10 and refuses 11.
  if (first < 0 || count < 0 || count > contour.frame_count() - first)
    throw Error(Format("frames %d ... %d lie outside the %s of the grid.", first, first + count - 1,
                       detail::Frames(contour.frame_count()).c_str()));
}

// Turns a finding of the feature checks into an Error whose text begins with the stream's name, as
// in "f0: ...", and does nothing when there is no problem.
void ThrowProblem(const std::optional<FeatureProblem>& problem) {
  if (problem) throw Error(problem->stream + ": " + problem->message + ".");
}

}  // namespace

// The contour is computed once at construction, and rows are then computed on request. The row
// methods are const and depend only on the frame range, so ranges may be asked for in any order,
// or repeatedly, with the same values. The object holds pointers into itself and is meant to stay
// where it was built.
class AnalysisStreamState {
 public:
  // Members are initialized in the order of their declaration, and the draw counts read both the
  // contour and the envelope floor, so those two must stay declared ahead of draws_before_.
  AnalysisStreamState(const double* x, int x_length, int fs, const AnalysisOptions& options,
                      const StageObserver* observer)
      : contour_(AnalyzeContour(x, x_length, fs, options, observer)),
        x_(x),
        threads_(ResolveThreadCount(options.threads, static_cast<double>(x_length))),
        envelope_floor_hz_(EnvelopeF0FloorHz(options.f0_floor_hz)),
        draws_before_(EnvelopeNoiseDrawsBeforeFrames(contour_.sampling_frequency_hz,
                                                     contour_.f0_hz.data(), contour_.frame_count(),
                                                     envelope_floor_hz_)) {
    const Features& c = contour_;
    // This is started in the body, when the other members are complete, because it is handed
    // pointers into contour_ and may read them while the constructor goes on.
    aperiodicity_ = std::make_unique<BackgroundAperiodicity>(
        AperiodicityInput{x_, c.input_length, c.sampling_frequency_hz, c.f0_hz.data(),
                          c.frame_count(), c.time_axis_s.data()},
        AperiodicitySettings{c.frame_period_ms, c.fft_size, threads_});
  }

  const Features& contour() const { return contour_; }

  void ComputeEnvelopeRows(int first, int count, double* const* spectrogram) const {
    CheckFrameRange(contour_, first, count);
    const Features& c = contour_;
    // The generator jumps from the seeds over the draws of all earlier frames, so a range starting
    // at frame 700 gets the noise it would get in one pass from frame 0, whatever was requested
    // before.
    const NoiseState state = AdvanceNoiseState(kNoiseSeeds, draws_before_[first]);
    // The thread count is asked of the aperiodicity object because its build may still be running
    // beside these rows.
    EstimateEnvelopeCorvaFrames({x_, c.input_length, c.time_axis_s.data(), c.f0_hz.data()}, first,
                                count,
                                {c.sampling_frequency_hz, c.fft_size, envelope_floor_hz_,
                                 aperiodicity_->ThreadsBeside(threads_)},
                                spectrogram, state);
  }

  // The estimator's whole-signal work (the warp's running time, the decimator's two passes, the
  // band analyses) starts with the stream, beside the envelope rows; the first request waits for
  // what is left of it, which is timed with the aperiodicity rows.
  void ComputeAperiodicityRows(int first, int count, double* const* aperiodicity) const {
    // Checked before Get, so that a bad range is refused at once and not after waiting for the
    // build.
    CheckFrameRange(contour_, first, count);
    aperiodicity_->Get().ComputeRows(first, count, aperiodicity);
  }

 private:
  Features contour_;
  // Not owned: the caller's samples must stay in place for the life of the stream, since each
  // request reads them again.
  const double* x_;
  int threads_;
  double envelope_floor_hz_;
  std::vector<uint64_t> draws_before_;  // envelope noise draws before each frame
  // Last: it reads the contour until its build is over.
  std::unique_ptr<BackgroundAperiodicity> aperiodicity_;
};

// Rows go in strictly in frame order, and finished samples come out between the calls. The
// synthesizer's own frame count is the only record of progress, so the range check, the row check
// and rows_added cannot disagree about the next frame.
class SynthesisStreamState {
 public:
  SynthesisStreamState(const Features& contour, int threads, const StageObserver* observer)
      : contour_(ContourOf(contour)), observer_(observer) {
    CheckThreadCount(threads);
    threads_ = ResolveThreadCount(threads, InputSamples(contour_));
    // The contour is checked before the noise replay and the synthesizer, which both work from its
    // values.
    ThrowProblem(FindContourProblem(contour_));
    // A state stored with the features is kept. Otherwise it is worked out again from the contour,
    // as the state the envelope's draws leave behind, so the synthesis noise continues from there.
    if (!contour_.noise_state) contour_.noise_state = ReplayEnvelopeNoise(contour_);
    const Features& c = contour_;
    // Built only now, since it needs the checked contour and the noise state; that is why the
    // member is optional. It points at the F0 in contour_, the stream's own record, and not at the
    // caller's.
    synthesizer_.emplace(c.f0_hz.data(), c.frame_count(),
                         SynthesisSettings{c.sampling_frequency_hz, c.fft_size, c.input_length,
                                           c.frame_period_ms, threads_},
                         *c.noise_state);
  }

  // Both checks come before the synthesizer is touched, so a refused block leaves rows_added
  // unchanged and the caller can offer the same frames again with corrected values.
  void AddRows(int count, const double* const* spectrogram, const double* const* aperiodicity) {
    CheckFrameRange(contour_, rows_added(), count);
    ThrowProblem(
        FindRowProblem(contour_, rows_added(), count, spectrogram, aperiodicity, threads_));
    StageTimer timer;
    synthesizer_->AddRows(count, spectrogram, aperiodicity);
    // Fractions are summed and cut to whole milliseconds only in the report: three blocks of 0.6
    // ms give 1, where cutting each block would give 0. The row checks and TakeFinished are not
    // part of this time.
    elapsed_ms_ += timer.ElapsedMsExact();
    if (rows_added() == contour_.frame_count())
      NotifyStage(observer_, "TESSAN", static_cast<int>(elapsed_ms_));
  }

  int64_t TakeFinished(std::vector<double>& out) { return synthesizer_->TakeFinished(out); }

  int rows_added() const { return synthesizer_->frames_received(); }

 private:
  // Declared before synthesizer_, and so destroyed after it, because the synthesizer holds a
  // pointer to its F0.
  Features contour_;
  const StageObserver* observer_;
  int threads_ = 1;
  std::optional<StreamingSynthesizer> synthesizer_;
  double elapsed_ms_ = 0.0;
};

}  // namespace detail

// Only the length is converted here; the samples are not copied, so the array behind the span must
// outlive the stream.
AnalysisStream::AnalysisStream(std::span<const double> x, int fs, const AnalysisOptions& options,
                               const StageObserver* observer)
    : AnalysisStream(x.data(), detail::SignalLength(x.size()), fs, options, observer) {}

AnalysisStream::AnalysisStream(const double* x, int x_length, int fs,
                               const AnalysisOptions& options, const StageObserver* observer)
    : state_(std::make_unique<detail::AnalysisStreamState>(x, x_length, fs, options, observer)) {}
// Defaulted here and not in the class, because destroying the state needs the full definition of
// AnalysisStreamState.
AnalysisStream::~AnalysisStream() = default;
// A move hands over the pointer to the state, so the addresses inside it stay valid. The stream
// moved from has no state left and may only be destroyed or assigned to.
AnalysisStream::AnalysisStream(AnalysisStream&&) noexcept = default;
AnalysisStream& AnalysisStream::operator=(AnalysisStream&&) noexcept = default;

const Features& AnalysisStream::contour() const { return state_->contour(); }

// The envelope comes first, so its rows can be computed while the aperiodicity build is still
// running. If the second call throws, the spectrogram rows have already been written.
void AnalysisStream::ComputeRows(int first, int count, double* const* spectrogram,
                                 double* const* aperiodicity) const {
  state_->ComputeEnvelopeRows(first, count, spectrogram);
  state_->ComputeAperiodicityRows(first, count, aperiodicity);
}

void AnalysisStream::ComputeEnvelopeRows(int first, int count, double* const* spectrogram) const {
  state_->ComputeEnvelopeRows(first, count, spectrogram);
}

void AnalysisStream::ComputeAperiodicityRows(int first, int count,
                                             double* const* aperiodicity) const {
  state_->ComputeAperiodicityRows(first, count, aperiodicity);
}

// The caller's contour is not needed after construction, but the observer is kept by pointer and
// must live until the last rows are added.
SynthesisStream::SynthesisStream(const Features& contour, int threads,
                                 const StageObserver* observer)
    : state_(std::make_unique<detail::SynthesisStreamState>(contour, threads, observer)) {}
SynthesisStream::~SynthesisStream() = default;
SynthesisStream::SynthesisStream(SynthesisStream&&) noexcept = default;
SynthesisStream& SynthesisStream::operator=(SynthesisStream&&) noexcept = default;

void SynthesisStream::AddRows(int count, const double* const* spectrogram,
                              const double* const* aperiodicity) {
  state_->AddRows(count, spectrogram, aperiodicity);
}

int64_t SynthesisStream::TakeFinished(std::vector<double>& out) {
  return state_->TakeFinished(out);
}

int SynthesisStream::rows_added() const { return state_->rows_added(); }

void ValidateContour(const Features& contour) {
  detail::ThrowProblem(detail::FindContourProblem(contour));
}

void ValidateFeatureRows(const Features& contour, int first, int count,
                         const double* const* spectrogram, const double* const* aperiodicity) {
  // The scalars come first because the range check relies on the frame count and the row check on
  // fft_size. The time axis and F0 values are not examined here, which keeps the cost tied to
  // count and not to the whole grid; ValidateContour covers them.
  detail::ThrowProblem(detail::FindScalarProblem(contour));
  detail::CheckFrameRange(contour, first, count);
  detail::ThrowProblem(detail::FindRowProblem(contour, first, count, spectrogram, aperiodicity));
}

// Both ratios are checked before anything changes, so a refused call leaves the contour as it was.
// The frequency ratio is only checked here; the rows themselves are warped by WarpSpectrogramRows.
void ModifyContour(Features& contour, std::optional<double> f0_ratio,
                   std::optional<double> freq_ratio) {
  ValidateContour(contour);
  detail::CheckRatios(contour, f0_ratio, freq_ratio);
  // The replay has to come before the scaling, because the number of envelope draws depends on the
  // F0 that was analyzed; replayed from scaled values, it would end in a different state. Without
  // an F0 ratio the contour still allows the replay later.
  if (f0_ratio && !contour.noise_state) contour.noise_state = detail::ReplayEnvelopeNoise(contour);
  if (f0_ratio) ScaleF0Contour(*f0_ratio, contour.f0_hz.data(), contour.frame_count());
}

void WarpSpectrogramRows(const Features& contour, std::optional<double> freq_ratio, int count,
                         double* const* spectrogram, int threads) {
  // Checked even when there is no ratio, so a bad thread count does not go unnoticed; the contour
  // is examined only when there is something to warp.
  detail::CheckThreadCount(threads);
  if (!freq_ratio) return;
  detail::ThrowProblem(detail::FindScalarProblem(contour));
  detail::CheckRatios(contour, std::nullopt, freq_ratio);
  // The rows are changed in place. The thread count is resolved from the signal length these rows
  // cover: 500 frames of 5 ms at 48000 Hz count as 2.5 s, or 120000 samples.
  WarpFrequencyAxis(*freq_ratio, contour.sampling_frequency_hz, contour.fft_size, spectrogram,
                    count,
                    ResolveThreadCount(threads, FrameTimeS(count, contour.frame_period_ms) *
                                                    contour.sampling_frequency_hz));
}

}  // namespace trivox
