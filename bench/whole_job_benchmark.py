#!/usr/bin/env python3
"""Times trivox's whole job, `trivox IN OUT 1.5 1.2`, stage by stage at one thread and at every
processor, beside Praat's "Change gender" on the same file when Praat is installed, on 30 s of
speech at 16 and at 44.1 kHz built from the shared recordings. The commands alternate within one
run, and each figure is the minimum over --runs repetitions: the machine may be shared, and the
minimum is the run least disturbed by others. Real-time factors are audio seconds per wall second.

    python3 bench/whole_job_benchmark.py [--binary build/release/trivox] [--runs 5]
        [--compare OTHER_BUILD/trivox] [--corpus [--corpus-copies 8]]

--compare times a second trivox build in the same loop (for example the code before a change),
and --corpus measures the throughput on the shared recordings, each listed --corpus-copies times
(default 8), longest first: one process at a time against as many processes at once as there are
processors (one thread each).
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHARED = os.path.join(os.path.dirname(ROOT), "shared")
STAGES = ["PALIX", "Tavrin", "CORVA", "ROVANE_AP", "TESSAN"]


def audio_seconds(path):
    with wave.open(path, "rb") as w:
        return w.getnframes() / w.getframerate()


def build_long_file(rate, folder, out_path, seconds):
    inputs = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".wav"))
    subprocess.run([sys.executable, os.path.join(HERE, "make_long_speech.py"), "--seconds",
                    str(seconds), out_path] + inputs, check=True)


def run_trivox(binary, path, out_path, threads):
    env = dict(os.environ, TRIVOX_THREADS=str(threads))
    start = time.perf_counter()
    proc = subprocess.run([binary, path, out_path, "1.5", "1.2"], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, env=env)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{binary} failed ({proc.returncode}):\n{proc.stdout}{proc.stderr}")
    stages = {}
    for name in STAGES:
        match = re.search(rf"^{name}: (-?\d+) \[msec\]$", proc.stdout, re.M)
        stages[name] = int(match.group(1)) if match else None
    stages["whole job"] = wall * 1000.0
    return stages


def run_praat(script, path, out_path):
    start = time.perf_counter()
    subprocess.run(["praat", "--run", script, path, out_path, "gender", "1.5", "1.2", "80", "800"],
                   stdin=subprocess.DEVNULL, capture_output=True, check=True)
    return (time.perf_counter() - start) * 1000.0


def keep_minimum(best, figures):
    for name, ms in figures.items():
        if ms is not None and (best.get(name) is None or ms < best[name]):
            best[name] = ms


def bench_file(path, binaries, threads_all, runs, praat_script, tmp):
    seconds = audio_seconds(path)
    columns = []
    for label, binary in binaries:
        columns.append((f"{label} 1 thread", binary, 1))
        columns.append((f"{label} {threads_all} threads", binary, threads_all))
    best = {c[0]: {} for c in columns}
    praat_best = None
    out_path = os.path.join(tmp, "out.wav")
    for _ in range(runs):
        for label, binary, threads in columns:
            keep_minimum(best[label], run_trivox(binary, path, out_path, threads))
        if praat_script:
            ms = run_praat(praat_script, path, os.path.join(tmp, "praat.wav"))
            praat_best = ms if praat_best is None else min(praat_best, ms)

    with wave.open(path, "rb") as w:
        rate = w.getframerate()
    print(f"\n{os.path.basename(path)}: {seconds:.1f} s at {rate} Hz, minimum of {runs} runs (ms)")
    width = max(22, max(len(c[0]) for c in columns) + 2)
    print(f"{'stage':<12}" + "".join(f"{c[0]:>{width}}" for c in columns))
    for name in STAGES + ["whole job"]:
        cells = []
        for c in columns:
            ms = best[c[0]].get(name)
            cells.append(f"{ms:>{width}.0f}" if ms is not None else f"{'n/a':>{width}}")
        print(f"{name:<12}" + "".join(cells))
    factors = "".join(f"{seconds / (best[c[0]]['whole job'] / 1000.0):>{width}.1f}" for c in columns)
    print(f"{'real-time factor (audio s per wall s)':<12}\n{'':<12}" + factors)
    if praat_best is not None:
        print(f"Praat Change gender: {praat_best:.0f} ms, real-time factor (audio s per wall s) "
              f"{seconds / (praat_best / 1000.0):.1f}")
        for c in columns:
            ratio = best[c[0]]["whole job"] / praat_best
            print(f"  {c[0]}: {ratio:.2f} x Praat's wall time")


def corpus_files(folders, copies):
    """The recordings of folders, each listed copies times, longest first: with more recordings
    than processes and the long ones started first, the pool stays busy to the end and the wall
    time measures throughput rather than the latency of the longest recording."""
    files = []
    for folder in folders:
        files += sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".wav"))
    files.sort(key=audio_seconds, reverse=True)
    return [f for f in files for _ in range(copies)]


def corpus_throughput(binary, files, processors, runs, tmp):
    """Audio seconds per wall second for each way of running the corpus."""
    total_s = sum(audio_seconds(f) for f in files)

    def one(job):
        index, path, threads = job
        run_trivox(binary, path, os.path.join(tmp, f"corpus_{index}.wav"), threads)

    def timed(workers, threads):
        jobs = [(i, f, threads) for i, f in enumerate(files)]
        start = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            list(pool.map(one, jobs))
        return time.perf_counter() - start

    setups = [("one process at a time, 1 thread", 1, 1),
              (f"one process at a time, {processors} threads", 1, processors),
              (f"{processors} processes at once, 1 thread each", processors, 1)]
    print(f"corpus: {len(files)} recordings, {total_s:.1f} s of audio, minimum of {runs} runs")
    figures = {}
    for label, workers, threads in setups:
        wall = min(timed(workers, threads) for _ in range(runs))
        figures[label] = total_s / wall
        print(f"  {label:<44} {wall:7.2f} s wall, {figures[label]:7.1f} audio s per wall s")
    return figures


def report_corpus(binaries, folders, processors, runs, copies, tmp):
    files = corpus_files(folders, copies)
    results = {}
    for label, binary in binaries:
        print(f"\n[{label}] ", end="")
        results[label] = corpus_throughput(binary, files, processors, runs, tmp)
    # Against the single-process throughput of the first build: the compared one when given.
    base_label = binaries[0][0]
    base = results[base_label]["one process at a time, 1 thread"]
    print(f"\nthroughput against {base_label}, one process at a time, 1 thread:")
    for label, figures in results.items():
        for setup, value in figures.items():
            print(f"  {label}, {setup:<44} {value / base:6.2f} x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "release", "trivox"))
    parser.add_argument("--compare", help="a second trivox binary, timed in the same loop")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--threads", type=int, default=os.cpu_count(),
                        help="the 'all cores' thread count (default: the processors)")
    parser.add_argument("--corpus", action="store_true")
    parser.add_argument("--corpus-copies", type=int, default=8,
                        help="times each shared recording is listed in the corpus (default 8)")
    args = parser.parse_args()

    folders = [os.path.join(SHARED, "testdata", r) for r in ("16000", "44100")]
    folders = [f for f in folders if os.path.isdir(f)]
    if not folders:
        sys.exit(f"no shared recordings at {os.path.join(SHARED, 'testdata')}")
    praat_script = os.path.join(SHARED, "bench", "praat_change_gender.praat")
    if not (shutil.which("praat") and os.path.isfile(praat_script)):
        print("Praat or its script is missing: trivox only")
        praat_script = None
    binaries = [("trivox", args.binary)]
    if args.compare:
        binaries.insert(0, ("compared", args.compare))
    with open("/proc/loadavg") as f:
        print(f"processors: {os.cpu_count()}, load average before: {f.read().split()[0]}")

    with tempfile.TemporaryDirectory() as tmp:
        for folder in folders:
            rate = os.path.basename(folder)
            path = os.path.join(tmp, f"speech_{rate}.wav")
            build_long_file(rate, folder, path, args.seconds)
            bench_file(path, binaries, args.threads, args.runs, praat_script, tmp)
        if args.corpus:
            report_corpus(binaries, folders, args.threads, max(1, args.runs // 2),
                          max(1, args.corpus_copies), tmp)
    with open("/proc/loadavg") as f:
        print(f"\nload average after: {f.read().split()[0]}")


if __name__ == "__main__":
    main()
