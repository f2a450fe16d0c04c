// Round trip of the coded features on recordings: for each configuration of cepstrum fit, order
// and band count, the folder's size per audio hour, the decoded envelope's and aperiodicity's
// distance to the full ones, the log-spectral distance to the input of the output synthesized
// from the coded features beside that of the output synthesized from the full features, the F0
// measured on both outputs, and the time of the coding as a share of the analysis.
//
//   compact_features_benchmark THREADS FITS ALPHAS ORDERS BANDS FILE...
//   compact_features_benchmark speed THREADS RUNS REPEAT FILE...
//   compact_features_benchmark attribute THREADS FILE...
//   compact_features_benchmark outputs INPUT FULL_OUTPUT CODED_OUTPUT...
//
// The second form times the coding at the rate's defaults on each recording repeated REPEAT
// times: the analysis, the library's encoding and decoding (DecodeFeatures, fresh matrices) and
// the encoding of the rows into existing tables (as trivox-analyze --compact encodes) and the
// decoding of 256-row blocks into reused rows (as trivox-synth decodes a folder), alternating
// within each of RUNS runs; it prints the medians in ms and their shares of the analysis, the
// last column the program's encoding and decoding together. The third form splits the output's
// added distance at the rate's defaults into its sources (RunAttribution). The fourth measures
// files the programs wrote (bench/compact_dtypes): the distance to INPUT of FULL_OUTPUT and of each
// CODED_OUTPUT, its increase, and the F0 of each against FULL_OUTPUT's, in the columns of the
// first form.
//
// FITS is a comma-separated list of grid (the default), linear and warped; ALPHAS, ORDERS and BANDS
// are comma-separated lists
// ("default" for the rate's default; bands 0 keeps the full aperiodicity). Every distance is in
// dB.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "coding/band_aperiodicity.h"
#include "coding/coding_defaults.h"
#include "coding/mel_cepstrum.h"
#include "features_io/signal_file.h"
#include "trivox/coding.h"
#include "trivox/stream.h"
#include "trivox/trivox.h"

namespace {

using trivox::Features;

constexpr double kPi = 3.14159265358979323846;
constexpr int kStftSize = 512, kStftHop = 128;
constexpr double kLowHz = 50.0, kHighHz = 7000.0, kRangeDb = 40.0;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The power spectra in dB of the 512-point Hann STFT frames at the bins within 50 ... 7000 Hz,
// by a direct DFT, with each frame's total power.
struct Stft {
  std::vector<std::vector<double>> db;
  std::vector<double> frame_db;
};

Stft PowerSpectra(const std::vector<double>& x, int fs) {
  const int low = static_cast<int>(std::ceil(kLowHz * kStftSize / fs));
  const int high = std::min(kStftSize / 2, static_cast<int>(std::floor(kHighHz * kStftSize / fs)));
  std::vector<double> window(kStftSize), c(kStftSize), s(kStftSize);
  for (int n = 0; n < kStftSize; ++n) window[n] = 0.5 - 0.5 * std::cos(2 * kPi * n / kStftSize);
  for (int n = 0; n < kStftSize; ++n) {
    c[n] = std::cos(2 * kPi * n / kStftSize);
    s[n] = std::sin(2 * kPi * n / kStftSize);
  }
  Stft out;
  std::vector<double> seg(kStftSize);
  for (std::size_t start = 0; start + kStftSize <= x.size(); start += kStftHop) {
    for (int n = 0; n < kStftSize; ++n) seg[n] = x[start + n] * window[n];
    std::vector<double> row;
    double total = 0.0;
    for (int k = low; k <= high; ++k) {
      double re = 0.0, im = 0.0;
      for (int n = 0; n < kStftSize; ++n) {
        const int i = (k * n) % kStftSize;
        re += seg[n] * c[i];
        im -= seg[n] * s[i];
      }
      const double p = re * re + im * im + 1e-20;
      total += p;
      row.push_back(10.0 * std::log10(p));
    }
    out.db.push_back(std::move(row));
    out.frame_db.push_back(10.0 * std::log10(total));
  }
  return out;
}

// The mean over the frames of the input within 40 dB of its loudest of the RMS dB difference
// over the bins, with the mean level difference of those frames removed.
double OutputDistance(const Stft& in, const Stft& out) {
  const std::size_t frames = std::min(in.db.size(), out.db.size());
  double loudest = -1e300;
  for (std::size_t i = 0; i < frames; ++i) loudest = std::max(loudest, in.frame_db[i]);
  double level = 0.0;
  long count = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (in.frame_db[i] < loudest - kRangeDb) continue;
    for (std::size_t k = 0; k < in.db[i].size(); ++k, ++count) level += out.db[i][k] - in.db[i][k];
  }
  level /= std::max(count, 1L);
  double sum = 0.0;
  int used = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (in.frame_db[i] < loudest - kRangeDb) continue;
    double e = 0.0;
    for (std::size_t k = 0; k < in.db[i].size(); ++k) {
      const double d = out.db[i][k] - in.db[i][k] - level;
      e += d * d;
    }
    sum += std::sqrt(e / in.db[i].size());
    ++used;
  }
  return sum / std::max(used, 1);
}

struct Distances {
  double mean = 0.0, p95 = 0.0;
};

Distances Summarise(std::vector<double> d) {
  Distances r;
  if (d.empty()) return r;
  for (double v : d) r.mean += v;
  r.mean /= d.size();
  std::sort(d.begin(), d.end());
  r.p95 = d[std::min(d.size() - 1, static_cast<std::size_t>(0.95 * d.size()))];
  return r;
}

// The RMS dB difference per frame of two tables of rows, on the linear bins or on bins resampled
// evenly on the warped axis (by linear interpolation of the dB values), each value in dB of
// scale * log10.
Distances RowDistances(const trivox::Matrix& a, const trivox::Matrix& b, double scale, double alpha,
                       bool warped) {
  const int bins = a.columns();
  // Warped axis: the linear bin positions (fractional) of bins evenly spaced in b(w).
  std::vector<double> positions(bins);
  for (int j = 0; j < bins; ++j) {
    if (!warped) {
      positions[j] = j;
      continue;
    }
    const double target = kPi * j / (bins - 1);
    positions[j] = (bins - 1) * trivox::WarpedFrequency(target, -alpha) / kPi;
  }
  std::vector<double> d;
  std::vector<double> diff(bins);
  for (int i = 0; i < a.rows(); ++i) {
    for (int k = 0; k < bins; ++k)
      diff[k] = scale * std::log10(std::max(a[i][k], 1e-300) / std::max(b[i][k], 1e-300));
    double e = 0.0;
    for (int j = 0; j < bins; ++j) {
      const double p = std::min(positions[j], bins - 1.0);
      const int k = std::min(static_cast<int>(p), bins - 2);
      const double v = diff[k] + (diff[k + 1] - diff[k]) * (p - k);
      e += v * v;
    }
    d.push_back(std::sqrt(e / bins));
  }
  return Summarise(d);
}

// The F0 of two outputs over the frames voiced in both: the relative difference in % of their
// means, and the median of the frames' relative differences in %.
struct F0Comparison {
  double of_means = 0.0, median = 0.0;
};

F0Comparison CompareF0(const std::vector<double>& a, const std::vector<double>& b, int fs) {
  const trivox::AnalysisStream sa(a.data(), static_cast<int>(a.size()), fs);
  const trivox::AnalysisStream sb(b.data(), static_cast<int>(b.size()), fs);
  const auto& fa = sa.contour().f0_hz;
  const auto& fb = sb.contour().f0_hz;
  double sum_a = 0.0, sum_b = 0.0;
  std::vector<double> d;
  for (std::size_t i = 0; i < std::min(fa.size(), fb.size()); ++i)
    if (fa[i] > 0 && fb[i] > 0) {
      sum_a += fa[i];
      sum_b += fb[i];
      d.push_back(std::fabs(fb[i] / fa[i] - 1.0));
    }
  F0Comparison r;
  if (d.empty()) return r;
  std::sort(d.begin(), d.end());
  r.of_means = 100.0 * std::fabs(sum_b / sum_a - 1.0);
  r.median = 100.0 * d[d.size() / 2];
  return r;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(item);
  return out;
}

std::vector<int> ParseList(const std::string& text, int fallback) {
  std::vector<int> out;
  for (const std::string& item : Split(text))
    out.push_back(item == "default" ? fallback : std::stoi(item));
  return out;
}

std::vector<double> ParseNumbers(const std::string& text, double fallback) {
  std::vector<double> out;
  for (const std::string& item : Split(text))
    out.push_back(item == "default" ? fallback : std::stod(item));
  return out;
}

// The encoder's fit named on the command line.
trivox::CepstrumFit ParseFit(const std::string& name) {
  if (name == "grid") return trivox::CepstrumFit::kWarpedGrid;
  if (name == "linear") return trivox::CepstrumFit::kLinearBins;
  if (name == "warped") return trivox::CepstrumFit::kWarpedAxis;
  std::fprintf(stderr, "unknown fit %s (grid, linear or warped)\n", name.c_str());
  std::exit(2);
}

}  // namespace

// The features with the envelope and the aperiodicity coded and decoded through float32 values,
// with the encoder's fit; bands 0 keeps the full aperiodicity.
Features RoundTrip(const Features& full, trivox::CepstrumFit fit, double alpha, int order,
                   int bands) {
  const trivox::MelCepstrumCoder env({full.fft_size, alpha, order, fit});
  const trivox::BandAperiodicityCoder ap(
      {full.sampling_frequency_hz, full.fft_size, std::max(bands, 1)});
  Features decoded = full;
  std::vector<double> c(order + 1), levels(std::max(bands, 1)),
      scratch(std::max(env.scratch_size(), env.bins()));
  for (int i = 0; i < full.frame_count(); ++i) {
    env.Encode(full.spectrogram[i].data(), c.data(), scratch.data());
    for (double& v : c) v = static_cast<float>(v);
    env.Decode(c.data(), decoded.spectrogram[i].data());
    if (bands > 0) {
      ap.Encode(full.aperiodicity[i].data(), levels.data());
      for (double& v : levels) v = static_cast<float>(v);
      ap.Decode(levels.data(), decoded.aperiodicity[i].data());
    }
  }
  return decoded;
}

namespace {

// The median of values (sorted in place).
double Median(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Encodes full's rows into coded's tables (as trivox-analyze --compact encodes a folder).
void EncodeInPlace(const Features& full, trivox::CodedFeatures& coded, int threads) {
  const trivox::FeatureCoder coder(coded.sampling_frequency_hz, coded.fft_size, coded.parameters());
  const int frames = coded.frame_count();
  std::vector<const double*> env(frames), ap(frames);
  std::vector<double*> mcep(frames), bap(frames);
  for (int i = 0; i < frames; ++i) {
    env[i] = full.spectrogram[i].data();
    ap[i] = full.aperiodicity[i].data();
    mcep[i] = coded.mel_cepstrum[i].data();
    bap[i] = coded.band_aperiodicity[i].data();
  }
  coder.EncodeRows(frames, env.data(), ap.data(), mcep.data(), bap.data(), threads);
}

// Decodes coded's rows block by block into one reused block of rows.
void DecodeInBlocks(const trivox::CodedFeatures& coded, int threads) {
  constexpr int kBlock = 256;
  const trivox::FeatureCoder coder(coded.sampling_frequency_hz, coded.fft_size, coded.parameters());
  const int bins = coder.bins(), frames = coded.frame_count();
  std::vector<double> env(static_cast<std::size_t>(kBlock) * bins),
      ap(static_cast<std::size_t>(kBlock) * bins);
  std::vector<double*> env_rows(kBlock), ap_rows(kBlock);
  for (int i = 0; i < kBlock; ++i) {
    env_rows[i] = &env[static_cast<std::size_t>(i) * bins];
    ap_rows[i] = &ap[static_cast<std::size_t>(i) * bins];
  }
  std::vector<const double*> mcep(kBlock), bap(kBlock);
  for (int first = 0; first < frames; first += kBlock) {
    const int count = std::min(kBlock, frames - first);
    for (int i = 0; i < count; ++i) {
      mcep[i] = coded.mel_cepstrum[first + i].data();
      bap[i] = coded.band_aperiodicity[first + i].data();
    }
    coder.DecodeRows(count, mcep.data(), bap.data(), env_rows.data(), ap_rows.data(), threads);
  }
}

int RunSpeed(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s speed THREADS RUNS REPEAT FILE...\n", argv[0]);
    return 2;
  }
  const int threads = std::stoi(argv[2]), runs = std::stoi(argv[3]), repeat = std::stoi(argv[4]);
  std::printf("%-26s %5s %7s %8s %7s %7s %7s %7s %6s %6s %6s %6s %6s\n", "file", "rate", "audio s",
              "ana ms", "enc ms", "dec ms", "rows ms", "blk ms", "enc%", "dec%", "rows%", "blk%",
              "r+b%");
  for (int a = 5; a < argc; ++a) {
    const trivox::SignalFile signal = trivox::ReadSignalFile(argv[a]);
    std::vector<double> x;
    for (int r = 0; r < repeat; ++r)
      x.insert(x.end(), signal.samples.begin(), signal.samples.end());
    trivox::AnalysisOptions options;
    options.threads = threads;
    std::vector<double> ana, enc, dec, rows, blk;
    for (int run = 0; run < runs; ++run) {
      auto start = std::chrono::steady_clock::now();
      const Features full = trivox::Analyze(x, signal.fs, options);
      ana.push_back(Seconds(start));
      start = std::chrono::steady_clock::now();
      trivox::CodedFeatures coded = trivox::EncodeFeatures(full, {}, threads);
      enc.push_back(Seconds(start));
      start = std::chrono::steady_clock::now();
      EncodeInPlace(full, coded, threads);
      rows.push_back(Seconds(start));
      start = std::chrono::steady_clock::now();
      const Features back = trivox::DecodeFeatures(coded, threads);
      dec.push_back(Seconds(start));
      start = std::chrono::steady_clock::now();
      DecodeInBlocks(coded, threads);
      blk.push_back(Seconds(start));
    }
    const double a_ms = 1e3 * Median(ana), e_ms = 1e3 * Median(enc), d_ms = 1e3 * Median(dec),
                 r_ms = 1e3 * Median(rows), b_ms = 1e3 * Median(blk);
    std::string name = argv[a];
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%-26s %5d %7.1f %8.1f %7.1f %7.1f %7.1f %7.1f %6.1f %6.1f %6.1f %6.1f %6.1f\n",
                name.c_str(), signal.fs, static_cast<double>(x.size()) / signal.fs, a_ms, e_ms,
                d_ms, r_ms, b_ms, 100 * e_ms / a_ms, 100 * d_ms / a_ms, 100 * r_ms / a_ms,
                100 * b_ms / a_ms, 100 * (r_ms + b_ms) / a_ms);
    std::fflush(stdout);
  }
  return 0;
}

// The features with the envelope rows of the frames where take_frame holds replaced, at the bins
// where take_bin holds, by those of coded.
template <typename FramePredicate, typename BinPredicate>
Features MixEnvelope(const Features& full, const Features& coded, FramePredicate take_frame,
                     BinPredicate take_bin) {
  Features mixed = full;
  for (int i = 0; i < full.frame_count(); ++i) {
    if (!take_frame(i)) continue;
    for (int k = 0; k < mixed.spectrogram.columns(); ++k)
      if (take_bin(k)) mixed.spectrogram[i][k] = coded.spectrogram[i][k];
  }
  return mixed;
}

// Splits the output's added distance at the rate's defaults by its sources: the coded envelope
// with the full aperiodicity, the band aperiodicity with the full envelope, the coded envelope in
// the voiced and in the unvoiced frames only, and the coded envelope within each 1 kHz band only
// (the full envelope elsewhere).
int RunAttribution(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s attribute THREADS FILE...\n", argv[0]);
    return 2;
  }
  const int threads = std::stoi(argv[2]);
  constexpr int kBandHz = 1000, kBands = 8;
  std::printf("%-26s %5s %7s %7s %7s %7s %7s", "file", "rate", "both", "env", "bap", "voiced",
              "unvoic.");
  for (int b = 0; b < kBands; ++b)
    std::printf(" %8s", (std::to_string(b) + "-" + std::to_string(b + 1) + "k").c_str());
  std::printf(" %8s\n", ">8k");
  for (int a = 3; a < argc; ++a) {
    const trivox::SignalFile signal = trivox::ReadSignalFile(argv[a]);
    const int fs = signal.fs;
    trivox::AnalysisOptions options;
    options.threads = threads;
    const Features full = trivox::Analyze(signal.samples, fs, options);
    const Stft in = PowerSpectra(signal.samples, fs);
    const auto distance = [&](const Features& f) {
      return OutputDistance(in, PowerSpectra(trivox::Synthesize(f, nullptr, threads), fs));
    };
    const double base = distance(full);
    const trivox::CodingDefaults d = trivox::DefaultCoding(fs);
    const Features coded =
        RoundTrip(full, trivox::CepstrumFit::kWarpedGrid, d.alpha, d.order, d.band_count);
    Features bap_only = full;
    bap_only.aperiodicity = coded.aperiodicity;
    const auto all = [](int) { return true; };
    const auto voiced = [&](int i) { return full.f0_hz[i] > 0.0; };
    const auto unvoiced = [&](int i) { return full.f0_hz[i] <= 0.0; };
    std::string name = argv[a];
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%-26s %5d %+7.3f %+7.3f %+7.3f %+7.3f %+7.3f", name.c_str(), fs,
                distance(coded) - base, distance(MixEnvelope(full, coded, all, all)) - base,
                distance(bap_only) - base, distance(MixEnvelope(full, coded, voiced, all)) - base,
                distance(MixEnvelope(full, coded, unvoiced, all)) - base);
    const double bin_hz = static_cast<double>(fs) / full.fft_size;
    for (int b = 0; b <= kBands; ++b) {
      const double low = b * kBandHz, high = b < kBands ? low + kBandHz : 1e300;
      if (low >= 0.5 * fs) {
        std::printf(" %8s", "-");
        continue;
      }
      const auto in_band = [&](int k) { return k * bin_hz >= low && k * bin_hz < high; };
      std::printf(" %+8.3f", distance(MixEnvelope(full, coded, all, in_band)) - base);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}

// The outputs of the programs: trivox-synth's files from a full and from compact folders of INPUT.
int RunOutputs(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s outputs INPUT FULL_OUTPUT CODED_OUTPUT...\n", argv[0]);
    return 2;
  }
  const trivox::SignalFile input = trivox::ReadSignalFile(argv[2]);
  const trivox::SignalFile full = trivox::ReadSignalFile(argv[3]);
  const Stft in = PowerSpectra(input.samples, input.fs);
  const double out_full = OutputDistance(in, PowerSpectra(full.samples, full.fs));
  std::printf("%-40s %7s %7s %7s %5s %5s\n", "output", "LSD ful", "LSD cod", "+dB", "F0m%", "F0d%");
  for (int a = 4; a < argc; ++a) {
    const trivox::SignalFile coded = trivox::ReadSignalFile(argv[a]);
    const double out_coded = OutputDistance(in, PowerSpectra(coded.samples, coded.fs));
    const F0Comparison f0 = CompareF0(full.samples, coded.samples, full.fs);
    std::string name = argv[a];
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%-40s %7.3f %7.3f %+7.3f %5.2f %5.2f\n", name.c_str(), out_full, out_coded,
                out_coded - out_full, f0.of_means, f0.median);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "speed") return RunSpeed(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "outputs") return RunOutputs(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "attribute") return RunAttribution(argc, argv);
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s THREADS FITS ALPHAS ORDERS BANDS FILE...\n", argv[0]);
    return 2;
  }
  const int threads = std::stoi(argv[1]);
  std::printf("%-26s %5s %-6s %5s %5s %5s %7s %11s %11s %11s %7s %7s %7s %5s %5s %6s\n", "file",
              "rate", "fit", "alpha", "order", "bands", "GB/h", "env lin", "env warped", "aperiod.",
              "LSD ful", "LSD cod", "+dB", "F0m%", "F0d%", "time%");
  for (int a = 6; a < argc; ++a) {
    const trivox::SignalFile signal = trivox::ReadSignalFile(argv[a]);
    const int fs = signal.fs;
    trivox::AnalysisOptions options;
    options.threads = threads;
    auto start = std::chrono::steady_clock::now();
    const Features full = trivox::Analyze(signal.samples, fs, options);
    const double analysis_s = Seconds(start);
    const std::vector<double> y_full = trivox::Synthesize(full, nullptr, threads);
    const Stft in = PowerSpectra(signal.samples, fs);
    const double out_full = OutputDistance(in, PowerSpectra(y_full, fs));
    const trivox::CodingDefaults defaults = trivox::DefaultCoding(fs);
    const double frames_per_hour = 3600.0 * 1000.0 / full.frame_period_ms;
    std::string name = argv[a];
    name = name.substr(name.find_last_of('/') + 1);
    for (const std::string& fit_name : Split(argv[2]))
      for (double alpha : ParseNumbers(argv[3], defaults.alpha))
        for (int order : ParseList(argv[4], defaults.order))
          for (int bands : ParseList(argv[5], defaults.band_count)) {
            const trivox::CepstrumFit fit = ParseFit(fit_name);
            const Features decoded = RoundTrip(full, fit, alpha, order, bands);
            // The library's calls on every thread, as a program runs them.
            start = std::chrono::steady_clock::now();
            const trivox::CodedFeatures coded =
                trivox::EncodeFeatures(full, {order, alpha, std::max(bands, 1)}, threads);
            const Features back = trivox::DecodeFeatures(coded, threads);
            const double coding_s = Seconds(start);
            const std::vector<double> y = trivox::Synthesize(decoded, nullptr, threads);
            // f0 and bands in float32, the time axis in float64.
            const double bytes_per_hour =
                frames_per_hour * (4.0 * (1 + order + 1 + std::max(bands, 0)) + 8.0);
            const Distances lin =
                RowDistances(full.spectrogram, decoded.spectrogram, 10.0, alpha, false);
            const Distances warp =
                RowDistances(full.spectrogram, decoded.spectrogram, 10.0, alpha, true);
            const Distances apd =
                RowDistances(full.aperiodicity, decoded.aperiodicity, 20.0, 0.0, false);
            const double out_coded = OutputDistance(in, PowerSpectra(y, fs));
            const F0Comparison f0 = CompareF0(y_full, y, fs);
            std::printf(
                "%-26s %5d %-6s %5.2f %5d %5d %7.4f %5.2f/%5.2f %5.2f/%5.2f %5.2f/%5.2f %7.3f "
                "%7.3f %+7.3f %5.2f %5.2f %6.2f\n",
                name.c_str(), fs, fit_name.c_str(), alpha, order, bands, bytes_per_hour / 1e9,
                lin.mean, lin.p95, warp.mean, warp.p95, apd.mean, apd.p95, out_full, out_coded,
                out_coded - out_full, f0.of_means, f0.median, 100.0 * coding_s / analysis_s);
            std::fflush(stdout);
          }
  }
  return 0;
}
