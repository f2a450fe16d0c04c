// Band aperiodicity: dB means over octave bands, and their interpolation back to the bins.

#include "coding/band_aperiodicity.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/vector_math.h"

namespace trivox {
namespace {

// 20 / ln 10 and its inverse: dB from the natural log and back.
constexpr double kDbPerNeper = 8.685889638065035;
constexpr double kNeperPerDb = 0.11512925464970229;
constexpr double kLn2 = 0.6931471805599453;
// The ratio of kBandFloorDb, 10^(-200 / 20).
constexpr double kFloorRatio = 1e-10;

}  // namespace

int MaxBandCount(int fft_size) {
  int n = 0;
  while ((fft_size >> (n + 3)) > 1) ++n;
  return std::max(n, 1);
}

std::vector<double> BandEdgesHz(int sampling_frequency_hz, int band_count) {
  std::vector<double> edges(static_cast<std::size_t>(band_count) + 1);
  edges[0] = 0.0;
  for (int j = 1; j <= band_count; ++j)
    edges[j] = sampling_frequency_hz / 2.0 / std::ldexp(1.0, band_count - j);
  return edges;
}

BandAperiodicityCoder::BandAperiodicityCoder(const BandAperiodicitySettings& settings)
    : settings_(settings),
      bins_(settings.fft_size / 2 + 1),
      edges_hz_(BandEdgesHz(settings.sampling_frequency_hz, settings.band_count)) {
  const int n = settings.band_count;
  const double bin_hz = static_cast<double>(settings.sampling_frequency_hz) / settings.fft_size;
  first_bin_.assign(static_cast<std::size_t>(n) + 1, bins_);
  first_bin_[0] = 0;
  for (int j = 1; j < n; ++j) {
    int k = first_bin_[j - 1];
    while (k < bins_ && k * bin_hz < edges_hz_[j]) ++k;
    first_bin_[j] = k;
  }
  std::vector<double> centre(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) centre[j] = 0.5 * (edges_hz_[j] + edges_hz_[j + 1]);
  lower_.resize(static_cast<std::size_t>(bins_));
  share_.resize(static_cast<std::size_t>(bins_));
  int j = 0;
  for (int k = 0; k < bins_; ++k) {
    const double f = k * bin_hz;
    while (j + 1 < n && centre[j + 1] <= f) ++j;
    lower_[k] = j;
    share_[k] = (j + 1 < n && f > centre[j]) ? (f - centre[j]) / (centre[j + 1] - centre[j]) : 0.0;
  }
  first_held_bin_ = bins_ - 1;
  while (first_held_bin_ > 0 && lower_[first_held_bin_ - 1] == n - 1) --first_held_bin_;
}

// std::frexp of a positive normal v (as every floored ratio is), from its bits: the mantissa in
// [0.5, 1) returned, the power of two in e.
double SplitNormal(double v, int& e) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  e = static_cast<int>((bits >> 52) & 0x7ff) - 1022;
  return std::bit_cast<double>((bits & 0x800fffffffffffffULL) | 0x3fe0000000000000ULL);
}

// The mean natural log of values[begin ... end), each at least kFloorRatio, as the log of their
// product over their count: the product is kept as a mantissa and a power of two, so one log
// serves the band.
double MeanLog(const double* values, int begin, int end) {
  double mantissa = 1.0;
  long long exponent = 0;
  for (int k = begin; k < end; ++k) {
    int e = 0;
    mantissa *= SplitNormal(std::max(values[k], kFloorRatio), e);
    exponent += e;
    if (mantissa < 0x1p-900) {
      mantissa = std::frexp(mantissa, &e);
      exponent += e;
    }
  }
  return (Log(mantissa) + static_cast<double>(exponent) * kLn2) / (end - begin);
}

void BandAperiodicityCoder::Encode(const double* aperiodicity, double* levels) const {
  for (int j = 0; j < settings_.band_count; ++j) {
    const int begin = first_bin_[j], end = first_bin_[j + 1];
    levels[j] = end > begin ? kDbPerNeper * MeanLog(aperiodicity, begin, end) : kBandFloorDb;
  }
}

void BandAperiodicityCoder::Decode(const double* levels, double* aperiodicity) const {
  const int n = settings_.band_count;
  for (int k = 0; k < bins_; ++k) {
    const int j = lower_[k];
    const double low = levels[j], high = levels[std::min(j + 1, n - 1)];
    const double db = share_[k] == 0.0 ? low : (high - low) * share_[k] + low;
    aperiodicity[k] = kNeperPerDb * std::min(db, 0.0);
  }
  // The bins above the highest band centre hold its level: one exponential serves them all.
  const int held = first_held_bin_;
  ExpArray(aperiodicity, held + 1, aperiodicity);
  std::fill(aperiodicity + held + 1, aperiodicity + bins_, aperiodicity[held]);
}

}  // namespace trivox
