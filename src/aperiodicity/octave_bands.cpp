// Dyadic octave band decomposition and the band values of every band.

#include "aperiodicity/octave_bands.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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

// out[i] = sum over t of h[t] a[2(k0 + i) - t], t in index order, for i < count, from the even
// samples e[m] = a[2m] and the odd ones o[m] = a[2m + 1], both starting kPhasePadding zeros early.
// The loop over i is the inner one, so that every output's sum runs in the order of t whether the
// compiler vectorises it or not.
void FilterKeptBlock(const double* even, const double* odd, const double* h, int taps, int k0,
                     int count, double* out) {
  const double* e = even + kPhasePadding + k0;
  const double* o = odd + kPhasePadding + k0;
  for (int i = 0; i < count; ++i) out[i] = h[0] * e[i];
  for (int t = 1; t < taps; ++t) {
    const double c = h[t];
    // a[2k - t] is e[k - t/2] for even t and o[k - (t+1)/2] for odd t.
    const double* source = (t % 2 == 0) ? e - t / 2 : o - (t + 1) / 2;
    for (int i = 0; i < count; ++i) out[i] += c * source[i];
  }
}

// The even and odd samples of a (len samples, 0 beyond) for outputs k < half_length, each
// preceded by kPhasePadding zeros.
void SplitPhases(const double* a, int len, int half_length, double* even, double* odd) {
  for (int m = 0; m < kPhasePadding; ++m) {
    even[m] = 0.0;
    odd[m] = 0.0;
  }
  for (int m = 0; m < half_length; ++m) {
    even[kPhasePadding + m] = 2 * m < len ? a[2 * m] : 0.0;
    odd[kPhasePadding + m] = 2 * m + 1 < len ? a[2 * m + 1] : 0.0;
  }
}

}  // namespace

void SplitBandAtKeptSamples(const double* a, int len, int n, const double* high_pass,
                            const double* low_pass, double* low, double* band) {
  const int half_length = HalfUp(n);
  const auto phase_size = static_cast<std::size_t>(half_length + kPhasePadding);
  const LargeBuffer<double> even = MakeLargeBuffer<double>(phase_size);
  const LargeBuffer<double> odd = MakeLargeBuffer<double>(phase_size);
  SplitPhases(a, len, half_length, even.get(), odd.get());
  // The blocks are independent: inside a parallel region the team shares them as tasks.
  const int blocks = (half_length + kSplitBlock - 1) / kSplitBlock;
#pragma omp taskloop grainsize(kSplitBlocksPerTask) default(shared)
  for (int b = 0; b < blocks; ++b) {
    const int k0 = b * kSplitBlock;
    const int count = std::min(kSplitBlock, half_length - k0);
    FilterKeptBlock(even.get(), odd.get(), high_pass, kHighBandTaps, k0, count, band + k0);
    FilterKeptBlock(even.get(), odd.get(), low_pass, kLowBandTaps, k0, count, low + k0);
  }
}

namespace {

LargeBuffer<double> UninitialisedSamples(int length) {
  return MakeLargeBuffer<double>(static_cast<std::size_t>(length));
}

// Frames per task of the predictor.
constexpr int kFramesPerTask = 32;

}  // namespace

std::vector<OctaveBandSignal> DecomposeIntoOctaveBands(const double* x, int x_length, int fs) {
  double high_pass[kHighBandTaps];
  double low_pass[kLowBandTaps];
  InitBandFilters(high_pass, low_pass);
  const int n_bands = OctaveBandCount(fs);
  const std::vector<detail::OctaveLevel> levels = detail::PlanOctaveLevels(x_length, n_bands);
  std::vector<OctaveBandSignal> bands(static_cast<std::size_t>(std::max(n_bands, 0)));
  // The signal of the next split: x itself at first, then the low band of the split before.
  LargeBuffer<double> low;
  const double* signal = x;
  int len = x_length;
  double rate = 0.0;
  for (int i = 0; i < n_bands - 1; ++i) {
    const detail::OctaveLevel& level = levels[static_cast<std::size_t>(i)];
    rate = 2.0 * (fs / std::ldexp(1.0, i + 2));
    OctaveBandSignal& band = bands[static_cast<std::size_t>(n_bands - 1 - i)];
    band.samples = UninitialisedSamples(level.half_length);
    band.length = level.half_length;
    band.rate_hz = rate;
    LargeBuffer<double> next_low = UninitialisedSamples(level.half_length);
    SplitBandAtKeptSamples(signal, len, level.n, high_pass, low_pass, next_low.get(),
                           band.samples.get());
    low = std::move(next_low);  // the split's input is no longer read
    signal = low.get();
    len = level.half_length;
  }
  // The remaining low band is band 0, at the rate of the last split's outputs.
  if (n_bands >= 2) {
    bands[0].samples = std::move(low);
    bands[0].length = len;
    bands[0].rate_hz = rate;
  }
  return bands;
}

void PredictOctaveBands(const std::vector<OctaveBandSignal>& bands, const double* f0, int f0_length,
                        const double* frame_times, int window_ms, double* const* band_values) {
  const int task_count = (f0_length + kFramesPerTask - 1) / kFramesPerTask;
  ParallelErrors errors;
  for (std::size_t j = 0; j < bands.size(); ++j) {
    const OctaveBandSignal& band = bands[j];
    const double delay = kBandDelayNumerator / band.rate_hz;
#pragma omp taskloop grainsize(1) default(shared)
    for (int task = 0; task < task_count; ++task) {
      const int begin = task * kFramesPerTask;
      const int end = std::min(f0_length, begin + kFramesPerTask);
      errors.Run([&] {
        EstimateBandAperiodicityOfFrames(band.samples.get(), band.length, f0, frame_times, begin,
                                         end, window_ms, static_cast<int>(j), band_values,
                                         band.rate_hz, delay);
      });
    }
  }
  errors.Rethrow();
}

void AnalyzeOctaveBands(const double* x, int x_length, int fs, const double* f0, int f0_length,
                        const double* frame_times, int window_ms, double* const* band_values) {
  const std::vector<OctaveBandSignal> bands = DecomposeIntoOctaveBands(x, x_length, fs);
  PredictOctaveBands(bands, f0, f0_length, frame_times, window_ms, band_values);
}

}  // namespace trivox
