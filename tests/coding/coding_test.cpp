// The coded features against known truths: an envelope of resonances on the warped axis, whose
// mel-cepstrum has a closed form; a spectrum decoder of the same convention run as a yardstick;
// the re-encoding of a decoded envelope, which the coefficients represent exactly; and the band
// rule on levels linear in frequency.

#include "trivox/coding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "coding/mel_cepstrum.h"
#include "common/process.h"
#include "common/scratch_folder.h"
#include "common/test_data.h"
#include "features_io/signal_file.h"

namespace trivox {
namespace {

constexpr long double kPiL = 3.141592653589793238462643383279502884L;
constexpr double kDbPerNeper = 8.685889638065035;  // 20 / ln 10

struct Resonance {
  double radius, angle;  // pole of the warped variable: radius * e^(+-j angle)
};

// The power envelope of gain / prod |1 - r e^(j theta) e^(-jb)|^2 |1 - r e^(-j theta) e^(-jb)|^2
// on the warped frequency b(w) of the all-pass, in long double. Its log amplitude is ln gain / 2
// plus sum over n of (2 r^n cos(n theta) / n) cos(n b): the mel-cepstrum c[0] = ln(gain) / 2,
// c[n] = sum over the resonances of 2 r^n cos(n theta) / n.
std::vector<double> ResonanceEnvelope(const std::vector<Resonance>& poles, double gain,
                                      double alpha, int fft_size) {
  std::vector<double> power(fft_size / 2 + 1);
  for (int k = 0; k <= fft_size / 2; ++k) {
    const long double w = 2 * kPiL * k / fft_size;
    const std::complex<long double> z_inv = std::polar(1.0L, -w);
    const std::complex<long double> warped =
        (z_inv - (long double)alpha) / (1.0L - (long double)alpha * z_inv);  // e^(-jb)
    long double p = gain;
    for (const Resonance& r : poles)
      for (int sign : {1, -1}) {
        const std::complex<long double> pole =
            std::polar((long double)r.radius, sign * (long double)r.angle);
        p /= std::norm(1.0L - pole * warped);
      }
    power[k] = static_cast<double>(p);
  }
  return power;
}

Features OneFrame(int fs, int fft_size, std::vector<double> power, std::vector<double> ap) {
  Features f;
  f.sampling_frequency_hz = fs;
  f.fft_size = fft_size;
  f.input_length = 1;
  f.f0_hz = {0.0};
  f.spectrogram = Matrix(1, static_cast<int>(power.size()), power);
  f.aperiodicity = Matrix(1, static_cast<int>(ap.size()), ap);
  return f;
}

// The largest |d^2/dw^2| of the log amplitude 0.5 ln P(w) of the envelope, by central differences
// on a grid eight times finer than the bins, in long double.
double MaxSecondDerivative(const std::vector<Resonance>& poles, double gain, double alpha,
                           int fft_size) {
  const int fine = 8 * fft_size;
  const std::vector<double> p = ResonanceEnvelope(poles, gain, alpha, fine);
  const long double h = 2 * kPiL / fine;
  long double worst = 0;
  for (std::size_t k = 1; k + 1 < p.size(); ++k) {
    const long double d = 0.5L *
                          (std::log((long double)p[k + 1]) - 2 * std::log((long double)p[k]) +
                           std::log((long double)p[k - 1])) /
                          (h * h);
    worst = std::max(worst, std::fabs(d));
  }
  return static_cast<double>(worst);
}

TEST(MelCepstrum, ResonancesOnTheWarpedAxisGiveTheirClosedFormCoefficients) {
  struct Case {
    int fs, fft_size;
    double alpha;
    int order;
    CepstrumFit fit;
  };
  const std::vector<Resonance> poles = {{0.8, 0.25}, {0.7, 0.9}, {0.6, 1.8}};
  const double gain = 3e-4;
  const CepstrumFit grid = CepstrumFit::kWarpedGrid, bins = CepstrumFit::kLinearBins;
  for (const Case c : {Case{16000, 1024, 0.0, 60, bins}, Case{16000, 1024, 0.41, 60, bins},
                       Case{44100, 2048, 0.55, 60, bins}, Case{44100, 2048, -0.3, 80, bins},
                       Case{16000, 1024, 0.41, 42, grid}, Case{44100, 2048, 0.55, 60, grid},
                       Case{48000, 8192, 0.55, 60, grid}}) {
    SCOPED_TRACE(::testing::Message() << "alpha " << c.alpha << ", fft_size " << c.fft_size
                                      << (c.fit == grid ? ", grid" : ", bins"));
    const std::vector<double> power = ResonanceEnvelope(poles, gain, c.alpha, c.fft_size);
    const MelCepstrumCoder coder({c.fft_size, c.alpha, c.order, c.fit});
    std::vector<double> coefficients(c.order + 1), scratch(coder.scratch_size());
    coder.Encode(power.data(), coefficients.data(), scratch.data());
    // The series beyond the order is what the fit cannot hold; it leaks into the coefficients by
    // at most its size: sum over n > order of 2 r^n / n <= 2 r^(order+1) / ((order + 1)(1 - r))
    // per resonance. Ten times that, plus the rounding of the sums over the bins.
    double tail = 0.0;
    for (const Resonance& r : poles)
      tail += 2 * std::pow(r.radius, c.order + 1) / ((c.order + 1) * (1 - r.radius));
    double tolerance = 10 * tail + 1e-9;
    // The grid reads the log amplitude interpolated linearly between bins dw = 2 pi / fft_size
    // apart, off by at most dw^2 / 8 * max |L''|; a coefficient of the even grid's fit is a mean
    // of the errors weighted by a cosine and twice its size at most.
    if (c.fit == grid) {
      const double dw = 2 * M_PI / c.fft_size;
      tolerance += 2 * dw * dw / 8 * MaxSecondDerivative(poles, gain, c.alpha, c.fft_size);
    }
    EXPECT_NEAR(coefficients[0], 0.5 * std::log(gain), tolerance);
    for (int n = 1; n <= c.order; ++n) {
      double expected = 0.0;
      for (const Resonance& r : poles)
        expected += 2 * std::pow(r.radius, n) * std::cos(n * r.angle) / n;
      EXPECT_NEAR(coefficients[n], expected, tolerance) << "coefficient " << n;
    }
    if (c.fit == grid) {
      // The library's calls fit on the grid.
      CodingOptions options;
      options.alpha = c.alpha;
      options.order = c.order;
      const CodedFeatures coded = EncodeFeatures(
          OneFrame(c.fs, c.fft_size, power, std::vector<double>(power.size(), 0.5)), options, 1);
      for (int n = 0; n <= c.order; ++n) EXPECT_EQ(coded.mel_cepstrum[0][n], coefficients[n]);
    }
  }
}

// Frames of the repository's example recording, analysed once.
const Features& ExampleFeatures() {
  static const Features f = [] {
    const SignalFile s = ReadSignalFile(testing::ExampleRecordingPath());
    return Analyze(s.samples, s.fs);
  }();
  return f;
}

std::string SpectrumDecoder() {
  for (const char* path : {"/usr/libexec/sptk/bin/mgc2sp", "/usr/bin/mgc2sp"})
    if (std::filesystem::exists(path)) return path;
  return "";
}

// Runs the decoder on frames of float32 coefficients; its natural-log amplitude rows back.
std::vector<float> RunSpectrumDecoder(const std::string& decoder, const std::vector<float>& input,
                                      double alpha, int order, int fft_size,
                                      const testing::ScratchFolder& scratch) {
  const std::string in = scratch.Path("mcep.f32"), out = scratch.Path("sp.f32");
  {
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(input.data()),
               static_cast<std::streamsize>(input.size() * sizeof(float)));
  }
  char options[128];
  std::snprintf(options, sizeof(options), " -a %.17g -g 0 -m %d -l %d -o 1 ", alpha, order,
                fft_size);
  const testing::ProcessResult run = testing::RunShell(
      testing::Quote(decoder) + options + testing::Quote(in) + " > " + testing::Quote(out));
  EXPECT_EQ(run.status, 0);
  const std::vector<char> bytes = testing::ReadAllBytes(out);
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// The coefficients of recorded speech, rounded to float32 as the decoder reads them, decode to
// the amplitude spectrum trivox decodes. The decoder's output is float32: a natural-log amplitude
// of magnitude below 20 is rounded by at most 20 * 2^-24 = 1.2e-6, far below the 0.01 dB (1.15e-3
// neper) allowed, so the bound measures the decoders' agreement.
TEST(MelCepstrum, TheSpectrumDecoderOfTheConventionGivesTrivoxsSpectrum) {
  const std::string decoder = SpectrumDecoder();
  if (decoder.empty()) GTEST_SKIP() << "no mgc2sp here (Debian package sptk)";
  struct Case {
    const char* recording;  // empty: the example recording
    const char* folder;
  };
  const testing::ScratchFolder scratch("trivox-mcep");
  for (const Case c :
       {Case{"", ""}, Case{"testdata/44100/m03_librivox_ss0870.wav", testing::kShared44100}}) {
    Features f;
    if (std::string(c.recording).empty()) {
      f = ExampleFeatures();
    } else {
      const std::string missing = testing::MissingSharedFolders({c.folder});
      if (!missing.empty()) {
        if (testing::SharedFolderRequired()) ADD_FAILURE() << missing;
        continue;  // the example recording's case still runs
      }
      const SignalFile s = ReadSignalFile(testing::SharedPath(c.recording));
      f = Analyze(s.samples, s.fs);
    }
    SCOPED_TRACE(f.sampling_frequency_hz);
    CodedFeatures coded = EncodeFeatures(f);
    double* coefficients = coded.mel_cepstrum.data();
    std::vector<float> input(coefficients, coefficients + coded.mel_cepstrum.element_count());
    for (std::size_t i = 0; i < input.size(); ++i) coefficients[i] = input[i];
    const Features decoded = DecodeFeatures(coded);
    const std::vector<float> log_amplitude =
        RunSpectrumDecoder(decoder, input, coded.alpha, coded.order, coded.fft_size, scratch);
    const int bins = coded.fft_size / 2 + 1;
    ASSERT_EQ(log_amplitude.size(), static_cast<std::size_t>(coded.frame_count()) * bins);
    double worst_db = 0.0;
    for (int i = 0; i < coded.frame_count(); ++i)
      for (int k = 0; k < bins; ++k)
        worst_db = std::max(
            worst_db,
            kDbPerNeper * std::fabs(0.5 * std::log(decoded.spectrogram[i][k]) -
                                    log_amplitude[static_cast<std::size_t>(i) * bins + k]));
    EXPECT_LT(worst_db, 0.01);
  }
}

double MeanLogSpectralDistanceDb(const Features& a, const Features& b) {
  double sum = 0.0;
  for (int i = 0; i < a.frame_count(); ++i) {
    double e = 0.0;
    for (int k = 0; k < a.spectrogram.columns(); ++k) {
      const double d = 10 * std::log10(a.spectrogram[i][k] / b.spectrogram[i][k]);
      e += d * d;
    }
    sum += std::sqrt(e / a.spectrogram.columns());
  }
  return sum / a.frame_count();
}

// A decoded envelope lies in the span of the coefficients, so its encoding gives them back but for
// the ridge (1e-10 of the normal equations' scale), the rounding of the sums and the grid's
// interpolation between bins, bounded below.
// The decoded envelope itself stays near the full one: its mean log-spectral distance is about
// 2 dB on this recording at 16 kHz and 2.5 dB at 44.1 kHz at the default orders; 3.5 dB leaves
// room for changes in the analysis and still catches a wrong scale or warp, which cost several dB.
TEST(CodedFeatures, DecodeAfterEncodeOfRecordedSpeech) {
  TRIVOX_REQUIRE_SHARED_FOLDERS(testing::kShared16000, testing::kShared44100);
  for (const char* path :
       {"testdata/16000/m03_librivox_ss0870.wav", "testdata/44100/m03_librivox_ss0870.wav"}) {
    SCOPED_TRACE(path);
    const SignalFile s = ReadSignalFile(testing::SharedPath(path));
    const Features full = Analyze(s.samples, s.fs);
    const CodedFeatures coded = EncodeFeatures(full);
    const Features decoded = DecodeFeatures(coded);
    EXPECT_NO_THROW(ValidateFeatures(decoded));
    EXPECT_LT(MeanLogSpectralDistanceDb(full, decoded), 3.5);
    // Coded again, the frame's coefficients come back but for the grid's interpolation between
    // bins: at most twice dw^2 / 8 * max |L''|, where L = sum of c[n] cos(n b(w)) has |L''| <=
    // sum of |c[n]| (n^2 max b'^2 + n max |b''|), with b' <= (1 + |a|) / (1 - |a|) and |b''| <=
    // 2 |a| (1 - a^2) / (1 - |a|)^4.
    const CodedFeatures again = EncodeFeatures(decoded);
    const double warp = std::fabs(coded.alpha), dw = 2 * M_PI / coded.fft_size;
    const double slope = (1 + warp) / (1 - warp);
    const double bend = 2 * warp * (1 - warp * warp) / std::pow(1 - warp, 4);
    for (int i = 0; i < coded.frame_count(); ++i) {
      double curvature = 0.0, worst = 0.0;
      for (int n = 1; n <= coded.order; ++n) {
        curvature += std::fabs(coded.mel_cepstrum[i][n]) * (n * n * slope * slope + n * bend);
        worst = std::max(worst, std::fabs(again.mel_cepstrum[i][n] - coded.mel_cepstrum[i][n]));
      }
      worst = std::max(worst, std::fabs(again.mel_cepstrum[i][0] - coded.mel_cepstrum[i][0]));
      ASSERT_LE(worst, 2 * dw * dw / 8 * curvature + 1e-9) << "frame " << i;
    }
    // Band levels decoded and coded again move by the interpolation's share of each band, which is
    // not a fixed point; the decoded aperiodicity stays within what the synthesis accepts.
    for (int i = 0; i < decoded.aperiodicity.rows(); ++i)
      for (double a : decoded.aperiodicity[i]) ASSERT_TRUE(a >= 0.0 && a <= 1.0);
    EXPECT_EQ(decoded.f0_hz, full.f0_hz);
    ASSERT_TRUE(decoded.noise_state && full.noise_state);
    EXPECT_EQ(decoded.noise_state->x, full.noise_state->x);
    EXPECT_EQ(decoded.noise_state->w, full.noise_state->w);
  }
}

// Levels in dB linear in frequency: each band's mean is the level at the mean frequency of its
// bins, within half a bin of the band's centre, and decoding reproduces the line between the outer
// centres and holds it outside them.
TEST(BandAperiodicity, LevelsLinearInFrequencyComeBackBetweenTheBandCentres) {
  struct Case {
    int fs, fft_size, bands;
  };
  for (const Case c : {Case{16000, 1024, 5}, Case{44100, 2048, 7}, Case{48000, 2048, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.fs << " Hz, " << c.bands << " bands");
    const int bins = c.fft_size / 2 + 1;
    const double bin_hz = static_cast<double>(c.fs) / c.fft_size;
    const double slope_db_per_hz = 30.0 / (c.fs / 2.0);  // -40 dB at 0 Hz to -10 dB at fs / 2
    std::vector<double> ap(bins);
    for (int k = 0; k < bins; ++k)
      ap[k] = std::pow(10.0, (-40.0 + slope_db_per_hz * k * bin_hz) / 20);
    const Features f = OneFrame(c.fs, c.fft_size, std::vector<double>(bins, 1.0), ap);
    CodingOptions options;
    options.bands = c.bands;
    const CodedFeatures coded = EncodeFeatures(f, options, 1);
    const std::vector<double> edges = CodingBandEdgesHz(c.fs, c.bands);
    ASSERT_EQ(coded.band_edges_hz, edges);
    ASSERT_EQ(edges.front(), 0.0);
    ASSERT_EQ(edges.back(), c.fs / 2.0);
    const double half_bin_db = slope_db_per_hz * bin_hz / 2 + 1e-9;
    for (int j = 0; j < c.bands; ++j) {
      const double centre = (edges[j] + edges[j + 1]) / 2;
      EXPECT_NEAR(coded.band_aperiodicity[0][j], -40.0 + slope_db_per_hz * centre, half_bin_db);
    }
    const Features decoded = DecodeFeatures(coded, 1);
    const double low = (edges[0] + edges[1]) / 2, high = (edges[c.bands - 1] + edges[c.bands]) / 2;
    for (int k = 0; k < bins; ++k) {
      const double hz = std::min(std::max(k * bin_hz, low), high);
      EXPECT_NEAR(20 * std::log10(decoded.aperiodicity[0][k]), -40.0 + slope_db_per_hz * hz,
                  half_bin_db)
          << "bin " << k;
    }
  }
}

TEST(CodedFeatures, TheResultIsTheSameForEveryThreadCount) {
  const Features& f = ExampleFeatures();
  const CodedFeatures one = EncodeFeatures(f, {}, 1), many = EncodeFeatures(f, {}, 5);
  EXPECT_TRUE(one.mel_cepstrum == many.mel_cepstrum);
  EXPECT_TRUE(one.band_aperiodicity == many.band_aperiodicity);
  const Features a = DecodeFeatures(one, 1), b = DecodeFeatures(one, 7);
  EXPECT_TRUE(a.spectrogram == b.spectrogram);
  EXPECT_TRUE(a.aperiodicity == b.aperiodicity);
}

TEST(CodedFeatures, DefaultsFollowTheRateTable) {
  struct Case {
    int fs, fft_size;
    double alpha;
    int order, bands;
  };
  for (const Case c : {Case{16000, 1024, 0.41, 42, 5}, Case{44100, 2048, 0.55, 60, 7},
                       Case{48000, 2048, 0.55, 60, 7}, Case{8000, 512, 0.31, 24, 4},
                       Case{22050, 1024, 0.45, 46, 6}, Case{17000, 1024, 0.41, 42, 5},
                       // a short transform limits the defaults to what its rows hold
                       Case{16000, 64, 0.41, 8, 3}}) {
    SCOPED_TRACE(c.fs);
    const CodingParameters p = ResolveCoding(c.fs, c.fft_size);
    EXPECT_EQ(p.alpha, c.alpha);
    EXPECT_EQ(p.order, c.order);
    EXPECT_EQ(p.band_count, c.bands);
  }
}

TEST(CodedFeatures, ParametersOutsideTheirRangesAreRefusedByName) {
  struct Case {
    CodingOptions options;
    const char* message;
  };
  const Case cases[] = {
      {{0, std::nullopt, std::nullopt},
       "the cepstrum order 0 is outside 1 ... 128 for fft_size 1024"},
      {{129, std::nullopt, std::nullopt}, "the cepstrum order 129 is outside 1 ... 128"},
      {{std::nullopt, 0.95, std::nullopt}, "alpha 0.94999999999999996 is outside -0.9 ... 0.9"},
      {{std::nullopt, NAN, std::nullopt}, "alpha nan is outside"},
      {{std::nullopt, std::nullopt, 0}, "the aperiodicity band count 0 is outside 1 ... 7"},
      {{std::nullopt, std::nullopt, 8}, "the aperiodicity band count 8 is outside 1 ... 7"},
  };
  for (const Case& c : cases) {
    try {
      ResolveCoding(16000, 1024, c.options);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(CodedFeatures, CodedFeaturesThatDisagreeWithThemselvesAreRefused) {
  const CodedFeatures good = EncodeFeatures(ExampleFeatures(), {}, 1);
  struct Case {
    const char* name;
    void (*spoil)(CodedFeatures&);
    const char* message;
  };
  const Case cases[] = {
      {"short cepstrum",
       [](CodedFeatures& c) {
         c.mel_cepstrum = Matrix(c.mel_cepstrum.rows() - 1, c.mel_cepstrum.columns());
       },
       "mel_cepstrum: "},
      {"order without its column", [](CodedFeatures& c) { c.order += 1; }, "mel_cepstrum: "},
      {"not finite", [](CodedFeatures& c) { c.mel_cepstrum.data()[7] = NAN; },
       "mel_cepstrum: frame 0, value 7 is nan"},
      {"band level not finite", [](CodedFeatures& c) { c.band_aperiodicity.data()[3] = INFINITY; },
       "band_aperiodicity: "},
      {"edges of another rule", [](CodedFeatures& c) { c.band_edges_hz[1] += 1.0; },
       "meta: the 6 band edges"},
      {"extra band edge", [](CodedFeatures& c) { c.band_edges_hz.push_back(9000.0); },
       "meta: the 7 band edges"},
      {"alpha out of range", [](CodedFeatures& c) { c.alpha = 1.0; }, "meta: alpha 1 is outside"},
      {"frames of another grid", [](CodedFeatures& c) { c.input_length *= 2; }, "meta: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodedFeatures bad = good;
    c.spoil(bad);
    try {
      DecodeFeatures(bad, 1);
      ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace trivox
