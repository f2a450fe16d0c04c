#!/usr/bin/env python3
"""Times trivox's whole job, `trivox IN OUT 1.5 1.2`, at one thread and at its default thread
count, beside Praat's "Change gender" on the same file when Praat is installed: wall time and
CPU time (user + system of the process and its threads), on 30 s of speech at 16 and at 44.1 kHz
built from the shared recordings, and on short inputs (a 0.3 s tone, 2.3 s and 2.8 s of speech).
The commands alternate within one run, and each figure is the median over --runs repetitions,
with the load average beside each table: the machine may be shared.

    python3 bench/whole_job_benchmark.py [--binary build/release/trivox] [--runs 5]
        [--compare OTHER_BUILD/trivox] [--load idle|busy|both] [--short-only | --long-only]
        [--corpus [--corpus-copies 8]]

--compare times a second trivox build in the same loop (for example the code before a change).
--load busy runs one busy process per processor beside the measured runs (a loaded cluster
node); both measures idle and then busy. --corpus measures the throughput on the shared
recordings, each listed --corpus-copies times (default 8), longest first: one process at a time
against as many processes at once as there are processors (one thread each).
"""
import argparse
import concurrent.futures
import math
import os
import re
import resource
import shutil
import statistics
import struct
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


def build_long_file(folder, out_path, seconds):
    inputs = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".wav"))
    subprocess.run([sys.executable, os.path.join(HERE, "make_long_speech.py"), "--seconds",
                    str(seconds), out_path] + inputs, check=True)


def build_tone(out_path, rate=16000, seconds=0.3, hz=220.0):
    frames = b"".join(struct.pack("<h", int(9830 * math.sin(2 * math.pi * hz * i / rate)))
                      for i in range(int(seconds * rate)))
    with wave.open(out_path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames)


def timed_process(command, env=None):
    """Runs a command with no terminal; returns (wall s, standard output, standard error,
    exit status)."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    out, err = proc.communicate()
    wall = time.perf_counter() - start
    # communicate() has reaped the child: its resource use is in the children's totals, so the
    # CPU time is the growth of those totals over this one run.
    return wall, out.decode(errors="replace"), err.decode(errors="replace"), proc.returncode


class ChildCpu:
    """CPU seconds of the children reaped since the last call."""

    def __init__(self):
        self.last = self.total()

    @staticmethod
    def total():
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        return usage.ru_utime + usage.ru_stime

    def since_last(self):
        now = self.total()
        used, self.last = now - self.last, now
        return used


def run_trivox(binary, path, out_path, threads, cpu):
    env = dict(os.environ)
    env.pop("TRIVOX_THREADS", None)
    if threads is not None:
        env["TRIVOX_THREADS"] = str(threads)
    cpu.since_last()
    wall, out, err, code = timed_process([binary, path, out_path, "1.5", "1.2"], env)
    used = cpu.since_last()
    if code != 0:
        sys.exit(f"{binary} failed ({code}):\n{out}{err}")
    figures = {"wall": wall, "cpu": used}
    for name in STAGES:
        match = re.search(rf"^{name}: (-?\d+) \[msec\]$", out, re.M)
        figures[name] = int(match.group(1)) / 1000.0 if match else None
    return figures


def run_praat(script, path, out_path, cpu):
    cpu.since_last()
    wall, out, err, code = timed_process(
        ["praat", "--run", script, path, out_path, "gender", "1.5", "1.2", "80", "800"])
    used = cpu.since_last()
    if code != 0:
        sys.exit(f"praat failed ({code}):\n{out}{err}")
    return {"wall": wall, "cpu": used}


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class BusyProcesses:
    """One process per processor that spins for as long as the measurement runs."""

    def __init__(self, count):
        self.count = count
        self.procs = []

    def __enter__(self):
        for _ in range(self.count):
            self.procs.append(subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                               stdin=subprocess.DEVNULL))
        time.sleep(0.5)  # let them take the processors
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()
        return False


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def bench_file(path, binaries, runs, praat_script, tmp, show_stages):
    seconds = audio_seconds(path)
    columns = []
    for label, binary in binaries:
        columns.append((f"{label} 1 thread", binary, 1))
        columns.append((f"{label} default", binary, None))
    samples = {c[0]: [] for c in columns}
    praat = []
    out_path = os.path.join(tmp, "out.wav")
    cpu = ChildCpu()
    load_before = load_average()
    for _ in range(runs):
        for label, binary, threads in columns:
            samples[label].append(run_trivox(binary, path, out_path, threads, cpu))
        if praat_script:
            praat.append(run_praat(praat_script, path, os.path.join(tmp, "praat.wav"), cpu))
    load_after = load_average()

    def med(label, key):
        return median([s[key] for s in samples[label]])

    with wave.open(path, "rb") as w:
        rate = w.getframerate()
    print(f"\n{os.path.basename(path)}: {seconds:.1f} s at {rate} Hz, median of {runs} runs; "
          f"load average {load_before} before, {load_after} after")
    width = max(20, max(len(c[0]) for c in columns) + 2)
    print(f"{'':<14}" + "".join(f"{c[0]:>{width}}" for c in columns) +
          (f"{'Praat':>{width}}" if praat else ""))
    rows = (STAGES if show_stages else []) + ["wall", "cpu"]
    for key in rows:
        cells = [med(c[0], key) for c in columns]
        line = f"{key + ' (s)':<14}" + "".join(
            f"{v:>{width}.3f}" if v is not None else f"{'n/a':>{width}}" for v in cells)
        if praat and key in ("wall", "cpu"):
            line += f"{median([p[key] for p in praat]):>{width}.3f}"
        print(line)
    for label, _ in binaries:
        one, default = f"{label} 1 thread", f"{label} default"
        ratios = [("default wall / 1-thread wall", med(default, "wall") / med(one, "wall")),
                  ("default CPU / 1-thread CPU", med(default, "cpu") / med(one, "cpu"))]
        if praat:
            praat_wall = median([p["wall"] for p in praat])
            praat_cpu = median([p["cpu"] for p in praat])
            ratios += [("default wall / Praat wall", med(default, "wall") / praat_wall),
                       ("1-thread wall / Praat wall", med(one, "wall") / praat_wall),
                       ("1-thread CPU / Praat CPU", med(one, "cpu") / praat_cpu)]
        print(f"  {label}: " + "; ".join(f"{name} {value:.2f}" for name, value in ratios))


def corpus_files(folders, copies):
    """The recordings of folders, each listed copies times, longest first: with more recordings
    than processes and the long ones started first, the pool stays busy to the end and the wall
    time measures throughput rather than the latency of the longest recording."""
    files = []
    for folder in folders:
        files += sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".wav"))
    files.sort(key=audio_seconds, reverse=True)
    return [f for f in files for _ in range(copies)]


def corpus_setups(processors):
    return [("one process at a time, 1 thread", 1, 1),
            (f"one process at a time, {processors} threads", 1, processors),
            (f"{processors} processes at once, 1 thread each", processors, 1)]


def corpus_wall(binary, files, workers, threads, tmp):
    """Wall seconds to run trivox on every file, workers processes at a time."""

    def one(job):
        index, path = job
        env = dict(os.environ, TRIVOX_THREADS=str(threads))
        _, out, err, code = timed_process(
            [binary, path, os.path.join(tmp, f"corpus_{index}.wav"), "1.5", "1.2"], env)
        if code != 0:
            raise RuntimeError(f"{binary} failed on {path}:\n{out}{err}")

    start = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        list(pool.map(one, enumerate(files)))
    return time.perf_counter() - start


def report_corpus(binaries, folders, processors, runs, copies, tmp):
    """Audio seconds per wall second for each build and way of running the corpus; the builds
    alternate within each run, so that both see the same load."""
    files = corpus_files(folders, copies)
    total_s = sum(audio_seconds(f) for f in files)
    setups = corpus_setups(processors)
    walls = {(label, setup[0]): [] for label, _ in binaries for setup in setups}
    load_before = load_average()
    for _ in range(runs):
        for setup, workers, threads in setups:
            for label, binary in binaries:
                walls[(label, setup)].append(corpus_wall(binary, files, workers, threads, tmp))
    print(f"\ncorpus: {len(files)} recordings, {total_s:.1f} s of audio, median of {runs} runs; "
          f"load average {load_before} before, {load_average()} after")
    base = total_s / median(walls[(binaries[0][0], setups[0][0])])
    for label, _ in binaries:
        for setup, _, _ in setups:
            wall = median(walls[(label, setup)])
            print(f"  {label}, {setup:<44} {wall:7.2f} s wall, {total_s / wall:7.1f} audio s per "
                  f"wall s, {total_s / wall / base:6.2f} x {binaries[0][0]}'s one process at "
                  f"one thread")


def inputs_for(folders, seconds, tmp, short, long):
    paths = []
    by_rate = {os.path.basename(f): f for f in folders}
    if long:
        for rate, folder in by_rate.items():
            path = os.path.join(tmp, f"speech_{rate}.wav")
            build_long_file(folder, path, seconds)
            paths.append(path)
    if short and "16000" in by_rate:
        tone = os.path.join(tmp, "tone_0.3s_16000.wav")
        build_tone(tone)
        paths.append(tone)
        for length in (2.3, 2.8):
            path = os.path.join(tmp, f"speech_{length}s_16000.wav")
            build_long_file(by_rate["16000"], path, length)
            paths.append(path)
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "release", "trivox"))
    parser.add_argument("--compare", help="a second trivox binary, timed in the same loop")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--threads", type=int, default=os.cpu_count(),
                        help="the processors of the corpus runs and the busy processes")
    parser.add_argument("--load", choices=["idle", "busy", "both"], default="idle",
                        help="busy: one busy process per processor beside the measured runs")
    parser.add_argument("--short-only", action="store_true")
    parser.add_argument("--long-only", action="store_true")
    parser.add_argument("--stages", action="store_true", help="also the stages' medians")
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
    binaries = [("trivox", os.path.abspath(args.binary))]
    if args.compare:
        binaries.insert(0, ("compared", os.path.abspath(args.compare)))
    print(f"processors: {os.cpu_count()}, load average: {load_average()}")

    with tempfile.TemporaryDirectory() as tmp:
        paths = inputs_for(folders, args.seconds, tmp, not args.long_only, not args.short_only)
        modes = ["idle", "busy"] if args.load == "both" else [args.load]
        for mode in modes:
            if mode == "busy":
                print(f"\n=== with {args.threads} busy processes beside the runs ===")
                with BusyProcesses(args.threads):
                    for path in paths:
                        bench_file(path, binaries, args.runs, praat_script, tmp, args.stages)
            else:
                print("\n=== without busy processes of the benchmark's own ===")
                for path in paths:
                    bench_file(path, binaries, args.runs, praat_script, tmp, args.stages)
        if args.corpus:
            report_corpus(binaries, folders, args.threads, max(1, args.runs // 2),
                          max(1, args.corpus_copies), tmp)
    print(f"\nload average after: {load_average()}")


if __name__ == "__main__":
    main()
