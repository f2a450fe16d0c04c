#!/usr/bin/env python3
"""Analyses a corpus with trivox.dask.analyze_files on a distributed.LocalCluster of worker
processes bound to 127.0.0.1, and prints the wall time of the run (the cluster's start-up apart),
the wall time per file and the mean time of one task.

    /usr/bin/python3 bench/dask_corpus_benchmark.py [--build build/release] [--workers 2] \
        [--copies 4] [a.wav ...]

The corpus is --copies copies of each file (the shared 16 kHz and 44.1 kHz recordings when no file
is given, else the bundled example), linked under distinct names in a scratch folder.
"""
import argparse
import os
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def default_files():
    shared = os.path.join(ROOT, "..", "shared", "testdata")
    files = [os.path.join(shared, rate, f) for rate in ("16000", "44100")
             if os.path.isdir(os.path.join(shared, rate))
             for f in sorted(os.listdir(os.path.join(shared, rate))) if f.endswith(".wav")]
    return files or [os.path.join(ROOT, "examples", "librivox_ss0870_16k.wav")]


def make_corpus(files, copies, folder):
    paths = []
    for i, f in enumerate(files):
        for c in range(copies):
            path = os.path.join(folder, f"{i:03d}_{c:02d}_{os.path.basename(f)}")
            os.symlink(os.path.abspath(f), path)
            paths.append(path)
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--copies", type=int, default=4)
    args = parser.parse_args()
    os.environ["PYTHONPATH"] = os.path.join(args.build, "python")
    sys.path.insert(0, os.environ["PYTHONPATH"])
    import distributed
    import trivox.dask

    with tempfile.TemporaryDirectory() as scratch:
        os.mkdir(os.path.join(scratch, "in"))
        paths = make_corpus(args.files or default_files(), args.copies,
                            os.path.join(scratch, "in"))
        with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                      processes=True, host="127.0.0.1", dashboard_address=None,
                                      silence_logs=50) as cluster, \
                distributed.Client(cluster) as client:
            client.run(lambda: __import__("trivox"))  # the workers import the module first
            start = time.perf_counter()
            table = trivox.dask.analyze_files(paths, os.path.join(scratch, "out"), client=client)
            wall_s = time.perf_counter() - start
    rows = table.to_dict("records") if hasattr(table, "to_dict") else table
    failed = [r for r in rows if r["status"] != "ok"]
    task_s = sum(r["seconds"] for r in rows) / len(rows)
    print(f"files: {len(rows)} ({len(failed)} failed), workers: {args.workers} processes")
    print(f"wall time:          {wall_s * 1000:8.0f} ms")
    print(f"wall time per file: {wall_s / len(rows) * 1000:8.1f} ms")
    print(f"mean task time:     {task_s * 1000:8.1f} ms")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
