#!/usr/bin/env bash
# Builds the release programs and times the whole job (trivox IN OUT 1.5 1.2), wall and CPU time at
# one thread and at the default thread count, beside Praat's Change gender where Praat is
# installed, on 30 s of speech at 16 and at 44.1 kHz and on short inputs. Arguments go to
# bench/whole_job_benchmark.py (--runs N, --compare OTHER/trivox, --load idle|busy|both, --corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target trivox >/dev/null
python3 bench/whole_job_benchmark.py "$@"
