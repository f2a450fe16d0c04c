// The library's coding calls: the checks of the coding parameters and of coded features, and the
// row coders run on the frames in parallel.

#include "trivox/coding.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/call_steps.h"
#include "api/coded_contour.h"
#include "api/feature_checks.h"
#include "coding/band_aperiodicity.h"
#include "coding/coding_defaults.h"
#include "coding/mel_cepstrum.h"
#include "core/row_pointers.h"
#include "core/team.h"
#include "core/thread_count.h"
#include "trivox/stream.h"

namespace trivox {

using detail::Format;

namespace {

// Clearing the lowest set bit of n leaves 0 just when n has a single bit: 16 & 15 is 0, but 12 &
// 11 is 8. The test n > 0 keeps out 0, which would pass the bit test.
bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

void CheckFftSize(int fft_size) {
  if (!IsPowerOfTwo(fft_size) || fft_size < detail::kMinFftSize || fft_size > detail::kMaxFftSize)
    throw Error(Format("fft_size %d is not a power of two from %d to %d", fft_size,
                       detail::kMinFftSize, detail::kMaxFftSize));
}

// Needs an fft_size that has already been checked, since the limits on order and band count are
// derived from it. The messages carry no final period because ValidateCodedFeatures wraps them in
// a prefix and a period.
void CheckParameters(int fft_size, const CodingParameters& p) {
  // Written as a negated <= so that a NaN alpha, for which every comparison is false, is refused
  // too.
  if (!(std::fabs(p.alpha) <= kMaxAlpha))
    throw Error(Format("alpha %.17g is outside -%g ... %g", p.alpha, kMaxAlpha, kMaxAlpha));
  if (p.order < 1 || p.order > MaxCepstrumOrder(fft_size))
    throw Error(Format("the cepstrum order %d is outside 1 ... %d for fft_size %d", p.order,
                       MaxCepstrumOrder(fft_size), fft_size));
  if (p.band_count < 1 || p.band_count > MaxBandCount(fft_size))
    throw Error(Format("the aperiodicity band count %d is outside 1 ... %d for fft_size %d",
                       p.band_count, MaxBandCount(fft_size), fft_size));
}

// Returns the first problem as text, or nullopt. The shape is compared first, so the scan can turn
// a flat index into a position: with 25 columns, i = 53 is frame 53 / 25 = 2, value 53 % 25 = 3. A
// table without columns has no elements, so the division by cols is never reached.
std::optional<std::string> FindTableProblem(const Matrix& table, int frames, int cols,
                                            const char* what) {
  if (table.rows() != frames || table.columns() != cols)
    return Format("%d x %d values for %d frames of %d %s", table.rows(), table.columns(), frames,
                  cols, what);
  const double* v = table.data();
  for (std::size_t i = 0; i < table.element_count(); ++i)
    if (!std::isfinite(v[i]))
      return Format("frame %zu, value %zu is %g; the values must be finite", i / cols, i % cols,
                    v[i]);
  return std::nullopt;
}

// Frames coded by one task: a few hundred microseconds of work.
constexpr int kFramesPerTask = 32;

}  // namespace

// Only the defaults are lowered to what the fft_size can hold. A value the caller gives is taken
// as it is, so one that is too large throws in CheckParameters instead of being changed silently.
// The fft_size is checked first because both maxima are computed from it.
CodingParameters ResolveCoding(int fs, int fft_size, const CodingOptions& options) {
  CheckFftSize(fft_size);
  const CodingDefaults defaults = DefaultCoding(fs);
  CodingParameters p;
  p.alpha = options.alpha.value_or(defaults.alpha);
  p.order = options.order.value_or(std::min(defaults.order, MaxCepstrumOrder(fft_size)));
  p.band_count = options.bands.value_or(std::min(defaults.band_count, MaxBandCount(fft_size)));
  CheckParameters(fft_size, p);
  return p;
}

std::vector<double> CodingBandEdgesHz(int fs, int band_count) {
  return BandEdgesHz(fs, band_count);
}

// The parameters are kept beside the two coders built from them, so parameters() returns exactly
// what the constructor accepted. The const row calls share these parts between their threads and
// keep working memory outside them.
struct FeatureCoder::Parts {
  CodingParameters parameters;
  MelCepstrumCoder envelope;
  BandAperiodicityCoder aperiodicity;
};

FeatureCoder::FeatureCoder(int fs, int fft_size, const CodingParameters& parameters) {
  // Both checks run before either coder is built, so a bad argument throws before the coders see
  // it.
  CheckFftSize(fft_size);
  CheckParameters(fft_size, parameters);
  MelCepstrumSettings envelope;
  envelope.fft_size = fft_size;
  envelope.alpha = parameters.alpha;
  envelope.order = parameters.order;
  BandAperiodicitySettings bands;
  bands.sampling_frequency_hz = fs;
  bands.fft_size = fft_size;
  bands.band_count = parameters.band_count;
  parts_.reset(new Parts{parameters, MelCepstrumCoder(envelope), BandAperiodicityCoder(bands)});
}

// The destructor and the moves are defaulted here, where Parts is a complete type; destroying the
// parts needs its definition.
FeatureCoder::~FeatureCoder() = default;
FeatureCoder::FeatureCoder(FeatureCoder&&) noexcept = default;
FeatureCoder& FeatureCoder::operator=(FeatureCoder&&) noexcept = default;

const CodingParameters& FeatureCoder::parameters() const { return parts_->parameters; }
int FeatureCoder::bins() const { return parts_->envelope.bins(); }

// Splits the rows into chunks of kFramesPerTask. Each task writes only the output rows of its own
// chunk, so the tasks need no lock, and the output rows must not overlap one another.
void FeatureCoder::EncodeRows(int count, const double* const* spectrogram,
                              const double* const* aperiodicity, double* const* mel_cepstrum,
                              double* const* band_aperiodicity, int threads) const {
  const Parts& p = *parts_;
  const int team = ResolveThreadCount(threads);
  // Rounds up, so a short last chunk is still coded: 70 rows give (70 + 31) / 32 = 3 chunks, rows
  // 0-31, 32-63 and 64-69. A count of 0 gives no chunks.
  const int64_t chunks = (count + kFramesPerTask - 1) / kFramesPerTask;
  // One buffer per team slot, not per chunk, so the memory follows the team size however many rows
  // there are.
  std::vector<std::vector<double>> scratch(static_cast<std::size_t>(std::max(team, 1)));
  ParallelFor(team, chunks, [&](int64_t chunk, int slot) {
    std::vector<double>& work = scratch[static_cast<std::size_t>(slot)];
    // Sized for a full chunk even when the last one is shorter, so after a slot's first chunk the
    // resize changes nothing. Allocating here also means that a slot which gets no work takes no
    // memory.
    work.resize(static_cast<std::size_t>(p.envelope.scratch_size(kFramesPerTask)));
    const int first = static_cast<int>(chunk) * kFramesPerTask;
    const int last = std::min(count, first + kFramesPerTask);
    // The envelopes, then the aperiodicities: one stream of rows at a time from memory.
    p.envelope.EncodeRows(last - first, spectrogram + first, mel_cepstrum + first, work.data());
    for (int i = first; i < last; ++i) {
      // The bound is count, not last: the next row may belong to the following chunk, which is
      // harmless for a read, but the final row has no pointer after it.
      if (i + 1 < count) PrefetchRow(aperiodicity[i + 1], p.aperiodicity.bins());
      p.aperiodicity.Encode(aperiodicity[i], band_aperiodicity[i]);
    }
  });
}

// Uses the same chunks as EncodeRows, but the envelope decoder takes no scratch buffer, so the
// slot number is ignored.
void FeatureCoder::DecodeRows(int count, const double* const* mel_cepstrum,
                              const double* const* band_aperiodicity, double* const* spectrogram,
                              double* const* aperiodicity, int threads) const {
  const Parts& p = *parts_;
  const int64_t chunks = (count + kFramesPerTask - 1) / kFramesPerTask;
  ParallelFor(ResolveThreadCount(threads), chunks, [&](int64_t chunk, int) {
    const int first = static_cast<int>(chunk) * kFramesPerTask;
    const int last = std::min(count, first + kFramesPerTask);
    p.envelope.DecodeRows(last - first, mel_cepstrum + first, spectrogram + first);
    for (int i = first; i < last; ++i) p.aperiodicity.Decode(band_aperiodicity[i], aperiodicity[i]);
  });
}

// The order matters: the contour comes first because its fft_size sets the parameter limits, then
// the parameters and band edges, which fix the table widths tested last. The first problem found
// is thrown.
void ValidateCodedFeatures(const CodedFeatures& coded) {
  ValidateContour(detail::ContourOfCoded(coded));
  const int fs = coded.sampling_frequency_hz, frames = coded.frame_count();
  try {
    // A band count below 1 is passed as 1, which leaves that case to the band edge test below and
    // its own message.
    CheckParameters(coded.fft_size, {coded.alpha, coded.order, std::max(coded.band_count(), 1)});
  } catch (const Error& e) {
    throw Error(std::string("meta: ") + e.what() + ".");
  }
  // The edges are compared for exact equality with freshly computed ones, so a stored record must
  // keep them at full double precision. The size test comes first, so BandEdgesHz is not called
  // when there are too few edges to form a band.
  if (coded.band_edges_hz.size() < 2 || coded.band_edges_hz != BandEdgesHz(fs, coded.band_count()))
    throw Error(Format("meta: the %zu band edges are not those of %d octave bands at %d Hz.",
                       coded.band_edges_hz.size(), coded.band_count(), fs));
  if (auto problem = FindTableProblem(coded.mel_cepstrum, frames, coded.order + 1, "coefficients"))
    throw Error("mel_cepstrum: " + *problem + ".");
  if (auto problem = FindTableProblem(coded.band_aperiodicity, frames, coded.band_count(), "bands"))
    throw Error("band_aperiodicity: " + *problem + ".");
}

CodedFeatures EncodeFeatures(const Features& features, const CodingOptions& options, int threads) {
  detail::CheckThreadCount(threads);
  ValidateFeatures(features);
  const CodingParameters p =
      ResolveCoding(features.sampling_frequency_hz, features.fft_size, options);
  // The tables start uninitialised, so EncodeRows has to fill every row before the record is
  // returned.
  CodedFeatures c = detail::CodedRecordFor(features, p);
  const FeatureCoder coder(c.sampling_frequency_hz, c.fft_size, p);
  // The row pointer tables are temporaries that live until the end of this statement, which is as
  // long as EncodeRows uses them.
  coder.EncodeRows(features.frame_count(), RowPointers(features.spectrogram).data(),
                   RowPointers(features.aperiodicity).data(), RowPointers(c.mel_cepstrum).data(),
                   RowPointers(c.band_aperiodicity).data(), ResolveThreadCount(threads));
  return c;
}

// Validation runs before the tables are allocated, and it covers the table shapes that DecodeRows
// relies on without checking.
Features DecodeFeatures(const CodedFeatures& coded, int threads) {
  detail::CheckThreadCount(threads);
  ValidateCodedFeatures(coded);
  Features f = detail::ContourOfCoded(coded);
  const int frames = coded.frame_count(), bins = coded.fft_size / 2 + 1;
  f.spectrogram = Matrix::Uninitialized(frames, bins);
  f.aperiodicity = Matrix::Uninitialized(frames, bins);
  const FeatureCoder coder(coded.sampling_frequency_hz, coded.fft_size, coded.parameters());
  coder.DecodeRows(frames, RowPointers(coded.mel_cepstrum).data(),
                   RowPointers(coded.band_aperiodicity).data(), RowPointers(f.spectrogram).data(),
                   RowPointers(f.aperiodicity).data(), ResolveThreadCount(threads));
  return f;
}

namespace detail {

// CopyContourFields does not carry f0_method or robust_f0, so both keep the defaults of a new
// Features record, unlike in ContourOf.
Features ContourOfCoded(const CodedFeatures& c) {
  Features f;
  CopyContourFields(c, f);
  return f;
}

CodedFeatures CodedContourOf(const Features& f) {
  CodedFeatures c;
  CopyContourFields(f, c);
  return c;
}

// The edges come from the same BandEdgesHz call that ValidateCodedFeatures compares against, which
// its exact test depends on. Coefficients run from 0 to order, hence the extra column: order 24
// needs 25.
CodedFeatures CodedRecordFor(const Features& contour, const CodingParameters& p) {
  CodedFeatures c = CodedContourOf(contour);
  c.alpha = p.alpha;
  c.order = p.order;
  c.band_edges_hz = BandEdgesHz(c.sampling_frequency_hz, p.band_count);
  const int frames = contour.frame_count();
  c.mel_cepstrum = Matrix::Uninitialized(frames, p.order + 1);
  c.band_aperiodicity = Matrix::Uninitialized(frames, p.band_count);
  return c;
}

}  // namespace detail
}  // namespace trivox
