// The streams of trivox/stream.h. The analysis stream keeps the contour of the whole signal and
// answers every row request from AnalysisStreamState::ComputeRows; the synthesis stream gathers
// the rows in frame order and runs the synthesis in SynthesisStreamState::Synthesize, handing out
// the samples that are final.

#include "trivox/stream.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "api/call_steps.h"
#include "api/feature_checks.h"
#include "core/gaussian_noise.h"
#include "core/row_pointers.h"
#include "core/stage_timer.h"
#include "core/thread_count.h"
#include "modification/modification.h"
#include "synthesis/synthesis.h"

namespace trivox {
namespace detail {
namespace {

std::size_t BinsOf(const Features& f) { return static_cast<std::size_t>(f.fft_size / 2 + 1); }

// The record without its tables.
Features ContourOf(const Features& f) {
  Features contour;
  contour.sampling_frequency_hz = f.sampling_frequency_hz;
  contour.frame_period_ms = f.frame_period_ms;
  contour.fft_size = f.fft_size;
  contour.input_length = f.input_length;
  contour.time_axis_s = f.time_axis_s;
  contour.f0_hz = f.f0_hz;
  contour.noise_state = f.noise_state;
  contour.f0_floor_hz = f.f0_floor_hz;
  contour.f0_ceil_hz = f.f0_ceil_hz;
  return contour;
}

void CheckFrameRange(const Features& contour, int first, int count) {
  if (first < 0 || count < 0 || count > contour.frame_count() - first)
    throw Error(Format("frames %d ... %d lie outside the %d frames of the grid.", first,
                       first + count - 1, contour.frame_count()));
}

void ThrowProblem(const std::optional<FeatureProblem>& problem) {
  if (problem) throw Error(problem->stream + ": " + problem->message + ".");
}

}  // namespace

class AnalysisStreamState {
 public:
  AnalysisStreamState(const double* x, int x_length, int fs, const AnalysisOptions& options,
                      const StageObserver* observer)
      : whole_(Analyze(x, x_length, fs, options, observer)), contour_(ContourOf(whole_)) {}

  const Features& contour() const { return contour_; }

  // The one place where rows are made.
  void ComputeRows(int first, int count, double* const* spectrogram,
                   double* const* aperiodicity) const {
    CheckFrameRange(contour_, first, count);
    const std::size_t bytes = BinsOf(contour_) * sizeof(double);
    for (int i = 0; i < count; ++i) {
      std::memcpy(spectrogram[i], whole_.spectrogram[first + i].data(), bytes);
      std::memcpy(aperiodicity[i], whole_.aperiodicity[first + i].data(), bytes);
    }
  }

 private:
  Features whole_;
  Features contour_;
};

class SynthesisStreamState {
 public:
  SynthesisStreamState(const Features& contour, int threads, const StageObserver* observer)
      : contour_(ContourOf(contour)), threads_(threads), observer_(observer) {
    CheckThreadCount(threads);
    ThrowProblem(FindContourProblem(contour_));
    if (!contour_.noise_state) contour_.noise_state = ReplayEnvelopeNoise(contour_);
    rows_.spectrogram.reserve(static_cast<std::size_t>(contour_.frame_count()));
    rows_.aperiodicity.reserve(static_cast<std::size_t>(contour_.frame_count()));
  }

  void AddRows(int count, const double* const* spectrogram, const double* const* aperiodicity) {
    CheckFrameRange(contour_, rows_added(), count);
    ThrowProblem(FindRowProblem(contour_, rows_added(), count, spectrogram, aperiodicity));
    const std::size_t bins = BinsOf(contour_);
    for (int i = 0; i < count; ++i) {
      rows_.spectrogram.emplace_back(spectrogram[i], spectrogram[i] + bins);
      rows_.aperiodicity.emplace_back(aperiodicity[i], aperiodicity[i] + bins);
    }
    rows_added_ += count;
    if (rows_added_ == contour_.frame_count()) Synthesize();
  }

  int64_t TakeFinished(std::vector<double>& out) {
    const std::size_t available = y_.size() - taken_;
    out.insert(out.end(), y_.begin() + static_cast<std::ptrdiff_t>(taken_), y_.end());
    taken_ = y_.size();
    return static_cast<int64_t>(available);
  }

  int rows_added() const { return rows_added_; }

 private:
  // The one place where the synthesis runs.
  void Synthesize() {
    y_.assign(static_cast<std::size_t>(contour_.input_length), 0.0);
    const std::vector<const double*> spectrogram = RowPointers(std::as_const(rows_.spectrogram));
    const std::vector<const double*> aperiodicity = RowPointers(std::as_const(rows_.aperiodicity));
    NoiseGenerator noise(*contour_.noise_state);
    StageTimer timer;
    SynthesizeSpeech(contour_.f0_hz.data(), contour_.frame_count(), spectrogram.data(),
                     aperiodicity.data(), contour_.fft_size, contour_.sampling_frequency_hz,
                     contour_.input_length, y_.data(), contour_.frame_period_ms, noise,
                     ResolveThreadCount(threads_));
    NotifyStage(observer_, "TESSAN", timer.ElapsedMs());
    rows_ = Features{};
  }

  Features contour_;
  int threads_;
  const StageObserver* observer_;
  Features rows_;  // the tables added so far
  int rows_added_ = 0;
  std::vector<double> y_;
  std::size_t taken_ = 0;
};

}  // namespace detail

AnalysisStream::AnalysisStream(const double* x, int x_length, int fs,
                               const AnalysisOptions& options, const StageObserver* observer)
    : state_(std::make_unique<detail::AnalysisStreamState>(x, x_length, fs, options, observer)) {}
AnalysisStream::~AnalysisStream() = default;
AnalysisStream::AnalysisStream(AnalysisStream&&) noexcept = default;
AnalysisStream& AnalysisStream::operator=(AnalysisStream&&) noexcept = default;

const Features& AnalysisStream::contour() const { return state_->contour(); }

void AnalysisStream::ComputeRows(int first, int count, double* const* spectrogram,
                                 double* const* aperiodicity) const {
  state_->ComputeRows(first, count, spectrogram, aperiodicity);
}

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
  detail::ThrowProblem(detail::FindScalarProblem(contour));
  detail::CheckFrameRange(contour, first, count);
  detail::ThrowProblem(detail::FindRowProblem(contour, first, count, spectrogram, aperiodicity));
}

void ModifyContour(Features& contour, std::optional<double> f0_ratio,
                   std::optional<double> freq_ratio) {
  ValidateContour(contour);
  detail::CheckRatios(contour, f0_ratio, freq_ratio);
  if (f0_ratio && !contour.noise_state) contour.noise_state = detail::ReplayEnvelopeNoise(contour);
  if (f0_ratio) ScaleF0Contour(*f0_ratio, contour.f0_hz.data(), contour.frame_count());
}

void WarpSpectrogramRows(const Features& contour, std::optional<double> freq_ratio, int count,
                         double* const* spectrogram, int threads) {
  detail::CheckThreadCount(threads);
  if (!freq_ratio) return;
  detail::ThrowProblem(detail::FindScalarProblem(contour));
  detail::CheckRatios(contour, std::nullopt, freq_ratio);
  WarpFrequencyAxis(*freq_ratio, contour.sampling_frequency_hz, contour.fft_size, spectrogram,
                    count, ResolveThreadCount(threads));
}

}  // namespace trivox
