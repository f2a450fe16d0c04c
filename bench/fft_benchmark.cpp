// Timings of the transform plans: the forward complex transform and the real-to-complex plus
// complex-to-real pair, at the per-frame sizes and a few long ones. Times are in nanoseconds per
// transform (the pair counts as two). When built with a second transform library, its measured
// plans for the same sizes and directions run in the same program and a closing table gives the
// ratio of the two.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fft/transform_plan.h"

#if defined(TRIVOX_BENCH_WITH_FFTW)
#include <fftw3.h>
#endif

namespace {

constexpr int kSizes[] = {512, 1024, 2048, 4096, 16384, 131072, 1048576};

// "<library>_<kind>/<n>", the name of one benchmark.
std::string BenchmarkName(const char* library, const char* kind, int n) {
  std::string name(library);
  name.append("_").append(kind).append("/").append(std::to_string(n));
  return name;
}

std::vector<double> RandomSamples(int count) {
  std::mt19937 rng(count);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<std::size_t>(count));
  for (double& v : x) v = u(rng);
  return x;
}

// Transforms per iteration, so that the closing table divides the iteration time by it.
void SetTransformCounter(benchmark::State& state, int transforms_per_iteration) {
  state.counters["transforms"] = transforms_per_iteration;
}

void TrivoxComplex(benchmark::State& state, int n) {
  const std::vector<double> samples = RandomSamples(2 * n);
  std::vector<trivox::ComplexValue> in(n), out(n);
  for (int j = 0; j < n; ++j) in[j] = trivox::ComplexValue{samples[2 * j], samples[2 * j + 1]};
  trivox::TransformPlan plan = trivox::PlanComplexTransform(n, in.data(), out.data());
  for (auto _ : state) {
    trivox::RunTransform(plan);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetTransformCounter(state, 1);
}

void TrivoxRealPair(benchmark::State& state, int n) {
  const std::vector<double> x = RandomSamples(n);
  std::vector<trivox::ComplexValue> spectrum(n / 2 + 1);
  std::vector<double> y(n);
  trivox::TransformPlan forward = trivox::PlanRealToComplexTransform(n, x.data(), spectrum.data());
  trivox::TransformPlan backward = trivox::PlanComplexToRealTransform(n, spectrum.data(), y.data());
  for (auto _ : state) {
    trivox::RunTransform(forward);
    trivox::RunTransform(backward);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  SetTransformCounter(state, 2);
}

#if defined(TRIVOX_BENCH_WITH_FFTW)
void YardstickComplex(benchmark::State& state, int n) {
  fftw_complex* in = fftw_alloc_complex(n);
  fftw_complex* out = fftw_alloc_complex(n);
  fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
  const std::vector<double> samples = RandomSamples(2 * n);
  for (int j = 0; j < n; ++j) {
    in[j][0] = samples[2 * j];
    in[j][1] = samples[2 * j + 1];
  }
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(in);
  SetTransformCounter(state, 1);
}

void YardstickRealPair(benchmark::State& state, int n) {
  double* x = fftw_alloc_real(n);
  double* y = fftw_alloc_real(n);
  fftw_complex* spectrum = fftw_alloc_complex(n / 2 + 1);
  fftw_plan forward = fftw_plan_dft_r2c_1d(n, x, spectrum, FFTW_MEASURE);
  fftw_plan backward = fftw_plan_dft_c2r_1d(n, spectrum, y, FFTW_MEASURE);
  const std::vector<double> samples = RandomSamples(n);
  for (int j = 0; j < n; ++j) x[j] = samples[j];
  for (auto _ : state) {
    fftw_execute(forward);
    fftw_execute(backward);
    benchmark::DoNotOptimize(y);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(backward);
  fftw_destroy_plan(forward);
  fftw_free(spectrum);
  fftw_free(y);
  fftw_free(x);
  SetTransformCounter(state, 2);
}
#endif

// Console output as usual, then a table of ns per transform with the ratio to the yardstick.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the fastest one stands for the size: on a shared machine the others
      // carry the time lost to other processes.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
      const auto counter = run.counters.find("transforms");
      if (counter == run.counters.end() || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      times_[run.run_name.function_name] = 1e9 * seconds / counter->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nns per transform (the real pair counts as two transforms)\n");
    std::printf("%-10s %9s | %12s %12s %7s\n", "kind", "n", "trivox", "fftw", "ratio");
    for (const char* kind : {"complex", "real_pair"}) {
      for (int n : kSizes) {
        const double ours = Lookup(BenchmarkName("trivox", kind, n));
        const double theirs = Lookup(BenchmarkName("fftw", kind, n));
        if (ours <= 0.0) continue;
        if (theirs > 0.0) {
          std::printf("%-10s %9d | %12.1f %12.1f %7.2f\n", kind, n, ours, theirs, ours / theirs);
        } else {
          std::printf("%-10s %9d | %12.1f %12s %7s\n", kind, n, ours, "-", "-");
        }
      }
    }
  }

 private:
  double Lookup(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> times_;
};

double Fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

template <typename Function>
void Register(const std::string& name, Function function, int n) {
  benchmark::RegisterBenchmark(name.c_str(), function, n)->ComputeStatistics("min", Fastest);
}

}  // namespace

// Run with --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true (as the script
// does) for a stable ratio on a busy machine.
int main(int argc, char** argv) {
  for (int n : kSizes) {
    Register(BenchmarkName("trivox", "complex", n), TrivoxComplex, n);
#if defined(TRIVOX_BENCH_WITH_FFTW)
    Register(BenchmarkName("fftw", "complex", n), YardstickComplex, n);
#endif
    Register(BenchmarkName("trivox", "real_pair", n), TrivoxRealPair, n);
#if defined(TRIVOX_BENCH_WITH_FFTW)
    Register(BenchmarkName("fftw", "real_pair", n), YardstickRealPair, n);
#endif
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
