#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (address and undefined-behaviour checks on)
# and runs each for a number of seconds on its seed corpus and its kept regression inputs.
#
#   scripts/fuzz.sh [seconds per target] [target ...]     e.g. scripts/fuzz.sh 60 wav_reader
#
# Environment: FUZZ_JOBS (parallel fuzzing processes per target, default 1), FUZZ_SEED (default 1),
# FUZZ_BUILD_DIR (default build/libfuzzer). New corpus entries collect in $FUZZ_BUILD_DIR/corpus/<target>, so the
# seeds in the repository stay as they are. An input that breaks a target is written to
# $FUZZ_BUILD_DIR/artifacts/<target>/; keep it in fuzz/regressions/<target>/ once it is fixed.
# A unit that runs longer than 5 minutes counts as a hang. (The slowest legitimate units are the
# full second at 96 kHz with an F0 ratio that puts a pulse on every sample: about 6 s in a release
# build, ten times that here.) Exits non-zero when any target found such an input.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
jobs=${FUZZ_JOBS:-1}
# A fixed seed makes a short run take the same mutation path each time (the number of executions
# still depends on the machine's speed); set FUZZ_SEED=0 for a fresh random seed.
seed=${FUZZ_SEED:-1}
dir=${FUZZ_BUILD_DIR:-build/libfuzzer}

# clang and its sanitizer and fuzzer runtimes, from Debian's packages.
command -v clang++ >/dev/null 2>&1 || need_clang=clang
bash scripts/install-deps.sh ${need_clang:-} libclang-rt-dev

cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTRIVOX_FUZZ=ON -DTRIVOX_BUILD_TESTS=OFF -DTRIVOX_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name#fuzz_}")
  done
fi

# The targets' scratch folders and libFuzzer's own go under the build folder, so that a unit that
# aborts leaves nothing behind in the system's temporary folder.
case "$dir" in
  /*) export TMPDIR="$dir/tmp" ;;
  *) export TMPDIR="$PWD/$dir/tmp" ;;
esac
mkdir -p "$TMPDIR"

failed=0
for target in "${targets[@]}"; do
  program="$dir/fuzz/fuzz_$target"
  work="$dir/corpus/$target"
  artifacts="$dir/artifacts/$target"
  log="$dir/fuzz_$target.log"
  mkdir -p "$work" "$artifacts"
  inputs=("$work" "fuzz/corpus/$target")
  [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
  options=(-max_total_time="$seconds" -timeout=300 -rss_limit_mb=4096 -print_final_stats=1
           -artifact_prefix="$artifacts/" -seed="$seed")
  [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
  [ "$jobs" -gt 1 ] && options+=(-fork="$jobs")
  status=0
  "$program" "${options[@]}" "${inputs[@]}" </dev/null >"$log" 2>&1 || status=$?
  # With several processes the status lines "#N: ..." count every process's executions; a single
  # process reports its own count in the final statistics.
  if [ "$jobs" -gt 1 ]; then
    runs=$(grep -aEo '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  else
    runs=$(grep -aEo 'stat::number_of_executed_units: [0-9]+' "$log" | tail -1 | awk '{print $2}')
  fi
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "fuzz_$target: FAILED after ${runs:-?} executions (status $status); see $log and $artifacts"
    grep -aE 'ERROR|broken promise|SUMMARY' "$log" | head -5 || true
  else
    echo "fuzz_$target: ${seconds} s, ${runs:-?} executions, no failure"
  fi
done
exit "$failed"
