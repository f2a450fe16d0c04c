"""Coded features from Python: the decoded envelope against the cosine series computed here with
NumPy, the record's pickling, the compact folders of the module and of trivox-analyze --compact,
the checks of the arguments, and the compact corpus runner and plot."""

import dataclasses
import pickle

import numpy as np
import pytest

from conftest import EXAMPLE_WAV, require, run_program

import trivox


@pytest.fixture(scope="module")
def example_features():
    x, fs = trivox.read_wav(EXAMPLE_WAV)
    return trivox.analyze(x, fs)


def series_power(coded):
    """exp(2 * (c0 + sum c_m cos(m b(w)))) at the bins, in NumPy's own float64 arithmetic."""
    w = 2 * np.pi * np.arange(coded.fft_size // 2 + 1) / coded.fft_size
    a = coded.alpha
    b = w + 2 * np.arctan(a * np.sin(w) / (1 - a * np.cos(w)))
    basis = np.cos(np.outer(np.arange(coded.order + 1), b))
    return np.exp(2 * (coded.mcep @ basis))


def test_decoded_envelope_is_the_cosine_series_of_the_coefficients(example_features):
    coded = trivox.encode(example_features)
    assert (coded.fs, coded.alpha, coded.order, coded.band_count) == (16000, 0.41, 42, 5)
    assert coded.mcep.shape == (example_features.frame_count, 43)
    assert coded.bap.shape == (example_features.frame_count, 5)
    np.testing.assert_array_equal(coded.band_edges_hz, [0, 500, 1000, 2000, 4000, 8000])
    decoded = trivox.decode(coded)
    # The library interpolates the series between the points of a grid of the warped axis, six
    # per coefficient: on this recording within 6e-4 dB of the series at the bins (a power ratio
    # of 1.4e-4). 0.001 dB (2.3e-4) bounds it and is still ten times finer than a decoder of the
    # convention has to agree; a wrong warp or scale costs whole dB.
    np.testing.assert_allclose(decoded.spectrogram, series_power(coded), rtol=2.3e-4)
    np.testing.assert_array_equal(decoded.f0, example_features.f0)
    assert decoded.noise_state == example_features.noise_state
    assert ((decoded.aperiodicity >= 0) & (decoded.aperiodicity <= 1)).all()
    assert trivox.synthesize(decoded).shape == (example_features.input_length,)


def test_overrides_and_their_ranges(example_features):
    coded = trivox.encode(example_features, order=24, alpha=0.3, bands=3)
    assert coded.mcep.shape[1] == 25 and coded.bap.shape[1] == 3 and coded.alpha == 0.3
    for kwargs, message in [({"order": 0}, "the cepstrum order 0 is outside 1 ... 128"),
                            ({"alpha": 0.95}, "alpha 0.94999999999999996 is outside"),
                            ({"bands": 9}, "the aperiodicity band count 9 is outside 1 ... 7")]:
        with pytest.raises(trivox.Error, match=message):
            trivox.encode(example_features, **kwargs)


def test_record_pickles_and_decodes_to_the_same_streams(example_features):
    coded = trivox.encode(example_features)
    copy = pickle.loads(pickle.dumps(coded))
    np.testing.assert_array_equal(copy.mcep, coded.mcep)
    np.testing.assert_array_equal(trivox.decode(copy).spectrogram,
                                  trivox.decode(coded).spectrogram)


def test_records_that_disagree_with_themselves_are_refused(example_features):
    coded = trivox.encode(example_features)
    for change, message in [(lambda c: setattr(c, "mcep", c.mcep[:, :-1]), "mel_cepstrum: "),
                            (lambda c: setattr(c, "bap", c.bap[:-1]), "band_aperiodicity: "),
                            (lambda c: setattr(c, "band_edges_hz", c.band_edges_hz[:-1]),
                             "meta: the 5 band edges")]:
        bad = pickle.loads(pickle.dumps(coded))
        change(bad)
        with pytest.raises(trivox.Error, match=message):
            trivox.decode(bad)


def test_the_wrong_kind_of_record_or_folder_is_named(example_features, tmp_path):
    """A Features record given to decode or save_compact, and a folder of the other kind given to
    a loader, say what they are and what reads them (they ended in an AttributeError, or in a
    missing spectrogram.npy or kind)."""
    for call in (lambda: trivox.decode(example_features), lambda: trivox.decode(None),
                 lambda: trivox.save_compact(example_features, tmp_path / "never")):
        with pytest.raises(TypeError, match="^expected a trivox.CodedFeatures record, not "):
            call()
    assert not (tmp_path / "never").exists()
    trivox.save_features(example_features, tmp_path / "full")
    trivox.save_compact(trivox.encode(example_features), tmp_path / "compact")
    with pytest.raises(trivox.Error, match="full: is a full feature folder; read it with "
                                           "trivox.load_features[.]$"):
        trivox.load_compact(tmp_path / "full")
    with pytest.raises(trivox.Error, match="compact: is a compact folder; read it with "
                                           "trivox.load_compact, then trivox.decode[.]$"):
        trivox.load_features(tmp_path / "compact")


def test_compact_folders_of_the_module_and_of_the_program_agree(example_features, tmp_path):
    coded = trivox.encode(example_features)
    trivox.save_compact(coded, tmp_path / "module")
    result = run_program("trivox-analyze", "--compact", EXAMPLE_WAV, tmp_path / "program")
    assert result.returncode == 0, result.stderr
    for name in ("mcep.npy", "bap.npy", "f0.npy", "time_axis.npy", "meta.json"):
        assert (tmp_path / "module" / name).read_bytes() == (tmp_path / "program" / name).read_bytes(), name
    loaded = trivox.load_compact(tmp_path / "program")
    np.testing.assert_array_equal(loaded.mcep, coded.mcep)
    trivox.save_compact(coded, tmp_path / "f32", dtype="float32")
    assert np.load(tmp_path / "f32" / "mcep.npy").dtype == np.float32
    np.testing.assert_array_equal(trivox.load_compact(tmp_path / "f32").mcep,
                                  coded.mcep.astype(np.float32))


def test_float16_folders_hold_numpys_halves_of_the_coding(example_features, tmp_path):
    coded = trivox.encode(example_features)
    trivox.save_compact(coded, tmp_path / "module", dtype="float16")
    result = run_program("trivox-analyze", "--compact", "--dtype", "float16", EXAMPLE_WAV,
                         tmp_path / "program")
    assert result.returncode == 0, result.stderr
    for name in ("mcep.npy", "bap.npy", "f0.npy", "time_axis.npy", "meta.json"):
        assert (tmp_path / "module" / name).read_bytes() == (tmp_path / "program" / name).read_bytes(), name
    # NumPy's own rounding of the float64 coding (nearest, ties to even) is what the files hold.
    for name, table in (("mcep.npy", coded.mcep), ("bap.npy", coded.bap)):
        stored = np.load(tmp_path / "module" / name)
        assert stored.dtype == np.float16, name
        np.testing.assert_array_equal(stored.view(np.uint16), table.astype(np.float16).view(np.uint16))
    f0 = np.load(tmp_path / "module" / "f0.npy")
    assert f0.dtype == np.float32
    np.testing.assert_array_equal(f0, coded.f0.astype(np.float32))
    loaded = trivox.load_compact(tmp_path / "module")
    np.testing.assert_array_equal(loaded.mcep, coded.mcep.astype(np.float16).astype(np.float64))
    # A coefficient a half cannot hold is named; a full folder takes no float16.
    loud_mcep = coded.mcep.copy()
    loud_mcep[3, 1] = 70000.0
    loud = dataclasses.replace(coded, mcep=loud_mcep)
    with pytest.raises(trivox.Error, match=r"^mel_cepstrum: frame 3, column 1: 70000 is beyond "
                       r"the float16 range \(largest 65504\)$"):
        trivox.save_compact(loud, tmp_path / "loud", dtype="float16")
    assert not (tmp_path / "loud").exists()
    with pytest.raises(ValueError, match='^dtype "float16" is only for compact folders'):
        trivox.save_features(example_features, tmp_path / "full16", dtype="float16")
    with pytest.raises(ValueError, match='^dtype "float8" must be "float64", "float32" or "float16"'):
        trivox.save_compact(coded, tmp_path / "f8", dtype="float8")


def test_corpus_runner_writes_compact_folders(tmp_path):
    trivox_dask = require("trivox.dask")
    rows = trivox_dask.analyze_files([EXAMPLE_WAV], tmp_path / "out", compact=True)
    row = rows.iloc[0] if hasattr(rows, "iloc") else rows[0]
    assert row["status"] == "ok", row["message"]
    folder = tmp_path / "out" / EXAMPLE_WAV.stem
    assert (folder / "mcep.npy").exists() and not (folder / "spectrogram.npy").exists()
    assert trivox.load_compact(folder).frame_count == 1421
    rows = trivox_dask.analyze_files([EXAMPLE_WAV], tmp_path / "out16", compact=True,
                                     dtype="float16")
    row = rows.iloc[0] if hasattr(rows, "iloc") else rows[0]
    assert row["status"] == "ok", row["message"]
    result = run_program("trivox-analyze", "--compact", "--dtype", "float16", EXAMPLE_WAV,
                         tmp_path / "program16")
    assert result.returncode == 0, result.stderr
    for name in ("mcep.npy", "bap.npy", "f0.npy", "meta.json"):
        assert ((tmp_path / "out16" / EXAMPLE_WAV.stem / name).read_bytes() ==
                (tmp_path / "program16" / name).read_bytes()), name


def test_plot_draws_a_compact_folder(example_features, tmp_path):
    require("matplotlib")
    import trivox.plot

    trivox.save_compact(trivox.encode(example_features), tmp_path / "c")
    assert isinstance(trivox.plot.load_folder(tmp_path / "c"), trivox.CodedFeatures)
    assert trivox.plot.main([str(tmp_path / "c"), str(tmp_path / "c.png")]) == 0
    assert (tmp_path / "c.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
