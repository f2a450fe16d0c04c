"""The corpus runner: one task per file on a Dask cluster, one feature folder per file equal byte
for byte to trivox-analyze's, and a broken file reported in its row without losing the others."""

import shutil

import numpy as np
import pytest

from conftest import EXAMPLE_WAV, analyze_with_program, require, run_program

distributed = require("distributed")
trivox_dask = require("trivox.dask")


@pytest.fixture
def corpus(tmp_path):
    """Four recordings (excerpts of the example at different lengths) and one broken file."""
    import trivox

    x, fs = trivox.read_wav(EXAMPLE_WAV)
    inputs = tmp_path / "inputs"
    inputs.mkdir()
    paths = []
    for i, seconds in enumerate([1.0, 2.5, 0.6, 3.2]):
        path = inputs / f"part{i}.wav"
        trivox.write_wav(path, x[i * fs // 2:i * fs // 2 + int(seconds * fs)], fs)
        paths.append(path)
    broken = inputs / "broken.wav"
    broken.write_bytes(b"RIFF\x24\x00\x00\x00WAVEjunk" + bytes(40))
    paths.insert(2, broken)
    return paths


def frame_count(row):
    """The row's frame count, None when missing (None in a list, pandas.NA in a DataFrame)."""
    try:
        return int(row["frames"])
    except TypeError:
        return None


def check_run(table, paths, out_dir, tmp_path):
    rows = table.to_dict("records") if hasattr(table, "to_dict") else table
    assert list(rows[0].keys()) == list(trivox_dask.COLUMNS)
    assert [r["input"] for r in rows] == [str(p) for p in paths]
    for path, row in zip(paths, rows):
        folder = out_dir / path.stem
        assert row["output"] == str(folder)
        if path.name == "broken.wav":
            program = run_program("trivox-analyze", path, tmp_path / "refused")
            assert row["status"] == "failed" and frame_count(row) is None
            assert f"trivox-analyze: {row['message']}" == program.stderr.strip()
            assert not folder.exists()
            continue
        assert row["status"] == "ok" and row["message"] == "" and row["seconds"] > 0
        expected = analyze_with_program(path, tmp_path / "program" / path.stem)
        names = sorted(p.name for p in expected.iterdir())
        assert sorted(p.name for p in folder.iterdir()) == names
        for name in names:
            assert (folder / name).read_bytes() == (expected / name).read_bytes(), name
        assert frame_count(row) == len((expected / "f0.csv").read_text().splitlines()) - 1


def test_local_cluster_of_two_worker_processes(corpus, tmp_path):
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=50) as cluster, distributed.Client(cluster) as client:
        workers = client.scheduler_info()["workers"]
        assert len(workers) == 2 and all(a.startswith("tcp://127.0.0.1:") for a in workers)
        out_dir = tmp_path / "features"
        table = trivox_dask.analyze_files(corpus, out_dir, client=client)
        check_run(table, corpus, out_dir, tmp_path)
        # A second run, through the scheduler's address, finds the folders there and reports each
        # one instead of replacing it.
        again = trivox_dask.analyze_files(corpus[:2], out_dir, client=cluster.scheduler_address)
        rows = again.to_dict("records") if hasattr(again, "to_dict") else again
        assert rows[0]["status"] == "failed" and "part0" in rows[0]["message"]


def test_without_a_client_the_tasks_run_on_local_threads(corpus, tmp_path):
    out_dir = tmp_path / "features"
    table = trivox_dask.analyze_files([str(p) for p in corpus], out_dir)
    check_run(table, corpus, out_dir, tmp_path)


def test_inputs_that_would_share_a_folder_are_refused_before_any_task(corpus, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    shutil.copy(corpus[0], other / corpus[0].name)
    with pytest.raises(ValueError, match="would both write"):
        trivox_dask.analyze_files([corpus[0], other / corpus[0].name], tmp_path / "features")
    assert not (tmp_path / "features").exists()
    with pytest.raises(TypeError, match="unknown analysis options: frame_rate"):
        trivox_dask.analyze_files(corpus, tmp_path / "features", frame_rate=5)
    with pytest.raises(ValueError, match='f0_method .yin. must be "palix" or "robust"'):
        trivox_dask.analyze_files(corpus, tmp_path / "features", f0_method="yin")
    assert not (tmp_path / "features").exists()


@pytest.mark.parametrize("options", [dict(frame_period_ms=1e-3), dict(f0_floor_hz=1.0),
                                     dict(f0_ceil_hz=30000.0), dict(threads=0)],
                         ids=["frame_period_ms", "f0_floor_hz", "f0_ceil_hz", "threads"])
def test_options_outside_the_programs_ranges_are_refused_before_any_task(corpus, tmp_path,
                                                                         options):
    import trivox

    x, fs = trivox.read_wav(corpus[0])
    with pytest.raises(trivox.Error) as direct:
        trivox.analyze(x, fs, **options)
    with pytest.raises(trivox.Error) as run:
        trivox_dask.analyze_files(corpus, tmp_path / "features", **options)
    assert str(run.value) == str(direct.value) and "\n" not in str(run.value)
    assert not (tmp_path / "features").exists()


def test_the_robust_method_reaches_every_task(corpus, tmp_path):
    import trivox

    out_dir = tmp_path / "features"
    table = trivox_dask.analyze_files(corpus[:2], out_dir, f0_method="robust",
                                      voicing_threshold_strength=0.4)
    rows = table.to_dict("records") if hasattr(table, "to_dict") else table
    assert [r["status"] for r in rows] == ["ok", "ok"], rows
    for path, row in zip(corpus[:2], rows):
        x, fs = trivox.read_wav(path)
        expected = trivox.analyze(x, fs, f0_method="robust", voicing_threshold_strength=0.4)
        loaded = trivox.load_features(row["output"])
        assert loaded.f0_method == "robust"
        assert np.array_equal(loaded.f0, expected.f0)
