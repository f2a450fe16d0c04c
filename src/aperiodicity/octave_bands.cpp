// Dyadic octave band decomposition and the band values of every band.

#include "aperiodicity/octave_bands.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "aperiodicity/band_predictor.h"
#include "core/large_buffer.h"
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

namespace detail {

int LevelTransformLength(int n) {
  const int exponent = static_cast<int>(Log(static_cast<double>(n)) / kLn2);
  return 1 << (exponent + 1);
}

std::vector<OctaveLevel> PlanOctaveLevels(int x_length, int n_bands) {
  std::vector<OctaveLevel> levels;
  int len = x_length;
  for (int level = 0; level < n_bands - 1; ++level) {
    const int n = len + kLevelPadding;
    levels.push_back({n, LevelTransformLength(n), HalfUp(n)});
    len = HalfUp(n);
  }
  return levels;
}

}  // namespace detail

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

void TransformSignal(const double* x, int len, int fft_len, ForwardFftWork& forward_work,
                     ComplexValue* spectrum) {
  double* waveform = forward_work.waveform.data();
  for (int k = 0; k < len; ++k) waveform[k] = x[k] / fft_len;
  std::fill(waveform + len, waveform + fft_len, 0.0);
  RunTransform(forward_work.plan);
  std::copy(forward_work.spectrum.begin(), forward_work.spectrum.begin() + (fft_len / 2 + 1),
            spectrum);
}

void FilterSpectrum(const ComplexValue* spectrum, const double* h, int taps, int fft_len,
                    ForwardFftWork& forward_work, InverseFftWork& inverse_work) {
  double* waveform = forward_work.waveform.data();
  for (int k = 0; k < taps; ++k) waveform[k] = h[k] / fft_len;
  std::fill(waveform + taps, waveform + fft_len, 0.0);
  RunTransform(forward_work.plan);
  const ComplexValue* g = forward_work.spectrum.data();
  ComplexValue* product = inverse_work.spectrum.data();
  const int half = fft_len / 2 + 1;
  for (int k = 0; k < half; ++k) {
    const ComplexValue s = spectrum[k];
    product[k] = {s.re * g[k].re - s.im * g[k].im, s.re * g[k].im + s.im * g[k].re};
  }
  RunTransform(inverse_work.plan);
}

void FilterByFft(const double* x, int n, const double* h, int taps, int fft_len,
                 ForwardFftWork& forward_work, InverseFftWork& inverse_work, double* out) {
  std::vector<ComplexValue> spectrum(static_cast<std::size_t>(fft_len / 2 + 1));
  TransformSignal(x, n, fft_len, forward_work, spectrum.data());
  FilterSpectrum(spectrum.data(), h, taps, fft_len, forward_work, inverse_work);
  std::copy(inverse_work.waveform.begin(), inverse_work.waveform.begin() + fft_len, out);
}

namespace {

// The even samples k of the filtered signal in the inverse record, 2k < n, at unit pass-band gain
// (the transforms left the convolution divided by fft_len).
void KeepEvenSamples(const InverseFftWork& inverse_work, int n, int fft_len, double* out) {
  const double* filtered = inverse_work.waveform.data();
  const double gain = static_cast<double>(fft_len);
  for (int k = 0; 2 * k < n; ++k) out[k] = filtered[2 * k] * gain;
}

}  // namespace

void SplitBand(int fft_len, const double* a, int len, int n, const double* high_pass,
               const double* low_pass, ForwardFftWork& forward_work, InverseFftWork& inverse_work,
               ComplexValue* spectrum, double* low, double* band) {
  // The signal's spectrum is the same for both filters: transformed once. After it a is no longer
  // read, so low may overwrite it.
  TransformSignal(a, len, fft_len, forward_work, spectrum);
  FilterSpectrum(spectrum, high_pass, kHighBandTaps, fft_len, forward_work, inverse_work);
  KeepEvenSamples(inverse_work, n, fft_len, band);
  FilterSpectrum(spectrum, low_pass, kLowBandTaps, fft_len, forward_work, inverse_work);
  KeepEvenSamples(inverse_work, n, fft_len, low);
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
void SplitBandRange(const double* part, const BandSampleRange& held, int64_t len, int64_t k_first,
                    int64_t count, const double* high_pass, const double* low_pass, double* low,
                    double* band) {
  const auto phase_size = static_cast<std::size_t>(count + kPhasePadding);
  const LargeBuffer<double> even = MakeLargeBuffer<double>(phase_size);
  const LargeBuffer<double> odd = MakeLargeBuffer<double>(phase_size);
  SplitPhases(part, held, len, k_first, count, even.get(), odd.get());
  // The blocks are independent: inside a parallel region the team shares them as tasks.
  const int64_t blocks = (count + kSplitBlock - 1) / kSplitBlock;
#pragma omp taskloop grainsize(kSplitBlocksPerTask) default(shared)
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t k0 = b * kSplitBlock;
    const int block_count = static_cast<int>(std::min<int64_t>(kSplitBlock, count - k0));
    FilterKeptBlock(even.get() + k0, odd.get() + k0, high_pass, kHighBandTaps, block_count,
                    band + k0);
    FilterKeptBlock(even.get() + k0, odd.get() + k0, low_pass, kLowBandTaps, block_count, low + k0);
  }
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

// Frames per task of the predictor.
constexpr int kFramesPerTask = 32;

}  // namespace

void SplitBandAtKeptSamples(const double* a, int len, int n, const double* high_pass,
                            const double* low_pass, double* low, double* band) {
  SplitBandRange(a, {0, len}, len, 0, HalfUp(n), high_pass, low_pass, low, band);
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

std::vector<BandExcerpt> SplitIntoBandExcerpts(const OctaveSplitPlan& plan,
                                               const OctaveExcerptRanges& ranges,
                                               const double* signal_part) {
  double high_pass[kHighBandTaps];
  double low_pass[kLowBandTaps];
  InitBandFilters(high_pass, low_pass);
  const int n_bands = plan.n_bands;
  std::vector<BandExcerpt> bands(static_cast<std::size_t>(std::max(n_bands, 0)));
  // The input of the next split: the signal's part at first, then the low band of the split
  // before, held over that split's outputs.
  std::vector<double> low;
  const double* input = signal_part;
  BandSampleRange held = ranges.inputs.empty() ? BandSampleRange{} : ranges.inputs[0];
  for (int i = 0; i < n_bands - 1; ++i) {
    const auto s = static_cast<std::size_t>(i);
    const BandSampleRange& outputs = ranges.outputs[s];
    BandExcerpt& band = bands[static_cast<std::size_t>(n_bands - 1 - i)];
    band.first = outputs.begin;
    band.length = plan.half_length[s];
    band.rate_hz = plan.rate_hz[s];
    std::vector<double> next_low;
    if (!outputs.empty()) {
      const auto count = static_cast<std::size_t>(outputs.end - outputs.begin);
      band.samples.resize(count);
      next_low.resize(count);
      SplitBandRange(input, held, plan.input_length[s], outputs.begin, outputs.end - outputs.begin,
                     high_pass, low_pass, next_low.data(), band.samples.data());
    }
    low = std::move(next_low);  // the split's input is no longer read
    input = low.data();
    held = outputs;
  }
  // The remaining low band is band 0, at the rate of the last split's outputs.
  if (n_bands >= 2) {
    bands[0].samples = std::move(low);
    bands[0].first = held.begin;
    bands[0].length = plan.band_length(0);
    bands[0].rate_hz = plan.band_rate_hz(0);
  }
  return bands;
}

namespace {

// The band samples the voiced frames first ... end - 1 read in band j, which the plan places.
BandSampleRange BandReadRange(const OctaveSplitPlan& plan, int j, const double* f0,
                              const double* frame_times, int first, int end, int window_ms) {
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

// AnalyzeOctaveBandsOfFrames for the frames first ... end - 1 at once.
void AnalyzeStretch(const OctaveSplitPlan& plan, const SampleRangeReader& read_signal,
                    const double* f0, const double* frame_times, int first, int end, int window_ms,
                    double* const* rows) {
  std::vector<BandSampleRange> needed(static_cast<std::size_t>(plan.n_bands));
  for (int j = 0; j < plan.n_bands; ++j)
    needed[static_cast<std::size_t>(j)] =
        BandReadRange(plan, j, f0, frame_times, first, end, window_ms);
  const OctaveExcerptRanges ranges = PlanBandExcerpts(plan, needed);
  const BandSampleRange& signal_range = ranges.inputs[0];
  std::vector<double> signal_part(static_cast<std::size_t>(signal_range.end - signal_range.begin));
  if (!signal_range.empty())
    read_signal(signal_range.begin, signal_range.end - signal_range.begin, signal_part.data());
  const std::vector<BandExcerpt> bands = SplitIntoBandExcerpts(plan, ranges, signal_part.data());
  std::vector<double>().swap(signal_part);

  const int task_count = (end - first + kFramesPerTask - 1) / kFramesPerTask;
  ParallelErrors errors;
  for (int j = 0; j < plan.n_bands; ++j) {
    const BandExcerpt& band = bands[static_cast<std::size_t>(j)];
    const double delay = kBandDelayNumerator / band.rate_hz;
#pragma omp taskloop grainsize(1) default(shared)
    for (int task = 0; task < task_count; ++task) {
      const int begin = first + task * kFramesPerTask;
      const int stop = std::min(end, begin + kFramesPerTask);
      errors.Run([&] {
        EstimateBandAperiodicityOfFrames(band.view(), f0, frame_times, begin, stop, window_ms, j,
                                         rows + (begin - first), band.rate_hz, delay);
      });
    }
  }
  errors.Rethrow();
}

}  // namespace

void AnalyzeOctaveBandsOfFrames(const OctaveSplitPlan& plan, const SampleRangeReader& read_signal,
                                const double* f0, const double* frame_times, int first, int count,
                                int window_ms, double* const* rows, int64_t max_span_samples) {
  const int end = first + count;
  int begin = first;
  while (begin < end) {
    int stop = begin + 1;
    while (stop < end &&
           (frame_times[stop] - frame_times[begin]) * plan.signal_rate_hz <= max_span_samples)
      ++stop;
    AnalyzeStretch(plan, read_signal, f0, frame_times, begin, stop, window_ms,
                   rows + (begin - first));
    begin = stop;
  }
}

void AnalyzeOctaveBands(const double* x, int x_length, int fs, const double* f0, int f0_length,
                        const double* frame_times, int window_ms, double* const* band_values) {
  const OctaveSplitPlan plan = PlanOctaveSplits(x_length, fs);
  const auto read = [x](int64_t begin, int64_t count, double* out) {
    std::copy(x + begin, x + begin + count, out);
  };
  AnalyzeOctaveBandsOfFrames(plan, read, f0, frame_times, 0, f0_length, window_ms, band_values,
                             int64_t{1} << 62);
}

}  // namespace trivox
