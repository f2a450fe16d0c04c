#!/usr/bin/env python3
"""Analyses four WAV files one after another and then on four Python threads at once with the
module trivox, checks that both give the same arrays, and prints the wall times and the speedup.
The best of --runs runs is reported for each.

    /usr/bin/python3 bench/python_threads_benchmark.py [--build build/release] [--runs 3] \
        [--threads 4] [a.wav b.wav c.wav d.wav]

Without files it takes the four longest 44.1 kHz recordings of ../shared/testdata/44100, or else
the bundled example four times.
"""
import argparse
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def default_files():
    shared = os.path.join(ROOT, "..", "shared", "testdata", "44100")
    if os.path.isdir(shared):
        files = [os.path.join(shared, f) for f in os.listdir(shared) if f.endswith(".wav")]
        return sorted(files, key=os.path.getsize, reverse=True)[:4]
    return [os.path.join(ROOT, "examples", "librivox_ss0870_16k.wav")] * 4


def best_time(runs, work):
    best, result = float("inf"), None
    for _ in range(runs):
        start = time.perf_counter()
        result = work()
        best = min(best, time.perf_counter() - start)
    return best, result


def same(a, b):
    import numpy as np
    return all(np.array_equal(getattr(a, n), getattr(b, n))
               for n in ("f0", "spectrogram", "aperiodicity")) and a.noise_state == b.noise_state


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--threads", type=int, default=4)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import trivox

    signals = [trivox.read_wav(f) for f in (args.files or default_files())]
    audio_s = sum(len(x) / fs for x, fs in signals)
    serial_s, serial = best_time(args.runs, lambda: [trivox.analyze(x, fs) for x, fs in signals])
    with ThreadPoolExecutor(args.threads) as pool:
        parallel_s, parallel = best_time(
            args.runs, lambda: list(pool.map(lambda s: trivox.analyze(*s), signals)))
    identical = all(same(a, b) for a, b in zip(serial, parallel))
    print(f"files: {len(signals)}, {audio_s:.2f} s of audio")
    print(f"serial:             {serial_s * 1000:8.0f} ms")
    print(f"{args.threads} threads:          {parallel_s * 1000:8.0f} ms")
    print(f"speedup:            {serial_s / parallel_s:8.2f}")
    print(f"identical arrays:   {'yes' if identical else 'NO'}")
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
