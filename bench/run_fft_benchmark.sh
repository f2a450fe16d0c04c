#!/bin/sh
# Builds the release configuration and times the transforms: bench/run_fft_benchmark.sh [args]
# (extra arguments go to the benchmark program, e.g. --benchmark_filter=complex). Each size runs
# ten times, interleaved with the others; the closing table takes the fastest run of each.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TRIVOX_BENCH_BUILD_DIR:-$root/build/fft-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRIVOX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target fft_benchmark >/dev/null
exec "$build/bench/fft_benchmark" --benchmark_repetitions=10 --benchmark_min_time=0.05 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "$@"
