// Wall time and peak resident memory of the PALIX F0 estimator alone on one recording.
//
// Usage: palix_memory_benchmark INPUT.wav [THREADS]
// INPUT is 16-bit mono PCM. Prints the input's length, the estimator's wall time, the peak
// resident memory after the input was read and after the estimator ran (MB), the estimator's
// share per input sample, and a checksum of the contour's bits so that two builds can be compared.

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "core/frame_grid.h"
#include "f0/palix.h"

namespace {

struct Recording {
  int fs = 0;
  std::vector<double> samples;
};

uint32_t Le32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The fmt and data chunks of a RIFF WAVE file of 16-bit mono samples, read chunk by chunk.
Recording ReadWav16(const char* path) {
  std::ifstream in(path, std::ios::binary);
  char header[12];
  if (!in.read(header, 12) || std::memcmp(header, "RIFF", 4) || std::memcmp(header + 8, "WAVE", 4))
    throw std::runtime_error("not a WAVE file");
  Recording rec;
  char chunk[8];
  while (in.read(chunk, 8)) {
    const uint32_t size = Le32(chunk + 4);
    if (!std::memcmp(chunk, "fmt ", 4)) {
      std::vector<char> fmt(size);
      in.read(fmt.data(), size);
      rec.fs = static_cast<int>(Le32(fmt.data() + 4));
    } else if (!std::memcmp(chunk, "data", 4)) {
      const std::size_t count = size / 2;
      rec.samples.resize(count);
      std::vector<int16_t> piece(1 << 16);
      for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(piece.size(), count - done);
        in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(n * 2));
        for (std::size_t i = 0; i < n; ++i) rec.samples[done + i] = piece[i] / 32768.0;
        done += n;
      }
      return rec;
    } else {
      in.seekg(size + (size & 1), std::ios::cur);
    }
  }
  throw std::runtime_error("no data chunk");
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: palix_memory_benchmark INPUT.wav [THREADS]\n");
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  const Recording rec = ReadWav16(argv[1]);
  const double input_mb = PeakRssMb();
  const int x_length = static_cast<int>(rec.samples.size());
  const int f0_length = trivox::FrameCountForLength(x_length, rec.fs, 5.0);
  std::vector<double> time_axis(static_cast<std::size_t>(f0_length));
  std::vector<double> f0(static_cast<std::size_t>(f0_length));
  const auto start = std::chrono::steady_clock::now();
  trivox::PalixF0Estimator({.frame_period_ms = 5.0,
                            .f0_floor_hz = 80.0,
                            .f0_ceil_hz = 800.0,
                            .bands_per_octave = 4.0,
                            .decimation_ratio = 2,
                            .threads = threads})
      .Compute(rec.samples.data(), x_length, rec.fs, time_axis.data(), f0.data());
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double peak_mb = PeakRssMb();
  uint64_t checksum = 1469598103934665603ull;  // FNV-1a over the contour's bytes
  for (double v : f0) {
    unsigned char bytes[8];
    std::memcpy(bytes, &v, 8);
    for (unsigned char b : bytes) checksum = (checksum ^ b) * 1099511628211ull;
  }
  std::printf(
      "samples %d  fs %d  threads %d  wall %.2f s  peak %.1f MB  after input %.1f MB  "
      "estimator %.2f bytes/sample  contour %016llx\n",
      x_length, rec.fs, threads, wall_s, peak_mb, input_mb,
      (peak_mb - input_mb) * 1048576.0 / x_length, static_cast<unsigned long long>(checksum));
  return 0;
}
