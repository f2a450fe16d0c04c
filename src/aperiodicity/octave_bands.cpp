// Dyadic octave band decomposition and the band values of every band.

#include "aperiodicity/octave_bands.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "aperiodicity/band_predictor.h"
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

// One signal's decomposition between levels: the signal of the next split (x itself at first,
// then its low band, held in current).
struct BandDecomposition {
  const OctaveBandInput* input = nullptr;
  std::vector<detail::OctaveLevel> levels;
  const double* signal = nullptr;
  int len = 0;
  std::vector<double> current;
  int longest_band = 0;
};

void StartDecomposition(const OctaveBandInput& input, int n_bands, BandDecomposition& d) {
  d.input = &input;
  d.levels = detail::PlanOctaveLevels(input.x_length, n_bands);
  d.signal = input.x;
  d.len = input.x_length;
  // A signal shorter than 46 samples grows towards 82 samples per level: the arrays take the
  // longest band of all levels.
  int band_length = 0;
  for (const detail::OctaveLevel& level : d.levels)
    band_length = std::max(band_length, level.half_length);
  d.current.assign(static_cast<std::size_t>(band_length), 0.0);
  d.longest_band = band_length;
}

struct BandFilters {
  double high_pass[kHighBandTaps];
  double low_pass[kLowBandTaps];
};

// Split i of one signal and the band values of its high band; the low band becomes the signal.
void AnalyzeLevel(int i, int n_bands, int f0_length, const BandFilters& filters,
                  ForwardFftWork& forward_work, InverseFftWork& inverse_work,
                  ComplexValue* spectrum, double* band, double rate, BandDecomposition& d) {
  const detail::OctaveLevel& level = d.levels[i];
  SplitBand(level.fft_len, d.signal, d.len, level.n, filters.high_pass, filters.low_pass,
            forward_work, inverse_work, spectrum, d.current.data(), band);
  const OctaveBandInput& in = *d.input;
  EstimateBandAperiodicity(band, level.half_length, in.f0, in.frame_times, f0_length, in.window_ms,
                           n_bands - 1 - i, in.band_values, rate, kBandDelayNumerator / rate);
  d.signal = d.current.data();
  d.len = level.half_length;
}

}  // namespace

void AnalyzeOctaveBandsTogether(const OctaveBandInput* inputs, int count, int fs, int f0_length) {
  BandFilters filters;
  InitBandFilters(filters.high_pass, filters.low_pass);
  const int n_bands = OctaveBandCount(fs);
  std::vector<BandDecomposition> signals(static_cast<std::size_t>(count));
  // The signal spectrum and the high band are used within one split and shared by all signals.
  int spectrum_bins = 0;
  int band_length = 0;
  for (int j = 0; j < count; ++j) {
    StartDecomposition(inputs[j], n_bands, signals[j]);
    for (const detail::OctaveLevel& level : signals[j].levels)
      spectrum_bins = std::max(spectrum_bins, level.fft_len / 2 + 1);
    band_length = std::max(band_length, signals[j].longest_band);
  }
  std::vector<ComplexValue> spectrum(static_cast<std::size_t>(spectrum_bins));
  std::vector<double> band(static_cast<std::size_t>(band_length));
  std::vector<char> done(static_cast<std::size_t>(count));

  double rate = 0.0;
  for (int i = 0; i < n_bands - 1; ++i) {
    rate = 2.0 * (fs / std::ldexp(1.0, i + 2));
    // The transform records of one length serve every signal whose split i has that length.
    std::fill(done.begin(), done.end(), 0);
    for (int j = 0; j < count; ++j) {
      if (done[j]) continue;
      const int fft_len = signals[j].levels[i].fft_len;
      ForwardFftWork forward_work(fft_len);
      InverseFftWork inverse_work(fft_len);
      for (int k = j; k < count; ++k) {
        if (done[k] || signals[k].levels[i].fft_len != fft_len) continue;
        AnalyzeLevel(i, n_bands, f0_length, filters, forward_work, inverse_work, spectrum.data(),
                     band.data(), rate, signals[k]);
        done[k] = 1;
      }
    }
  }
  // The remaining low band of each signal is band 0, at the rate of the last split's outputs.
  for (BandDecomposition& d : signals) {
    const OctaveBandInput& in = *d.input;
    EstimateBandAperiodicity(d.signal, d.len, in.f0, in.frame_times, f0_length, in.window_ms, 0,
                             in.band_values, rate, kBandDelayNumerator / rate);
  }
}

void AnalyzeOctaveBands(const double* x, int x_length, int fs, const double* f0, int f0_length,
                        const double* frame_times, int window_ms, double* const* band_values) {
  const OctaveBandInput input{x, x_length, f0, frame_times, window_ms, band_values};
  AnalyzeOctaveBandsTogether(&input, 1, fs, f0_length);
}

}  // namespace trivox
