// Peak resident memory and wall time of the synthesis alone on a long contour, built by repeating
// the frames of a short feature folder (as trivox-analyze writes it) until the output lasts the
// seconds asked for; the repeated rows are pointers to the folder's rows, so the input of the
// stage costs almost nothing and the peak shows what the stage itself holds.
//
//   synthesis_memory FOLDER SECONDS whole|stream [THREADS]
//
// "whole" synthesizes the output array in one call; "stream" gives the rows 2000 frames at a time
// and drops the finished samples after each block, as a program writing them out would. Both
// print the same digest of the samples.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "features_io/feature_folder.h"
#include "synthesis/synthesis.h"
#include "trivox/trivox.h"

namespace {

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double StatusMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.compare(0, key.size(), key) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  return 0.0;
}

// The largest resident size seen while it runs, sampled every millisecond: the process' own
// peak also holds what reading the folder took.
class RssSampler {
 public:
  RssSampler() : thread_([this] { Sample(); }) {}
  ~RssSampler() { Stop(); }
  double Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    return peak_;
  }

 private:
  void Sample() {
    while (!stop_) {
      peak_ = std::max(peak_, StatusMiB("VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::atomic<bool> stop_{false};
  double peak_ = 0.0;
  std::thread thread_;
};

// FNV-1a over the bytes of the samples, in order.
struct Digest {
  uint64_t value = 1469598103934665603ull;
  void Add(const double* y, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(y);
    for (std::size_t i = 0; i < n * sizeof(double); ++i)
      value = (value ^ bytes[i]) * 1099511628211ull;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: synthesis_memory FOLDER SECONDS whole|stream [THREADS]\n");
    return 2;
  }
  const trivox::Features f = trivox::ReadFeatureFolder(argv[1]);
  const double seconds = std::stod(argv[2]);
  const std::string mode = argv[3];
  const int threads = argc > 4 ? std::stoi(argv[4]) : 1;
  const int fs = f.sampling_frequency_hz;
  const int y_length = static_cast<int>(seconds * fs);
  const int frames = trivox::FrameCountForLength(y_length, fs, f.frame_period_ms);
  const int n = f.frame_count();
  std::vector<double> f0(static_cast<std::size_t>(frames));
  std::vector<const double*> spectrogram(f0.size()), aperiodicity(f0.size());
  for (int i = 0; i < frames; ++i) {
    f0[i] = f.f0_hz[i % n];
    spectrogram[i] = f.spectrogram[i % n].data();
    aperiodicity[i] = f.aperiodicity[i % n].data();
  }
  const trivox::NoiseState start = f.noise_state ? *f.noise_state : trivox::kNoiseSeeds;
  const double rss_before = StatusMiB("VmRSS");
  RssSampler sampler;
  const auto t0 = std::chrono::steady_clock::now();
  Digest digest;
  if (mode == "whole") {
    std::vector<double> y(static_cast<std::size_t>(y_length));
    trivox::NoiseGenerator noise(start);
    trivox::SynthesizeSpeech(f0.data(), frames, spectrogram.data(), aperiodicity.data(),
                             {fs, f.fft_size, y_length, f.frame_period_ms, threads}, y.data(),
                             noise);
    digest.Add(y.data(), y.size());
  } else {
    trivox::StreamingSynthesizer stream(
        f0.data(), frames, {fs, f.fft_size, y_length, f.frame_period_ms, threads}, start);
    std::vector<double> finished;
    for (int first = 0; first < frames; first += trivox::kSynthesisBlockFrames) {
      const int count = std::min(trivox::kSynthesisBlockFrames, frames - first);
      stream.AddRows(count, spectrogram.data() + first, aperiodicity.data() + first);
      finished.clear();
      stream.TakeFinished(finished);
      digest.Add(finished.data(), finished.size());
    }
    finished.clear();
    stream.TakeFinished(finished);
    digest.Add(finished.data(), finished.size());
  }
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double peak = sampler.Stop();
  std::printf(
      "%s: %.0f s at %d Hz, %d frames, %d threads: wall %.2f s, RSS before %.1f MiB, largest "
      "during %.1f MiB, stage %.1f MiB (%.2f bytes per output sample), digest %016llx\n",
      mode.c_str(), seconds, fs, frames, threads, wall_s, rss_before, peak, peak - rss_before,
      (peak - rss_before) * 1048576.0 / y_length, static_cast<unsigned long long>(digest.value));
  return 0;
}
