#!/usr/bin/env python3
"""Peak resident memory of trivox.analyze against the size of its result.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_analyze_memory.py \
        [--seconds 600] [--rate 16000] [--threads N] [--wav IN.wav] [--runs 3]

Each run is a fresh interpreter that imports trivox and NumPy, makes the input (the WAV file, or
else a gliding harmonic tone with noise of --seconds at --rate, as float64), records its resident
memory, calls analyze once and reads its own peak (ru_maxrss). The result's size is the bytes of
its four arrays (f0, time_axis, spectrogram, aperiodicity). The table gives, per run, the peak of
the whole process over the result's size and the growth of the peak over the resident memory just
before the call (the interpreter, NumPy and the input) over the result's size: the first is the
figure a user sees, the second what the call itself costs. With the arrays viewing the library's
record, both stay close to 1 for a long input; a copy of the matrices would double the second.
"""
import argparse
import json
import os
import subprocess
import sys

CHILD = r"""
import json, resource, sys
import numpy as np
import trivox

args = json.loads(sys.argv[1])


def resident_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


fs = args["rate"]
if args["wav"]:
    x, fs = trivox.read_wav(args["wav"])
else:
    n = int(args["seconds"] * fs)
    t = np.arange(n) / fs
    f0 = 120.0 + 30.0 * np.sin(2 * np.pi * 0.3 * t)
    phase = 2 * np.pi * np.cumsum(f0) / fs
    x = sum(0.1 / k * np.sin(k * phase) for k in range(1, 11))
    x += 0.001 * np.random.default_rng(1).standard_normal(n)
    del t, f0, phase
before = resident_bytes()
options = {"threads": args["threads"]} if args["threads"] else {}
features = trivox.analyze(x, fs, **options)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
result = sum(getattr(features, name).nbytes
             for name in ("f0", "time_axis", "spectrogram", "aperiodicity"))
views = all(np.shares_memory(getattr(features, name), getattr(features, name))
            and getattr(features, name).base is not None
            for name in ("spectrogram", "aperiodicity"))
print(json.dumps({"before": before, "peak": peak, "result": result,
                  "input": x.nbytes, "views": views}))
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=600.0)
    parser.add_argument("--rate", type=int, default=16000)
    parser.add_argument("--threads", type=int, default=0, help="0: the module's default")
    parser.add_argument("--wav", default="")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    child_args = json.dumps(vars(args))
    print(f"load average: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} "
          f"{os.getloadavg()[2]:.2f}")
    print("run  result MB  input MB  before MB  peak MB  peak/result  (peak-before)/result  views")
    for run in range(args.runs):
        out = subprocess.run([sys.executable, "-c", CHILD, child_args], check=True,
                             capture_output=True, text=True).stdout
        m = json.loads(out.strip().splitlines()[-1])
        mb = 1e6
        print(f"{run + 1:3d}  {m['result'] / mb:9.1f}  {m['input'] / mb:8.1f}  "
              f"{m['before'] / mb:9.1f}  {m['peak'] / mb:7.1f}  "
              f"{m['peak'] / m['result']:11.3f}  {(m['peak'] - m['before']) / m['result']:20.3f}"
              f"  {m['views']}")


if __name__ == "__main__":
    main()
