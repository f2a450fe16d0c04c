#!/usr/bin/env bash
# Runs the programs under valgrind's memcheck: one full trivox run with both ratios, and one
# trivox-analyze / trivox-synth round trip. Any invalid read or write, use of an uninitialised
# value, invalid free or leaked block fails the script.
#
#   scripts/memcheck.sh [input.wav]      (default: the bundled example recording)
#
# Builds an optimised build with debug information and no sanitizers in build/memcheck (valgrind
# and the address sanitizer do not mix). Logs go to build/memcheck/memcheck-*.log.
set -euo pipefail
cd "$(dirname "$0")/.."

input=${1:-examples/librivox_ss0870_16k.wav}
dir=build/memcheck

if ! command -v valgrind >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq valgrind >/dev/null
  else
    echo "Please install valgrind (for example: sudo apt-get install valgrind)" >&2
    exit 1
  fi
fi
bash scripts/install-deps.sh

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRIVOX_BUILD_TESTS=OFF \
  -DTRIVOX_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
# Runs one program under memcheck; its log is $dir/memcheck-<name>.log.
check() {
  local name=$1
  shift
  local log="$dir/memcheck-$name.log"
  local status=0
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    --track-origins=yes --error-exitcode=99 --log-file="$log" "$@" </dev/null >"$log.stdout" \
    || status=$?
  local summary
  summary=$(grep -E 'ERROR SUMMARY|in use at exit|All heap blocks were freed' "$log" | sed 's/^==[0-9]*== //')
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "$name: FAILED (status $status); see $log"
  else
    echo "$name: clean"
  fi
  echo "$summary" | sed 's/^/  /'
}

check trivox "$dir/trivox" "$input" "$work/trivox.wav" 1.2 0.9
if [ -x "$dir/trivox-analyze" ] && [ -x "$dir/trivox-synth" ]; then
  check trivox-analyze "$dir/trivox-analyze" "$input" "$work/features"
  check trivox-synth "$dir/trivox-synth" "$work/features" "$work/synth.wav" --f0-ratio 1.2 \
    --freq-ratio 0.9
else
  echo "trivox-analyze / trivox-synth: not built here, round trip skipped"
  failed=1
fi
exit "$failed"
