#!/usr/bin/env bash
# Corpus throughput of trivox-analyze's batch form: the shared recordings (16000, 44100 and native
# rates) linked REPEATS times into a scratch folder, analysed with --jobs JOBS, and the audio
# hours per hour of wall-clock time computed from the manifest. Then the same again with
# --skip-existing, whose wall-clock time is that of a re-run with nothing left to do.
#
#   bash bench/corpus_throughput.sh [JOBS (default: cores)] [REPEATS (default 8)] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
repeats=${2:-8}
build=${3:-build/release}
shared=../shared/testdata
[ -d "$shared/16000" ] || { echo "no shared recordings at $shared" >&2; exit 1; }
[ -x "$build/trivox-analyze" ] || { echo "build $build first (bash scripts/test.sh)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for k in $(seq "$repeats"); do
  for rate in 16000 44100 native; do
    mkdir -p "$scratch/in/copy$k/$rate"
    for f in "$shared/$rate"/*.wav; do ln -s "$(realpath "$f")" "$scratch/in/copy$k/$rate/"; done
  done
done

start=$(date +%s.%N)
"$build/trivox-analyze" --out-dir "$scratch/out" --jobs "$jobs" "$scratch/in"
end=$(date +%s.%N)
again_start=$(date +%s.%N)
"$build/trivox-analyze" --out-dir "$scratch/out" --jobs "$jobs" --skip-existing \
  --manifest "$scratch/rerun.tsv" "$scratch/in"
again_end=$(date +%s.%N)

awk -F '\t' -v wall="$(echo "$end - $start" | bc)" -v again="$(echo "$again_end - $again_start" | bc)" \
  -v jobs="$jobs" 'NR > 1 { audio += $5; files++ }
  END {
    printf "files %d, audio %.1f s, jobs %d, wall %.2f s\n", files, audio, jobs, wall
    printf "throughput %.1f audio hours per hour\n", audio / wall
    printf "re-run with --skip-existing: %.3f s\n", again
  }' "$scratch/out/manifest.tsv"
