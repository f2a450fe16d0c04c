#!/usr/bin/env bash
# Builds the release build with warnings as errors and runs the whole test suite. With
# --sanitize it does the same in an AddressSanitizer and UndefinedBehaviorSanitizer build, without
# the Python module (an instrumented extension does not load into the system interpreter).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
dir=build/release
flags=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build/asan
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRIVOX_SANITIZE=ON -DTRIVOX_PYTHON=OFF)
fi
cmake -S . -B "$dir" "${flags[@]}" -DTRIVOX_WERROR=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" </dev/null
