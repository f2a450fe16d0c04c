"""Analysis of a corpus on a Dask cluster: one task per file, one feature folder per file.

    from distributed import Client
    import trivox.dask
    client = Client("tcp://scheduler-host:8786")
    table = trivox.dask.analyze_files(paths, "features/", client=client, skip_existing=True)

The folders are laid out as trivox-analyze's batch form lays them out: out_dir/<the input's path
relative to the deepest folder that holds every input, without its extension>, so that
16k/x.wav and 44k/x.wav get 16k/x and 44k/x. Each task writes its folder under a temporary name
beside it (.trivox-tmp-<name>-task) and renames it into place once every file in it is complete;
a killed task's temporary folder is removed by the next task for the same output. A file that
fails becomes a row with its message; the other files go on.
"""

import concurrent.futures
import json
import os
import shutil
import time
from pathlib import Path

import dask

COLUMNS = ("input", "output", "status", "frames", "seconds", "message", "voiced_share",
           "median_f0_hz", "clipped_samples", "octave_jump_share")
QUALITY_COLUMNS = COLUMNS[6:]
ANALYSIS_OPTIONS = frozenset({"frame_period_ms", "f0_floor_hz", "f0_ceil_hz", "threads",
                              "f0_bands_per_octave", "f0_decimation_ratio",
                              "f0_method", "voicing_threshold_strength",
                              "silence_threshold_of_peak", "octave_jump_cost_per_octave",
                              "voicing_transition_cost", "subharmonic_cost_per_octave"})
# The files of a complete feature folder and of a complete compact folder, as trivox-analyze
# --skip-existing judges them.
FOLDER_FILES = ("meta.json", "f0.npy", "time_axis.npy", "spectrogram.npy", "aperiodicity.npy",
                "f0.csv")
COMPACT_FOLDER_FILES = ("meta.json", "f0.npy", "time_axis.npy", "mcep.npy", "bap.npy")
TEMPORARY_PREFIX = ".trivox-tmp-"
# How long the workers may take to appear and to answer the import check, in seconds.
WORKER_CHECK_TIMEOUT_S = 60.0


def _row(path, folder, status="ok", message=""):
    row = {"input": path, "output": folder, "status": status, "frames": None, "seconds": 0.0,
           "message": message}
    row.update(dict.fromkeys(QUALITY_COLUMNS))
    return row


def is_complete_folder(folder, compact=False):
    """True when folder holds every file of a feature folder (of a compact one with compact)."""
    names = COMPACT_FOLDER_FILES if compact else FOLDER_FILES
    return all(os.path.isfile(os.path.join(folder, name)) for name in names)


def _staging_folder(folder):
    parent, name = os.path.split(os.path.normpath(folder))
    return os.path.join(parent, f"{TEMPORARY_PREFIX}{name}-task")


def _clear_incomplete(folder):
    """Removes a folder that holds only parts of a feature folder, so that it can be written
    again; leaves anything else and says so."""
    names = os.listdir(folder)
    known = set(FOLDER_FILES) | set(COMPACT_FOLDER_FILES)
    foreign = [n for n in names if n not in known and not n.startswith(TEMPORARY_PREFIX)]
    if foreign:
        raise OSError(f"{folder}: the folder is incomplete and holds other files "
                      f"({', '.join(sorted(foreign)[:3])}); it is left alone")
    shutil.rmtree(folder)


def _write_folder(features, folder, dtype, compact):
    """save_features (save_compact of the coded features with compact) through a staging folder
    beside the output, renamed into place."""
    import trivox

    staging = _staging_folder(folder)
    os.makedirs(os.path.dirname(staging) or ".", exist_ok=True)
    os.mkdir(staging)
    try:
        if compact:
            trivox.save_compact(trivox.encode(features), os.path.join(staging, "features"),
                                dtype=dtype)
        else:
            trivox.save_features(features, os.path.join(staging, "features"), dtype=dtype)
        try:
            os.rename(os.path.join(staging, "features"), folder)
        except OSError as error:
            if os.path.isdir(folder) and os.listdir(folder):
                raise OSError(f"{folder}: the folder exists and is not empty") from error
            raise
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def _skipped_row(path, folder):
    row = _row(path, folder, "skipped")
    try:
        with open(os.path.join(folder, "meta.json"), encoding="utf-8") as meta:
            row["frames"] = int(json.load(meta)["frame_count"])
    except (OSError, ValueError, KeyError, TypeError):
        pass
    return row


def analyze_file(path, folder, options, compact=False, dtype="float64", channel=None,
                 skip_existing=False):
    """The task of one file: reads path (channel as trivox.read_wav takes it), analyses it with
    the keyword options of trivox.analyze and writes the feature folder (a compact folder of
    coded features with compact=True). Returns its row; any failure becomes status "failed" with
    the message, so that one bad file never loses the others."""
    import trivox

    start = time.perf_counter()
    shutil.rmtree(_staging_folder(folder), ignore_errors=True)  # left by a task that was killed
    if skip_existing and is_complete_folder(folder, compact):
        return _skipped_row(path, folder)
    row = _row(path, folder)
    try:
        if skip_existing and os.path.isdir(folder):
            _clear_incomplete(folder)
        x, fs = trivox.read_wav(path, channel=channel)
        features = trivox.analyze(x, fs, **options)
        _write_folder(features, folder, dtype, compact)
        row["frames"] = features.frame_count
        row.update(trivox.quality(features, x))
    except Exception as error:  # every failure of one file is reported in its row
        row["status"] = "failed"
        row["message"] = str(error) or type(error).__name__
    row["seconds"] = time.perf_counter() - start
    return row


def _check_paths(paths):
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError(f"paths must be a list of audio files, not one path ({paths!r}); "
                        "give [path] for a single file")
    paths = [os.fspath(p) for p in paths]
    seen = set()
    for path in paths:
        key = os.path.abspath(path)
        if key in seen:
            raise ValueError(f"{path} is given twice; give each input once")
        seen.add(key)
        if os.path.isdir(path):
            raise ValueError(f"{path} is a folder; give the audio files in it, for example "
                             f"sorted(glob.glob('{path}/**/*.wav', recursive=True))")
    return paths


def output_folders(paths, out_dir):
    """The output folder of each input: out_dir/<path relative to the deepest folder that holds
    every input, without the extension>, as trivox-analyze's batch form names them. Returns the
    folders and, for each, the input that already has that folder (None for the first): two
    inputs such as x.wav and x.flac beside each other would share one."""
    absolute = [os.path.abspath(p) for p in paths]
    root = os.path.commonpath([os.path.dirname(p) for p in absolute]) if absolute else ""
    folders, owners, conflicts = [], {}, []
    for path, full in zip(paths, absolute):
        relative = os.path.splitext(os.path.relpath(full, root))[0]
        folder = os.path.join(out_dir, relative)
        folders.append(folder)
        conflicts.append(owners.get(folder))
        owners.setdefault(folder, path)
    return folders, conflicts


def analyze_files(paths, out_dir, client=None, compact=False, *, skip_existing=False,
                  dtype="float64", channel=None, **options):
    """Analyses every audio file in paths (a list) into out_dir/<relative name> (created when
    missing) and returns one row per file, in the order of paths, with the columns input, output,
    status ("ok", "failed" or "skipped"), frames, seconds (the task's wall time), message, and the
    corpus figures voiced_share, median_f0_hz, clipped_samples and octave_jump_share (see
    trivox.quality; empty for failed and skipped rows): a pandas DataFrame when pandas is
    installed, else a list of dicts.

    skip_existing: inputs whose folder is complete become "skipped" rows and are not analysed
    again; a folder that holds only part of a feature folder is written again. Without it, an
    existing non-empty folder fails its row. compact=True writes compact folders (trivox.encode
    with the rate's defaults, as trivox-analyze --compact). dtype "float32" stores the streams as
    trivox-analyze --dtype float32; with compact=True, "float16" stores mcep and bap as IEEE
    halves (f0 as float32), as trivox-analyze --compact --dtype float16; channel is trivox.read_wav's (None: the mean of the
    channels, K from 1: channel K). options are trivox.analyze's keywords (frame_period_ms,
    f0_floor_hz, f0_ceil_hz, threads, f0_method="palix" or "robust" and the robust method's
    settings).

    client is a distributed.Client or a scheduler's address ("tcp://host:8786"), for which a
    client is opened for the run and closed after it; None takes the current client
    (distributed.get_client()) when there is one, and otherwise runs the tasks on threads in this
    process. Before any task is submitted every worker must import trivox: a worker that cannot
    raises RuntimeError naming it, within a minute."""
    unknown = sorted(set(options) - ANALYSIS_OPTIONS)
    if unknown:
        raise TypeError(f"analyze_files() got unknown analysis options: {', '.join(unknown)}")
    # The ranges of the programs, through the library's one checker, before any task starts.
    from . import _trivox
    _trivox._check_analysis_options(**options)
    if dtype == "float16" and not compact:
        raise ValueError("dtype \"float16\" needs compact=True; a full folder is \"float64\" or "
                         "\"float32\".")
    if dtype not in ("float64", "float32", "float16"):
        raise ValueError(f"dtype {dtype!r} must be \"float64\", \"float32\" or \"float16\".")
    if channel is not None and (isinstance(channel, bool) or not isinstance(channel, int)
                                or channel < 0):
        raise ValueError(f"channel {channel!r} must be None or 0 (the mean of the channels) or a "
                         "channel number from 1.")
    paths = _check_paths(paths)
    out_dir = os.fspath(out_dir)
    folders, conflicts = output_folders(paths, out_dir)
    os.makedirs(out_dir, exist_ok=True)
    task = dict(options=options, compact=compact, dtype=dtype, channel=channel,
                skip_existing=skip_existing)
    todo = [i for i, owner in enumerate(conflicts) if owner is None]
    if client is None:
        client = _current_client()
    if isinstance(client, str):
        from distributed import Client
        with Client(client) as opened:
            done = _run_on_client(opened, paths, folders, todo, task)
    elif client is None:
        tasks = [dask.delayed(analyze_file, pure=False)(paths[i], folders[i], **task)
                 for i in todo]
        done = dict(zip(todo, dask.compute(*tasks, scheduler="threads")))
    else:
        done = _run_on_client(client, paths, folders, todo, task)
    rows = []
    for i, (path, folder, owner) in enumerate(zip(paths, folders, conflicts)):
        if owner is not None:
            rows.append(_row(path, folder, "failed",
                             f"{owner} and {path} would both write {folder}; the first keeps it"))
        else:
            rows.append(done[i])
    return _table(rows)


def _current_client():
    try:
        from distributed import get_client
        return get_client()
    except (ImportError, ValueError):
        return None


def check_workers(client, timeout_s=WORKER_CHECK_TIMEOUT_S):
    """Raises RuntimeError unless the cluster has a worker and every worker imports trivox.dask.
    The check is a builtin call (eval), which any worker unpickles; the task functions of this
    module could only be unpickled by a worker that imports it, and one that cannot would end
    without an answer."""
    try:
        client.wait_for_workers(1, timeout=timeout_s)
    except (TimeoutError, concurrent.futures.TimeoutError) as error:
        raise RuntimeError(f"no Dask worker joined the scheduler within {timeout_s:g} s") from error
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        answer = pool.submit(client.run, eval, "__import__('trivox.dask').__version__",
                             on_error="return")
        try:
            versions = answer.result(timeout=timeout_s)
        except concurrent.futures.TimeoutError as error:
            raise RuntimeError(f"the Dask workers did not answer within {timeout_s:g} s whether "
                               "they import trivox") from error
    failed = {w: v for w, v in versions.items() if isinstance(v, BaseException)}
    if failed:
        worker, error = sorted(failed.items())[0]
        raise RuntimeError(f"{len(failed)} of {len(versions)} Dask workers cannot import trivox "
                           f"(worker {worker}: {type(error).__name__}: {error}); install the "
                           "package on the workers or put it on their PYTHONPATH")


def _run_on_client(client, paths, folders, todo, task):
    check_workers(client)
    futures = client.map(analyze_file, [paths[i] for i in todo], [folders[i] for i in todo],
                         **task, pure=False)
    done = {}
    for i, future in zip(todo, futures):
        try:
            done[i] = future.result()
        except Exception as error:  # the task itself was lost, e.g. its worker died
            done[i] = _row(paths[i], folders[i], "failed", f"the task failed: {error!r}")
    return done


def _table(rows):
    try:
        import pandas
    except ImportError:
        return rows
    table = pandas.DataFrame(rows, columns=list(COLUMNS))
    table["frames"] = table["frames"].astype("Int64")
    table["clipped_samples"] = table["clipped_samples"].astype("Int64")
    return table
