#pragma once
// Octave band decomposition of the aperiodicity estimator: a dyadic bank of two fixed
// linear-phase FIR filters, evaluated directly at the samples each level keeps. At each level the
// current signal is split at a quarter of its rate; the high band, decimated to half the rate, is
// analysed by the periodic predictor, and the low band, decimated likewise, is split again. The
// last low band is analysed as band 0. Band j (j >= 1) covers fs / 2^(n_bands-j+1) ... fs /
// 2^(n_bands-j) Hz at the rate fs / 2^(n_bands-j); band 0 covers 0 ... fs / 2^n_bands Hz at the
// rate fs / 2^(n_bands-1).

#include <cstdint>
#include <utility>
#include <vector>

#include "aperiodicity/band_predictor.h"
#include "fft/fft_work.h"
#include "signal/block_decimation.h"

namespace trivox {

inline constexpr int kHighBandTaps = 41;
inline constexpr int kLowBandTaps = 37;

// Frame times spanning at most this many signal samples are analysed together: the band parts
// of one stretch, with their margins, take about four times as many doubles (16 MB).
inline constexpr int64_t kMaxBandStretchSamples = int64_t{1} << 19;

// n_bands = trunc(log2(fs / 600)): 3, 4, 5, 6, 6 at 8000, 16000, 22050, 44100, 48000 Hz.
int OctaveBandCount(int fs);

// The splits of a signal of signal_length samples at fs Hz into OctaveBandCount(fs) bands, from
// the top band down: split i filters a signal of input_length[i] samples (the signal itself, then
// the low band of the split before) and keeps half_length[i] = round((input_length[i] + 82) / 2)
// outputs of each filter, at the rate rate_hz[i]. Lengths are 64-bit: the warped signal may be
// longer than a 32-bit count.
struct OctaveSplitPlan {
  int n_bands = 0;
  double signal_rate_hz = 0.0;
  std::vector<int64_t> input_length;
  std::vector<int64_t> half_length;
  std::vector<double> rate_hz;

  // Band j's length and rate (band 0 lowest: the low band of the last split).
  int64_t band_length(int j) const;
  double band_rate_hz(int j) const;
};

OctaveSplitPlan PlanOctaveSplits(int64_t signal_length, int fs);

// What a part of the bands costs: the range of outputs every split computes (both filters) and
// the range of its input that they read. inputs[0] is the range of the signal itself.
struct OctaveExcerptRanges {
  std::vector<BandSampleRange> outputs;
  std::vector<BandSampleRange> inputs;
};

// The ranges that give every band j at least the samples needed[j] (band 0 first; an empty range
// asks for none): each split's outputs cover its band's needs and the input of the split below.
OctaveExcerptRanges PlanBandExcerpts(const OctaveSplitPlan& plan,
                                     const std::vector<BandSampleRange>& needed);

// The samples of the signal that the band analysis of the frames first ... first + count - 1
// reads (the input range of the top split), in whatever stretches they are analysed: the frames'
// predictor segments in every band, widened by the splits' filters. Empty when no frame is voiced.
BandSampleRange OctaveBandSignalRange(const OctaveSplitPlan& plan, const double* f0,
                                      const double* frame_times, int first, int count,
                                      int window_ms);

// The work arrays of an OctaveBandAnalysis: the signal's part, the phases and low bands of the
// splits, and the band parts. An analysis sizes them for its stretches; handed from one analysis
// to the next, they keep their pages, so that blocks of frames do not fault in fresh memory.
struct OctaveBandBuffers {
  std::vector<double> signal_part;
  std::vector<double> even;
  std::vector<double> odd;
  std::vector<double> low;
  std::vector<double> next_low;
  std::vector<std::vector<double>> band_samples;  // bands 1 ... n_bands - 1
};

// The band analysis of the frames first ... first + count - 1 of a signal split as plan says. The
// frames are cut into stretches whose frame times span at most max_span_samples signal samples;
// each stretch is analysed from the band parts its predictor segments read, computed from the
// part of the signal they depend on. The constructor plans the stretches and allocates, in the
// calling thread, buffers for the largest, which every stretch reuses (in buffers, if given, whose
// arrays it takes over; ReleaseBuffers hands them on). f0 (Hz, 0 = unvoiced),
// frame_times (seconds) and window_ms (the predictor's window in milliseconds), indexed by frame;
// the arrays are held, not copied. One instance per thread.
class OctaveBandAnalysis {
 public:
  OctaveBandAnalysis(const OctaveSplitPlan& plan, const double* f0, const double* frame_times,
                     int first, int count, int window_ms,
                     int64_t max_span_samples = kMaxBandStretchSamples,
                     OctaveBandBuffers buffers = {});

  // The work arrays, for the next analysis; this one may no longer run.
  OctaveBandBuffers ReleaseBuffers() { return std::move(buffers_); }

  // Fills rows[i][j] with the value of band j in frame first + i, reading the signal through
  // read_signal(begin, count, out) once per stretch. The splits' blocks of outputs and the
  // predictor's frames are tasks (core/team.h): inside a team the team shares them. Every
  // value is that of the whole signal analysed at once, whatever the stretches.
  void Run(const SampleRangeReader& read_signal, double* const* rows);

 private:
  struct Stretch {
    int first = 0;
    int end = 0;
    OctaveExcerptRanges ranges;
  };

  void PlanStretches(int first, int count, int64_t max_span_samples);
  void AllocateBuffers();
  // The band parts of one stretch into the buffers, views_[j] viewing band j.
  void SplitStretch(const OctaveExcerptRanges& ranges);
  void PredictStretch(const Stretch& stretch, double* const* rows);

  const OctaveSplitPlan& plan_;
  const double* f0_;
  const double* frame_times_;
  int window_ms_;
  std::vector<Stretch> stretches_;
  OctaveBandBuffers buffers_;
  std::vector<BandView> views_;
};

// The two half-band filters evaluated directly at the kept samples: band[k] is
// sum_t high_pass[t] a[2k - t] over t = 0 ... 40 in that order, low[k] the same with the 37 taps
// of low_pass (a is 0 outside 0 ... len-1), for 2k < n, n = len + 82. They equal the even
// samples of the two full convolutions to rounding. Neither output may alias a.
void SplitBandAtKeptSamples(const double* a, int len, int n, const double* high_pass,
                            const double* low_pass, double* low, double* band);

// The high-pass (41 taps) and low-pass (37 taps) half-band filters.
void InitBandFilters(double* high_pass, double* low_pass);

}  // namespace trivox
