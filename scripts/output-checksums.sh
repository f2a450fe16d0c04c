#!/usr/bin/env bash
# Prints the SHA-256 of every output the programs write for the bundled example and the shared
# recordings: trivox at ratios 1 and 1.5 1.2, and the feature folder of trivox-analyze with the
# trivox-synth resynthesis at both settings. Changes that must not move any output byte compare
# this list before and after.
#   usage: scripts/output-checksums.sh BUILD_DIR [SHARED_TESTDATA_DIR] > sums.txt
set -euo pipefail
build=${1:?usage: output-checksums.sh BUILD_DIR [SHARED_TESTDATA_DIR]}
root=$(cd "$(dirname "$0")/.." && pwd)
shared=${2:-$root/../shared/testdata}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
inputs=("$root"/examples/*.wav)
for rate in 16000 44100; do
  [ -d "$shared/$rate" ] && inputs+=("$shared/$rate"/*.wav)
done
for input in "${inputs[@]}"; do
  name=$(basename "$(dirname "$input")")_$(basename "$input" .wav)
  work=$scratch/$name
  mkdir -p "$work"
  "$build/trivox" "$input" "$work/plain.wav" >/dev/null
  "$build/trivox" "$input" "$work/shifted.wav" 1.5 1.2 >/dev/null
  "$build/trivox-analyze" "$input" "$work/features"
  "$build/trivox-synth" "$work/features" "$work/synth_plain.wav"
  "$build/trivox-synth" "$work/features" "$work/synth_shifted.wav" --f0-ratio 1.5 --freq-ratio 1.2
  cmp -s "$work/plain.wav" "$work/synth_plain.wav" || echo "ROUND TRIP DIFFERS: $name plain"
  cmp -s "$work/shifted.wav" "$work/synth_shifted.wav" || echo "ROUND TRIP DIFFERS: $name shifted"
  (cd "$scratch" && sha256sum "$name"/*.wav "$name"/features/*)
done
