// Wall time and peak resident memory of the aperiodicity stage alone on a long recording.
//
//   aperiodicity_rows_benchmark LONG.wav CLIP_F0.npy [--whole] [--threads N] [--block FRAMES]
//
// LONG.wav is a recording made by make_long_speech.py from one clip, repeated; CLIP_F0.npy is the
// F0 contour of that clip (trivox-analyze CLIP.wav DIR writes it as DIR/f0.npy). The contour of
// the long recording is the clip's, tiled: frame i takes the F0 of the clip frame nearest to its
// time within the clip. By default the rows are computed block by block and discarded; --whole
// holds the whole table, as a caller of EstimateAperiodicity does. Prints the frame count, the
// stage's wall time, the resident memory before the stage and its peak during the stage, and a
// checksum of the rows' bytes, which is the same for both forms and every thread count and block
// size.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "aperiodicity/rovane_ap.h"
#include "audio_io/wav_file.h"
#include "core/frame_grid.h"
#include "features_io/npy.h"
#include "trivox/matrix.h"

namespace {

// A field of /proc/self/status in megabytes (VmRSS: resident now; VmHWM: the peak).
double StatusMegabytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return 0.0;
}

// Starts the peak resident memory afresh at the current resident memory, so that the peak
// measured after the stage is the stage's and not that of reading the input.
void ResetResidentPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// FNV-1a over the bytes of the rows, in frame order.
struct RowChecksum {
  uint64_t hash = 1469598103934665603ull;
  void Add(const double* row, int bins) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    for (std::size_t k = 0; k < static_cast<std::size_t>(bins) * sizeof(double); ++k)
      hash = (hash ^ bytes[k]) * 1099511628211ull;
  }
};

std::vector<double> TiledContour(const std::vector<double>& clip_f0, int clip_frames_length,
                                 int frames, double frame_period_s, double clip_s) {
  std::vector<double> f0(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = std::fmod(i * frame_period_s, clip_s);
    const int nearest =
        std::min(static_cast<int>(std::lround(t / frame_period_s)), clip_frames_length - 1);
    f0[i] = clip_f0[static_cast<std::size_t>(nearest)];
  }
  return f0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: aperiodicity_rows_benchmark LONG.wav CLIP_F0.npy [--whole] "
                 "[--threads N] [--block FRAMES]\n");
    return 2;
  }
  bool whole = false;
  int threads = 1;
  int block = trivox::kAperiodicityFramesPerBlock;
  for (int a = 3; a < argc; ++a) {
    if (std::strcmp(argv[a], "--whole") == 0) {
      whole = true;
    } else if (std::strcmp(argv[a], "--threads") == 0 && a + 1 < argc) {
      threads = std::atoi(argv[++a]);
    } else if (std::strcmp(argv[a], "--block") == 0 && a + 1 < argc) {
      block = std::atoi(argv[++a]);
    }
  }
  int fs = 0, bits = 0, x_length = 0;
  std::string message;
  const auto x = trivox::ReadWaveFile(argv[1], fs, bits, x_length, &message);
  if (!x) {
    std::fprintf(stderr, "aperiodicity_rows_benchmark: %s\n", message.c_str());
    return 1;
  }
  const trivox::NpyArray clip = trivox::ReadNpyFile(argv[2]);
  const double frame_period_ms = 5.0;
  const int frames = trivox::FrameCountForLength(x_length, fs, frame_period_ms);
  const int clip_frames = static_cast<int>(clip.values.size());
  // The clip's duration: its frames span (frames - 1) periods plus less than one more.
  const double clip_s = clip_frames * frame_period_ms / 1000.0;
  const std::vector<double> f0 =
      TiledContour(clip.values, clip_frames, frames, frame_period_ms / 1000.0, clip_s);
  std::vector<double> time_axis(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) time_axis[i] = i * frame_period_ms / 1000.0;
  const int fft_size = trivox::FftSizeForF0Floor(fs);
  const int bins = fft_size / 2 + 1;
  const double resident_before = StatusMegabytes("VmRSS:");
  ResetResidentPeak();

  RowChecksum checksum;
  const auto start = std::chrono::steady_clock::now();
  if (whole) {
    trivox::Matrix table(frames, bins);
    std::vector<double*> rows(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) rows[i] = table[i].data();
    trivox::EstimateAperiodicity({x->data(), x_length, fs, f0.data(), frames, time_axis.data()},
                                 {frame_period_ms, fft_size, threads}, rows.data());
    for (int i = 0; i < frames; ++i) checksum.Add(table[i].data(), bins);
  } else {
    const trivox::AperiodicityRowEstimator estimator(
        {x->data(), x_length, fs, f0.data(), frames, time_axis.data()},
        {frame_period_ms, fft_size, threads});
    std::vector<double> buffer(static_cast<std::size_t>(block) * bins);
    std::vector<double*> rows(static_cast<std::size_t>(block));
    for (int i = 0; i < block; ++i) rows[i] = buffer.data() + static_cast<std::size_t>(i) * bins;
    for (int first = 0; first < frames; first += block) {
      const int count = std::min(block, frames - first);
      estimator.ComputeRows(first, count, rows.data());
      for (int i = 0; i < count; ++i) checksum.Add(rows[i], bins);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "%s threads %d frames %d fs %d: stage %.2f s, resident before %.0f MB, peak during the "
      "stage %.0f MB, checksum %016llx\n",
      whole ? "whole" : "blocks", threads, frames, fs, seconds, resident_before,
      StatusMegabytes("VmHWM:"), static_cast<unsigned long long>(checksum.hash));
  return 0;
}
