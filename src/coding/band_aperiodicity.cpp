// Band aperiodicity: dB means over octave bands, and their interpolation back to the bins.

#include "coding/band_aperiodicity.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "coding/cepstrum_kernels.h"
#include "core/vector_math.h"

namespace trivox {
namespace {

// 20 / ln 10 and its inverse: dB from the natural log and back.
constexpr double kDbPerNeper = 8.685889638065035;
constexpr double kNeperPerDb = 0.11512925464970229;
constexpr double kLn2 = 0.6931471805599453;
// The ratio of kBandFloorDb, 10^(-200 / 20).
constexpr double kFloorRatio = 1e-10;
// Bands whose logs are taken in one call.
constexpr int kMaxBands = 16;
// Interleaved chains of a ramp's geometric progression.
constexpr int kRampChains = 8;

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
  // Runs of bins: the bins up to the lowest centre and from the highest centre on hold one level;
  // between two centres the level rises or falls by the same share of the ramp per bin.
  for (int k = 0; k < bins_; ++k) {
    const int band = lower_[k];
    const bool held = band == n - 1 || k * bin_hz <= centre[0];
    const double share_step = held ? 0.0 : bin_hz / (centre[band + 1] - centre[band]);
    if (ramps_.empty() || ramps_.back().band != band || ramps_.back().share_step != share_step)
      ramps_.push_back({k, 0, band, share_step});
    ++ramps_.back().count;
  }
}

namespace {

// std::frexp of a positive normal v, from its bits: the mantissa in [0.5, 1) returned, the power
// of two in e.
double SplitNormal(double v, int& e) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  e = static_cast<int>((bits >> 52) & 0x7ff) - 1022;
  return std::bit_cast<double>((bits & 0x800fffffffffffffULL) | 0x3fe0000000000000ULL);
}

// The product of a band's ratios runs in kChains interleaved chains (chain l takes the bins
// begin + l, begin + l + kChains, ...), so the multiplies do not wait on one another. Every
// kStepsPerSplit steps each chain is split into a mantissa in [0.5, 1) and a power of two: the
// floored ratios lie in [1e-10, 1], so a chain stays above 0.5e-160 between splits, far from
// underflow.
constexpr int kChains = 8;
constexpr int kStepsPerSplit = 16;

void SplitChains(double* chain, long long& exponent) {
  for (int l = 0; l < kChains; ++l) {
    int e = 0;
    chain[l] = SplitNormal(chain[l], e);
    exponent += e;
  }
}

// The product of values[begin ... end), each floored at kFloorRatio, as mantissa * 2^exponent
// with the mantissa in [2^-8, 1): so one log serves the band.
struct Product {
  double mantissa;
  long long exponent;
};

Product ProductOf(const double* values, int begin, int end) {
  double chain[kChains];
  std::fill(chain, chain + kChains, 1.0);
  long long exponent = 0;
  int k = begin, steps = 0;
  for (; k + kChains <= end; k += kChains) {
    for (int l = 0; l < kChains; ++l) chain[l] *= std::max(values[k + l], kFloorRatio);
    if (++steps == kStepsPerSplit) {
      SplitChains(chain, exponent);
      steps = 0;
    }
  }
  for (int l = 0; k + l < end; ++l) chain[l] *= std::max(values[k + l], kFloorRatio);
  SplitChains(chain, exponent);
  // Eight mantissas in [0.5, 1): their product is at least 2^-8.
  double mantissa = 1.0;
  for (int l = 0; l < kChains; ++l) mantissa *= chain[l];
  return {mantissa, exponent};
}

}  // namespace

void BandAperiodicityCoder::Encode(const double* aperiodicity, double* levels) const {
  // Each band's mean log is the log of its product over its count; the bands' mantissas take
  // their logs in one call.
  const int n = settings_.band_count;
  double mantissa[kMaxBands], log_mantissa[kMaxBands];
  long long exponent[kMaxBands];
  for (int j0 = 0; j0 < n; j0 += kMaxBands) {
    const int count = std::min(kMaxBands, n - j0);
    for (int i = 0; i < count; ++i) {
      const int begin = first_bin_[j0 + i], end = first_bin_[j0 + i + 1];
      const Product p = end > begin ? ProductOf(aperiodicity, begin, end) : Product{1.0, 0};
      mantissa[i] = p.mantissa;
      exponent[i] = p.exponent;
    }
    LogOfPositive(mantissa, count, log_mantissa);
    for (int i = 0; i < count; ++i) {
      const int j = j0 + i, bins = first_bin_[j + 1] - first_bin_[j];
      levels[j] =
          bins > 0
              ? kDbPerNeper * ((log_mantissa[i] + static_cast<double>(exponent[i]) * kLn2) / bins)
              : kBandFloorDb;
    }
  }
}

void BandAperiodicityCoder::Decode(const double* levels, double* aperiodicity) const {
  const int n = settings_.band_count;
  // The dB level of bin k, clamped at 0 dB (a ratio of 1).
  auto level_db = [&](int k) {
    const int j = lower_[k];
    const double low = levels[j], high = levels[std::min(j + 1, n - 1)];
    const double db = share_[k] == 0.0 ? low : (high - low) * share_[k] + low;
    return std::min(db, 0.0);
  };
  // Between two centres the level is linear in the bin, so the ratio is a geometric progression:
  // kRampChains interleaved chains, each started by an exponential at its first bin and stepped
  // by the exponential of kRampChains bins' slope. All runs' exponentials are taken in one call.
  // A ramp that rises above 0 dB somewhere (only coded levels from elsewhere do) takes one
  // exponential per bin, clamped.
  constexpr int kSlots = kRampChains + 1;
  const int slots = static_cast<int>(ramps_.size()) * kSlots;
  double local[24 * kSlots];
  std::vector<double> heap;
  double* e = local;
  if (slots > 24 * kSlots) {
    heap.resize(static_cast<std::size_t>(slots));
    e = heap.data();
  }
  std::fill(e, e + slots, 0.0);
  for (std::size_t r = 0; r < ramps_.size(); ++r) {
    const Ramp& ramp = ramps_[r];
    double* slot = e + r * kSlots;
    const double low = levels[ramp.band], high = levels[std::min(ramp.band + 1, n - 1)];
    if (ramp.share_step == 0.0) {
      slot[0] = kNeperPerDb * std::min(low, 0.0);
    } else if (low <= 0.0 && high <= 0.0) {
      const int chains = std::min(kRampChains, ramp.count);
      for (int l = 0; l < chains; ++l) slot[l] = kNeperPerDb * level_db(ramp.first_bin + l);
      slot[kRampChains] = kNeperPerDb * ((high - low) * ramp.share_step * chains);
    }
  }
  ExpArray(e, slots, e);
  for (std::size_t r = 0; r < ramps_.size(); ++r) {
    const Ramp& ramp = ramps_[r];
    const double* slot = e + r * kSlots;
    double* out = aperiodicity + ramp.first_bin;
    const double low = levels[ramp.band], high = levels[std::min(ramp.band + 1, n - 1)];
    if (ramp.share_step == 0.0) {
      std::fill(out, out + ramp.count, slot[0]);
    } else if (low > 0.0 || high > 0.0) {
      for (int i = 0; i < ramp.count; ++i) out[i] = kNeperPerDb * level_db(ramp.first_bin + i);
      ExpArray(out, ramp.count, out);
    } else {
      const int chains = std::min(kRampChains, ramp.count);
      const double step = slot[kRampChains];
      double chain[kRampChains];
      std::copy(slot, slot + kRampChains, chain);
      std::copy(chain, chain + chains, out);
      // Rounding may carry a product a few ulps past a ratio of 1 near a 0 dB end.
      int i = chains;
      for (; i + kRampChains <= ramp.count; i += kRampChains)
        for (int l = 0; l < kRampChains; ++l)
          out[i + l] = chain[l] = std::min(chain[l] * step, 1.0);
      for (int l = 0; i + l < ramp.count; ++l) out[i + l] = std::min(chain[l] * step, 1.0);
    }
  }
}

}  // namespace trivox
