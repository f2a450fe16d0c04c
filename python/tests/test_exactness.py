"""The module gives exactly the programs' results: the analysis of a WAV file's samples equals the
arrays that trivox-analyze writes, a modified synthesis equals the trivox program's output, and
feature folders pass between the module and the programs unchanged."""

import copy
import json
import os
import pickle
import subprocess

import numpy as np
import pytest

import trivox
from conftest import (EXAMPLE_WAV, STREAMS, analyze_with_program, folder_arrays, program,
                      run_program, wav_int16_samples)


@pytest.fixture(params=["example", "shared-16000", "shared-44100"])
def recording(request):
    if request.param == "example":
        return request.getfixturevalue("example_wav")
    shared = request.getfixturevalue("shared_recordings")
    return shared[0] if request.param == "shared-16000" else shared[1]


def bits(array):
    """The array's bytes as integers, so that equality means bit for bit (-0.0 differs from 0.0)."""
    return np.ascontiguousarray(array, dtype=np.float64).view(np.uint64)


def assert_same_streams(features, arrays):
    for name in STREAMS:
        ours = getattr(features, name)
        assert ours.dtype == np.float64
        assert ours.shape == arrays[name].shape, name
        assert np.array_equal(bits(ours), bits(arrays[name])), f"{name} differs"


def test_read_wav_gives_the_16_bit_samples_over_32768(example_wav):
    x, fs = trivox.read_wav(example_wav)
    assert fs == 16000 and x.dtype == np.float64
    assert np.array_equal(x, wav_int16_samples(example_wav) / 32768.0)


def test_analysis_equals_trivox_analyze(recording, tmp_path):
    folder = analyze_with_program(recording, tmp_path / "program")
    meta = json.loads((folder / "meta.json").read_text())
    x, fs = trivox.read_wav(recording)
    features = trivox.analyze(x, fs)
    assert_same_streams(features, folder_arrays(folder))
    assert (features.fs, features.fft_size, features.input_length, features.frame_period_ms) == (
        meta["sampling_frequency_hz"], meta["fft_size"], meta["input_length"],
        meta["frame_period_ms"])
    assert list(features.noise_state) == meta["noise_state"]


def test_analysis_options_equal_trivox_analyze_options(recording, tmp_path):
    folder = tmp_path / "program"
    result = run_program("trivox-analyze", "--frame-period", 10, "--f0-floor", 70, "--f0-ceil",
                         400, recording, folder)
    assert result.returncode == 0, result.stderr
    x, fs = trivox.read_wav(recording)
    features = trivox.analyze(x, fs, frame_period_ms=10.0, f0_floor_hz=70.0, f0_ceil_hz=400.0)
    assert_same_streams(features, folder_arrays(folder))
    trivox.save_features(features, tmp_path / "module")
    for name in sorted(p.name for p in folder.iterdir()):
        assert (tmp_path / "module" / name).read_bytes() == (folder / name).read_bytes(), name


def test_robust_method_equals_trivox_analyze_robust(example_wav, tmp_path):
    folder = tmp_path / "program"
    result = run_program("trivox-analyze", "--f0-method", "robust", "--voicing-threshold", 0.4,
                         example_wav, folder)
    assert result.returncode == 0, result.stderr
    x, fs = trivox.read_wav(example_wav)
    features = trivox.analyze(x, fs, f0_method="robust", voicing_threshold_strength=0.4)
    assert features.f0_method == "robust"
    assert_same_streams(features, folder_arrays(folder))
    # The module's folder records the method as the program's does, byte for byte, and the
    # method survives a pickle and a folder round trip.
    trivox.save_features(features, tmp_path / "module")
    for name in sorted(p.name for p in folder.iterdir()):
        assert (tmp_path / "module" / name).read_bytes() == (folder / name).read_bytes(), name
    assert pickle.loads(pickle.dumps(features)).f0_method == "robust"
    assert trivox.load_features(folder).f0_method == "robust"
    assert trivox.analyze(x[:fs], fs).f0_method == "palix"


def test_float32_folder_equals_trivox_analyze_dtype_float32(example_wav, tmp_path):
    folder = tmp_path / "program"
    result = run_program("trivox-analyze", "--dtype", "float32", example_wav, folder)
    assert result.returncode == 0, result.stderr
    x, fs = trivox.read_wav(example_wav)
    trivox.save_features(trivox.analyze(x, fs), tmp_path / "module", dtype="float32")
    for name in sorted(p.name for p in folder.iterdir()):
        assert (tmp_path / "module" / name).read_bytes() == (folder / name).read_bytes(), name


def test_modified_synthesis_equals_trivox_program(recording, tmp_path):
    out = tmp_path / "program.wav"
    result = run_program("trivox", recording, out, 1.5, 1.2)
    assert result.returncode == 0, result.stdout
    x, fs = trivox.read_wav(recording)
    features = trivox.modify(trivox.analyze(x, fs), 1.5, 1.2)
    assert np.array_equal(trivox.synthesize_int16(features), wav_int16_samples(out))
    ours = tmp_path / "module.wav"
    trivox.write_wav(ours, trivox.synthesize(features), fs)
    assert ours.read_bytes() == out.read_bytes()


def test_saved_folder_equals_trivox_analyze_byte_for_byte(recording, tmp_path):
    program_folder = analyze_with_program(recording, tmp_path / "program")
    x, fs = trivox.read_wav(recording)
    trivox.save_features(trivox.analyze(x, fs), tmp_path / "module")
    names = sorted(p.name for p in program_folder.iterdir())
    assert sorted(p.name for p in (tmp_path / "module").iterdir()) == names
    for name in names:
        assert (tmp_path / "module" / name).read_bytes() == (program_folder / name).read_bytes(), name


def test_loaded_folder_synthesizes_as_trivox_synth(example_wav, tmp_path):
    folder = analyze_with_program(example_wav, tmp_path / "program")
    result = run_program("trivox-synth", folder, tmp_path / "synth.wav", "--f0-ratio", 0.8)
    assert result.returncode == 0, result.stderr
    features = trivox.load_features(folder)
    assert features.source == str(folder)
    assert_same_streams(features, folder_arrays(folder))
    y = trivox.synthesize_int16(trivox.modify(features, f0_ratio=0.8))
    assert np.array_equal(y, wav_int16_samples(tmp_path / "synth.wav"))


def test_contour_edited_in_place_synthesizes_as_the_modification(example_wav):
    x, fs = trivox.read_wav(example_wav)
    features = trivox.analyze(x, fs)
    expected = trivox.synthesize(trivox.modify(features, f0_ratio=1.25))
    features.f0[:] *= 1.25
    assert np.array_equal(bits(trivox.synthesize(features)), bits(expected))


@pytest.mark.parametrize("f0_floor_hz", [80.0, 50.0])
def test_features_built_from_arrays_replay_the_noise_of_the_analysis(example_wav, f0_floor_hz):
    # Below 71 Hz the floor changes which frames the envelope stage draws noise for, so the
    # replay needs the floor of the analysis.
    x, fs = trivox.read_wav(example_wav)
    analysed = trivox.analyze(x, fs, f0_floor_hz=f0_floor_hz)
    built = trivox.Features(analysed.f0.copy(), analysed.spectrogram.astype(np.float32),
                            analysed.aperiodicity, fs, input_length=analysed.input_length,
                            f0_floor_hz=f0_floor_hz)
    assert built.noise_state is None and built.fft_size == analysed.fft_size
    # float32 envelope rows change the values, so compare with the same rows in float64.
    reference = trivox.Features(analysed.f0, built.spectrogram, analysed.aperiodicity, fs,
                                input_length=analysed.input_length,
                                noise_state=analysed.noise_state, f0_floor_hz=f0_floor_hz)
    assert np.array_equal(bits(trivox.synthesize(built)), bits(trivox.synthesize(reference)))


def test_features_built_from_arrays_default_to_the_frame_grid(example_wav):
    x, fs = trivox.read_wav(example_wav)
    analysed = trivox.analyze(x, fs)
    built = trivox.Features(analysed.f0, analysed.spectrogram, analysed.aperiodicity, fs)
    frames = analysed.frame_count
    assert np.array_equal(built.time_axis, np.arange(frames) * 5.0 / 1000.0)
    n = built.input_length
    # The shortest length whose grid has these frames and whose last sample reaches the last
    # frame centre: frames = 1 + floor(n / fs / 5 ms), and (n - 1) / fs >= (frames - 1) * 5 ms.
    assert 1 + (n * 1000) // (fs * 5) == frames
    assert (n - 1) * 1000 >= (frames - 1) * 5 * fs
    assert (n - 2) * 1000 < (frames - 1) * 5 * fs
    assert len(trivox.synthesize(built)) == n


def test_pickled_features_synthesize_the_same(example_wav):
    x, fs = trivox.read_wav(example_wav)
    features = trivox.analyze(x[: fs // 2], fs)
    copy = pickle.loads(pickle.dumps(features))
    assert copy.noise_state == features.noise_state
    assert (copy.f0_floor_hz, copy.f0_ceil_hz) == (features.f0_floor_hz, features.f0_ceil_hz)
    assert np.array_equal(trivox.synthesize(copy), trivox.synthesize(features))


@pytest.fixture(scope="module")
def quarter_second_features():
    x, fs = trivox.read_wav(EXAMPLE_WAV)
    # A floor below 71 Hz, so that a record rebuilt with the default floor would differ.
    return trivox.analyze(x[: fs // 4], fs, f0_floor_hz=50.0)


def assert_same_record(rebuilt, features):
    assert rebuilt.noise_state == features.noise_state
    assert (rebuilt.f0_floor_hz, rebuilt.input_length) == (features.f0_floor_hz,
                                                           features.input_length)
    assert np.array_equal(trivox.synthesize(rebuilt), trivox.synthesize(features))


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_every_pickle_protocol_rebuilds_the_record(quarter_second_features, protocol):
    features = quarter_second_features
    assert_same_record(pickle.loads(pickle.dumps(features, protocol)), features)
    # The reduction itself, as copy and other picklers call it.
    new_object, arguments, state = features.__reduce_ex__(protocol)
    rebuilt = new_object(*arguments)
    rebuilt.__setstate__(state)
    assert_same_record(rebuilt, features)


def test_reduce_and_copies_rebuild_the_record(quarter_second_features):
    features = quarter_second_features
    new_object, arguments, state = features.__reduce__()
    rebuilt = new_object(*arguments)
    rebuilt.__setstate__(state)
    assert_same_record(rebuilt, features)
    assert_same_record(copy.copy(features), features)
    deep = copy.deepcopy(features)
    assert not np.shares_memory(deep.spectrogram, features.spectrogram)
    assert_same_record(deep, features)


def test_folder_written_block_by_block_loads_as_the_analysis(example_wav, tmp_path):
    """trivox-analyze appends the tables' rows block by block (here 7 frames at a time, which
    divides no frame count); NumPy reads the files as the whole arrays of the module's analysis."""
    folder = tmp_path / "blocks"
    env = dict(os.environ, TRIVOX_BLOCK_FRAMES="7")
    result = subprocess.run([program("trivox-analyze"), str(example_wav), str(folder)],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                            check=False)
    assert result.returncode == 0, result.stderr
    arrays = folder_arrays(folder)
    for name in ("spectrogram", "aperiodicity"):
        assert arrays[name].flags["C_CONTIGUOUS"], name
    x, fs = trivox.read_wav(example_wav)
    assert_same_streams(trivox.analyze(x, fs), arrays)
