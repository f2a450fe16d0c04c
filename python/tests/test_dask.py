"""The corpus runner: one task per file on a Dask cluster, one feature folder per file equal byte
for byte to trivox-analyze's, and a broken file reported in its row without losing the others."""

import shutil
import struct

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


def rows_of(table):
    return table.to_dict("records") if hasattr(table, "to_dict") else table


def test_outputs_follow_the_inputs_layout_below_their_common_root(corpus, tmp_path):
    import trivox

    for rate in ("16k", "44k"):
        (tmp_path / rate).mkdir()
        shutil.copy(corpus[0], tmp_path / rate / "x.wav")
    # x.flac beside 16k/x.wav would share its folder: that row fails, the others go on.
    x, fs = trivox.read_wav(corpus[0])
    trivox.write_wav(tmp_path / "16k" / "x.flac", x, fs)
    inputs = [tmp_path / "16k" / "x.wav", tmp_path / "44k" / "x.wav", tmp_path / "16k" / "x.flac"]
    rows = rows_of(trivox_dask.analyze_files(inputs, tmp_path / "out"))
    assert [r["output"] for r in rows] == [str(tmp_path / "out" / "16k" / "x"),
                                           str(tmp_path / "out" / "44k" / "x"),
                                           str(tmp_path / "out" / "16k" / "x")]
    assert [r["status"] for r in rows] == ["ok", "ok", "failed"]
    assert "would both write" in rows[2]["message"] and str(inputs[0]) in rows[2]["message"]


@pytest.mark.parametrize("paths,error,pattern", [
    (lambda c: str(c[0]), TypeError, "paths must be a list of audio files, not one path"),
    (lambda c: c[0].parent, TypeError, "not one path"),
    (lambda c: [c[0], c[1], str(c[0])], ValueError, "is given twice"),
    (lambda c: [c[0], c[0].parent], ValueError, "is a folder; give the audio files in it"),
])
def test_paths_that_are_no_list_of_files_are_refused_before_any_task(corpus, tmp_path, paths,
                                                                     error, pattern):
    with pytest.raises(error, match=pattern):
        trivox_dask.analyze_files(paths(corpus), tmp_path / "features")
    assert not (tmp_path / "features").exists()


def test_options_outside_their_ranges_are_refused_before_any_task(corpus, tmp_path):
    with pytest.raises(TypeError, match="unknown analysis options: frame_rate"):
        trivox_dask.analyze_files(corpus, tmp_path / "features", frame_rate=5)
    with pytest.raises(ValueError, match='f0_method .yin. must be "palix" or "robust"'):
        trivox_dask.analyze_files(corpus, tmp_path / "features", f0_method="yin")
    with pytest.raises(ValueError, match='f0_decimation_ratio applies only to f0_method="palix"'):
        trivox_dask.analyze_files(corpus, tmp_path / "features", f0_method="robust",
                                  f0_decimation_ratio=1)
    with pytest.raises(ValueError, match='dtype "float16" needs compact=True'):
        trivox_dask.analyze_files(corpus, tmp_path / "features", dtype="float16")
    with pytest.raises(ValueError, match='dtype .float8. must be "float64", "float32" or "float16"'):
        trivox_dask.analyze_files(corpus, tmp_path / "features", compact=True, dtype="float8")


def test_a_rerun_with_skip_existing_skips_complete_folders_and_redoes_the_rest(corpus, tmp_path):
    out_dir = tmp_path / "features"
    first = rows_of(trivox_dask.analyze_files(corpus, out_dir, skip_existing=True))
    good = [p for p in corpus if p.name != "broken.wav"]
    expected = {p.stem: (out_dir / p.stem / "spectrogram.npy").read_bytes() for p in good}
    # part1's folder lost a file, and a killed task left part3's temporary folder behind.
    (out_dir / "part1" / "spectrogram.npy").unlink()
    (out_dir / ".trivox-tmp-part3-task" / "features").mkdir(parents=True)
    again = rows_of(trivox_dask.analyze_files(corpus, out_dir, skip_existing=True))
    for path, before, row in zip(corpus, first, again):
        if path.name == "broken.wav":
            assert row["status"] == "failed"
        elif path.stem == "part1":
            assert row["status"] == "ok"
        else:
            assert row["status"] == "skipped" and frame_count(row) == frame_count(before)
    for stem, spectrogram in expected.items():
        assert (out_dir / stem / "spectrogram.npy").read_bytes() == spectrogram, stem
    assert not [p.name for p in out_dir.iterdir() if p.name.startswith(".trivox-tmp-")]
    third = rows_of(trivox_dask.analyze_files(good, out_dir, skip_existing=True))
    assert {r["status"] for r in third} == {"skipped"}


def test_dtype_and_channel_are_the_programs_options(corpus, tmp_path):
    import trivox

    x, fs = trivox.read_wav(corpus[0])
    stereo = tmp_path / "stereo.wav"
    # The second channel is the first one reversed, so that taking the wrong one shows.
    trivox_x16 = np.round(x * 32768).astype("<i2")
    frames = np.stack([trivox_x16, trivox_x16[::-1]], axis=1)
    data = frames.tobytes()
    stereo.write_bytes(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                       struct.pack("<IHHIIHH", 16, 1, 2, fs, fs * 4, 4, 16) + b"data" +
                       struct.pack("<I", len(data)) + data)
    rows = rows_of(trivox_dask.analyze_files([stereo], tmp_path / "out", dtype="float32",
                                             channel=2))
    assert rows[0]["status"] == "ok", rows[0]["message"]
    result = run_program("trivox-analyze", "--dtype", "float32", "--channel", 2, stereo,
                         tmp_path / "program")
    assert result.returncode == 0, result.stderr
    for name in ("f0.npy", "spectrogram.npy", "aperiodicity.npy", "meta.json"):
        assert ((tmp_path / "out" / "stereo" / name).read_bytes() ==
                (tmp_path / "program" / name).read_bytes()), name


def test_rows_carry_the_corpus_figures_of_each_file(corpus, tmp_path):
    import trivox

    x, fs = trivox.read_wav(corpus[0])
    loud = corpus[0].parent / "loud.wav"
    clipped = x.copy()
    clipped[[100, 2000, 3000]] = [1.0, -1.0, 1.0]  # 32767 and -32768 in the file
    trivox.write_wav(loud, clipped, fs)
    rows = rows_of(trivox_dask.analyze_files([corpus[0], loud], tmp_path / "out"))
    for path, row in zip([corpus[0], loud], rows):
        f0 = np.load(tmp_path / "out" / path.stem / "f0.npy")
        voiced = f0[f0 > 0]
        # Computed here with NumPy from the folder's contour.
        assert row["voiced_share"] == pytest.approx(len(voiced) / len(f0), abs=1e-12)
        assert row["median_f0_hz"] == pytest.approx(np.median(voiced), rel=1e-12)
        pairs = (f0[1:] > 0) & (f0[:-1] > 0)
        jumps = np.abs(np.log2(f0[1:][pairs] / f0[:-1][pairs])) > 0.75
        assert row["octave_jump_share"] == pytest.approx(jumps.mean() if pairs.any() else 0.0,
                                                         abs=1e-12)
        assert int(row["clipped_samples"]) == (0 if path == corpus[0] else 3)


def test_workers_that_cannot_import_trivox_are_an_error_before_any_task(corpus, tmp_path):
    # The preload runs in each worker before it takes tasks: there, import trivox fails.
    preload = tmp_path / "without_trivox.py"
    preload.write_text("import sys\nsys.modules['trivox'] = None\n")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None, silence_logs=50,
                                  preload=[str(preload)]) as cluster, \
            distributed.Client(cluster) as client:
        with pytest.raises(RuntimeError, match="1 of 1 Dask workers cannot import trivox"):
            trivox_dask.analyze_files(corpus, tmp_path / "features", client=client)
    assert not any((tmp_path / "features").iterdir())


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
