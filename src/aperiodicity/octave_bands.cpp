// Dyadic octave band decomposition and the band values of every band.

#include "aperiodicity/octave_bands.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "aperiodicity/band_predictor.h"
#include "core/parallel_errors.h"
#include "core/vector_math.h"

namespace trivox {
namespace {

// Samples of zeros appended to each level's signal: room for the filter tails (at most 40) and
// the band's own extension by 41 samples per level.
constexpr int kLevelPadding = 82;
constexpr double kLn2 = 0.6931471805599453;

// Delay numerator: the analysis position of a frame in a band of rate r is shifted by 20.5 / r
// seconds, well under one band sample.
constexpr double kBandDelayNumerator = 20.5;

// First halves and centre taps; both filters are symmetric.
constexpr double kHighPassHalf[21] = {
    0.00041447996898231424, 0.0007812505141729248, -0.0010917236836275842, -0.001986792567596759,
    0.0020903896961562292,  0.004094057027284935,  -0.0034025808529816698, -0.007496154127205602,
    0.004972263339933064,   0.012738791249119802,  -0.006696032689574911,  -0.020694051570247052,
    0.008432436565041345,   0.03307438375870053,   -0.010018936738799522,  -0.05423136140580825,
    0.011293988915051487,   0.10020081367388213,   -0.012120546202484579,  -0.316300210390957,
    0.5124068258062764};
constexpr double kLowPassHalf[19] = {
    -0.0006548817007748305, 7.561994958159384e-05, 0.0020408456937895227, -0.0007468053532203044,
    -0.004350223568826493,  0.0025966428382642732, 0.007639602282756696,  -0.006490411890149785,
    -0.011765804538954506,  0.013649908479276255,  0.01636866479016021,   -0.026075976030529347,
    -0.020910294856659444,  0.04826072503231665,   0.02476784661104811,   -0.09617846758336064,
    -0.027359756709866623,  0.3148805216163004,    0.5282734359405503};

int HalfUp(int n) { return (n + 1) / 2; }  // round(n / 2) for n >= 0

}  // namespace

int OctaveBandCount(int fs) {
  return static_cast<int>(Log(static_cast<double>(fs) / 600.0) / kLn2);
}

void InitBandFilters(double* high_pass, double* low_pass) {
  for (int k = 0; k <= kHighBandTaps / 2; ++k) {
    high_pass[k] = kHighPassHalf[k];
    high_pass[kHighBandTaps - 1 - k] = kHighPassHalf[k];
  }
  for (int k = 0; k <= kLowBandTaps / 2; ++k) {
    low_pass[k] = kLowPassHalf[k];
    low_pass[kLowBandTaps - 1 - k] = kLowPassHalf[k];
  }
}

namespace {

// Outputs per block of the direct split: the accumulators of one block stay in the first-level
// cache while every tap passes over them.
constexpr int kSplitBlock = 512;
constexpr int kSplitBlocksPerTask = 16;
// Zeros before the even and odd samples: the longest filter reaches 20 samples back in each.
constexpr int kPhasePadding = kHighBandTaps / 2;

// out[i] = sum over t of h[t] a[2i - t], t in index order, for i < count, from the even samples
// e[m] = a[2m] and the odd ones o[m] = a[2m + 1], both starting kPhasePadding samples early.
// The loop over i is the inner one, so that every output's sum runs in the order of t whether the
// compiler vectorises it or not.
void FilterKeptBlock(const double* even, const double* odd, const double* h, int taps, int count,
                     double* out) {
  const double* e = even + kPhasePadding;
  const double* o = odd + kPhasePadding;
  for (int i = 0; i < count; ++i) out[i] = h[0] * e[i];
  for (int t = 1; t < taps; ++t) {
    const double c = h[t];
    // a[2k - t] is e[k - t/2] for even t and o[k - (t+1)/2] for odd t.
    const double* source = (t % 2 == 0) ? e - t / 2 : o - (t + 1) / 2;
    for (int i = 0; i < count; ++i) out[i] += c * source[i];
  }
}

// The even samples e[p] = a(2m) and the odd ones o[p] = a(2m + 1) of m = k_first - kPhasePadding
// + p for the outputs k_first ... k_first + count - 1, where a(m) is 0 outside 0 ... len - 1 and
// part[m - held.begin] inside. Samples the filters cannot reach (the odd one of the last output)
// may lie beyond the part and are written as 0.
void SplitPhases(const double* part, const BandSampleRange& held, int64_t len, int64_t k_first,
                 int64_t count, double* even, double* odd) {
  const auto at = [&](int64_t m) {
    return m < 0 || m >= len || m < held.begin || m >= held.end ? 0.0 : part[m - held.begin];
  };
  for (int64_t p = 0; p < count + kPhasePadding; ++p) {
    const int64_t m = k_first - kPhasePadding + p;
    even[p] = at(2 * m);
    odd[p] = at(2 * m + 1);
  }
}

// Both filters at the kept outputs k_first ... k_first + count - 1 of a signal of len samples
// held over the range held in part (see SplitPhases): band[k - k_first] and low[k - k_first].
// even and odd hold count + kPhasePadding doubles each.
void SplitBandRange(const double* part, const BandSampleRange& held, int64_t len, int64_t k_first,
                    int64_t count, const double* high_pass, const double* low_pass, double* even,
                    double* odd, double* low, double* band) {
  SplitPhases(part, held, len, k_first, count, even, odd);
  // The blocks are independent: inside a team the team shares them as tasks.
  const int64_t blocks = (count + kSplitBlock - 1) / kSplitBlock;
  TaskGroup tasks;
  for (int64_t first = 0; first < blocks; first += kSplitBlocksPerTask) {
    const int64_t last = std::min(blocks, first + kSplitBlocksPerTask);
    tasks.Spawn([=] {
      for (int64_t b = first; b < last; ++b) {
        const int64_t k0 = b * kSplitBlock;
        const int block_count = static_cast<int>(std::min<int64_t>(kSplitBlock, count - k0));
        FilterKeptBlock(even + k0, odd + k0, high_pass, kHighBandTaps, block_count, band + k0);
        FilterKeptBlock(even + k0, odd + k0, low_pass, kLowBandTaps, block_count, low + k0);
      }
    });
  }
  tasks.Wait();
}

BandSampleRange Hull(const BandSampleRange& a, const BandSampleRange& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.begin, b.begin), std::max(a.end, b.end)};
}

// The input samples that outputs [begin, end) of a split read: a(2k - 40) ... a(2k), within the
// input's len samples.
BandSampleRange SplitInputRange(const BandSampleRange& outputs, int64_t len) {
  if (outputs.empty()) return {};
  const BandSampleRange input{std::max<int64_t>(0, 2 * outputs.begin - (kHighBandTaps - 1)),
                              std::min<int64_t>(len, 2 * (outputs.end - 1) + 1)};
  return input.empty() ? BandSampleRange{} : input;
}

// Resizes v to n doubles; an array that must grow gets a quarter more room, so that the next
// blocks, whose stretches differ a little in length, reuse its pages.
void ResizeWithSlack(std::vector<double>& v, std::size_t n) {
  if (n > v.capacity()) v.reserve(n + n / 4);
  v.resize(n);
}

// Frames per task of the predictor.
constexpr int kFramesPerTask = 32;

}  // namespace

void SplitBandAtKeptSamples(const double* a, int len, int n, const double* high_pass,
                            const double* low_pass, double* low, double* band) {
  const int count = HalfUp(n);
  std::vector<double> even(static_cast<std::size_t>(count + kPhasePadding));
  std::vector<double> odd(even.size());
  SplitBandRange(a, {0, len}, len, 0, count, high_pass, low_pass, even.data(), odd.data(), low,
                 band);
}

int64_t OctaveSplitPlan::band_length(int j) const {
  return half_length[static_cast<std::size_t>(j == 0 ? n_bands - 2 : n_bands - 1 - j)];
}

double OctaveSplitPlan::band_rate_hz(int j) const {
  return rate_hz[static_cast<std::size_t>(j == 0 ? n_bands - 2 : n_bands - 1 - j)];
}

OctaveSplitPlan PlanOctaveSplits(int64_t signal_length, int fs) {
  OctaveSplitPlan plan;
  plan.n_bands = OctaveBandCount(fs);
  plan.signal_rate_hz = fs;
  int64_t len = signal_length;
  for (int i = 0; i < plan.n_bands - 1; ++i) {
    const int64_t half = (len + kLevelPadding + 1) / 2;
    plan.input_length.push_back(len);
    plan.half_length.push_back(half);
    plan.rate_hz.push_back(2.0 * (fs / std::ldexp(1.0, i + 2)));
    len = half;
  }
  return plan;
}

OctaveExcerptRanges PlanBandExcerpts(const OctaveSplitPlan& plan,
                                     const std::vector<BandSampleRange>& needed) {
  const int splits = plan.n_bands - 1;
  OctaveExcerptRanges ranges;
  ranges.outputs.resize(static_cast<std::size_t>(std::max(splits, 0)));
  ranges.inputs.resize(ranges.outputs.size());
  // What the split below reads of this split's low band; below the last split, band 0.
  BandSampleRange below = needed[0];
  for (int i = splits - 1; i >= 0; --i) {
    const auto s = static_cast<std::size_t>(i);
    ranges.outputs[s] = Hull(needed[static_cast<std::size_t>(plan.n_bands - 1 - i)], below);
    ranges.inputs[s] = SplitInputRange(ranges.outputs[s], plan.input_length[s]);
    below = ranges.inputs[s];
  }
  return ranges;
}

OctaveBandAnalysis::OctaveBandAnalysis(const OctaveSplitPlan& plan, const double* f0,
                                       const double* frame_times, int first, int count,
                                       int window_ms, int64_t max_span_samples,
                                       OctaveBandBuffers buffers)
    : plan_(plan),
      f0_(f0),
      frame_times_(frame_times),
      window_ms_(window_ms),
      buffers_(std::move(buffers)) {
  PlanStretches(first, count, max_span_samples);
  AllocateBuffers();
}

namespace {

// The samples of band j that the predictor reads for the frames first ... end - 1.
BandSampleRange BandReadRange(const OctaveSplitPlan& plan, const double* f0,
                              const double* frame_times, int window_ms, int j, int first, int end) {
  const double rate = plan.band_rate_hz(j);
  const double delay = kBandDelayNumerator / rate;
  const int window_length = detail::PredictorWindowLength(window_ms, rate);
  BandSampleRange range;
  for (int i = first; i < end; ++i) {
    if (f0[i] == 0.0) continue;
    const FramePlacement placement = PlaceVoicedFrame(frame_times[i], f0[i], rate, delay);
    range = Hull(range, FrameReadRange(placement, window_length, plan.band_length(j)));
  }
  return range;
}

std::vector<BandSampleRange> BandNeeds(const OctaveSplitPlan& plan, const double* f0,
                                       const double* frame_times, int window_ms, int first,
                                       int end) {
  std::vector<BandSampleRange> needed(static_cast<std::size_t>(plan.n_bands));
  for (int j = 0; j < plan.n_bands; ++j)
    needed[static_cast<std::size_t>(j)] =
        BandReadRange(plan, f0, frame_times, window_ms, j, first, end);
  return needed;
}

}  // namespace

BandSampleRange OctaveBandSignalRange(const OctaveSplitPlan& plan, const double* f0,
                                      const double* frame_times, int first, int count,
                                      int window_ms) {
  if (plan.n_bands < 2 || count <= 0) return {};
  const std::vector<BandSampleRange> needed =
      BandNeeds(plan, f0, frame_times, window_ms, first, first + count);
  return PlanBandExcerpts(plan, needed).inputs[0];
}

void OctaveBandAnalysis::PlanStretches(int first, int count, int64_t max_span_samples) {
  const int end = first + count;
  for (int begin = first; begin < end;) {
    int stop = begin + 1;
    while (stop < end &&
           (frame_times_[stop] - frame_times_[begin]) * plan_.signal_rate_hz <= max_span_samples)
      ++stop;
    stretches_.push_back(
        {begin, stop,
         PlanBandExcerpts(plan_, BandNeeds(plan_, f0_, frame_times_, window_ms_, begin, stop))});
    begin = stop;
  }
}

void OctaveBandAnalysis::AllocateBuffers() {
  const int splits = plan_.n_bands - 1;
  const auto size_of = [](const BandSampleRange& r) {
    return static_cast<std::size_t>(r.empty() ? 0 : r.end - r.begin);
  };
  std::size_t signal = 0, outputs = 0;
  std::vector<std::size_t> band(static_cast<std::size_t>(std::max(plan_.n_bands, 0)), 0);
  for (const Stretch& stretch : stretches_) {
    if (splits < 1) break;
    signal = std::max(signal, size_of(stretch.ranges.inputs[0]));
    for (int i = 0; i < splits; ++i) {
      const std::size_t n = size_of(stretch.ranges.outputs[static_cast<std::size_t>(i)]);
      outputs = std::max(outputs, n);
      std::size_t& b = band[static_cast<std::size_t>(plan_.n_bands - 1 - i)];
      b = std::max(b, n);
    }
  }
  // Every stretch writes the parts of the arrays it reads, so arrays handed on keep their old
  // values.
  ResizeWithSlack(buffers_.signal_part, signal);
  ResizeWithSlack(buffers_.even, outputs + kPhasePadding);
  ResizeWithSlack(buffers_.odd, outputs + kPhasePadding);
  ResizeWithSlack(buffers_.low, outputs);
  ResizeWithSlack(buffers_.next_low, outputs);
  buffers_.band_samples.resize(band.size());
  for (std::size_t j = 1; j < band.size(); ++j) ResizeWithSlack(buffers_.band_samples[j], band[j]);
  views_.resize(band.size());
}

void OctaveBandAnalysis::SplitStretch(const OctaveExcerptRanges& ranges) {
  double high_pass[kHighBandTaps];
  double low_pass[kLowBandTaps];
  InitBandFilters(high_pass, low_pass);
  const int n_bands = plan_.n_bands;
  // The input of the next split: the signal's part at first, then the low band of the split
  // before, held over that split's outputs.
  const double* input = buffers_.signal_part.data();
  BandSampleRange held = ranges.inputs[0];
  for (int i = 0; i < n_bands - 1; ++i) {
    const auto s = static_cast<std::size_t>(i);
    const BandSampleRange& outputs = ranges.outputs[s];
    const auto j = static_cast<std::size_t>(n_bands - 1 - i);
    double* band = buffers_.band_samples[j].data();
    if (!outputs.empty())
      SplitBandRange(input, held, plan_.input_length[s], outputs.begin, outputs.end - outputs.begin,
                     high_pass, low_pass, buffers_.even.data(), buffers_.odd.data(),
                     buffers_.next_low.data(), band);
    views_[j] = {band, outputs.begin, plan_.half_length[s]};
    std::swap(buffers_.low, buffers_.next_low);  // the split's input is no longer read
    input = buffers_.low.data();
    held = outputs;
  }
  // The remaining low band is band 0, at the rate of the last split's outputs.
  views_[0] = {buffers_.low.data(), held.begin, plan_.band_length(0)};
}

void OctaveBandAnalysis::PredictStretch(const Stretch& stretch, double* const* rows) {
  const int task_count = (stretch.end - stretch.first + kFramesPerTask - 1) / kFramesPerTask;
  // The bands' tasks write separate values, so all of them are made before the one wait.
  TaskGroup tasks;
  for (int j = 0; j < plan_.n_bands; ++j) {
    const BandView band = views_[static_cast<std::size_t>(j)];
    const double rate = plan_.band_rate_hz(j);
    const double delay = kBandDelayNumerator / rate;
    for (int task = 0; task < task_count; ++task) {
      const int begin = stretch.first + task * kFramesPerTask;
      const int stop = std::min(stretch.end, begin + kFramesPerTask);
      tasks.Spawn([this, band, rate, delay, j, begin, stop, rows, &stretch] {
        EstimateBandAperiodicityOfFrames(band, f0_, frame_times_, begin, stop, window_ms_, j,
                                         rows + (begin - stretch.first), rate, delay);
      });
    }
  }
  tasks.Wait();
}

void OctaveBandAnalysis::Run(const SampleRangeReader& read_signal, double* const* rows) {
  if (plan_.n_bands < 2) return;
  const int first = stretches_.empty() ? 0 : stretches_.front().first;
  for (const Stretch& stretch : stretches_) {
    const BandSampleRange& signal_range = stretch.ranges.inputs[0];
    if (!signal_range.empty())
      read_signal(signal_range.begin, signal_range.end - signal_range.begin,
                  buffers_.signal_part.data());
    SplitStretch(stretch.ranges);
    PredictStretch(stretch, rows + (stretch.first - first));
  }
}

}  // namespace trivox
