// Timings of the fixed-path transcendentals on one spectrum row at 44.1 kHz (1025 bins), as the
// stages call them, beside the C library's functions on the same arguments (which pick their code
// path by the processor). The items-per-second figure counts function values.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/vector_math.h"

namespace {

// Also the generator's seed and the items counted per iteration; the kernels loop to this bound,
// so the arrays passed to Run must hold this many values.
constexpr int kBins = 1025;

// The constant seed makes each call with the same bounds return the same values, so a fixed kernel
// and its library counterpart are timed on identical arguments.
std::vector<double> Uniform(double lo, double hi) {
  std::mt19937_64 rng(kBins);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> x(kBins);
  for (double& v : x) v = u(rng);
  return x;
}

// Arguments like the stages': log amplitudes for exp, powers for log, phases for the others.
std::vector<double> ExpArguments() { return Uniform(-60.0, 2.0); }
std::vector<double> LogArguments() {
  std::vector<double> x = Uniform(-60.0, 12.0);
  // Exponentiating uniform logarithms spreads the powers evenly over magnitudes, from about 9e-27
  // to 1.6e5, and keeps them positive for the logarithm.
  for (double& v : x) v = std::exp(v);
  return x;
}
// About two and a half turns either side of zero, so range reduction is exercised too.
std::vector<double> PhaseArguments() { return Uniform(-16.0, 16.0); }

// Kernels take the input and two outputs; those with one result ignore the second. Arguments and
// buffers are made before the loop, outside the timing.
template <typename Kernel>
void Run(benchmark::State& state, const std::vector<double>& x, Kernel kernel) {
  std::vector<double> a(x.size()), b(x.size());
  for (auto _ : state) {
    kernel(x.data(), a.data(), b.data());
    // The results are never read, so without these barriers the compiler could drop the kernel's
    // work.
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  // Counted per argument: a sine and cosine pair is one item.
  state.SetItemsProcessed(state.iterations() * kBins);
}

void FixedExp(benchmark::State& state) {
  Run(state, ExpArguments(),
      [](const double* x, double* y, double*) { trivox::ExpArray(x, kBins, y); });
}
void LibraryExp(benchmark::State& state) {
  Run(state, ExpArguments(), [](const double* x, double* y, double*) {
    for (int i = 0; i < kBins; ++i) y[i] = std::exp(x[i]);
  });
}
void FixedLog(benchmark::State& state) {
  Run(state, LogArguments(),
      [](const double* x, double* y, double*) { trivox::LogArray(x, kBins, y); });
}
void LibraryLog(benchmark::State& state) {
  Run(state, LogArguments(), [](const double* x, double* y, double*) {
    for (int i = 0; i < kBins; ++i) y[i] = std::log(x[i]);
  });
}
void FixedCos(benchmark::State& state) {
  Run(state, PhaseArguments(),
      [](const double* x, double* y, double*) { trivox::CosArray(x, kBins, y); });
}
void LibraryCos(benchmark::State& state) {
  Run(state, PhaseArguments(), [](const double* x, double* y, double*) {
    for (int i = 0; i < kBins; ++i) y[i] = std::cos(x[i]);
  });
}
void FixedSinCos(benchmark::State& state) {
  Run(state, PhaseArguments(),
      [](const double* x, double* s, double* c) { trivox::SinCosArray(x, kBins, s, c); });
}
void LibrarySinCos(benchmark::State& state) {
  Run(state, PhaseArguments(), [](const double* x, double* s, double* c) {
    for (int i = 0; i < kBins; ++i) {
      s[i] = std::sin(x[i]);
      c[i] = std::cos(x[i]);
    }
  });
}
// One call per value on FixedCos's arguments, to set against the array call.
void FixedScalarCos(benchmark::State& state) {
  Run(state, PhaseArguments(), [](const double* x, double* y, double*) {
    for (int i = 0; i < kBins; ++i) y[i] = trivox::Cos(x[i]);
  });
}

BENCHMARK(FixedExp);
BENCHMARK(LibraryExp);
BENCHMARK(FixedLog);
BENCHMARK(LibraryLog);
BENCHMARK(FixedCos);
BENCHMARK(LibraryCos);
BENCHMARK(FixedSinCos);
BENCHMARK(LibrarySinCos);
BENCHMARK(FixedScalarCos);

}  // namespace

// Defines main, so it must stand outside the unnamed namespace.
BENCHMARK_MAIN();
