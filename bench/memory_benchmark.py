#!/usr/bin/env python3
"""Measures wall time and peak resident memory of the trivox programs on long inputs.

    python3 bench/memory_benchmark.py [--build build/release] [--compare OTHER_BUILD]
        [--lengths 10m,1h] [--rates 16000,48000] [--programs trivox,modify,analyze]
        [--memory-limit-gb 20] [--threads N] [--timeout S] [--cache DIR] [--scratch DIR]
        [--inputs-only]

For every length and rate it builds a speech input from the shared recordings (../shared/testdata)
with bench/make_long_speech.py and keeps it in --cache (default: a folder in the system's temporary
folder, never the repository), so later runs reuse it. The input at a rate the shared folder holds
(16000, 44100) is made of those files; at any other rate (48000) each recording is taken from
native/ when it is at that rate already and otherwise resampled from its 44.1 kHz copy.

On each input it runs, one process at a time:
  trivox           trivox IN OUT
  trivox 1.5 1.2   trivox IN OUT 1.5 1.2
  trivox-analyze   trivox-analyze IN DIR
and prints one table: wall time (s), peak resident memory (MB = 10^6 bytes, the child's own
ru_maxrss as returned by wait4, the figure /usr/bin/time -v reports), bytes of peak memory per
input sample, wall seconds per second of audio, and the outcome. Outputs go to --scratch and are
deleted after each run.

Each child runs with its address space limited to --memory-limit-gb (default 20; lowered to the
memory available on the machine less 1 GB when that is less), so a run that needs more fails an
allocation instead of taking the machine down; it is reported as "out of memory". The limit bounds
virtual memory, which exceeds the resident figure by the threads' stacks and allocator arenas, so
it is a safety net and not a way to test a memory target. A refusal shows as "refused" with the
program's message, a kill as "killed (SIGNAL)", a run stopped after --timeout seconds as
"timeout". --compare OTHER_BUILD runs a second build's programs on the same inputs, alternating
with the first, and prints both side by side. --lengths 10m skips the hour-long runs; lengths take
the suffixes s, m and h.
"""
import argparse
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHARED = os.path.join(os.path.dirname(ROOT), "shared", "testdata")
GB = 10**9
MB = 10**6

# What a failed allocation prints: the programs' own message, or the C++ runtime's for an
# exception that escaped (lower case).
OUT_OF_MEMORY_SIGNS = ("not enough memory", "bad_alloc", "cannot allocate memory", "out of memory")

# label, program, arguments after IN and OUT
PROGRAMS = {
    "trivox": ("trivox", "trivox", []),
    "modify": ("trivox 1.5 1.2", "trivox", ["1.5", "1.2"]),
    "analyze": ("trivox-analyze", "trivox-analyze", []),
}


def parse_length(text):
    units = {"s": 1, "m": 60, "h": 3600}
    text = text.strip()
    if text and text[-1] in units:
        return float(text[:-1]) * units[text[-1]]
    return float(text)


def length_label(seconds):
    if seconds >= 3600 and seconds % 3600 == 0:
        return f"{seconds / 3600:g} h"
    if seconds >= 60 and seconds % 60 == 0:
        return f"{seconds / 60:g} min"
    return f"{seconds:g} s"


def wav_files(folder):
    return sorted(f for f in os.listdir(folder) if f.endswith(".wav"))


def recording_rate(path):
    with wave.open(path, "rb") as w:
        return w.getframerate()


def source_recordings(rate):
    """The shared recordings an input at `rate` Hz is built from."""
    folder = os.path.join(SHARED, str(rate))
    if os.path.isdir(folder):
        return [os.path.join(folder, f) for f in wav_files(folder)]
    native, resampled = os.path.join(SHARED, "native"), os.path.join(SHARED, "44100")
    paths = []
    for name in wav_files(resampled):
        candidate = os.path.join(native, name)
        if os.path.exists(candidate) and recording_rate(candidate) == rate:
            paths.append(candidate)
        else:
            paths.append(os.path.join(resampled, name))
    return paths


def long_input(cache, rate, seconds):
    """Builds (once) and returns the cached input of `seconds` at `rate` Hz."""
    path = os.path.join(cache, f"speech-{rate}hz-{seconds:g}s.wav")
    if not os.path.exists(path):
        sources = source_recordings(rate)
        partial = path + ".partial"
        print(f"building {path} from {len(sources)} recordings", file=sys.stderr, flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_long_speech.py"), "--seconds",
                        f"{seconds:g}", "--rate", str(rate), partial] + sources, check=True)
        os.replace(partial, path)
    return path


def available_memory_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return None


def memory_limit_bytes(requested_gb):
    limit = int(requested_gb * GB)
    available = available_memory_bytes()
    if available is not None and available - GB < limit:
        limit = max(available - GB, GB)
        print(f"memory limit lowered to {limit / GB:.1f} GB: {available / GB:.1f} GB available",
              file=sys.stderr)
    return limit


def summary_line(path):
    with open(path, errors="replace") as f:
        lines = [line.strip() for line in f if line.strip()]
    errors = [line for line in lines if "error" in line.lower()]
    return (errors or lines or [""])[-1]


def outcome(status, log_path, timed_out):
    """Describes how the child ended: ok, refused, out of memory, killed or timeout."""
    with open(log_path, errors="replace") as f:
        log = f.read().lower()
    if timed_out:
        return "timeout"
    if os.WIFSIGNALED(status):
        name = signal.Signals(os.WTERMSIG(status)).name
        if any(sign in log for sign in OUT_OF_MEMORY_SIGNS):
            return f"out of memory ({name})"
        if name == "SIGKILL":
            return "killed (SIGKILL, maybe the kernel's out-of-memory killer)"
        return f"killed ({name})"
    code = os.WEXITSTATUS(status)
    if code == 0:
        return "ok"
    if any(sign in log for sign in OUT_OF_MEMORY_SIGNS):
        return f"out of memory (exit {code})"
    return f"refused (exit {code}): {summary_line(log_path)}"


def run_child(command, env, limit_bytes, timeout_s, log_path):
    """Runs one command; returns (wall s, peak RSS bytes, outcome)."""

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
        os.setpgrp()

    with open(log_path, "w") as log:
        start = time.perf_counter()
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, env=env, preexec_fn=limit_memory)
        timed_out = threading.Event()

        def stop():
            timed_out.set()
            os.killpg(proc.pid, signal.SIGKILL)

        timer = threading.Timer(timeout_s, stop) if timeout_s else None
        if timer:
            timer.start()
        try:
            # wait4 gives this child's own peak, unlike RUSAGE_CHILDREN's maximum over all children.
            _, status, usage = os.wait4(proc.pid, 0)
        except BaseException:
            # The child has its own process group, so an interrupt does not reach it: stop it here.
            os.killpg(proc.pid, signal.SIGKILL)
            os.waitpid(proc.pid, 0)
            raise
        wall = time.perf_counter() - start
        if timer:
            timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_maxrss * 1024, outcome(status, log_path, timed_out.is_set())


def run_program(build, key, path, scratch, env, limit_bytes, timeout_s):
    _, program, extra = PROGRAMS[key]
    binary = os.path.join(build, program)
    if not os.access(binary, os.X_OK):
        return None, None, f"missing {binary}"
    work = tempfile.mkdtemp(prefix="run-", dir=scratch)
    try:
        out = os.path.join(work, "out" if key == "analyze" else "out.wav")
        return run_child([binary, path, out] + extra, env, limit_bytes, timeout_s,
                         os.path.join(work, "log.txt"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def cells(result, samples, seconds):
    wall, peak, status = result
    if wall is None:
        return ["", "", "", "", status]
    return [f"{wall:.1f}", f"{peak / MB:.0f}", f"{peak / samples:.1f}", f"{wall / seconds:.4f}",
            status]


def print_table(rows, builds):
    head = ["length", "rate", "program"]
    sub = ["wall s", "peak MB", "B/sample", "s/audio s", "status"]
    header = head + [f"{s}" for _ in builds for s in sub]
    table = [header] + rows
    widths = [max(len(r[i]) for r in table) for i in range(len(header))]
    status_columns = {3 + len(sub) * b + len(sub) - 1 for b in range(len(builds))}
    numeric = set(range(3, len(header))) - status_columns
    if len(builds) > 1:
        groups = " " * (sum(widths[:3]) + 6)
        for b, build in enumerate(builds):
            span = sum(widths[3 + b * len(sub):3 + (b + 1) * len(sub)]) + 2 * (len(sub) - 1)
            groups += "  " + build[:span].ljust(span)
        print(groups.rstrip())
    for r in table:
        print("  ".join(c.rjust(widths[i]) if i in numeric else c.ljust(widths[i])
                        for i, c in enumerate(r)).rstrip())


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0], epilog=__doc__.split("\n", 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"),
                        help="folder holding trivox and trivox-analyze (default build/release)")
    parser.add_argument("--compare", metavar="OTHER_BUILD", help="a second build, side by side")
    parser.add_argument("--lengths", default="10m,1h", help="comma-separated (default 10m,1h)")
    parser.add_argument("--rates", default="16000,48000", help="in Hz (default 16000,48000)")
    parser.add_argument("--programs", default="trivox,modify,analyze",
                        help="any of trivox, modify (trivox 1.5 1.2), analyze")
    parser.add_argument("--memory-limit-gb", type=float, default=20.0,
                        help="address-space limit of each child in GB (default 20)")
    parser.add_argument("--threads", type=int, help="TRIVOX_THREADS (default: every processor)")
    parser.add_argument("--timeout", type=float, help="stop a child after this many seconds")
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(),
                                                        "trivox-memory-bench"),
                        help="where the long inputs are kept")
    parser.add_argument("--scratch", default=None,
                        help="where outputs are written (default: the system temporary folder)")
    parser.add_argument("--inputs-only", action="store_true",
                        help="build the cached inputs, print their paths and stop")
    args = parser.parse_args()
    # A termination request unwinds like an interrupt, so the running child is stopped too.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))

    lengths = [parse_length(t) for t in args.lengths.split(",") if t.strip()]
    rates = [int(t) for t in args.rates.split(",") if t.strip()]
    keys = [k.strip() for k in args.programs.split(",") if k.strip()]
    for key in keys:
        if key not in PROGRAMS:
            parser.error(f"unknown program {key!r}; choose from {', '.join(PROGRAMS)}")
    builds = [os.path.abspath(args.build)] + ([os.path.abspath(args.compare)] if args.compare
                                              else [])
    if not os.path.isdir(SHARED):
        sys.exit(f"memory_benchmark: the shared recordings are missing: {SHARED}")
    os.makedirs(args.cache, exist_ok=True)
    env = dict(os.environ)
    if args.threads:
        env["TRIVOX_THREADS"] = str(args.threads)

    if args.inputs_only:
        for seconds in lengths:
            for rate in rates:
                print(long_input(args.cache, rate, seconds))
        return
    rows, lowest_limit = [], int(args.memory_limit_gb * GB)
    with tempfile.TemporaryDirectory(prefix="trivox-memory-bench-", dir=args.scratch) as scratch:
        for seconds in lengths:
            for rate in rates:
                path = long_input(args.cache, rate, seconds)
                with wave.open(path, "rb") as w:
                    samples = w.getnframes()
                for key in keys:
                    row = [length_label(seconds), str(rate), PROGRAMS[key][0]]
                    limit = memory_limit_bytes(args.memory_limit_gb)
                    lowest_limit = min(lowest_limit, limit)
                    for build in builds:
                        print(f"running {build}: {row[2]} on {length_label(seconds)} at {rate} Hz",
                              file=sys.stderr, flush=True)
                        result = run_program(build, key, path, scratch, env, limit, args.timeout)
                        row += cells(result, samples, samples / rate)
                    rows.append(row)
    threads = args.threads or f"every processor ({os.cpu_count()})"
    lowered = lowest_limit < int(args.memory_limit_gb * GB)
    print(f"threads: {threads}; address-space limit per child: {args.memory_limit_gb:g} GB"
          + (f", lowered to {lowest_limit / GB:.1f} GB at times" if lowered else ""))
    for b, build in enumerate(builds):
        print(f"build {b + 1}: {build}")
    print_table(rows, builds)


if __name__ == "__main__":
    main()
