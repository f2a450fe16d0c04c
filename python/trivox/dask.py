"""Analysis of a corpus on a Dask cluster: one task per file, one feature folder per file.

    from distributed import Client
    import trivox.dask
    client = Client("tcp://scheduler-host:8786")
    table = trivox.dask.analyze_files(paths, "features/", client=client)

Each task reads one WAV file, analyses it and writes the folder out_dir/<file name without
extension>, under a temporary name that is renamed once every file in it is complete, so an
interrupted run never leaves a half-written folder. A file that fails becomes a row with its
message; the other files go on.
"""

import os
import time
from pathlib import Path

import dask

COLUMNS = ("input", "output", "status", "frames", "seconds", "message")
ANALYSIS_OPTIONS = frozenset({"frame_period_ms", "f0_floor_hz", "f0_ceil_hz", "threads",
                              "f0_method", "voicing_threshold_strength",
                              "silence_threshold_of_peak", "octave_jump_cost_per_octave",
                              "voicing_transition_cost", "subharmonic_cost_per_octave"})


def analyze_file(path, folder, options, compact=False):
    """The task of one file: reads path, analyses it with the keyword options of trivox.analyze
    and writes the feature folder (a compact folder of coded features with compact=True). Returns
    its row; any failure becomes status "failed" with the message, so that one bad file never
    loses the others."""
    import trivox

    start = time.perf_counter()
    row = {"input": path, "output": folder, "status": "ok", "frames": None, "seconds": 0.0,
           "message": ""}
    try:
        x, fs = trivox.read_wav(path)
        features = trivox.analyze(x, fs, **options)
        if compact:
            trivox.save_compact(trivox.encode(features), folder)
        else:
            trivox.save_features(features, folder)
        row["frames"] = features.frame_count
    except Exception as error:  # every failure of one file is reported in its row
        row["status"] = "failed"
        row["message"] = str(error) or type(error).__name__
    row["seconds"] = time.perf_counter() - start
    return row


def output_folders(paths, out_dir):
    """out_dir/<file name without extension> for each input, as trivox-analyze's batch form names
    them. Raises ValueError when two inputs would share a folder."""
    folders = [os.path.join(out_dir, Path(p).stem) for p in paths]
    seen = {}
    for path, folder in zip(paths, folders):
        if folder in seen:
            raise ValueError(f"{seen[folder]} and {path} would both write {folder}; "
                             "give them different file names")
        seen[folder] = path
    return folders


def analyze_files(paths, out_dir, client=None, compact=False, **options):
    """Analyses every WAV file in paths into out_dir/<name> (created when missing) and returns one
    row per file, in the order of paths, with the columns input, output, status ("ok" or
    "failed"), frames, seconds (the task's wall time) and message: a pandas DataFrame when pandas
    is installed, else a list of dicts.

    compact=True writes compact folders (trivox.encode with the rate's defaults, as
    trivox-analyze --compact). options are trivox.analyze's keywords (frame_period_ms,
    f0_floor_hz, f0_ceil_hz, threads, f0_method="palix" or "robust" and the robust method's
    settings).
    client is a distributed.Client or a scheduler's address ("tcp://host:8786"), for which a
    client is opened for the run and closed after it; None takes the current client
    (distributed.get_client()) when there is one, and otherwise runs the tasks on threads in this
    process."""
    unknown = sorted(set(options) - ANALYSIS_OPTIONS)
    if unknown:
        raise TypeError(f"analyze_files() got unknown analysis options: {', '.join(unknown)}")
    # The ranges of the programs, through the library's one checker, before any task starts.
    from . import _trivox
    _trivox._check_analysis_options(**options)
    paths = [os.fspath(p) for p in paths]
    out_dir = os.fspath(out_dir)
    folders = output_folders(paths, out_dir)
    os.makedirs(out_dir, exist_ok=True)
    if client is None:
        client = _current_client()
    if isinstance(client, str):
        from distributed import Client
        with Client(client) as opened:
            rows = _run_on_client(opened, paths, folders, options, compact)
    elif client is None:
        tasks = [dask.delayed(analyze_file, pure=False)(p, f, options, compact)
                 for p, f in zip(paths, folders)]
        rows = list(dask.compute(*tasks, scheduler="threads"))
    else:
        rows = _run_on_client(client, paths, folders, options, compact)
    return _table(rows)


def _current_client():
    try:
        from distributed import get_client
        return get_client()
    except (ImportError, ValueError):
        return None


def _run_on_client(client, paths, folders, options, compact=False):
    futures = client.map(analyze_file, paths, folders, options=options, compact=compact,
                         pure=False)
    rows = []
    for path, folder, future in zip(paths, folders, futures):
        try:
            rows.append(future.result())
        except Exception as error:  # the task itself was lost, e.g. its worker died
            rows.append({"input": path, "output": folder, "status": "failed", "frames": None,
                         "seconds": 0.0, "message": f"the task failed: {error!r}"})
    return rows


def _table(rows):
    try:
        import pandas
    except ImportError:
        return rows
    table = pandas.DataFrame(rows, columns=list(COLUMNS))
    table["frames"] = table["frames"].astype("Int64")
    return table
