#pragma once
// Band aperiodicity: an aperiodicity row (amplitude ratios in [0, 1] at the bins k * fs /
// fft_size) coded as the mean of its level in dB, 20 log10 a, over a few frequency bands.
//
// Band rule: n bands split 0 ... fs / 2 into octaves down from the top, edges
//   e[0] = 0,  e[j] = (fs / 2) / 2^(n - j) for j = 1 ... n,
// so at 16 kHz the 5 default bands end at 500, 1000, 2000, 4000 and 8000 Hz. The aperiodicity is
// estimated per octave and interpolated linearly in the log between octave edges, so an octave
// band's mean in dB is the level at the band's centre. A bin belongs to the band whose edges
// hold its frequency (e[j] <= f < e[j + 1]; the top band keeps fs / 2). Values below
// kBandFloorDb (a ratio of 1e-10) count as that floor.
//
// Decoding interpolates the level linearly in frequency between the band centres
// (e[j] + e[j + 1]) / 2, holds the lowest and highest centre's level below and above them, and
// clamps the ratio to [0, 1].

#include <vector>

namespace trivox {

inline constexpr double kBandFloorDb = -200.0;

struct BandAperiodicitySettings {
  int sampling_frequency_hz = 16000;
  int fft_size = 1024;  // rows of fft_size / 2 + 1 bins
  int band_count = 5;   // 1 ... MaxBandCount(fft_size)
};

// The most bands a row supports: the lowest band, fs / 2^(n + 1) wide, then spans at least four
// bins.
int MaxBandCount(int fft_size);

// The n + 1 band edges in Hz of the band rule.
std::vector<double> BandEdgesHz(int sampling_frequency_hz, int band_count);

// Codes and decodes aperiodicity rows; const calls may run on any number of threads at once.
class BandAperiodicityCoder {
 public:
  explicit BandAperiodicityCoder(const BandAperiodicitySettings& settings);

  int bins() const { return bins_; }
  int band_count() const { return settings_.band_count; }
  const std::vector<double>& edges_hz() const { return edges_hz_; }

  // aperiodicity: bins values in [0, 1]; levels: band_count values in dB out.
  void Encode(const double* aperiodicity, double* levels) const;
  // levels: band_count values in dB; aperiodicity: bins values in [0, 1] out.
  void Decode(const double* levels, double* aperiodicity) const;

 private:
  BandAperiodicitySettings settings_;
  int bins_;
  std::vector<double> edges_hz_;
  std::vector<int> first_bin_;  // band j holds bins first_bin_[j] ... first_bin_[j + 1] - 1
  // Decoding: bin k lies between the centres of bands lower_[k] and lower_[k] + 1 (the same band
  // twice outside the centres), at the fraction share_[k] of the way.
  std::vector<int> lower_;
  std::vector<double> share_;
  // Decoding runs of bins: count bins from first_bin on, between the centres of band and band + 1
  // at share_step more of the way per bin, or holding band's level (share_step 0).
  struct Ramp {
    int first_bin, count, band;
    double share_step;
  };
  std::vector<Ramp> ramps_;
};

}  // namespace trivox
