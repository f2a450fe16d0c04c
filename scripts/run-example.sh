#!/usr/bin/env bash
# Sets up what is missing, builds the three programs of the release build (trivox,
# trivox-analyze, trivox-synth in build/release/) and resynthesizes the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target trivox trivox-analyze trivox-synth
mkdir -p out
build/release/trivox examples/librivox_ss0870_16k.wav out/librivox_ss0870_16k_resynth.wav "$@"
echo "wrote out/librivox_ss0870_16k_resynth.wav"
