#!/usr/bin/env python3
"""Runs the trivox program on a WAV file and prints, per stage, the milliseconds and the real-time
factor (seconds of audio per second of processing), the whole run's real-time factor and the peak
resident memory. The best of --runs runs is reported for each figure.

    python3 bench/pipeline_benchmark.py [--binary build/release/trivox] [--runs 3] input.wav
"""
import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile
import time
import wave

STAGES = ["PALIX", "Tavrin", "CORVA", "ROVANE_AP", "TESSAN"]


def run_once(binary, path, out_path):
    start = time.perf_counter()
    proc = subprocess.run([binary, path, out_path], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"trivox failed ({proc.returncode}):\n{proc.stdout}{proc.stderr}")
    stages = {}
    for name in STAGES:
        match = re.search(rf"^{name}: (-?\d+) \[msec\]$", proc.stdout, re.M)
        stages[name] = int(match.group(1)) if match else None
    return wall, stages


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input")
    parser.add_argument("--binary", default=os.path.join("build", "release", "trivox"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    with wave.open(args.input, "rb") as w:
        seconds = w.getnframes() / w.getframerate()
        rate = w.getframerate()

    best_wall, best = float("inf"), {name: None for name in STAGES}
    with tempfile.TemporaryDirectory() as tmp:
        out_path = os.path.join(tmp, "out.wav")
        for _ in range(args.runs):
            wall, stages = run_once(args.binary, args.input, out_path)
            best_wall = min(best_wall, wall)
            for name, ms in stages.items():
                if ms is not None and (best[name] is None or ms < best[name]):
                    best[name] = ms
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss

    print(f"input: {args.input} ({seconds:.2f} s at {rate} Hz), best of {args.runs} runs")
    print(f"{'stage':<10} {'ms':>8} {'real-time factor':>18}")
    for name in STAGES:
        ms = best[name]
        factor = f"{seconds / (ms / 1000.0):.1f}" if ms else "n/a"
        print(f"{name:<10} {ms if ms is not None else 'n/a':>8} {factor:>18}")
    print(f"{'whole run':<10} {best_wall * 1000.0:>8.0f} {seconds / best_wall:>18.1f}")
    print(f"peak resident memory: {peak_kib / 1024.0:.1f} MiB")


if __name__ == "__main__":
    main()
