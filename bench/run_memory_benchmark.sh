#!/usr/bin/env bash
# Peak resident memory and wall time of trivox (no ratios, and 1.5 1.2) and trivox-analyze on long
# speech inputs (10 min and 1 h at 16 and 48 kHz by default) built from the shared recordings and
# cached outside the repository. Builds the release programs first unless --build DIR names
# another build. Arguments go to bench/memory_benchmark.py (--lengths 10m to skip the hour,
# --rates, --programs, --compare OTHER_BUILD, --memory-limit-gb, --threads, --timeout, --cache,
# --scratch; --help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."
build_given=false
for arg in "$@"; do
  case "$arg" in
    --build | --build=*) build_given=true ;;
    -h | --help) exec /usr/bin/python3 bench/memory_benchmark.py --help ;;
  esac
done
if ! $build_given; then
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j8 --target trivox trivox-analyze >/dev/null
fi
exec /usr/bin/python3 bench/memory_benchmark.py "$@"
